// The closest-point simplex of the convex pair search: the solver record and
// its sub-simplex result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

KILN_GUEST_DECLARE(vel_PSGjkSimplex_AddVertex);
KILN_GUEST_DECLARE(vel_PSGjkSimplex_UpdateClosestPoints);
KILN_GUEST_DECLARE(vel_PSGjkSimplex_ClosestPtPointTetrahedron);
KILN_GUEST_DECLARE(vel_PSGjkSimplex_PointOutsideOfPlane);
KILN_GUEST_DECLARE(vel_PSGjkSimplex_ClosestPtPointTriangle);
KILN_GUEST_DECLARE(vel_PSGjkSimplex_ReduceVertices);
KILN_GUEST_DECLARE(vel_PSGjkSimplex_RemoveVertex);

namespace vel::physics {

// Closest point of a sub-simplex with its barycentric coordinates and the
// vertices that support it.
struct PSWeightedSimplex {
  vel::be<float> closest[3];
  vel::be<float> bary[4];
  uint8_t degenerate;  // the tetrahedron search met a flat tetrahedron
  uint8_t pad1d[3];
  vel::be<uint32_t> used;  // bit i: vertex i supports the closest point
};
static_assert(offsetof(PSWeightedSimplex, bary) == 0x0C);
static_assert(offsetof(PSWeightedSimplex, degenerate) == 0x1C);
static_assert(offsetof(PSWeightedSimplex, used) == 0x20);
static_assert(sizeof(PSWeightedSimplex) == 36);

struct PSGjkSimplex {
  PSWeightedSimplex result;
  vel::be<float> w[5][3];  // support points of the difference
  vel::be<float> p[5][3];  // matching points on A
  vel::be<float> q[5][3];  // matching points on B
  vel::be<float> lastAdded[3];
  vel::be<float> closestA[3];
  vel::be<float> closestB[3];
  vel::be<float> v[3];  // closestA - closestB
  vel::be<uint32_t> count;
  uint8_t valid;
  uint8_t needsUpdate;
  uint8_t pad10e[2];
};
static_assert(offsetof(PSGjkSimplex, w) == 0x24);
static_assert(offsetof(PSGjkSimplex, p) == 0x60);
static_assert(offsetof(PSGjkSimplex, q) == 0x9C);
static_assert(offsetof(PSGjkSimplex, lastAdded) == 0xD8);
static_assert(offsetof(PSGjkSimplex, closestA) == 0xE4);
static_assert(offsetof(PSGjkSimplex, closestB) == 0xF0);
static_assert(offsetof(PSGjkSimplex, v) == 0xFC);
static_assert(offsetof(PSGjkSimplex, count) == 0x108);
static_assert(offsetof(PSGjkSimplex, valid) == 0x10C);
static_assert(offsetof(PSGjkSimplex, needsUpdate) == 0x10D);
static_assert(sizeof(PSGjkSimplex) == 272);

}  // namespace vel::physics
