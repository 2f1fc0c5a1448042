// The friction row of one contact point: a velocity row with a zero target
// along one tangent, whose bounds the iterations set from the normal
// impulse of its contact row.
#include <cstring>

#include "base/record.h"
#include "math/constants.h"
#include "physics/bodies/body.h"
#include "physics/collision/contact_records.h"
#include "physics/solver/row_math.h"
#include "physics/solver/solver_records.h"

using vel::base::Rec;
namespace mk = vel::math::k;
namespace sv = vel::physics::solver;

// (solver, tangent, index A, index B, contact row index, contact point, rA,
// rB, body A, body B; f1 inverse mass A, f2 inverse mass B; inverse inertia A,
// inverse inertia B). Positions 8 on are the caller's stack slots: body A at
// r1+84, body B at r1+92, the two floats use up r1+100 and r1+108, the
// inertia pointers are at r1+116 and r1+124.
KILN_GUEST_FUNCTION(vel_PSSolver_AddFrictionRow, 0x821D6E38) {
  const uint32_t solver = ctx.r3.u32, tangentAt = ctx.r4.u32, point = ctx.r8.u32;
  const uint16_t iA = uint16_t(ctx.r5.u32), iB = uint16_t(ctx.r6.u32);
  const uint32_t contactRow = ctx.r7.u32, rAAt = ctx.r9.u32, rBAt = ctx.r10.u32;
  const float invMassA = float(ctx.f1), invMassB = float(ctx.f2);
  const uint32_t sp = ctx.r1.u32;
  const auto* bodyA = Rec<PSBody>(base, vel::base::Load32(base, sp + 84));
  const auto* bodyB = Rec<PSBody>(base, vel::base::Load32(base, sp + 92));
  const auto* inertiaA = Rec<vel::be<float>>(base, vel::base::Load32(base, sp + 116));
  const auto* inertiaB = Rec<vel::be<float>>(base, vel::base::Load32(base, sp + 124));
  const float zero = mk::F(base, mk::kZeroA), one = mk::F(base, mk::kOneA);

  float t[3], rA[3], rB[3], IA[9], IB[9];
  sv::Load3(Rec<vel::be<float>>(base, tangentAt), t);
  sv::Load3(Rec<vel::be<float>>(base, rAAt), rA);
  sv::Load3(Rec<vel::be<float>>(base, rBAt), rB);
  for (int i = 0; i < 9; ++i) {
    IA[i] = inertiaA[i];
    IB[i] = inertiaB[i];
  }

  const uint32_t at = vel::array::PushSlot(ctx, base, solver + uint32_t(offsetof(PSSolver, frictionRows)), 116);
  auto* r = Rec<PSSolverRow>(base, at);
  std::memset(r, 0xFF, sizeof(PSSolverRow));
  std::memcpy(r->linear, Rec<uint8_t>(base, tangentAt), 12);  // word for word
  r->invMassA = invMassA;
  r->invMassB = invMassB;
  r->bodyA = iA;
  r->bodyB = iB;
  r->linkedRow = contactRow;
  r->friction = Rec<PSContactPoint>(base, point)->friction;
  r->contactPoint = 0;
  r->impulse = zero;
  r->pushImpulse = zero;

  float angA[3], angB[3], respA[3], respB[3];
  sv::Cross3(rA, t, angA);
  sv::Cross3(t, rB, angB);
  sv::ScaledTransposeTimes(bodyA->impulseTorqueFactor, IA, angA, respA);
  sv::ScaledTransposeTimes(bodyB->impulseTorqueFactor, IB, angB, respB);
  sv::Store3(angA, r->angularA);
  sv::Store3(angB, r->angularB);
  sv::Store3(respA, r->responseA);
  sv::Store3(respB, r->responseB);
  const float invEffMass = one / (((invMassA + invMassB) + sv::Dot3(angA, respA)) + sv::Dot3(angB, respB));
  r->invEffMass = invEffMass;
  const float jv = ((sv::Dot3(t, bodyA->linearVelocity) + sv::Dot3(angA, bodyA->angularVelocity)) -
                    sv::Dot3(t, bodyB->linearVelocity)) +
                   sv::Dot3(angB, bodyB->angularVelocity);
  r->target = -(jv * invEffMass);
  r->softness = zero;
  r->lowerBound = zero;
  r->upperBound = mk::F(base, sv::k::kFrictionUpper);
  // pushTarget keeps the fill pattern: friction rows take no part in the push sweeps.
}
