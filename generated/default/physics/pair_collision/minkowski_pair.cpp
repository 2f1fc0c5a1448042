// The Minkowski pair in shape A's frame: filling it from the world transforms,
// shape B's support point brought into A's frame, support vertices of the
// difference, and the push of a vertex onto a penetration simplex.
#include <cmath>

#include "d3dx/d3dx_transforms.h"
#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/vec3.h"
#include "physics/pair_collision/minkowski_pair.h"
#include "physics/pair_collision/primitive.h"
#include "physics/pair_collision/shape.h"
#include "physics/pair_collision/vec_fields.h"
#include "vel/guest_call.h"

namespace {

using vel::math::Vec3;
using vel::physics::PSMinkowskiPair;

// Stack locals of the pair routines.
enum : uint32_t { kMinkTA = 0, kMinkTB = 48, kMinkR = 96, kMinkLocals = 144 };
enum : uint32_t { kSupBDir = 0, kSupBPoint = 16, kSupBLocals = 32 };
enum : uint32_t { kSupVDir = 0, kSupVA = 16, kSupVB = 32, kSupVLocals = 48 };

// One shape's support point for a direction in its own frame: with the margin
// through the shape base, without it through the shape's own support slot.
uint32_t MinkShapeSupport(PPCContext& ctx, uint8_t* base, bool margins, uint32_t out, uint32_t shape, uint32_t dir) {
  if (margins) {
    vel::guest::Call(&vel_PSShape_GetSupportPoint, ctx, base, out, shape, dir);
    return out;
  }
  const uint32_t table = kiln::memory::Load<uint32_t>(base, shape);
  const uint32_t fn = kiln::memory::Load<uint32_t>(base, table + 4 * vel::physics::kShapeSlotSupport);
  return vel::guest::CallAt<uint32_t>(fn, ctx, base, out, shape, dir);
}

}  // namespace

// (Y, X, result): result = X transposed times Y; computed whole before it is
// stored, so the result may be either input.
KILN_GUEST_FUNCTION(vel_PSMatrix33_TransposeMultiply, 0x821FFE50) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const auto* y = vel::math::Rec<vel::be<float>>(base, ctx.r3.u32);
  const auto* x = vel::math::Rec<vel::be<float>>(base, ctx.r4.u32);
  auto* r = vel::math::Rec<vel::be<float>>(base, ctx.r5.u32);
  float t[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      t[3 * i + j] = std::fmaf(x[6 + i], y[6 + j], std::fmaf(x[i], y[j], x[3 + i] * y[3 + j]));
  for (int n = 0; n < 9; ++n) r[n] = t[n];
}

// (shape A, transform A, shape B, transform B, pair, margins flag).
KILN_GUEST_FUNCTION(vel_PSMinkowskiPair_Set, 0x821FFF68) {
  using namespace vel::math;
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t shape_a = ctx.r3.u32, ta_at = ctx.r4.u32, shape_b = ctx.r5.u32, tb_at = ctx.r6.u32;
  const uint32_t pair_at = ctx.r7.u32;
  const uint8_t flag = static_cast<uint8_t>(ctx.r8.u32 & 0xFF);
  auto& pair = *vel::math::Rec<PSMinkowskiPair>(base, pair_at);
  pair.shapeA = shape_a;
  pair.shapeB = shape_b;
  const auto* ma = vel::math::Rec<BUMatrix>(base, ta_at);
  const auto* mb = vel::math::Rec<BUMatrix>(base, tb_at);
  vel::guest::StackFrame frame(ctx, base, kMinkLocals);
  const uint32_t tra = frame.local(kMinkTA), trb = frame.local(kMinkTB), rot = frame.local(kMinkR);
  auto* sa = vel::math::Rec<vel::be<float>>(base, tra);
  auto* sb = vel::math::Rec<vel::be<float>>(base, trb);
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) {
      sa[3 * k + c] = float(ma->m[c][k]);
      sb[3 * k + c] = float(mb->m[c][k]);
    }
  const uint32_t a_to_b = pair_at + offsetof(PSMinkowskiPair, rotationAToB);
  vel::guest::Call(&vel_PSMatrix33_TransposeMultiply, ctx, base, trb, tra, a_to_b);
  vel::guest::Call(&vel_PSMatrix33_TransposeMultiply, ctx, base, tra, trb, rot);
  const Vec3 d = Sub(Row(mb, 3), Row(ma, 3));
  const Vec3 t = {DotXYZ(d, Row(ma, 0)), DotXYZ(d, Row(ma, 1)), DotXYZ(d, Row(ma, 2))};
  const float one = vel::math::k::F(base, vel::math::k::kOneA), zero = vel::math::k::F(base, vel::math::k::kZeroA);
  const auto* r = vel::math::Rec<vel::be<float>>(base, rot);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) pair.transformBToA[i][j] = i == j ? one : zero;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) pair.transformBToA[i][j] = float(r[3 * i + j]);
  pair.transformBToA[3][0] = t.x;
  pair.transformBToA[3][1] = t.y;
  pair.transformBToA[3][2] = t.z;
  pair.withMargins = flag;
}

