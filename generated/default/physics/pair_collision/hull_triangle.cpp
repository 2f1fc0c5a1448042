// The hull-triangle driver: the triangle into the hull's frame, then the
// separating axes in a fixed order (the triangle's plane from the front and
// the back, the hull's faces, the triangle's edges, the requested vertices)
// and the face contacts when a triangle plane still leads.
#include <cmath>

#include "kiln/fpcr.h"
#include "physics/pair_collision/hull_tri_common.h"

namespace {

using vel::math::Vec3;

enum class HullLead { kFront, kBack, kHullFace, kEdge, kVertex, kNone };

uint32_t HullTriangle(PPCContext& ctx, uint8_t* base, uint32_t query_at, uint32_t out_at) {
  using namespace vel::physics;
  const hulltri::Consts kc(base);
  const auto& q = *vel::math::Rec<PSHullTriQuery>(base, query_at);
  const auto& tri = *vel::math::Rec<PSCollisionTriangle>(base, q.triangle);
  const uint32_t flags = tri.flags;
  vel::guest::StackFrame frame(ctx, base, sizeof(PSHullTriWork) + 16);
  const uint32_t work_at = frame.local(0), plane_at = frame.local(sizeof(PSHullTriWork));
  auto& w = *vel::math::Rec<PSHullTriWork>(base, work_at);
  w.count = 0;
  w.best = vel::math::k::F(base, k::kCapsuleUnitNone);
  const uint32_t to_hull = query_at + uint32_t(offsetof(PSHullTriQuery, toHull));
  for (uint32_t k = 0; k < 3; ++k) {
    vel::guest::Call(&xdk::D3DXVec3TransformCoord, ctx, base,
                     work_at + uint32_t(offsetof(PSHullTriWork, vertex)) + 12u * k,
                     uint32_t(q.triangle) + uint32_t(offsetof(PSCollisionTriangle, vertex)) + 12u * k, to_hull);
  }
  vel::guest::Call(&xdk::D3DXVec3TransformNormal, ctx, base, work_at, uint32_t(q.triangle), to_hull);
  const Vec3 n = Get3(w.normal);
  w.offset = -vel::math::DotXYZ(n, Get3(w.vertex[0]));

  HullLead lead = HullLead::kNone;
  auto plane = [&](Vec3 pn, float po) {
    vel::math::Store3(base, plane_at, pn);
    kiln::memory::Store<float>(base, plane_at + 12, po);
    return vel::guest::CallAt<uint32_t>(kHullTriTrianglePlane, ctx, base, query_at, work_at, plane_at);
  };
  uint32_t code = plane(n, w.offset);
  if (code & 4) return 0;
  if (code & 1) lead = HullLead::kFront;
  code = plane(Neg(n), -float(w.offset));
  if (code & 4) return 0;
  if (code & 1) lead = (flags & kTriTwoSided) ? HullLead::kBack : HullLead::kNone;
  for (int k = 0; k < 3; ++k) w.request[k] = 0;
  code = vel::guest::CallAt<uint32_t>(kHullTriHullFaces, ctx, base, query_at, work_at, out_at);
  if (code & 4) return 0;
  if (code & 1) {
    lead = HullLead::kHullFace;
    const auto& first = *vel::math::Rec<PSContactCandidate>(base, out_at);
    if (!(flags & kTriTwoSided) && vel::math::DotXYZ(Get3(tri.normal), Get3(first.normal)) < kc.zero) {
      w.count = 0;
      lead = HullLead::kNone;
    }
  }
  bool edge_leads = false;
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t stage = (flags & TriEdgeFlag(int(i))) ? kHullTriEdgeFaceNormal : kHullTriEdgeCross;
    code = vel::guest::CallAt<uint32_t>(stage, ctx, base, query_at, work_at, i, out_at);
    if (code & 4) return 0;
    if (code & 1) edge_leads = true;
  }
  if (edge_leads) return w.count;
  for (uint32_t j = 0; j < 3; ++j) {
    if (uint32_t(w.request[j]) == 0 || !(flags & TriVertexFlag(int(j)))) continue;
    code = vel::guest::CallAt<uint32_t>(kHullTriVertex, ctx, base, query_at, work_at, j, out_at);
    if (code & 4) return 0;
    if (code & 1) lead = HullLead::kVertex;
  }
  if (lead == HullLead::kFront || lead == HullLead::kBack) {
    // The face contacts take f1 = the side's sign (r5 is not used).
    const float side = lead == HullLead::kFront ? kc.one : kc.minus;
    return vel::guest::CallAt<uint32_t>(kHullTriFace, ctx, base, query_at, work_at, 0u, out_at, side);
  }
  return w.count;
}

}  // namespace

// (query, contacts) -> number of valid contact entries (0 to 4).
KILN_GUEST_FUNCTION(vel_PSCollide_HullTriangle, 0x821FD660) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t query_at = ctx.r3.u32, out_at = ctx.r4.u32;
  ctx.r3.u64 = HullTriangle(ctx, base, query_at, out_at);
}
