// Working values shared by the capsule-triangle driver and its stages: the
// image constants they read, the records as host references, and the small
// steps every stage repeats (points along a direction, entries, vertex
// requests).
#pragma once

#include <cmath>

#include "math/constants.h"
#include "math/vec3.h"
#include "physics/pair_collision/capsule_triangle.h"
#include "physics/pair_collision/collision_triangle.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/contact_candidate.h"
#include "physics/pair_collision/vec_fields.h"

namespace vel::physics::captri {

using vel::math::Vec3;

// The image constants of the capsule stages.
struct Consts {
  float zero, t_lo, t_hi, half, two, eps, lambda;
  explicit Consts(uint8_t* base)
      : zero(vel::math::k::F(base, vel::math::k::kZeroA)),
        t_lo(vel::math::k::F(base, vel::math::k::kMinusOneA)),
        t_hi(vel::math::k::F(base, vel::math::k::kOneA)),
        half(vel::math::k::F(base, vel::math::k::kHalfA)),
        two(vel::math::k::F(base, vel::math::k::kTwoA)),
        eps(vel::math::k::F(base, vel::physics::k::kPenetrationTolerance)),
        lambda(vel::math::k::F(base, vel::physics::k::kSimplexFlatness)) {}
  float Clamp(float x, float lo, float hi) const { return x < lo ? lo : (x > hi ? hi : x); }
};

// OR a two-bit side mask into vertex k's request bits.
inline void RequestVertex(PSCapsuleTriWork& w, int k, uint32_t sides) {
  w.vertexMask = uint32_t(w.vertexMask) | (sides << (2 * k));
}

// The records a stage routine works on, from its registers.
struct Stage {
  const PSCapsuleTriQuery& q;
  PSCapsuleTriWork& w;
  PSContactCandidate* out;
  const PSCollisionTriangle& tri;
  Stage(uint8_t* base, uint32_t query, uint32_t work, uint32_t contacts)
      : q(*vel::math::Rec<PSCapsuleTriQuery>(base, query)),
        w(*vel::math::Rec<PSCapsuleTriWork>(base, work)),
        out(vel::math::Rec<PSContactCandidate>(base, contacts)),
        tri(*vel::math::Rec<PSCollisionTriangle>(base, q.triangle)) {}
  Vec3 Vertex(int k) const { return Get3(tri.vertex[k]); }
  Vec3 SideNormal(int i) const { return Get3(tri.edgePlane[i].normal); }
};

}  // namespace vel::physics::captri
