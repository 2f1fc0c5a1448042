// Recursive critical sections over a guest RTL_CRITICAL_SECTION record (28
// bytes): +16 lock count (-1 free), +20 recursion count, +24 owning thread
// id. The owner word is taken with a compare-and-swap; a thread that finds
// the section taken yields until it is free.
#include <thread>

#include "kiln/system/xthread.h"
#include "vel/mem.h"
#include "xdk/support.h"
#include "xdk/xdk.h"

namespace xdk {

namespace {

constexpr uint32_t kCsLockCount = 16;
constexpr uint32_t kCsRecursion = 20;
constexpr uint32_t kCsOwner = 24;

uint32_t CsThreadId(PPCContext& ctx) {
  const uint32_t id = ctx.thread_id;
  return id != 0 ? id : CurrentThread().thread_id();
}

}  // namespace

// void RtlInitializeCriticalSection(RTL_CRITICAL_SECTION*)
KILN_GUEST_FUNCTION(RtlInitializeCriticalSection, 0) {
  const uint32_t cs = ctx.r3.u32;
  FillGuest(base, cs, 0, 28);
  kiln::memory::Store<uint32_t>(base, cs + kCsLockCount, 0xFFFFFFFFu);
}

// void RtlEnterCriticalSection(RTL_CRITICAL_SECTION*): recursive for the
// owning thread.
KILN_GUEST_FUNCTION(RtlEnterCriticalSection, 0) {
  const uint32_t cs = ctx.r3.u32;
  const uint32_t self = CsThreadId(ctx);
  vel::mem::AtomicAdd32(base, cs + kCsLockCount, 1);
  if (vel::mem::AtomicLoad32(base, cs + kCsOwner) == self) {
    vel::mem::AtomicAdd32(base, cs + kCsRecursion, 1);
    return;
  }
  for (;;) {
    uint32_t expected = 0;
    if (vel::mem::CompareExchange32(base, cs + kCsOwner, expected, self)) break;
    std::this_thread::yield();
  }
  vel::mem::AtomicStore32(base, cs + kCsRecursion, 1);
}

// void RtlLeaveCriticalSection(RTL_CRITICAL_SECTION*): the section is free
// when the owner's recursion count drops to 0. A call from a thread that does
// not own it changes nothing.
KILN_GUEST_FUNCTION(RtlLeaveCriticalSection, 0) {
  const uint32_t cs = ctx.r3.u32;
  if (vel::mem::AtomicLoad32(base, cs + kCsOwner) != CsThreadId(ctx)) return;
  vel::mem::AtomicAdd32(base, cs + kCsLockCount, -1);
  if (vel::mem::AtomicAdd32(base, cs + kCsRecursion, -1) == 0) vel::mem::AtomicStore32(base, cs + kCsOwner, 0);
}

}  // namespace xdk
