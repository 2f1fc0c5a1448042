// The convex pair routine: GJK on the two shapes' cores in world space
// (relative to the midpoint of their positions), the margins added after,
// the penetration routine when the cores overlap, and at most one contact
// into the pair's manifold.
#include <cmath>
#include <cstring>

#include "d3dx/d3dx_transforms.h"
#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/vec3.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/vec_fields.h"
#include "physics/pair_collision/contact_manifold.h"
#include "physics/pair_collision/convex_pair.h"
#include "physics/pair_collision/shape.h"
#include "physics/pair_collision/shape_pair_record.h"
#include "vel/guest_call.h"

namespace {

using vel::math::Vec3;
namespace pk = vel::physics::k;

Vec3 PairRow(const vel::be<float> (&m)[4][4], int r) { return {m[r][0], m[r][1], m[r][2]}; }
bool PairSame(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Locals of the routine's guest frame.
enum : uint32_t {
  kPairTA = 0, kPairTB = 64, kPairDirA = 128, kPairDirB = 144, kPairLocalA = 160, kPairLocalB = 176,
  kPairWorldA = 192, kPairWorldB = 208, kPairW = 224, kPairTmpA = 240, kPairTmpB = 256, kPairNormal = 272,
  kPairPoint = 288, kPairLocals = 304,
};

// The shape's support point along a local direction, in the frame's world
// point slot `world_at` after the transform T.
void PairSupport(PPCContext& ctx, uint8_t* base, uint32_t shape, uint32_t dir, uint32_t local, uint32_t world_at,
                 uint32_t transform) {
  const uint32_t table = kiln::memory::Load<uint32_t>(base, shape);
  const uint32_t fn = kiln::memory::Load<uint32_t>(base, table + 4 * vel::physics::kShapeSlotSupport);
  const uint32_t c = vel::guest::CallAt<uint32_t>(fn, ctx, base, local, shape, dir);
  vel::guest::Call(&xdk::D3DXVec3TransformCoord, ctx, base, world_at, c, transform);
}

}  // namespace

// (state, input, pair record, store flag) -> 1 when a valid separation or
// penetration result was found. The state keeps the search (axis, codes,
// simplex); a contact goes to the pair's manifold when the record has one.
KILN_GUEST_FUNCTION(vel_PSCollide_ConvexConvex, 0x821FDA18) {
  using namespace vel::math;
  using vel::physics::PSGjkInput;
  using vel::physics::PSGjkState;
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t state_at = ctx.r3.u32, input_at = ctx.r4.u32, output_at = ctx.r5.u32;
  const bool store = (ctx.r6.u32 & 0xFF) != 0;
  auto& st = *vel::math::Rec<PSGjkState>(base, state_at);
  const auto& in = *vel::math::Rec<PSGjkInput>(base, input_at);
  const auto& out = *vel::math::Rec<vel::physics::PSShapePairRecord>(base, output_at);
  const float zero = k::F(base, k::kZeroA), one = k::F(base, k::kOneA);
  const float tol = k::F(base, pk::kSegmentParallelTau), progress = k::F(base, pk::kGjkProgress);
  const float short_axis = k::F(base, pk::kGjkShortAxis), min_dir = k::F(base, pk::kMinSupportDirSqr);
  const float max_sq = in.maxSqrDistance;
  const uint32_t shape_a = st.shapeA, shape_b = st.shapeB;

  vel::guest::StackFrame frame(ctx, base, kPairLocals);
  const uint32_t ta = frame.local(kPairTA), tb = frame.local(kPairTB);
  st.distance = zero;
  std::memcpy(vel::math::Rec<uint8_t>(base, ta), &in.transformA, 64);
  std::memcpy(vel::math::Rec<uint8_t>(base, tb), &in.transformB, 64);
  auto* mta = vel::math::Rec<BUMatrix>(base, ta);
  auto* mtb = vel::math::Rec<BUMatrix>(base, tb);
  const float half = k::F(base, k::kHalfA);
  const Vec3 pos_a = Row(mta, 3), pos_b = Row(mtb, 3);
  const Vec3 offset = {(pos_a.x + pos_b.x) * half, (pos_a.y + pos_b.y) * half, (pos_a.z + pos_b.z) * half};
  SetRow(mta, 3, Sub(pos_a, offset));
  SetRow(mtb, 3, Sub(pos_b, offset));
  const float margin_a = static_cast<float>(vel::guest::CallVirtual<double>(ctx, base, shape_a, vel::physics::kShapeSlotMargin));
  const float margin_b = static_cast<float>(vel::guest::CallVirtual<double>(ctx, base, shape_b, vel::physics::kShapeSlotMargin));
  const float margin = margin_a + margin_b;

  st.iterations = 0;
  Vec3 v = {zero, one, zero};
  vel::physics::Put3(st.v, v);
  st.degeneracy = 0;
  st.method = vel::physics::kGjkMethodNone;
  auto& sx = st.simplex;
  sx.count = 0;
  const float large = k::F(base, pk::kGjkLargeValue);
  vel::physics::Put3(sx.lastAdded, {large, large, large});
  sx.valid = 0;
  sx.needsUpdate = 1;
  float sq_dist = large;
  bool check_simplex = false, check_penetration = true, valid = false;
  const uint32_t simplex_at = state_at + uint32_t(offsetof(PSGjkState, simplex));

  const uint32_t dir_a = frame.local(kPairDirA), dir_b = frame.local(kPairDirB);
  const uint32_t world_a = frame.local(kPairWorldA), world_b = frame.local(kPairWorldB), w_at = frame.local(kPairW);
  for (;;) {
    const Vec3 nv = {-v.x, -v.y, -v.z};
    Store3(base, dir_a, {DotXYZ(nv, PairRow(in.transformA, 0)), DotXYZ(nv, PairRow(in.transformA, 1)),
                         DotXYZ(nv, PairRow(in.transformA, 2))});
    Store3(base, dir_b, {DotXYZ(v, PairRow(in.transformB, 0)), DotXYZ(v, PairRow(in.transformB, 1)),
                         DotXYZ(v, PairRow(in.transformB, 2))});
    PairSupport(ctx, base, shape_a, dir_a, frame.local(kPairLocalA), world_a, ta);
    PairSupport(ctx, base, shape_b, dir_b, frame.local(kPairLocalB), world_b, tb);
    const Vec3 w = Sub(Load3(base, world_a), Load3(base, world_b));
    Store3(base, w_at, w);
    const float delta = DotXYZ(v, w);
    if (delta > zero && delta * delta > sq_dist * max_sq) {
      st.degeneracy = vel::physics::kGjkSeparated;
      check_penetration = false;
      break;
    }
    bool known = PairSame(w, vel::physics::Get3(sx.lastAdded));
    for (uint32_t i = 0; i < sx.count && !known; ++i) known = PairSame(w, vel::physics::Get3(sx.w[i]));
    if (known) {
      st.degeneracy = vel::physics::kGjkSameVertex;
      check_simplex = true;
      break;
    }
    const float f0 = sq_dist - delta;
    if (f0 <= sq_dist * tol) {
      st.degeneracy = f0 <= zero ? vel::physics::kGjkNoProgressDone : vel::physics::kGjkNoProgress;
      check_simplex = true;
      break;
    }
    vel::guest::Call(&vel_PSGjkSimplex_AddVertex, ctx, base, simplex_at, w_at, world_a, world_b);
    if (vel::guest::Call<uint32_t>(&vel_PSGjkSimplex_UpdateClosestPoints, ctx, base, simplex_at) == 0) {
      st.degeneracy = vel::physics::kGjkUpdateFailed;
      check_simplex = true;
      break;
    }
    v = vel::physics::Get3(sx.v);
    vel::physics::Put3(st.v, v);
    const float vv = DotXYZ(v, v);
    if (vv < tol) {
      st.degeneracy = vel::physics::kGjkTinyAxis;
      check_simplex = true;
      break;
    }
    const float previous = sq_dist;
    sq_dist = vv;
    if (previous - sq_dist <= previous * progress) {
      st.degeneracy = vel::physics::kGjkSlowProgress;
      check_simplex = true;
      break;
    }
    const uint32_t before = st.iterations;
    st.iterations = before + 1;
    if (before > 1000) break;
    if (sx.count == 4) {
      st.degeneracy = vel::physics::kGjkFull;
      check_simplex = true;
      break;
    }
  }

  float distance = zero;
  Vec3 normal{zero, zero, zero}, point_b{zero, zero, zero};
  if (check_simplex) {
    vel::guest::Call<uint32_t>(&vel_PSGjkSimplex_UpdateClosestPoints, ctx, base, simplex_at);
    const Vec3 point_a = vel::physics::Get3(sx.closestA);
    point_b = vel::physics::Get3(sx.closestB);
    normal = Sub(point_a, point_b);
    const float len = Length(v);
    if (len < short_axis) st.degeneracy = vel::physics::kGjkShort;
    if (len > progress) {
      normal = Mul(normal, one / len);
      const float s = std::sqrt(sq_dist);
      const float f = margin_b / s;
      point_b = {std::fmaf(v.x, f, point_b.x), std::fmaf(v.y, f, point_b.y), std::fmaf(v.z, f, point_b.z)};
      distance = len - margin;
      valid = true;
      st.method = vel::physics::kGjkMethodClosest;
    } else {
      st.method = vel::physics::kGjkMethodNoNormal;
    }
  }

  const bool catch_degenerate = st.catchDegenerate != 0 && st.degeneracy != 0 && distance + margin < short_axis;
  if (check_penetration && (!valid || catch_degenerate)) {
    vel::physics::Put3(st.v, {zero, zero, zero});
    const uint32_t tmp_a = frame.local(kPairTmpA), tmp_b = frame.local(kPairTmpB);
    const uint32_t v_at = state_at + uint32_t(offsetof(PSGjkState, v));
    const uint32_t ok = vel::guest::CallAt<uint32_t>(vel::physics::kPenetrationDepth, ctx, base, shape_a, shape_b, ta,
                                                     tb, v_at, tmp_a, tmp_b);
    if (ok & 0xFF) {
      const Vec3 pa = Load3(base, tmp_a), pb = Load3(base, tmp_b);
      Vec3 n = Sub(pb, pa);
      float len_sq = DotXYZ(n, n);
      if (len_sq <= min_dir) {
        n = vel::physics::Get3(st.v);
        len_sq = DotXYZ(n, n);
      }
      if (len_sq > min_dir) {
        n = Mul(n, one / std::sqrt(len_sq));
        const float distance2 = -Length(Sub(pa, pb));
        if (!valid || distance2 < distance) {
          distance = distance2;
          point_b = pb;
          normal = n;
          valid = true;
          st.method = vel::physics::kGjkMethodPenetration;
        } else {
          st.method = vel::physics::kGjkMethodKeptClosest;
        }
      } else {
        st.method = vel::physics::kGjkMethodPenetrationNoNormal;
      }
    }
  }

  const uint32_t manifold = out.manifold;
  if (valid && (distance < zero || distance * distance < max_sq) && manifold != 0) {
    st.distance = distance;
    vel::physics::Put3(st.v, normal);
    const uint32_t normal_at = frame.local(kPairNormal), point_at = frame.local(kPairPoint);
    Store3(base, normal_at, normal);
    Store3(base, point_at, {point_b.x + offset.x, point_b.y + offset.y, point_b.z + offset.z});
    const uint32_t swap = out.swapped, part_a = out.indexA, part_b = out.indexB;
    if (store) {
      const float threshold = vel::math::Rec<vel::physics::PSContactManifoldHead>(base, manifold)->threshold;
      if (!(distance > threshold)) {
        vel::guest::CallAt(vel::physics::kManifoldAddPoint, ctx, base, manifold, normal_at, point_at, distance, swap,
                           part_a, part_b);
      }
    } else {
      vel::guest::CallAt(vel::physics::kManifoldReportContact, ctx, base, manifold, normal_at, point_at, distance,
                         swap, part_a, part_b);
    }
  }
  ctx.r3.u64 = valid ? 1 : 0;
}

// The name the shape classes' convex pair routine uses.
KILN_GUEST_ALIAS(vel_PSCollide_ConvexPair, vel_PSCollide_ConvexConvex);
