// Working values shared by the box-triangle driver and its stages: the
// image constants they read and the records as host references.
#pragma once

#include "math/constants.h"
#include "math/vec3.h"
#include "physics/pair_collision/box_triangle.h"
#include "physics/pair_collision/collision_triangle.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/contact_candidate.h"
#include "physics/pair_collision/vec_fields.h"

namespace vel::physics::boxtri {

using vel::math::Vec3;

// The image constants of the box stages.
struct Consts {
  float zero, minus, plus, eps;
  explicit Consts(uint8_t* base)
      : zero(vel::math::k::F(base, vel::math::k::kZeroA)),
        minus(vel::math::k::F(base, vel::math::k::kMinusOneA)),
        plus(vel::math::k::F(base, vel::math::k::kOneA)),
        eps(vel::math::k::F(base, vel::physics::k::kPenetrationTolerance)) {}
};


// The records a stage routine works on, from its registers.
struct Stage {
  const PSBoxTriQuery& q;
  PSBoxTriWork& w;
  PSContactCandidate* out;
  const PSCollisionTriangle& tri;
  Stage(uint8_t* base, uint32_t query, uint32_t work, uint32_t contacts)
      : q(*vel::math::Rec<PSBoxTriQuery>(base, query)),
        w(*vel::math::Rec<PSBoxTriWork>(base, work)),
        out(vel::math::Rec<PSContactCandidate>(base, contacts)),
        tri(*vel::math::Rec<PSCollisionTriangle>(base, q.triangle)) {}
  float Extent(int a) const { return q.halfExtents[a]; }
  Vec3 Axis(int a) const { return {q.matrix[a][0], q.matrix[a][1], q.matrix[a][2]}; }
  Vec3 Centre() const { return {q.matrix[3][0], q.matrix[3][1], q.matrix[3][2]}; }
  Vec3 BoxVertex(int k) const { return Get3(w.vertex[k]); }
  Vec3 Vertex(int k) const { return Get3(tri.vertex[k]); }
  bool TwoSided() const { return (uint32_t(tri.flags) & kTriTwoSided) != 0; }
};

}  // namespace vel::physics::boxtri
