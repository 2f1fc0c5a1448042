// The body's parameter record and the values derived from it: the squared
// sleep thresholds, the per-step damping factors and the rest delay.
#include "base/record.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "physics/bodies/body_constants.h"
#include "physics/bodies/body_ops.h"
#include "vel/guest_call.h"
#include "xdk/crt_math.h"

using vel::base::Rec;
namespace bd = vel::physics::body;
namespace mk = vel::math::k;

// (body, parameter record or 0). The body's own tag and size stay; a record
// shorter than 49 (53) bytes leaves the body's +48 (+52) as they are.
KILN_GUEST_FUNCTION(vel_PSBody_SetPhysicParams, 0x82215AC0) {
  const uint32_t body = ctx.r3.u32, record = ctx.r4.u32;
  if (record == 0) return;
  const uint32_t own = body + uint32_t(offsetof(PSBody, params));
  auto copyWord = [&](uint32_t offset) {
    kiln::memory::Store<uint32_t>(base, own + offset, kiln::memory::Load<uint32_t>(base, record + offset));
  };
  for (uint32_t offset : {44u, 28u, 20u, 36u, 40u, 24u, 32u, 8u, 12u, 16u}) copyWord(offset);

  auto* b = Rec<PSBody>(base, body);
  const auto* p = Rec<PSPhysicParams>(base, record);
  const double exponent = kiln::memory::Load<double>(base, bd::k::kDampingExponent);
  const float one = mk::F(base, mk::kOneA);
  // The console C runtime's double-precision pow, its result rounded.
  const float linearBase = one - float(p->linearDamping), angularBase = one - float(p->angularDamping);
  b->linearDampingFactor = float(vel::guest::Call<double>(&xdk::pow, ctx, base, double(linearBase), exponent));
  b->angularDampingFactor = float(vel::guest::Call<double>(&xdk::pow, ctx, base, double(angularBase), exponent));

  const uint32_t size = p->size;
  if (size >= 49) copyWord(48);
  if (size >= 53) copyWord(52);

  const float linear = b->params.sleepLinearThreshold, angular = b->params.sleepAngularThreshold;
  b->sleepLinearThresholdSq = linear * linear;
  b->sleepAngularThresholdSq = angular * angular;
  const float delay = b->params.restDelay;
  if (delay > mk::F(base, mk::kZeroA)) b->restDelay = delay;
}
