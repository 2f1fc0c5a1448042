// The capsule-triangle driver: early rejections against the face and side
// planes, then the face stage, the edge stage over the edges the face stage
// names, and the vertex stage over the vertices the edges request.
#include <cmath>

#include "kiln/fpcr.h"
#include "physics/pair_collision/capsule_tri_common.h"
#include "physics/pair_collision/capsule_vertex_line.h"
#include "vel/guest_call.h"

namespace {

using vel::math::Vec3;
using vel::physics::Along;
using vel::physics::Neg;
using vel::physics::SetCandidate;


// Locals of the driver's guest frame: the work record, the vertex line's
// segment start and vector, and its entry and exit results.
enum : uint32_t {
  kCapDrvWork = 0, kCapDrvStart = 80, kCapDrvVector = 92, kCapDrvEntry = 104, kCapDrvExit = 108,
  kCapDrvLocals = 112,
};

// A one-sided triangle keeps the result only when the first entry's normal
// has the triangle's own normal on its side.
uint32_t CapDrvFinal(const vel::physics::captri::Stage& st, const vel::physics::captri::Consts& kc,
                     uint32_t count) {
  if (count != 0 && st.w.sidedness == 1u &&
      !(vel::math::DotXYZ(vel::physics::Get3(st.tri.normal), vel::physics::Get3(st.out[0].normal)) > kc.zero)) {
    return 0;
  }
  return count;
}

uint32_t CapsuleTriangle(PPCContext& ctx, uint8_t* base, uint32_t query_at, uint32_t out_at) {
  using namespace vel::math;
  using namespace vel::physics;
  const captri::Consts kc(base);
  const auto& q = *vel::math::Rec<PSCapsuleTriQuery>(base, query_at);
  const auto& tri = *vel::math::Rec<PSCollisionTriangle>(base, q.triangle);
  auto* out = vel::math::Rec<PSContactCandidate>(base, out_at);
  const Vec3 c = Get3(q.centre);
  Vec3 a = Get3(q.halfAxis);
  const float r = q.radius, m = q.margin;
  Vec3 n = Get3(tri.normal);
  float d = tri.offset;
  float sc = DotXYZ(n, c) + d, sa = DotXYZ(n, a);
  if (std::fabs(sc) - std::fabs(sa) > r + m) return 0;

  vel::guest::StackFrame frame(ctx, base, kCapDrvLocals);
  const uint32_t work_at = frame.local(kCapDrvWork);
  auto& w = *vel::math::Rec<PSCapsuleTriWork>(base, work_at);
  const captri::Stage st(base, query_at, work_at, out_at);
  if (uint32_t(tri.flags) & kTriTwoSided) {
    w.sidedness = 3;
    if (sc < kc.zero) {
      n = Neg(n);
      d = -d;
      sc = -sc;
      sa = -sa;
    }
  } else {
    w.sidedness = 1;
  }
  Put3(w.normal, n);
  w.offset = d;
  if (sa < kc.zero) {
    a = Neg(a);
    sa = -sa;
  }
  Put3(w.halfAxis, a);
  w.centreDistance = sc;
  w.axisProjection = sa;
  w.count = 0;
  const float piece = r * kc.half;
  w.pieceLength = piece;
  out[0].separation = std::fabs(sc) - sa - r - kc.eps;
  for (int i = 0; i < 3; ++i) {
    const Vec3 e = Get3(tri.edgePlane[i].normal);
    const float dist = DotXYZ(e, c) + float(tri.edgePlane[i].offset);
    const float proj = DotXYZ(e, a);
    if (dist - std::fabs(proj) > r + m) return 0;
    w.edgeDistance[i] = dist;
    w.edgeProjection[i] = proj;
  }

  // Face stage, then the edges it names.
  uint32_t code = vel::guest::CallAt<uint32_t>(sa > piece ? kCapsuleTriFace : kCapsuleTriFaceParallel, ctx, base,
                                               query_at, work_at, out_at);
  if (code & kTriStageSeparated) return 0;
  if (code & kTriStageFinal) return CapDrvFinal(st, kc, w.count);
  w.vertexMask = 0;
  uint32_t edges = w.edgeMask;
  for (int i = 0; i < 3 && edges != 0; ++i, edges >>= 1) {
    if (!(edges & 1)) continue;
    const float p = w.edgeProjection[i];
    uint32_t stage = 0;
    if (uint32_t(tri.flags) & TriEdgeFlag(i)) {
      stage = std::fabs(p) < kc.eps ? kCapsuleTriEdgeFaceNormalParallel : kCapsuleTriEdgeFaceNormal;
    } else if (std::fmaf(p, p, sa * sa) < kc.lambda) {
      stage = kCapsuleTriEdgeAlongAxis;
    } else if (p * p > kc.lambda) {
      stage = kCapsuleTriEdgeCrossing;
    } else if (sc > kc.zero) {
      stage = kCapsuleTriEdgeAbove;
    } else {
      continue;
    }
    code = vel::guest::CallAt<uint32_t>(stage, ctx, base, query_at, uint32_t(i), work_at, out_at);
    if (code & kTriStageSeparated) return 0;
    if (code & kTriStageFinal) return CapDrvFinal(st, kc, w.count);
  }

  // Vertex stage over the requested vertices.
  uint32_t vertices = w.vertexMask;
  if (vertices == 0) return w.count;
  uint32_t result = w.count;
  const float reach = r + m;
  for (int k = 0; k < 3; ++k, vertices >>= 2) {
    const uint32_t sides = vertices & 3;
    if (sides == 0) continue;
    const Vec3 v = Get3(tri.vertex[k]);
    if (uint32_t(tri.flags) & TriVertexFlag(k)) {
      const uint32_t entry_at = frame.local(kCapDrvEntry), exit_at = frame.local(kCapDrvExit);
      kiln::memory::Store<float>(base, entry_at, kc.zero);
      kiln::memory::Store<float>(base, exit_at, kc.zero);
      Store3(base, frame.local(kCapDrvStart), Sub(c, a));
      Store3(base, frame.local(kCapDrvVector), Mul(a, kc.two));
      const uint32_t vertex_at = q.triangle + uint32_t(offsetof(PSCollisionTriangle, vertex)) + 12u * uint32_t(k);
      if (vel::guest::CallAt<uint32_t>(kCapsuleTriVertexNormalLine, ctx, base, frame.local(kCapDrvStart),
                                     frame.local(kCapDrvVector), vertex_at, work_at, r, entry_at, exit_at) == 0) {
        return 0;
      }
      const float entry = kiln::memory::Load<float>(base, entry_at);
      const float exit = kiln::memory::Load<float>(base, exit_at);
      if ((sides & 1) && entry > float(out[0].separation)) {
        if (entry > m) return 0;
        SetCandidate(out[0], entry, n, v);
        result = 1;
      }
      if ((sides & 2) && -exit > float(out[0].separation)) {
        if (-exit > m) return 0;
        SetCandidate(out[0], -exit, Neg(n), v);
        result = 1;
      }
    } else {
      const float t = kc.Clamp(DotXYZ(Sub(v, c), a) / DotXYZ(a, a), kc.t_lo, kc.t_hi);
      const Vec3 dv = Sub(Along(c, t, a), v);
      const float dd = DotXYZ(dv, dv);
      if (dd > reach * reach) return 0;
      const float len = std::sqrt(dd);
      const float s = len - r;
      if (s > float(out[0].separation)) {
        // A vertex on the axis itself has no direction of its own: the face
        // normal stands in.
        SetCandidate(out[0], s, len > kc.zero ? Mul(dv, kc.t_hi / len) : n, v);
        result = 1;
      }
    }
  }
  return CapDrvFinal(st, kc, result);
}

}  // namespace

// (query, contacts) -> number of valid entries (0, 1 or 2); with 0 the
// entries may hold partial writes, which the caller ignores.
KILN_GUEST_FUNCTION(vel_PSCollide_CapsuleTriangle, 0x821F6AF0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t query_at = ctx.r3.u32, out_at = ctx.r4.u32;
  ctx.r3.u64 = CapsuleTriangle(ctx, base, query_at, out_at);
}
