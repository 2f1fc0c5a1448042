// Turning a matrix towards a reference while keeping its position and scale
// (full alignment, or about one kept axis: billboarding).
#include <cmath>
#include <cstring>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/fused_build.h"
#include "math/vec3.h"

using namespace vel::math;

namespace {

Vec3 ScaledTo(Vec3 v, float s) { return Mul(v, s / Length(v)); }

}  // namespace

// (source A, destination, reference B, axis donor C or 0, flags). Without a
// keep bit A is copied. Otherwise the destination's axes are rebuilt from B's
// rows 1 and 2 (full) or around the kept axis taken from C (unless bit 16) or
// A, scaled to A's row lengths, with A's translation.
VEL_MATH_FUNCTION(vel_BUMatrix_AlignAxesKeepScale, 0x82306BB8) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t a_address = ctx.r3.u32;
  const uint32_t dst_address = ctx.r4.u32;
  const auto* b = Rec<BUMatrix>(base, ctx.r5.u32);
  const uint32_t c_address = ctx.r6.u32;
  const uint32_t flags = ctx.r7.u32;
  const auto* a = Rec<BUMatrix>(base, a_address);
  auto* dst = Rec<BUMatrix>(base, dst_address);

  const uint32_t keep = flags & (kAlignKeepX | kAlignKeepY | kAlignKeepZ);
  if (keep == 0) {
    std::memmove(dst, a, sizeof(BUMatrix));
    return;
  }
  const float sx = Length(Row(a, 0)), sy = Length(Row(a, 1)), sz = Length(Row(a, 2));
  const Vec3 v = Mul(Row(b, 2), k::F(base, k::kMinusOne));
  const bool from_donor = c_address != 0 && (flags & kAlignAxisFromSource) == 0;
  const auto* s = from_donor ? Rec<BUMatrix>(base, c_address) : a;

  Vec3 r0, r1, r2;
  if (keep == (kAlignKeepX | kAlignKeepY | kAlignKeepZ)) {
    const Vec3 up = Row(b, 1);
    r0 = ScaledTo(Cross(up, v), sx);
    r1 = ScaledTo(up, sy);
    r2 = ScaledTo(v, sz);
  } else if (keep & kAlignKeepX) {
    r0 = Row(s, 0);
    r1 = Cross(r0, v);
    r2 = ScaledTo(Cross(r0, r1), sz);
    r1 = ScaledTo(r1, sy);
  } else if (keep & kAlignKeepY) {
    r1 = Row(s, 1);
    r0 = Cross(v, r1);
    r2 = ScaledTo(Cross(r0, r1), sz);
    r0 = ScaledTo(r0, sx);
  } else {
    r2 = Row(s, 2);
    r0 = Cross(v, r2);
    r1 = ScaledTo(Cross(r2, r0), sy);
    r0 = ScaledTo(r0, sx);
  }
  const float zero = k::F(base, k::kZero);
  const Vec3 rows[4] = {r0, r1, r2, Row(a, 3)};
  for (int r = 0; r < 4; ++r) {
    dst->m[r][0] = rows[r].x;
    dst->m[r][1] = rows[r].y;
    dst->m[r][2] = rows[r].z;
    dst->m[r][3] = zero;
  }
  dst->m[3][3] = k::F(base, k::kOne);
}
