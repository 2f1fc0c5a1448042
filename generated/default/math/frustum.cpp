// The eight world-space corners of a perspective view volume.
#include <cmath>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/fused_build.h"
#include "math/vec3.h"
#include "vel/guest_call.h"
#include "xdk/crt_math.h"

using namespace vel::math;

// (camera matrix, 8 corners out; fov f1, aspect f2, near f3, far f4, margin
// f5). Camera rows: right R, up U, view F, eye P, used as they are. Corners 0-3
// lie on the near rectangle, 4-7 on the far one, each up-left, up-right,
// down-right, down-left. A non-zero margin moves the near plane closer, the
// far plane further and every corner outwards within its plane by the margin.
VEL_MATH_FUNCTION(vel_BUFrustum_ComputeCorners, 0x823061D0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const auto* cam = Rec<BUMatrix>(base, ctx.r3.u32);
  const uint32_t out = ctx.r4.u32;
  const float fov = static_cast<float>(ctx.f1);
  const float aspect = static_cast<float>(ctx.f2);
  const float near_distance = static_cast<float>(ctx.f3);
  const float far_distance = static_cast<float>(ctx.f4);
  const float margin = static_cast<float>(ctx.f5);
  const float zero = k::F(base, k::kZero);

  const double half_angle = fov * k::F(base, k::kHalf);
  const float t = static_cast<float>(vel::guest::Call<double>(&xdk::tan, ctx, base, half_angle));

  const Vec3 R = Row(cam, 0), U = Row(cam, 1), F = Row(cam, 2), P = Row(cam, 3);

  const float dn = near_distance - margin;
  const float dnc = dn >= zero ? dn : zero;
  const float df = far_distance + margin;
  const float hf = df * t, wf = aspect * hf;
  const float hn = dnc * t, wn = aspect * hn;
  auto along = [](Vec3 p, Vec3 f, float d) { return Vec3{std::fmaf(f.x, d, p.x), std::fmaf(f.y, d, p.y), std::fmaf(f.z, d, p.z)}; };
  const Vec3 centre_near = along(P, F, dn);
  const Vec3 centre_far = along(P, F, df);

  // Offsets in the plane: (+U, -R), (+U, +R), (-U, +R), (-U, -R).
  auto offset = [&](int corner, float h, float w) {
    auto c = [&](float u, float r) {
      switch (corner) {
        case 0: return std::fmaf(u, h, -(r * w));
        case 1: return std::fmaf(u, h, r * w);
        case 2: return std::fmaf(r, w, -(u * h));
        default: return std::fmaf(-u, h, -(r * w));
      }
    };
    return Vec3{c(U.x, R.x), c(U.y, R.y), c(U.z, R.z)};
  };
  Vec3 offsets[8], corners[8];
  for (int i = 0; i < 8; ++i) {
    const bool is_far = i >= 4;
    offsets[i] = offset(i % 4, is_far ? hf : hn, is_far ? wf : wn);
    const Vec3 centre = is_far ? centre_far : centre_near;
    corners[i] = {offsets[i].x + centre.x, offsets[i].y + centre.y, offsets[i].z + centre.z};
    Store3(base, out + 12 * i, corners[i]);
  }
  if (margin == zero) return;

  // Near corners stay on the axis when the near plane was clamped to the eye.
  const float one = k::F(base, k::kOne);
  for (int i = dnc > zero ? 0 : 4; i < 8; ++i) {
    const Vec3 unit = Mul(offsets[i], one / std::sqrt(DotXYZ(offsets[i], offsets[i])));
    Store3(base, out + 12 * i, along(corners[i], unit, margin));
  }
}
