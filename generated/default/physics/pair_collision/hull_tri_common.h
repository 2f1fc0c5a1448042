// Working values shared by the hull-triangle driver and its stages: the
// image constants, the hull's polyhedron as host references, and the records
// from the registers.
#pragma once

#include "math/constants.h"
#include "math/vec3.h"
#include "physics/collision/shape_records.h"
#include "physics/pair_collision/collision_triangle.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/contact_candidate.h"
#include "physics/pair_collision/hull_triangle.h"
#include "physics/pair_collision/vec_fields.h"

namespace vel::physics::hulltri {

using vel::math::Vec3;

struct Consts {
  float zero, one, minus, half, eps;
  explicit Consts(uint8_t* base)
      : zero(vel::math::k::F(base, vel::math::k::kZeroA)),
        one(vel::math::k::F(base, vel::math::k::kOneA)),
        minus(vel::math::k::F(base, vel::math::k::kMinusOneA)),
        half(vel::math::k::F(base, vel::math::k::kHalfA)),
        eps(vel::math::k::F(base, vel::physics::k::kPenetrationTolerance)) {}
};

// A hull's polyhedron.
struct Hull {
  uint8_t* base;
  uint32_t at;
  const ::PSConvexHullData& data;
  Hull(uint8_t* b, uint32_t address) : base(b), at(address), data(*vel::math::Rec<::PSConvexHullData>(b, address)) {}
  uint32_t PassBound() const { return data.faceCount; }
  uint32_t StartFace(int entry) const { return data.startFaces[entry]; }
  const PSHullFace& Face(uint32_t f) const { return vel::math::Rec<PSHullFace>(base, data.faces)[f]; }
  const PSHullEdge& Edge(int32_t e) const { return vel::math::Rec<PSHullEdge>(base, data.edges)[e]; }
  Vec3 Point(int32_t v) const { return vel::math::Load3(base, uint32_t(data.points) + 12u * uint32_t(v)); }
  Vec3 FaceNormal(uint32_t f) const { return Get3(Face(f).normal); }
  float FaceDist(uint32_t f, Vec3 x) const { return vel::math::DotXYZ(FaceNormal(f), x) + float(Face(f).offset); }
  int Count(uint32_t f) const { return Face(f).edgeCount; }
  const PSHullEdge& FaceEdge(uint32_t f, int k) const { return Edge(int32_t(Face(f).firstEdge) + k); }
  Vec3 FaceVertex(uint32_t f, int k) const { return Point(FaceEdge(f, k).startVertex); }
  Vec3 HalfExtents() const { return Get3(data.boxHalfExtents); }
};

// The records a stage routine works on, from its registers.
struct Stage {
  const PSHullTriQuery& q;
  PSHullTriWork& w;
  PSContactCandidate* out;
  const PSCollisionTriangle& tri;
  Hull hull;
  Stage(uint8_t* base, uint32_t query, uint32_t work, uint32_t contacts)
      : q(*vel::math::Rec<PSHullTriQuery>(base, query)),
        w(*vel::math::Rec<PSHullTriWork>(base, work)),
        out(vel::math::Rec<PSContactCandidate>(base, contacts)),
        tri(*vel::math::Rec<PSCollisionTriangle>(base, q.triangle)),
        hull(base, q.hull) {}
  Vec3 Vertex(int k) const { return Get3(w.vertex[k]); }
  Vec3 TriVertex(int k) const { return Get3(tri.vertex[k]); }
  Vec3 Normal() const { return Get3(w.normal); }
  bool TwoSided() const { return (uint32_t(tri.flags) & kTriTwoSided) != 0; }
};


// The axis of the largest absolute component: y replaces x, and z the
// winner, only when strictly larger.
inline int DominantAxis(Vec3 v) {
  int a = std::fabs(v.y) > std::fabs(v.x) ? 1 : 0;
  if (std::fabs(v.z) > std::fabs(Comp(v, a))) a = 2;
  return a;
}

}  // namespace vel::physics::hulltri

#include "d3dx/d3dx_transforms.h"
#include "vel/guest_call.h"

namespace vel::physics::hulltri {

// v taken through a 4x4 guest matrix by the D3DX routine (a direction
// without translation, or a point), written to guest address `out`.
inline void TransformInto(PPCContext& ctx, uint8_t* base, uint32_t out, Vec3 v, uint32_t matrix, bool point) {
  vel::guest::StackFrame frame(ctx, base, 16);
  vel::math::Store3(base, frame.local(0), v);
  vel::guest::Call(point ? &xdk::D3DXVec3TransformCoord : &xdk::D3DXVec3TransformNormal, ctx, base, out,
                   frame.local(0), matrix);
}

// The point of the segment (start, vector) nearest x, by the shared segment
// routine at its guest address.
inline Vec3 ClosestOnSegment(PPCContext& ctx, uint8_t* base, Vec3 x, Vec3 start, Vec3 vector) {
  vel::guest::StackFrame frame(ctx, base, 48);
  vel::math::Store3(base, frame.local(0), x);
  vel::math::Store3(base, frame.local(16), start);
  vel::math::Store3(base, frame.local(32), vector);
  vel::guest::CallAt(vel::physics::kClosestPointOnSegment, ctx, base, frame.local(0), frame.local(16), frame.local(32));
  return vel::math::Load3(base, frame.local(0));
}

// Guest address of output entry k's normal and point.
inline uint32_t EntryNormal(uint32_t out, uint32_t k) { return out + 28u * k + 4u; }
inline uint32_t EntryPoint(uint32_t out, uint32_t k) { return out + 28u * k + 16u; }

}  // namespace vel::physics::hulltri
