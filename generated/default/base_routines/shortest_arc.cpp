// The shortest-arc rotation quaternion that turns one unit direction onto
// another; nearly opposite directions give a fixed half-turn.
#include <cmath>

#include "base_routines/base_routines.h"
#include "math/constants.h"
#include "math/vec3.h"

using namespace vel::base_routines;
namespace mk = vel::math::k;

KILN_IMAGE_F32_BITS("shortest arc: opposite threshold (-0.99999)", kOppositeThreshold, 0xBF7FFF58);
KILN_IMAGE_F32_BITS("shortest arc: zero", kArcZero, 0x00000000);

KILN_GUEST_FUNCTION(vel_BUQuaternion_FromTwoVectors, 0x8230A650) {
  uint32_t out = ctx.r3.u32;
  vel::math::Vec3 u = vel::math::Load3(base, ctx.r4.u32), v = vel::math::Load3(base, ctx.r5.u32);
  float d = vel::math::DotXYZ(u, v);
  vel::math::Vec3 c = vel::math::Cross(u, v);
  float one = mk::F(base, mk::kOne);
  float q[4];
  if (d < mk::F(base, kOppositeThreshold)) {
    float z = mk::F(base, kArcZero);
    q[0] = z, q[1] = one, q[2] = z, q[3] = z;
  } else {
    float s = std::sqrt((d + one) * mk::F(base, mk::kTwo));
    float r = one / s;
    q[0] = c.x * r, q[1] = c.y * r, q[2] = c.z * r, q[3] = s * mk::F(base, mk::kHalf);
  }
  // Built apart and stored at the end: the output may overlap an input.
  auto* o = vel::math::Rec<vel::math::BUQuaternion>(base, out);
  o->x = q[0];
  o->y = q[1];
  o->z = q[2];
  o->w = q[3];
}