// (result, pair, direction in A's frame) -> result: B's support point for the
// direction, in A's frame.
KILN_GUEST_FUNCTION(vel_PSMinkowskiPair_SupportB, 0x82200170) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t out = ctx.r3.u32, pair_at = ctx.r4.u32;
  const auto& pair = *vel::math::Rec<PSMinkowskiPair>(base, pair_at);
  const Vec3 d = vel::math::Load3(base, ctx.r5.u32);
  Vec3 db;
  float* dbv[3] = {&db.x, &db.y, &db.z};
  for (int j = 0; j < 3; ++j)
    *dbv[j] = std::fmaf(d.z, pair.rotationAToB[2][j], std::fmaf(d.y, pair.rotationAToB[1][j], d.x * pair.rotationAToB[0][j]));
  vel::guest::StackFrame frame(ctx, base, kSupBLocals);
  const uint32_t dir = frame.local(kSupBDir), point = frame.local(kSupBPoint);
  vel::math::Store3(base, dir, db);
  const uint32_t s = MinkShapeSupport(ctx, base, pair.withMargins != 0, point, pair.shapeB, dir);
  vel::guest::Call(&xdk::D3DXVec3TransformCoord, ctx, base, out, s,
                   pair_at + static_cast<uint32_t>(offsetof(PSMinkowskiPair, transformBToA)));
  ctx.r3.u64 = out;
}

// (GJK record, direction, vertex): the unit direction and the support point
// of the difference for it, from the record's pair copy.
KILN_GUEST_FUNCTION(vel_PSPenetrationGjk_SupportVertex, 0x821FFD20) {
  using namespace vel::math;
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t gjk_at = ctx.r3.u32, vertex_at = ctx.r5.u32;
  const Vec3 d = Load3(base, ctx.r4.u32);
  auto& v = *vel::math::Rec<vel::physics::PSSupportVertex>(base, vertex_at);
  const auto& gjk = *vel::math::Rec<vel::physics::PSPenetrationGjk>(base, gjk_at);
  const Vec3 u = Mul(d, vel::math::k::F(base, vel::math::k::kOneA) / std::sqrt(DotXYZ(d, d)));
  vel::physics::Put3(v.direction, u);
  vel::guest::StackFrame frame(ctx, base, kSupVLocals);
  const uint32_t neg = frame.local(kSupVDir), a_at = frame.local(kSupVA), b_at = frame.local(kSupVB);
  const uint32_t a = MinkShapeSupport(ctx, base, gjk.pair.withMargins != 0, a_at, gjk.pair.shapeA, vertex_at);
  Store3(base, neg, {-u.x, -u.y, -u.z});
  const uint32_t pair_at = gjk_at + static_cast<uint32_t>(offsetof(vel::physics::PSPenetrationGjk, pair));
  vel::guest::Call(&vel_PSMinkowskiPair_SupportB, ctx, base, b_at, pair_at, neg);
  vel::physics::Put3(v.point, Sub(Load3(base, a), Load3(base, b_at)));
}

// (GJK record, simplex, direction): takes a free vertex record, appends it
// with weight zero and fills it for the direction.
KILN_GUEST_FUNCTION(vel_PSPenetrationGjk_PushVertex, 0x821FFCC0) {
  const uint32_t gjk_at = ctx.r3.u32, simplex_at = ctx.r4.u32, dir = ctx.r5.u32;
  auto& gjk = *vel::math::Rec<vel::physics::PSPenetrationGjk>(base, gjk_at);
  auto& s = *vel::math::Rec<vel::physics::PSSupportSimplex>(base, simplex_at);
  const uint32_t rank = s.rank;
  s.weight[rank] = vel::math::k::F(base, vel::math::k::kZeroA);
  gjk.freeCount = gjk.freeCount - 1;
  const uint32_t vertex = gjk.freeVertex[gjk.freeCount];
  s.vertex[rank] = vertex;
  s.rank = rank + 1;
  vel::guest::Call(&vel_PSPenetrationGjk_SupportVertex, ctx, base, gjk_at, dir, vertex);
}
