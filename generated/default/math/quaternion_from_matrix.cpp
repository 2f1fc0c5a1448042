// Rotation block of a 4x4 or 3x3 matrix to a unit quaternion with w >= 0.
#include <cmath>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/fused_build.h"
#include "math/vec3.h"

using namespace vel::math;

namespace {

// The rotation block is read with the given row stride (16 for BUMatrix, 12
// for BUMatrix33). The output is written three times (raw, sign-corrected,
// normalised), so it must not overlap the input.
void QuaternionFromRows(uint8_t* base, uint32_t source, uint32_t stride, uint32_t out_address) {
  float m[3][3];
  for (uint32_t r = 0; r < 3; ++r) {
    for (uint32_t c = 0; c < 3; ++c) m[r][c] = kiln::memory::Load<float>(base, source + stride * r + 4 * c);
  }
  const float one = k::F(base, k::kOne);
  const float half = k::F(base, k::kHalf);
  const float quarter = k::F(base, k::kQuarter);

  // Squared candidates from the diagonal; they sum to one.
  const float w2 = (one + ((m[2][2] + m[1][1]) + m[0][0])) * quarter;
  const float x2 = std::fmaf(-(m[1][1] + m[2][2]), half, w2);
  const float y2 = std::fmaf(-(m[2][2] + m[0][0]), half, w2);
  const float z2 = std::fmaf(-(m[1][1] + m[0][0]), half, w2);

  // The largest candidate; W wins a tie with X, Y wins ties with W and X, Z
  // wins every tie.
  enum { W, X, Y, Z } pick;
  if (w2 < x2) {
    pick = x2 > y2 ? (x2 > z2 ? X : Z) : (y2 <= z2 ? Z : Y);
  } else {
    pick = w2 <= y2 ? (y2 <= z2 ? Z : Y) : (w2 <= z2 ? Z : W);
  }

  float x, y, z, w;
  const float candidate = pick == W ? w2 : pick == X ? x2 : pick == Y ? y2 : z2;
  const float c = std::sqrt(candidate);
  const float kk = quarter / c;
  switch (pick) {
    case W:
      w = c;
      x = (m[1][2] - m[2][1]) * kk;
      y = (m[2][0] - m[0][2]) * kk;
      z = (m[0][1] - m[1][0]) * kk;
      break;
    case X:
      x = c;
      w = (m[1][2] - m[2][1]) * kk;
      y = (m[1][0] + m[0][1]) * kk;
      z = (m[2][0] + m[0][2]) * kk;
      break;
    case Y:
      y = c;
      w = (m[2][0] - m[0][2]) * kk;
      z = (m[2][1] + m[1][2]) * kk;
      x = (m[1][0] + m[0][1]) * kk;
      break;
    default:
      z = c;
      w = (m[0][1] - m[1][0]) * kk;
      x = (m[0][2] + m[2][0]) * kk;
      y = (m[1][2] + m[2][1]) * kk;
      break;
  }
  auto* out = Rec<BUQuaternion>(base, out_address);
  auto store = [&] {
    out->x = x;
    out->y = y;
    out->z = z;
    out->w = w;
  };
  store();

  // q and -q are the same rotation: keep w >= 0 (a w that is not a number
  // counts as not negative).
  if (w < k::F(base, k::kZero)) {
    const float minus_one = k::F(base, k::kMinusOne);
    x *= minus_one;
    y *= minus_one;
    z *= minus_one;
    w *= minus_one;
    store();
  }

  const float n = std::sqrt(std::fmaf(w, w, std::fmaf(z, z, std::fmaf(y, y, x * x))));
  const float inv = one / n;
  x *= inv;
  y *= inv;
  z *= inv;
  w *= inv;
  store();
}

}  // namespace

// (source BUMatrix, output quaternion)
VEL_MATH_FUNCTION(vel_BUQuaternion_FromMatrix, 0x823059C0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  QuaternionFromRows(base, ctx.r3.u32, 16, ctx.r4.u32);
}

// (source BUMatrix33, output quaternion)
VEL_MATH_FUNCTION(vel_BUQuaternion_FromMatrix33, 0x82305C28) {
  kiln::ppc::EnterScalarFpMode(ctx);
  QuaternionFromRows(base, ctx.r3.u32, 12, ctx.r4.u32);
}
