// An impulse at a point: the linear velocity changes by J / m, the angular
// velocity by the world inverse inertia times the scaled torque r x J.
#include "base/record.h"
#include "kiln/guest_memory.h"
#include "physics/bodies/body_ops.h"

using vel::base::Rec;
namespace bd = vel::physics::body;

// (body, impulse J, point r relative to the centre of mass), world axes.
KILN_GUEST_FUNCTION(vel_PSBody_ApplyImpulseAtPoint, 0x822160F8) {
  auto* b = Rec<PSBody>(base, ctx.r3.u32);
  float j[3], r[3];
  for (uint32_t i = 0; i < 3; ++i) {
    j[i] = kiln::memory::Load<float>(base, ctx.r4.u32 + 4 * i);
    r[i] = kiln::memory::Load<float>(base, ctx.r5.u32 + 4 * i);
  }
  const float inverseMass = b->inverseMass;
  for (int i = 0; i < 3; ++i) b->linearVelocity[i] = float(b->linearVelocity[i]) + j[i] * inverseMass;
  const float factor = b->impulseTorqueFactor;
  const float t[3] = {(r[1] * j[2] - r[2] * j[1]) * factor, (r[2] * j[0] - r[0] * j[2]) * factor,
                      (r[0] * j[1] - r[1] * j[0]) * factor};
  float change[3];
  bd::MulColumn(b->invInertiaWorld, t, change);
  for (int i = 0; i < 3; ++i) b->angularVelocity[i] = float(b->angularVelocity[i]) + change[i];
}
