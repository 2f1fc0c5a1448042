// Orientation rows from a direction and a hint, and the rotation turning one
// unit vector into another.
#include <cmath>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/fused_build.h"
#include "math/vec3.h"
#include "vel/guest_call.h"

using namespace vel::math;

// (matrix, direction or 0, hint, position or 0): the position becomes the
// translation; the normalised direction becomes the Y axis, the hint without
// its component along it the Z axis (any perpendicular when the hint is
// parallel), and X completes the basis. Offsets 12, 28, 44, 60 are not written.
VEL_MATH_FUNCTION(vel_BUMatrix_FromDirection, 0x823068D8) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t m_address = ctx.r3.u32;
  const uint32_t direction = ctx.r4.u32;
  const uint32_t hint_address = ctx.r5.u32;
  const uint32_t position = ctx.r6.u32;
  auto* m = Rec<BUMatrix>(base, m_address);
  if (position != 0) SetRow(m, 3, Load3(base, position));
  if (direction == 0) return;

  const float one = k::F(base, k::kOne);
  const Vec3 dir = Load3(base, direction);
  const Vec3 hint = Load3(base, hint_address);
  SetRow(m, 1, dir);
  SetRow(m, 2, hint);
  const Vec3 r1 = Mul(dir, one / Length(dir));
  SetRow(m, 1, r1);
  const float d = DotXYZ(r1, hint);
  const Vec3 r2{std::fmaf(-d, r1.x, hint.x), std::fmaf(-d, r1.y, hint.y), std::fmaf(-d, r1.z, hint.z)};
  SetRow(m, 2, r2);
  const float q = DotXYZ(r2, r2);
  if (q > k::F(base, k::kParallelHintThreshold)) {
    SetRow(m, 2, Mul(r2, one / std::sqrt(q)));
  } else {
    vel::guest::Call(&vel_BUVector3_BuildPerpendicularUnitVector, ctx, base, m_address + 16, m_address + 32);
  }
  SetRow(m, 0, Cross(Row(m, 1), Row(m, 2)));
}

// (matrix, from, to; both unit vectors): the rotation block with
// from x M = to (Moller and Hughes). Nearly parallel or opposite vectors go
// through two reflections about a coordinate axis least aligned with from.
// Only the nine elements of the block are written.
VEL_MATH_FUNCTION(vel_BUMatrix_FromTwoVectors, 0x82307240) {
  kiln::ppc::EnterScalarFpMode(ctx);
  auto* m = Rec<BUMatrix>(base, ctx.r3.u32);
  const Vec3 f = Load3(base, ctx.r4.u32);
  const Vec3 t = Load3(base, ctx.r5.u32);
  const float one = k::F(base, k::kOne);
  const float zero = k::F(base, k::kZero);
  const Vec3 v = Cross(f, t);
  const float e = DotXYZ(f, t);
  const float fv[3] = {f.x, f.y, f.z};
  const float vv[3] = {v.x, v.y, v.z};
  float out[3][3];

  if (!(std::fabs(e) > k::F(base, k::kParallelDotThreshold))) {
    const float h = one / (one + e);
    const float skew[3][3] = {{zero, v.z, -v.y}, {-v.z, zero, v.x}, {v.y, -v.x, zero}};
    for (int r = 0; r < 3; ++r) {
      const float hv = h * vv[r];
      for (int c = 0; c < 3; ++c) out[r][c] = r == c ? std::fmaf(hv, vv[c], e) : std::fmaf(hv, vv[c], skew[r][c]);
    }
  } else {
    auto magnitude = [&](float x) { return x <= zero ? -x : x; };
    const float ax = magnitude(f.x), ay = magnitude(f.y), az = magnitude(f.z);
    int axis;
    if (ax < ay) {
      axis = ax < az ? 0 : 2;
    } else {
      axis = ay < az ? 1 : 2;
    }
    const float tv[3] = {t.x, t.y, t.z};
    float u[3], w[3];
    for (int i = 0; i < 3; ++i) {
      const float a = i == axis ? one : zero;
      u[i] = a - fv[i];
      w[i] = a - tv[i];
    }
    const Vec3 uu{u[0], u[1], u[2]}, ww{w[0], w[1], w[2]};
    const float two = k::F(base, k::kTwo);
    const float c1 = two / DotXYZ(uu, uu);
    const float c2 = two / DotXYZ(ww, ww);
    const float c3 = c1 * c2 * DotXYZ(uu, ww);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        float x = r == c ? one : zero;
        x = std::fmaf(-(c1 * u[r]), u[c], x);
        x = std::fmaf(-(c2 * w[r]), w[c], x);
        out[r][c] = std::fmaf(c3 * w[c], u[r], x);
      }
    }
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m->m[r][c] = out[r][c];
  }
}
