// The convex pair routine (GJK with margins and the penetration fallback).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "physics/pair_collision/gjk_simplex.h"
#include "vel/be.h"

KILN_GUEST_DECLARE(vel_PSCollide_ConvexConvex);

namespace vel::physics {

// The penetration depth routine (built with the expanding polytope).
inline constexpr uint32_t kPenetrationDepth = 0x821FE438;

struct PSGjkState {
  vel::be<uint32_t> shapeA;
  vel::be<uint32_t> shapeB;
  vel::be<float> distance;
  vel::be<uint32_t> iterations;
  vel::be<uint32_t> catchDegenerate;
  vel::be<float> v[3];
  vel::be<uint32_t> degeneracy;
  vel::be<int32_t> method;
  PSGjkSimplex simplex;
};
static_assert(offsetof(PSGjkState, distance) == 0x08);
static_assert(offsetof(PSGjkState, catchDegenerate) == 0x10);
static_assert(offsetof(PSGjkState, v) == 0x14);
static_assert(offsetof(PSGjkState, degeneracy) == 0x20);
static_assert(offsetof(PSGjkState, method) == 0x24);
static_assert(offsetof(PSGjkState, simplex) == 0x28);

struct PSGjkInput {
  vel::be<float> maxSqrDistance;
  vel::be<float> transformA[4][4];
  vel::be<float> transformB[4][4];
};
static_assert(offsetof(PSGjkInput, transformA) == 0x04);
static_assert(offsetof(PSGjkInput, transformB) == 0x44);

// Degeneracy codes (why the search stopped) and method codes (where the result came from).
enum : uint32_t {
  kGjkSameVertex = 1, kGjkNoProgressDone = 2, kGjkUpdateFailed = 3, kGjkShort = 5, kGjkTinyAxis = 6,
  kGjkSeparated = 10, kGjkNoProgress = 11, kGjkSlowProgress = 12, kGjkFull = 13,
};
enum : int32_t {
  kGjkMethodNone = -1, kGjkMethodClosest = 1, kGjkMethodNoNormal = 2, kGjkMethodPenetration = 3,
  kGjkMethodKeptClosest = 8, kGjkMethodPenetrationNoNormal = 9,
};

}  // namespace vel::physics
