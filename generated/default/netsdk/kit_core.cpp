// Kit basics: integer helpers, the console's float conversion, allocation and
// the kit's log line.
#include <atomic>
#include <cmath>

#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "netsdk/netsdk.h"
#include "vel/guest_call.h"
#include "xdk/xdk_strings.h"

namespace vel::netsdk {

int32_t ToInt32Saturating(double value) {
  if (std::isnan(value)) return INT32_MIN;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

uint32_t ToUInt32Saturating(double value) {
  if (std::isnan(value) || value <= 0.0) return 0;
  if (value >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

uint32_t FloorLog2(uint32_t value) { return value <= 1 ? 0 : 31u - uint32_t(__builtin_clz(value)); }

namespace {

// The six memory hooks the engine installs (guest function addresses; 0:
// the engine allocator directly). Kit state of the host side, set once at
// start-up on the main thread and read by whichever thread uses the kit.
std::atomic<uint32_t> g_kit_hooks[6];

}  // namespace

uint32_t Hook(KitHook which) { return g_kit_hooks[which].load(std::memory_order_acquire); }

void SetHook(KitHook which, uint32_t function) { g_kit_hooks[which].store(function, std::memory_order_release); }

uint32_t Allocate(PPCContext& ctx, uint8_t* base, uint32_t size) {
  const uint32_t hook = Hook(kAllocateHook);
  uint32_t block = hook != 0 ? vel::guest::CallAt<uint32_t>(hook, ctx, base, size) : memory::Alloc(ctx, base, size);
  if (block == 0) {
    // The console kit stops here: nothing of the kit works on without memory.
    KILN_LOG_CRITICAL(vel, "[netsdk] out of memory allocating {} bytes", size);
    std::abort();
  }
  return block;
}

void Deallocate(PPCContext& ctx, uint8_t* base, uint32_t block) {
  const uint32_t hook = Hook(kDeallocateHook);
  if (hook != 0) {
    vel::guest::CallAt(hook, ctx, base, block);
  } else {
    memory::FreeUser(ctx, base, block);
  }
}

}  // namespace vel::netsdk

KILN_GUEST_FUNCTION(NetSdk_FloorLog2, 0) { ctx.r3.u64 = vel::netsdk::FloorLog2(ctx.r3.u32); }

KILN_GUEST_FUNCTION(NetSdk_Allocate, 0) { ctx.r3.u64 = vel::netsdk::Allocate(ctx, base, ctx.r3.u32); }

KILN_GUEST_FUNCTION(NetSdk_Deallocate, 0) { vel::netsdk::Deallocate(ctx, base, ctx.r3.u32); }

// (type, source line, format address, ...): the kit's messages go to the
// program log with the format text as the image holds it.
KILN_GUEST_FUNCTION(NetSdk_LogMessage, 0) {
  const uint32_t type = ctx.r3.u32, line = ctx.r4.u32, format = ctx.r5.u32;
  // Arguments after the format: r6..r10, then the caller's parameter area.
  uint32_t position = 3;
  std::string text = format == 0 ? std::string() : xdk::FormatGuest(base, format, [&]() -> uint64_t {
    const uint32_t p = position++;
    if (p < 8) return ctx.gpr(int(p) + 3).u64;
    return kiln::memory::Load<uint64_t>(base, ctx.r1.u32 + 0x50 + 8 * (p - 8));
  });
  if (type <= 1) {
    KILN_LOG_WARN(vel, "[netsdk] ({}:{}) {}", type, line, text);
  } else {
    KILN_LOG_INFO(vel, "[netsdk] ({}:{}) {}", type, line, text);
  }
}

KILN_GUEST_FUNCTION(NetSdk_SetAllocateHook, 0) { vel::netsdk::SetHook(vel::netsdk::kAllocateHook, ctx.r3.u32); }
KILN_GUEST_FUNCTION(NetSdk_SetAlignedAllocateHook, 0) {
  vel::netsdk::SetHook(vel::netsdk::kAlignedAllocateHook, ctx.r3.u32);
}
KILN_GUEST_FUNCTION(NetSdk_SetDeallocateHook, 0) { vel::netsdk::SetHook(vel::netsdk::kDeallocateHook, ctx.r3.u32); }
KILN_GUEST_FUNCTION(NetSdk_SetAlignedDeallocateHook, 0) {
  vel::netsdk::SetHook(vel::netsdk::kAlignedDeallocateHook, ctx.r3.u32);
}
KILN_GUEST_FUNCTION(NetSdk_SetReallocateHook, 0) { vel::netsdk::SetHook(vel::netsdk::kReallocateHook, ctx.r3.u32); }
KILN_GUEST_FUNCTION(NetSdk_SetAlignedReallocateHook, 0) {
  vel::netsdk::SetHook(vel::netsdk::kAlignedReallocateHook, ctx.r3.u32);
}
