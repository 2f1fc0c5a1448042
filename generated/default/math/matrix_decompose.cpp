// Orthonormalisation, decomposition and near-equality of 4x4 matrices.
#include <cmath>
#include <cstring>

#include "d3dx/d3dx_math.h"
#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/fused_build.h"
#include "math/vec3.h"
#include "vel/guest_call.h"

using namespace vel::math;

// (matrix): Gram-Schmidt with row 2 as the reference: row 2 normalised, row 1
// made perpendicular to it and normalised, row 0 = row 1 x row 2, w-w = one.
// The incoming row 0, the translation and offsets 12, 28, 44 are left alone.
VEL_MATH_FUNCTION(vel_BUMatrix_Orthonormalize, 0x82305638) {
  kiln::ppc::EnterScalarFpMode(ctx);
  auto* m = Rec<BUMatrix>(base, ctx.r3.u32);
  const float one = k::F(base, k::kOne);
  const Vec3 r2 = Mul(Row(m, 2), one / Length(Row(m, 2)));
  SetRow(m, 2, r2);
  Vec3 r1 = Row(m, 1);
  const float d = DotXYZ(r1, r2);
  r1 = {std::fmaf(-d, r2.x, r1.x), std::fmaf(-d, r2.y, r1.y), std::fmaf(-d, r2.z, r1.z)};
  SetRow(m, 1, r1);
  r1 = Mul(r1, one / Length(r1));
  SetRow(m, 1, r1);
  m->m[3][3] = one;
  SetRow(m, 0, Cross(r1, r2));
}

// (source, scale out, rotation out, translation out): per-axis scale (row
// lengths, a zero length replaced by the image's default scale), the rotation
// of the normalised rows as a quaternion (a mirroring reported as three
// negative scales), and the translation. The source is only read.
VEL_MATH_FUNCTION(vel_BUMatrix_Decompose, 0x82305768) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t source = ctx.r3.u32;
  const uint32_t scale_out = ctx.r4.u32;
  const uint32_t rotation_out = ctx.r5.u32;
  const uint32_t translation_out = ctx.r6.u32;
  const float one = k::F(base, k::kOne);
  const float zero = k::F(base, k::kZero);

  vel::guest::StackFrame frame(ctx, base, 64);
  const uint32_t local = frame.local(0);
  std::memcpy(frame.host(0), kiln::memory::Translate(base, source), 64);
  auto* L = Rec<BUMatrix>(base, local);

  float s[3];
  for (int r = 0; r < 3; ++r) s[r] = Length(Row(L, r));
  Store3(base, scale_out, {s[0], s[1], s[2]});
  for (int r = 0; r < 3; ++r) {
    if (s[r] == zero) {
      s[r] = k::F(base, k::kDefaultScale);
      kiln::memory::Store<float>(base, scale_out + 4 * r, s[r]);
    }
  }
  for (int r = 0; r < 3; ++r) SetRow(L, r, Mul(Row(L, r), one / s[r]));

  const float det = DotXYZ(Row(L, 0), Cross(Row(L, 1), Row(L, 2)));
  if (det < zero) {
    for (int r = 0; r < 3; ++r) {
      const Vec3 v = Row(L, r);
      SetRow(L, r, {-v.x, -v.y, -v.z});
    }
    Store3(base, scale_out, {-s[0], -s[1], -s[2]});
  }

  vel::guest::Call(&xdk::D3DXQuaternionRotationMatrix, ctx, base, rotation_out, local);
  Store3(base, translation_out, Row(Rec<BUMatrix>(base, source), 3));
}

// (A, B; tolerance f1): 1 when each basis row of A dotted with B's same row is
// within the tolerance of one and the translations lie within the tolerance
// of each other; the w column is not compared.
VEL_MATH_FUNCTION(vel_BUMatrix_IsNearlyEqual, 0x82306AA0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const auto* a = Rec<BUMatrix>(base, ctx.r3.u32);
  const auto* b = Rec<BUMatrix>(base, ctx.r4.u32);
  const float tol = static_cast<float>(ctx.f1);
  const float one = k::F(base, k::kOne);
  ctx.r3.u64 = 0;
  for (int r = 0; r < 3; ++r) {
    const float d = DotXYZ(Row(a, r), Row(b, r)) - one;
    if (d < -tol || d > tol) return;
  }
  const Vec3 delta = Sub(Row(a, 3), Row(b, 3));
  ctx.r3.u64 = tol * tol >= DotXYZ(delta, delta) ? 1 : 0;
}
