// The head of PSContactManifold that the pair routines read, and the guest
// addresses of its point operations (built with the contact code).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vel/be.h"

namespace vel::physics {

struct PSContactManifoldHead {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> bodyA;
  vel::be<uint32_t> bodyB;
  vel::be<uint32_t> next;
  vel::be<uint32_t> count;   // at most 4
  vel::be<float> threshold;  // a contact farther than this is not stored
  vel::be<uint32_t> word18;
  vel::be<uint32_t> points[4];
};
static_assert(offsetof(PSContactManifoldHead, count) == 0x10);
static_assert(offsetof(PSContactManifoldHead, threshold) == 0x14);
static_assert(offsetof(PSContactManifoldHead, points) == 0x1C);

// (manifold, normal B to A, point on B, f1 distance, r7 swap, r8 part A, r9 part B).
inline constexpr uint32_t kManifoldAddPoint = 0x8220BD18;
// The same arguments: report the contact without storing it.
inline constexpr uint32_t kManifoldReportContact = 0x8220DB30;

}  // namespace vel::physics
