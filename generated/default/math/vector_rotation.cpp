// Perpendicular unit vector, identity, yaw-pitch-roll rows and the rotation of
// a matrix about an axis through its own position.
#include <cmath>

#include "d3dx/d3dx_math.h"
#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/fused_build.h"
#include "math/vec3.h"
#include "vel/guest_call.h"
#include "xdk/crt_math.h"

using namespace vel::math;
using kiln::memory::Load;
using kiln::memory::Store;

// (source vector, result vector): the unit axis least aligned with the source,
// minus its projection on the source, normalised. Each result component is
// written as soon as it is formed, after the source component of the same
// index is read, so source and result may be one vector.
VEL_MATH_FUNCTION(vel_BUVector3_BuildPerpendicularUnitVector, 0x820C01B0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t src = ctx.r3.u32;
  const uint32_t dst = ctx.r4.u32;
  const float one = k::F(base, k::kOneA);
  const float x = Load<float>(base, src), y = Load<float>(base, src + 4), z = Load<float>(base, src + 8);

  // Smallest absolute component; a tie goes to the later one.
  uint32_t axis = 0;
  float chosen = x;
  if (!(std::fabs(x) < std::fabs(y))) {
    axis = 1;
    chosen = y;
  }
  if (!(std::fabs(chosen) < std::fabs(z))) {
    axis = 2;
    chosen = z;
  }
  const float q = std::fmaf(x, x, std::fmaf(y, y, z * z));
  const float s = chosen / q;
  for (uint32_t i = 0; i < 3; ++i) {
    Store<float>(base, dst + 4 * i, -(s * Load<float>(base, src + 4 * i)));
  }
  const uint32_t d = dst + 4 * axis;
  Store<float>(base, d, one + Load<float>(base, d));

  const float ox = Load<float>(base, dst), oy = Load<float>(base, dst + 4), oz = Load<float>(base, dst + 8);
  const float l = std::sqrt(std::fmaf(oz, oz, std::fmaf(ox, ox, oy * oy)));
  const float inv = one / l;
  Store<float>(base, dst, ox * inv);
  Store<float>(base, dst + 4, oy * inv);
  Store<float>(base, dst + 8, oz * inv);
}

// (matrix): one on the diagonal, the image's zero word everywhere else.
VEL_MATH_FUNCTION(vel_BUMatrix_SetIdentity, 0x820C0290) {
  const uint32_t m = ctx.r3.u32;
  const uint32_t one = k::Word(base, k::kOneA);
  const uint32_t zero = k::Word(base, k::kZeroA);
  for (uint32_t i = 0; i < 16; ++i) Store<uint32_t>(base, m + 4 * i, i % 5 == 0 ? one : zero);
}

// (matrix; yaw f1, pitch f2, roll f3): rows 0 to 2 become roll about Z, then
// pitch about X, then yaw about Y; row 3 is left alone.
VEL_MATH_FUNCTION(vel_BUMatrix_SetYawPitchRoll, 0x820C02E8) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t m = ctx.r3.u32;
  const double yaw = ctx.f1, pitch = ctx.f2, roll = ctx.f3;
  auto trig = [&](PPCFunc* fn, double angle) {
    return static_cast<float>(vel::guest::Call<double>(fn, ctx, base, angle));
  };
  const float cy = trig(&xdk::cos, yaw), cr = trig(&xdk::cos, roll), cp = trig(&xdk::cos, pitch);
  const float sy = trig(&xdk::sin, yaw), sr = trig(&xdk::sin, roll), sp = trig(&xdk::sin, pitch);
  const float sysp = sy * sp;
  const float srsp = sr * sp;
  const float cysp = cy * sp;
  const float rows[3][3] = {
      {std::fmaf(sysp, sr, cy * cr), sr * cp, std::fmaf(cy, srsp, -(sy * cr))},
      {std::fmaf(sysp, cr, -(cy * sr)), cp * cr, std::fmaf(cysp, cr, sy * sr)},
      {sy * cp, -sp, cy * cp},
  };
  const uint32_t zero = k::Word(base, k::kZeroA);
  auto* out = Rec<BUMatrix>(base, m);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out->m[r][c] = rows[r][c];
    Store<uint32_t>(base, m + 16 * r + 12, zero);
  }
}

// (matrix, axis; angle f1): each basis row turns about the axis by the angle;
// the position (row 3) stays. An angle of exactly zero changes nothing.
VEL_MATH_FUNCTION(vel_BUMatrix_RotateAroundAxis, 0x820C03F8) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t m = ctx.r3.u32;
  const uint32_t axis = ctx.r4.u32;
  const double angle = ctx.f1;
  // The image compares the angle with its zero constant (an exact compare:
  // -0 counts as zero, a NaN does not).
  if (angle == static_cast<double>(k::F(base, k::kZeroA))) return;

  uint32_t row3[4];
  for (uint32_t i = 0; i < 4; ++i) row3[i] = Load<uint32_t>(base, m + 48 + 4 * i);

  vel::guest::StackFrame frame(ctx, base, 128);
  const uint32_t rotation = frame.local(0);
  const uint32_t copy = frame.local(64);
  vel::guest::Call(&xdk::D3DXMatrixRotationAxis, ctx, base, rotation, axis, angle);
  std::memcpy(kiln::memory::Translate(base, copy), kiln::memory::Translate(base, m), 64);
  vel::guest::Call(&xdk::D3DXMatrixMultiply, ctx, base, m, copy, rotation);

  for (uint32_t i = 0; i < 4; ++i) Store<uint32_t>(base, m + 48 + 4 * i, row3[i]);
}
