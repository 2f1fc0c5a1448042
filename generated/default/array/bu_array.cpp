#include "array/bu_array.h"

#include <algorithm>
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

using vel::base::Rec;

namespace vel::array {

namespace {

BUArray* ArrayAt(uint8_t* base, uint32_t a) { return Rec<BUArray>(base, a); }

// The smallest capacity m + k * step (k >= 0) that holds n elements.
uint32_t StepTarget(const BUArray& a, uint32_t n) {
  uint32_t m = a.minCapacity, s = a.growStep;
  uint32_t over = std::max(n, m) - m;
  return m + s * ((over + s - 1) / s);
}

// One resize step of Reserve and Clear (only for arrays that grow by steps).
void ResizeToStep(PPCContext& ctx, uint8_t* base, uint32_t array, uint32_t n, uint32_t w) {
  BUArray* a = ArrayAt(base, array);
  uint32_t target = StepTarget(*a, n);
  uint32_t cap = a->capacity;
  if (cap < target || (cap > target && a->allowShrink != 0)) SetCapacity(ctx, base, array, target, w);
}

}  // namespace

bool SetCapacity(PPCContext& ctx, uint8_t* base, uint32_t array, uint32_t n, uint32_t w) {
  uint64_t bytes = uint64_t(n) * w;
  uint32_t size = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
  uint32_t block = memory::Alloc(ctx, base, size);
  BUArray* a = ArrayAt(base, array);
  if (block == 0) {
    // The old block and its elements stay; the caller sees the capacity unchanged.
    KILN_LOG_ERROR(vel, "[array] no memory for {} elements of {} bytes", n, w);
    return false;
  }
  uint32_t old_cap = a->capacity, old_data = a->data;
  a->capacity = n;
  if (old_data != 0) {
    uint32_t keep = std::min(old_cap, n);
    if (keep != 0) std::memmove(Rec<uint8_t>(base, block), Rec<uint8_t>(base, old_data), size_t(keep) * w);
    if (a->ownsData != 0) memory::FreeUser(ctx, base, old_data);
  }
  a->data = block;
  a->ownsData = 1;
  return true;
}

void Reserve(PPCContext& ctx, uint8_t* base, uint32_t array, uint32_t n, uint32_t w) {
  if (ArrayAt(base, array)->growStep != 0) ResizeToStep(ctx, base, array, n, w);
  BUArray* a = ArrayAt(base, array);
  if (a->capacity >= n) a->count = n;
}

void Clear(PPCContext& ctx, uint8_t* base, uint32_t array, uint32_t w) {
  if (ArrayAt(base, array)->growStep != 0) ResizeToStep(ctx, base, array, 0, w);
  ArrayAt(base, array)->count = 0;
}

uint32_t PushSlot(PPCContext& ctx, uint8_t* base, uint32_t array, uint32_t w) {
  BUArray* a = ArrayAt(base, array);
  if (a->count == a->capacity) {
    if (a->growStep == 0) {
      KILN_LOG_ERROR(vel, "[array] push on a full array that may not grow");
      guest::FatalAssert(base, 0);
    }
    SetCapacity(ctx, base, array, a->capacity + a->growStep, w);
    a = ArrayAt(base, array);
    if (a->count == a->capacity) return 0;  // no memory: nothing written past the end
  }
  uint32_t slot = a->data + a->count * w;
  a->count = a->count + 1;
  return slot;
}

void Free(PPCContext& ctx, uint8_t* base, uint32_t array) {
  BUArray* a = ArrayAt(base, array);
  if (a->ownsData != 0 && a->data != 0) {
    memory::FreeUser(ctx, base, a->data);
    a->data = 0;
  }
  a->capacity = 0;
  a->count = 0;
}

}  // namespace vel::array

namespace {

void PushCopyOf(PPCContext& ctx, uint8_t* base, uint32_t w) {
  uint32_t array = ctx.r3.u32, value = ctx.r4.u32;
  uint32_t slot = vel::array::PushSlot(ctx, base, array, w);
  if (slot != 0) std::memcpy(Rec<uint8_t>(base, slot), Rec<uint8_t>(base, value), w);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_BUArray_Free, 0x821D22F8) { vel::array::Free(ctx, base, ctx.r3.u32); }
KILN_GUEST_FUNCTION(vel_BUArray_SetCapacity4, 0x821D2360) {
  vel::array::SetCapacity(ctx, base, ctx.r3.u32, ctx.r4.u32, 4);
}
KILN_GUEST_FUNCTION(vel_BUArray_SetCapacity8, 0x821D8CA0) {
  vel::array::SetCapacity(ctx, base, ctx.r3.u32, ctx.r4.u32, 8);
}
KILN_GUEST_FUNCTION(vel_BUArray_SetCapacity64, 0x821D7AD8) {
  vel::array::SetCapacity(ctx, base, ctx.r3.u32, ctx.r4.u32, 64);
}
KILN_GUEST_FUNCTION(vel_BUArray_SetCapacity116, 0x821D7A30) {
  vel::array::SetCapacity(ctx, base, ctx.r3.u32, ctx.r4.u32, 116);
}
KILN_GUEST_FUNCTION(vel_BUArray_Reserve4, 0x821D7908) { vel::array::Reserve(ctx, base, ctx.r3.u32, ctx.r4.u32, 4); }
KILN_GUEST_FUNCTION(vel_BUArray_Reserve116, 0x821D7860) {
  vel::array::Reserve(ctx, base, ctx.r3.u32, ctx.r4.u32, 116);
}
KILN_GUEST_FUNCTION(vel_BUArray_Clear4, 0x821D2278) { vel::array::Clear(ctx, base, ctx.r3.u32, 4); }
KILN_GUEST_FUNCTION(vel_BUArray_Clear8, 0x821D8C20) { vel::array::Clear(ctx, base, ctx.r3.u32, 8); }
KILN_GUEST_FUNCTION(vel_BUArray_PushBack4, 0x82105EB8) { PushCopyOf(ctx, base, 4); }
KILN_GUEST_FUNCTION(vel_BUArray_PushBack4Phys, 0x821DE898) { PushCopyOf(ctx, base, 4); }
KILN_GUEST_FUNCTION(vel_BUArray_PushBack8, 0x821D8B80) { PushCopyOf(ctx, base, 8); }
KILN_GUEST_FUNCTION(vel_BUArray_PushBack64, 0x821D79B0) {
  ctx.r3.u64 = vel::array::PushSlot(ctx, base, ctx.r3.u32, 64);
}
KILN_GUEST_FUNCTION(vel_BUArray_PushBack116, 0x821D77E0) {
  ctx.r3.u64 = vel::array::PushSlot(ctx, base, ctx.r3.u32, 116);
}

// Removes the first element whose word equals the value: the last element
// takes its slot, the removed value lies just past the new end.
KILN_GUEST_FUNCTION(vel_BUArray_SwapRemoveValue4, 0x821D2408) {
  BUArray* a = Rec<BUArray>(base, ctx.r3.u32);
  uint32_t value = vel::base::Load32(base, ctx.r4.u32);
  uint32_t n = a->count, data = a->data;
  for (uint32_t i = 0; i < n; ++i) {
    if (vel::base::Load32(base, data + 4 * i) != value) continue;
    uint32_t last = n - 1;
    vel::base::Store32(base, data + 4 * i, vel::base::Load32(base, data + 4 * last));
    vel::base::Store32(base, data + 4 * last, value);
    a->count = last;
    return;
  }
}
