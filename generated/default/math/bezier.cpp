// Point and tangent of a cubic Bezier segment.
#include <cmath>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/fused_build.h"
#include "math/vec3.h"

using namespace vel::math;

namespace {

// ((w0 P0 + w1 P1) + w2 P2) + w3 P3 per component, each product rounded
// before its sum; every control point is read before the result is written.
void Weighted(uint8_t* base, const uint32_t* args, const float (&w)[4]) {
  Vec3 p[4];
  for (int i = 0; i < 4; ++i) p[i] = Load3(base, args[1 + i]);
  auto sum = [&](float Vec3::*c) {
    float s = w[0] * (p[0].*c) + w[1] * (p[1].*c);
    s = s + w[2] * (p[2].*c);
    return s + w[3] * (p[3].*c);
  };
  Store3(base, args[0], {sum(&Vec3::x), sum(&Vec3::y), sum(&Vec3::z)});
}

}  // namespace

// (result, P0, P1, P2, P3; t f1): the point of the curve at t.
VEL_MATH_FUNCTION(vel_BUBezier_GetPoint, 0x82308F08) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t args[5] = {ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32};
  const float t = static_cast<float>(ctx.f1);
  const float three = k::F(base, k::kThree);
  const float u = k::F(base, k::kOne) - t;
  const float t2 = t * t, t3 = t * t2;
  const float u2 = u * u, u3 = u * u2;
  Weighted(base, args, {u3, three * (u2 * t), three * (t2 * u), t3});
}

// (result, P0, P1, P2, P3; t f1): the derivative of the curve at t.
VEL_MATH_FUNCTION(vel_BUBezier_GetTangent, 0x82309008) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t args[5] = {ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32};
  const float t = static_cast<float>(ctx.f1);
  const float three = k::F(base, k::kThree);
  const float u = k::F(base, k::kOne) - t;
  const float t2 = t * t;
  const float kk = t2 * k::F(base, k::kNine);
  const float w0 = k::F(base, k::kMinusThree) * (u * u);
  const float w1 = three - std::fmaf(t, k::F(base, k::kTwelve), -kk);
  const float w2 = std::fmaf(t, k::F(base, k::kSix), -kk);
  const float w3 = t2 * three;
  Weighted(base, args, {w0, w1, w2, w3});
}
