// The engine's fixed-size object pools (BUPool) as rows: each pool is one
// 56-byte descriptor at a fixed guest address and three guest functions
// (Alloc, Free, Grow) over the shared page mechanism of pool48.h, with the
// pool's element stride and back-link offset as constants.
//
// A pool is declared once as a `PoolRow` (usually in its subsystem's header)
// and bound in one .cpp file with
//
//   VEL_BUPOOL_BIND(RZInstanceNode, pools::kRZInstanceNode);
//
// which defines `vel_RZInstanceNode_Alloc`, `_Free` and `_Grow` at the row's
// addresses and lays the descriptor out as image data. Rows whose functions
// belong to a subsystem not written yet stay unbound: callers reach them by
// the row's guest addresses, which fail loudly until they are bound.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"
#include "memory/pool48.h"
#include "memory/shared_pool.h"
#include "vel/guest_call.h"

namespace vel::memory {

// `BUPool` is the same 56-byte record as the shared pool's, page header 32 bytes.
using BUPool = SharedPool48;
using BUPoolPage = SharedPool48Page;
inline constexpr uint8_t kPoolOwnsFirstPage = 0x80;

struct PoolRow {
  uint32_t descriptor;
  uint32_t backLink;  // object size: the back-link word follows the object
  uint32_t stride;
  uint32_t alloc;  // guest addresses of the three functions
  uint32_t free;
  uint32_t grow;
  constexpr pool48::ItemLayout Items() const { return {stride, backLink}; }
};

// The resource module's start-up of one pool: with heap tag 0 pushed, stores
// the initial and growth counts, grows the first page through the row's Grow,
// marks the first page as the pool's own and clears the live count.
void StartUpPool(PPCContext& ctx, uint8_t* base, const PoolRow& row, uint32_t initial, uint32_t growth);

}  // namespace vel::memory

// Defines the pool's three guest functions and its descriptor's image data
// (counts as the image has them, links, lock and counters zero until static
// construction and start-up).
#define VEL_BUPOOL_BIND(Name, row) VEL_BUPOOL_BIND_AS(vel_##Name##_Alloc, vel_##Name##_Free, vel_##Name##_Grow, row)

// The same with the three functions named by their owner (for example
// `vel_GLLogicInstance_PoolAlloc`, `_PoolFree`, `_PoolAddBlock`).
#define VEL_BUPOOL_BIND_AS(AllocName, FreeName, GrowName, row)                                           \
  KILN_IMAGE_UNKNOWN(#AllocName ": pool counts", (row).descriptor, 8);                                   \
  KILN_IMAGE_ZERO(#AllocName ": pool", (row).descriptor + 8, sizeof(::vel::memory::BUPool) - 8);         \
  KILN_GUEST_FUNCTION(GrowName, (row).grow) {                                                             \
    ::vel::memory::pool48::AddPage(ctx, base, (row).descriptor, ctx.r3.u32, (row).Items());               \
  }                                                                                                      \
  KILN_GUEST_FUNCTION(AllocName, (row).alloc) {                                                           \
    ctx.r3.u64 = ::vel::memory::pool48::Take(                                                            \
        ctx, base, (row).descriptor,                                                                     \
        [](PPCContext& c, uint8_t* b, uint32_t, uint32_t n) { ::vel::guest::Call(&GrowName, c, b, n); }, \
        (row).Items());                                                                                  \
  }                                                                                                      \
  KILN_GUEST_FUNCTION(FreeName, (row).free) {                                                             \
    ::vel::memory::pool48::Give(ctx, base, (row).descriptor, ctx.r3.u32, &::vel::memory::pool48::ReleasePage, \
                                (row).Items());                                                          \
  }                                                                                                      \
  static_assert((row).stride >= (row).backLink + 4, #AllocName ": the back-link must lie inside the stride")
