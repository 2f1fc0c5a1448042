// Three-float fields of the physics records as host working vectors.
#pragma once

#include <cmath>

#include "math/vec3.h"
#include "vel/be.h"

namespace vel::physics {

inline vel::math::Vec3 Get3(const vel::be<float> (&v)[3]) { return {v[0], v[1], v[2]}; }

inline void Put3(vel::be<float> (&v)[3], vel::math::Vec3 x) {
  v[0] = x.x;
  v[1] = x.y;
  v[2] = x.z;
}

// p + t d, one fused step per component.
inline vel::math::Vec3 Along(vel::math::Vec3 p, float t, vel::math::Vec3 d) {
  return {std::fmaf(t, d.x, p.x), std::fmaf(t, d.y, p.y), std::fmaf(t, d.z, p.z)};
}
// Component a (0 x, 1 y, 2 z).
inline float Comp(vel::math::Vec3 v, int a) { return a == 0 ? v.x : (a == 1 ? v.y : v.z); }

inline vel::math::Vec3 Neg(vel::math::Vec3 a) { return {-a.x, -a.y, -a.z}; }

}  // namespace vel::physics
