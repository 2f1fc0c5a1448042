// The box-triangle driver: the plane rejection, the triangle in box space,
// then the box face axes, the three edges and last the triangle's face.
#include <cmath>

#include "d3dx/d3dx_transforms.h"
#include "kiln/fpcr.h"
#include "physics/pair_collision/box_tri_common.h"
#include "vel/guest_call.h"

namespace {

uint32_t BoxTriangle(PPCContext& ctx, uint8_t* base, uint32_t query_at, uint32_t out_at) {
  using vel::math::DotXYZ;
  using vel::math::Vec3;
  using namespace vel::physics;
  const boxtri::Consts kc(base);
  const auto& q = *vel::math::Rec<PSBoxTriQuery>(base, query_at);
  const auto& tri = *vel::math::Rec<PSCollisionTriangle>(base, q.triangle);
  const Vec3 n = Get3(tri.normal);
  float p[3];
  float radius = 0;
  for (int a = 0; a < 3; ++a) {
    p[a] = float(q.halfExtents[a]) * DotXYZ(n, {q.matrix[a][0], q.matrix[a][1], q.matrix[a][2]});
  }
  radius = std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]);
  const float sc = DotXYZ(n, {q.matrix[3][0], q.matrix[3][1], q.matrix[3][2]}) + float(tri.offset);

  vel::guest::StackFrame frame(ctx, base, sizeof(PSBoxTriWork));
  const uint32_t work_at = frame.local(0);
  auto& w = *vel::math::Rec<PSBoxTriWork>(base, work_at);
  for (int a = 0; a < 3; ++a) w.projection[a] = p[a];
  if (std::fabs(sc) - radius > float(q.margin)) return 0;
  w.best = std::fabs(sc) - radius;
  w.count = 1;
  const uint32_t inverse_at = query_at + uint32_t(offsetof(PSBoxTriQuery, inverse));
  vel::guest::Call(&xdk::D3DXVec3TransformNormal, ctx, base, work_at, uint32_t(q.triangle), inverse_at);
  for (uint32_t k = 0; k < 3; ++k) {
    vel::guest::Call(&xdk::D3DXVec3TransformCoord, ctx, base,
                     work_at + uint32_t(offsetof(PSBoxTriWork, vertex)) + 12u * k,
                     uint32_t(q.triangle) + uint32_t(offsetof(PSCollisionTriangle, vertex)) + 12u * k, inverse_at);
  }
  w.centreDistance = sc;
  w.radius = radius;

  bool led = false;
  uint32_t code = vel::guest::CallAt<uint32_t>(kBoxTriBoxFaces, ctx, base, query_at, work_at, out_at);
  if (code == 4) return 0;
  led = led || code == 1;
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t stage = (uint32_t(tri.flags) & TriEdgeFlag(int(i))) ? kBoxTriEdgeFaceNormal : kBoxTriEdgeCross;
    code = vel::guest::CallAt<uint32_t>(stage, ctx, base, query_at, work_at, i, out_at);
    if (code == 4) return 0;
    led = led || code == 1;
  }
  if (led) return w.count;
  if (sc < kc.zero && !(uint32_t(tri.flags) & kTriTwoSided)) return 0;
  return vel::guest::CallAt<uint32_t>(kBoxTriFace, ctx, base, query_at, work_at, out_at);
}

}  // namespace

// (query, contacts) -> number of valid contact entries; entries at or beyond
// it may hold partial writes.
KILN_GUEST_FUNCTION(vel_PSCollide_BoxTriangle, 0x821F8F40) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t query_at = ctx.r3.u32, out_at = ctx.r4.u32;
  ctx.r3.u64 = BoxTriangle(ctx, base, query_at, out_at);
}
