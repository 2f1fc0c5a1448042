// Test shapes of the convex pair routines, as guest class-table functions
// (margin at slot +0x2C, support at +0x30): a box with a margin (a point when
// its half extents are zero) and a convex polytope given by its vertices.
// Kept apart from the test fixture so benchmarks can use them too.
#pragma once

#include <cstdint>

#include "kiln/guest_memory.h"
#include "kiln/ppc_context.h"

namespace tavel::test {

// A test shape: class table, then at +0x50 its margin and at +0x54 the half
// extents of its core box (all zero: a point).
inline void BoxShapeTestMargin(PPCContext& c, uint8_t* b) { c.f1 = kiln::memory::Load<float>(b, c.r3.u32 + 0x50); }
inline void BoxShapeTestSupport(PPCContext& c, uint8_t* b) {
  for (int i = 0; i < 3; ++i) {
    const float h = kiln::memory::Load<float>(b, c.r4.u32 + 0x54 + 4 * i);
    const float d = kiln::memory::Load<float>(b, c.r5.u32 + 4 * i);
    kiln::memory::Store<float>(b, c.r3.u32 + 4 * i, d < 0 ? -h : h);
  }
  c.r3.u64 = c.r3.u32;
}

// A polytope: class table, +0x50 margin, +0x54 vertex count, +0x58 guest
// pointer to its vertices (12 bytes each). The support is the vertex of
// greatest dot product with the direction (the first on ties).
inline void PolytopeTestSupport(PPCContext& c, uint8_t* b) {
  const uint32_t shape = c.r4.u32, count = kiln::memory::Load<uint32_t>(b, shape + 0x54);
  const uint32_t verts = kiln::memory::Load<uint32_t>(b, shape + 0x58);
  float d[3], best = 0;
  for (int i = 0; i < 3; ++i) d[i] = kiln::memory::Load<float>(b, c.r5.u32 + 4 * i);
  uint32_t pick = 0;
  for (uint32_t k = 0; k < count; ++k) {
    float v = 0;
    for (int i = 0; i < 3; ++i) v += kiln::memory::Load<float>(b, verts + 12 * k + 4 * i) * d[i];
    if (k == 0 || v > best) best = v, pick = k;
  }
  for (int i = 0; i < 3; ++i) {
    kiln::memory::Store<float>(b, c.r3.u32 + 4 * i, kiln::memory::Load<float>(b, verts + 12 * pick + 4 * i));
  }
  c.r3.u64 = c.r3.u32;
}

}  // namespace tavel::test
