// BUArray: the engine's counted array of fixed-size elements (4, 8, 64 or
// 116 bytes), growing by a fixed step, possibly starting on a buffer it does
// not own. The element width is not stored: each operation knows it. One
// generic implementation parameterised by the width; the guest entry points
// are thin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct BUArray {
  vel::be<uint32_t> capacity;
  vel::be<uint32_t> count;
  vel::be<uint32_t> growStep;     // 0: never grows by itself
  vel::be<uint32_t> minCapacity;  // a resize never goes below it
  uint8_t allowShrink;
  uint8_t ownsData;
  uint8_t pad[2];
  vel::be<uint32_t> data;
};
static_assert(sizeof(BUArray) == 24);
static_assert(offsetof(BUArray, growStep) == 8);
static_assert(offsetof(BUArray, minCapacity) == 12);
static_assert(offsetof(BUArray, allowShrink) == 16);
static_assert(offsetof(BUArray, ownsData) == 17);
static_assert(offsetof(BUArray, data) == 20);

namespace vel::array {

// Reallocates to exactly n elements of w bytes: copies min(old capacity, n)
// elements, frees an owned old block, owns the new one. `count` is kept.
// When the allocator gives no block the array is left as it was (false).
bool SetCapacity(PPCContext& ctx, uint8_t* base, uint32_t array, uint32_t n, uint32_t w);
// Sizes the storage for n elements (minimum capacity plus whole growth
// steps; shrinking only when allowed) and makes n the count when it fits.
void Reserve(PPCContext& ctx, uint8_t* base, uint32_t array, uint32_t n, uint32_t w);
// Storage back to the minimum (when the array grows by steps), count 0.
void Clear(PPCContext& ctx, uint8_t* base, uint32_t array, uint32_t w);
// Makes room for one more element (growing by the step when full) and
// returns the new slot's address with the count raised; 0 when the array
// cannot grow (the fatal assertion for a step of 0 fires before that).
uint32_t PushSlot(PPCContext& ctx, uint8_t* base, uint32_t array, uint32_t w);
// Frees an owned block; capacity and count 0.
void Free(PPCContext& ctx, uint8_t* base, uint32_t array);

}  // namespace vel::array

KILN_GUEST_DECLARE(vel_BUArray_Free);               // (array)
KILN_GUEST_DECLARE(vel_BUArray_SetCapacity4);       // (array, n)
KILN_GUEST_DECLARE(vel_BUArray_SetCapacity8);       // (array, n)
KILN_GUEST_DECLARE(vel_BUArray_SetCapacity64);      // (array, n)
KILN_GUEST_DECLARE(vel_BUArray_SetCapacity116);     // (array, n)
KILN_GUEST_DECLARE(vel_BUArray_SwapRemoveValue4);   // (array, value address)
KILN_GUEST_DECLARE(vel_BUArray_Reserve4);           // (array, n)
KILN_GUEST_DECLARE(vel_BUArray_Reserve116);         // (array, n)
KILN_GUEST_DECLARE(vel_BUArray_PushBack4);          // (array, value address)
KILN_GUEST_DECLARE(vel_BUArray_PushBack4Phys);      // (array, value address)
KILN_GUEST_DECLARE(vel_BUArray_PushBack8);          // (array, element address)
KILN_GUEST_DECLARE(vel_BUArray_PushBack64);         // (array) -> new slot
KILN_GUEST_DECLARE(vel_BUArray_PushBack116);        // (array) -> new slot
KILN_GUEST_DECLARE(vel_BUArray_Clear4);             // (array)
KILN_GUEST_DECLARE(vel_BUArray_Clear8);             // (array)
