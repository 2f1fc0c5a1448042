// PSContactCandidate: one 28-byte entry of a shape-versus-triangle test's
// output (the caller's PSTriangleContacts array, room for eleven).
#pragma once

#include <cstddef>

#include "physics/pair_collision/vec_fields.h"
#include "vel/be.h"

namespace vel::physics {

struct PSContactCandidate {
  vel::be<float> separation;  // negative when penetrating
  vel::be<float> normal[3];   // unit, from the triangle towards the shape
  vel::be<float> point[3];    // in the triangle's space
};
static_assert(offsetof(PSContactCandidate, normal) == 0x04);
static_assert(offsetof(PSContactCandidate, point) == 0x10);
static_assert(sizeof(PSContactCandidate) == 28);

inline void SetCandidate(PSContactCandidate& e, float separation, vel::math::Vec3 normal, vel::math::Vec3 point) {
  e.separation = separation;
  Put3(e.normal, normal);
  Put3(e.point, point);
}

}  // namespace vel::physics
