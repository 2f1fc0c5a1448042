// Penetration depth of two overlapping convex shapes inflated by their
// margins: the penetration GJK, the expanding polytope, and the witnesses on
// both shapes in world space.
#include <cstring>

#include "d3dx/d3dx_transforms.h"
#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/vec3.h"
#include "physics/pair_collision/expanding_polytope.h"
#include "physics/pair_collision/primitive.h"
#include "physics/pair_collision/vec_fields.h"
#include "vel/guest_call.h"

namespace {

using vel::physics::PSPenetrationEpa;
using vel::physics::PSPenetrationGjk;

// The routine's guest frame: the pair, the GJK and the polytope records and
// a few vectors, 10,048 bytes in all.
enum : uint32_t {
  kDepthPair = 0, kDepthGjk = 112, kDepthEpa = 448, kDepthGuess = 9232, kDepthSupport = 9248, kDepthW0 = 9264,
  kDepthWB = 9280, kDepthLocals = 10048,
};
static_assert(kDepthGjk >= kDepthPair + sizeof(vel::physics::PSMinkowskiPair));
static_assert(kDepthEpa >= kDepthGjk + sizeof(PSPenetrationGjk));
static_assert(kDepthGuess >= kDepthEpa + sizeof(PSPenetrationEpa));

}  // namespace

// (shape A, shape B, transform A, transform B, normal out, witness on A out,
// witness on B out) -> 1 when the margin-inflated shapes overlap. The normal
// is in world axes and points from B towards A: after an expansion the
// polytope's normal turned by A's rotation, after the fallback the unit vector
// from B's position to A's position.
KILN_GUEST_FUNCTION(vel_PSCollide_PenetrationDepth, 0x821FE438) {
  using namespace vel::math;
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t shape_a = ctx.r3.u32, shape_b = ctx.r4.u32, ta = ctx.r5.u32, tb = ctx.r6.u32;
  const uint32_t normal_out = ctx.r7.u32, wa_out = ctx.r8.u32, wb_out = ctx.r9.u32;
  const float zero = k::F(base, k::kZeroA);
  Store3(base, wa_out, {zero, zero, zero});
  Store3(base, wb_out, {zero, zero, zero});
  vel::guest::StackFrame frame(ctx, base, kDepthLocals);
  const uint32_t pair = frame.local(kDepthPair), gjk_at = frame.local(kDepthGjk), epa_at = frame.local(kDepthEpa);
  const uint32_t guess_at = frame.local(kDepthGuess);
  vel::guest::Call(&vel_PSMinkowskiPair_Set, ctx, base, shape_a, ta, shape_b, tb, pair, 1u);
  auto& gjk = *vel::math::Rec<PSPenetrationGjk>(base, gjk_at);
  gjk.freeCount = 0;
  gjk.current = 0;
  gjk.status = 2;
  vel::physics::Put3(gjk.ray, {zero, zero, zero});
  gjk.distance = zero;
  const auto* ma = vel::math::Rec<BUMatrix>(base, ta);
  const auto* mb = vel::math::Rec<BUMatrix>(base, tb);
  Store3(base, guess_at, Sub(Row(mb, 3), Row(ma, 3)));
  if (vel::guest::Call<uint32_t>(&vel_PSPenetrationGjk_Run, ctx, base, gjk_at, pair, guess_at) != 1) {
    ctx.r3.u64 = 0;
    return;
  }
  auto& epa = *vel::math::Rec<PSPenetrationEpa>(base, epa_at);
  epa.hullHead = 0;
  epa.hullCount = 0;
  epa.stockHead = 0;
  epa.stockCount = 0;
  vel::guest::Call(&vel_PSPenetrationEpa_Reset, ctx, base, epa_at);
  const uint32_t status = vel::guest::Call<uint32_t>(&vel_PSPenetrationEpa_Run, ctx, base, epa_at, gjk_at, guess_at);
  const uint32_t support = frame.local(kDepthSupport), w0_at = frame.local(kDepthW0), wb_at = frame.local(kDepthWB);
  Vec3 w0 = {zero, zero, zero};
  for (uint32_t i = 0; i < epa.result.rank; ++i) {
    vel::guest::Call(&vel_PSShape_GetSupportPoint, ctx, base, support, shape_a, uint32_t(epa.result.vertex[i]));
    const Vec3 s = Load3(base, support);
    const float wi = epa.result.weight[i];
    w0 = {std::fmaf(s.x, wi, w0.x), std::fmaf(s.y, wi, w0.y), std::fmaf(s.z, wi, w0.z)};
  }
  const Vec3 n = vel::physics::Get3(epa.normal);
  const float depth = epa.depth;
  Store3(base, w0_at, w0);
  vel::guest::Call(&xdk::D3DXVec3TransformCoord, ctx, base, wa_out, w0_at, ta);
  Store3(base, wb_at, {std::fmaf(-n.x, depth, w0.x), std::fmaf(-n.y, depth, w0.y), std::fmaf(-n.z, depth, w0.z)});
  vel::guest::Call(&xdk::D3DXVec3TransformCoord, ctx, base, wb_out, wb_at, ta);
  Vec3 out;
  if (status == vel::physics::kEpaFallback) {
    // The polytope's fallback normal is already the world unit vector opposite
    // the guess: from B's position towards A's (a fixed axis when they meet).
    out = n;
  } else {
    // Minus the polytope's normal, from A's frame into world axes.
    const Vec3 m = {-n.x, -n.y, -n.z};
    const Vec3 r0 = Row(ma, 0), r1 = Row(ma, 1), r2 = Row(ma, 2);
    out = {std::fmaf(m.z, r2.x, std::fmaf(m.y, r1.x, m.x * r0.x)), std::fmaf(m.z, r2.y, std::fmaf(m.y, r1.y, m.x * r0.y)),
           std::fmaf(m.z, r2.z, std::fmaf(m.y, r1.z, m.x * r0.z))};
  }
  Store3(base, normal_out, out);
  ctx.r3.u64 = 1;
}
