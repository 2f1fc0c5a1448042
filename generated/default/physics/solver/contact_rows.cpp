// Contact rows: for each manifold of the pass the bodies' phase-2 modules
// decide whether it is solved and whether a body is held fixed; every close
// enough point becomes a warm-started contact row and a friction row. A
// manifold whose two bodies are both held fixed has its approaching normal
// velocity removed directly instead.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "math/constants.h"
#include "physics/bodies/body.h"
#include "physics/collision/contact_records.h"
#include "physics/modules/module_record.h"
#include "physics/solver/row_math.h"
#include "physics/solver/solver_records.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace mk = vel::math::k;
namespace sv = vel::physics::solver;

namespace {

constexpr uint32_t kHoldA = 0x1u, kHoldB = 0x2u;

// Frame locals of one manifold: the modules' flags word, rA, rB and the two
// inverse-inertia copies handed to the friction row.
constexpr uint32_t kLocalFlags = 0, kLocalRA = 16, kLocalRB = 32, kLocalIA = 48, kLocalIB = 96, kLocalSize = 144;

void ContactProjectVelocities(PPCContext& ctx, uint8_t* base, uint32_t manifold, uint32_t bodyA, uint32_t bodyB) {
  const uint32_t j = vel::guest::Call<uint32_t>(&vel_PSContactManifold_FindMostOpposedPoint, ctx, base, manifold,
                                                bodyA + uint32_t(offsetof(PSBody, transform)) + 32);
  const auto* m = Rec<PSContactManifold>(base, manifold);
  float n[3];
  sv::Load3(Rec<PSContactPoint>(base, m->points[j])->normal, n);
  const float threshold = mk::F(base, sv::k::kProjectionThreshold);
  auto* a = Rec<PSBody>(base, bodyA);
  auto* b = Rec<PSBody>(base, bodyB);
  float vA[3], vB[3];
  sv::Load3(a->linearVelocity, vA);
  sv::Load3(b->linearVelocity, vB);
  const float dA = sv::Dot3(vA, n);
  if (threshold > dA) {
    for (int i = 0; i < 3; ++i) vA[i] = vA[i] - dA * n[i];
  }
  const float dB = sv::Dot3(vB, n);
  if (threshold < dB) {
    for (int i = 0; i < 3; ++i) vB[i] = vB[i] - dB * n[i];
  }
  sv::Store3(vA, a->linearVelocity);
  if (b->owner != 0) sv::Store3(vB, b->linearVelocity);
}

// w x r for a body's angular velocity w.
void ContactSpin(const vel::be<float>* w, const float* r, float* out) {
  const float wv[3] = {w[0], w[1], w[2]};
  sv::Cross3(wv, r, out);
}

}  // namespace

// (solver, 8-byte manifold entries, entry count; f1 dt)
KILN_GUEST_FUNCTION(vel_PSSolver_SetupContactRows, 0x821D5FF8) {
  const uint32_t s = ctx.r3.u32, list = ctx.r4.u32, n = ctx.r5.u32;
  const float dt = float(ctx.f1);
  const float zero = mk::F(base, mk::kZeroA), one = mk::F(base, mk::kOneA);
  vel::guest::StackFrame frame(ctx, base, kLocalSize);
  const uint32_t flagsAt = frame.local(kLocalFlags);

  for (uint32_t e = 0; e < n; ++e) {
    const uint32_t manifold = vel::base::Load32(base, list + 8 * e);
    const uint32_t bodyA = Rec<PSContactManifold>(base, manifold)->bodyA;
    const uint32_t bodyB = Rec<PSContactManifold>(base, manifold)->bodyB;
    if ((Rec<PSBody>(base, bodyA)->bodyFlags & sv::kFlagStatic) != 0 &&
        (Rec<PSBody>(base, bodyB)->bodyFlags & sv::kFlagStatic) != 0) {
      continue;
    }
    vel::base::Store32(base, flagsAt, 0);
    if (Rec<PSContactManifold>(base, manifold)->count == 0) continue;
    const uint32_t iA = vel::guest::Call<uint32_t>(&vel_PSSolver_GetBodyIndex, ctx, base, s, bodyA);
    const uint32_t iB = vel::guest::Call<uint32_t>(&vel_PSSolver_GetBodyIndex, ctx, base, s, bodyB);
    const uint32_t vetoA =
        vel::guest::Call<uint32_t>(&vel_PSBody_RunModulePhase2, ctx, base, bodyA, manifold, 0u, flagsAt, dt);
    const uint32_t vetoB =
        vel::guest::Call<uint32_t>(&vel_PSBody_RunModulePhase2, ctx, base, bodyB, manifold, 0u, flagsAt, dt);
    if (vetoA != 0 || vetoB != 0) continue;

    auto* solver = Rec<PSSolver>(base, s);
    PSSolverBody* SA = sv::BodyRecord(base, *solver, uint16_t(iA));
    PSSolverBody* SB = sv::BodyRecord(base, *solver, uint16_t(iB));
    const float cap = sv::PairImpulseCap(base, *SA, *SB);
    if (cap > float(SA->impulseCap)) SA->impulseCap = cap;
    if (iB != 0 && cap > float(SB->impulseCap)) SB->impulseCap = cap;

    auto* a = Rec<PSBody>(base, bodyA);
    auto* b = Rec<PSBody>(base, bodyB);
    uint32_t flags = vel::base::Load32(base, flagsAt);
    if ((flags & kHoldA) != 0 && b->owner == 0) flags |= kHoldB;
    uint32_t flagsA = a->bodyFlags, flagsB = b->bodyFlags;
    if ((flags & kHoldA) != 0) flagsA |= sv::kFlagsHeldFixed;
    if ((flags & kHoldB) != 0) flagsB |= sv::kFlagsHeldFixed;
    if ((flags & (kHoldA | kHoldB)) == (kHoldA | kHoldB)) {
      ContactProjectVelocities(ctx, base, manifold, bodyA, bodyB);
      continue;
    }

    const bool fixedA = (flagsA & sv::kFlagsHeldFixed) != 0, fixedB = (flagsB & sv::kFlagsHeldFixed) != 0;
    const float invMassA = fixedA ? zero : float(SA->invMass);
    const float invMassB = fixedB ? zero : float(SB->invMass);
    float IA[9], IB[9];
    for (int i = 0; i < 9; ++i) {
      IA[i] = fixedA ? zero : float(a->invInertiaWorld[i]);
      IB[i] = fixedB ? zero : float(b->invInertiaWorld[i]);
      Rec<vel::be<float>>(base, frame.local(kLocalIA))[i] = IA[i];
      Rec<vel::be<float>>(base, frame.local(kLocalIB))[i] = IB[i];
    }
    const float posA[3] = {a->transform[12], a->transform[13], a->transform[14]};
    const float posB[3] = {b->transform[12], b->transform[13], b->transform[14]};
    const float scaleA = a->impulseTorqueFactor, scaleB = b->impulseTorqueFactor;
    const float factorA = a->timeFactor, factorB = b->timeFactor;
    const float contactDistance = Rec<PSContactManifold>(base, manifold)->pairParameter;
    const uint32_t pointCount = Rec<PSContactManifold>(base, manifold)->count;

    for (uint32_t i = 0; i < pointCount; ++i) {
      const uint32_t point = Rec<PSContactManifold>(base, manifold)->points[i];
      auto* p = Rec<PSContactPoint>(base, point);
      const float separation = p->separation;
      if (separation > contactDistance) continue;
      solver = Rec<PSSolver>(base, s);
      solver->contactCount = solver->contactCount + pointCount;

      float rA[3], rB[3], nrm[3], angA[3], angB[3], respA[3], respB[3];
      for (int c = 0; c < 3; ++c) {
        rA[c] = float(p->worldA[c]) - posA[c];
        rB[c] = float(p->worldB[c]) - posB[c];
      }
      sv::Load3(p->normal, nrm);
      sv::Cross3(rA, nrm, angA);
      sv::Cross3(nrm, rB, angB);
      sv::ScaledTransposeTimes(scaleA, IA, angA, respA);
      sv::ScaledTransposeTimes(scaleB, IB, angB, respB);
      const float den = ((invMassA + invMassB) + sv::Dot3(angA, respA)) + sv::Dot3(angB, respB);
      if (den == zero) continue;

      const uint32_t k = solver->contactRows.count;
      auto* r = Rec<PSSolverRow>(
          base, vel::guest::Call<uint32_t>(&vel_BUArray_PushBack116, ctx, base,
                                           s + uint32_t(offsetof(PSSolver, contactRows))));
      const float invEffMass = one / den;
      r->contactPoint = point;
      r->invMassA = invMassA;
      r->invMassB = invMassB;
      r->bodyA = uint16_t(iA);
      r->bodyB = uint16_t(iB);
      sv::Store3(nrm, r->linear);
      r->invEffMass = invEffMass;
      sv::Store3(angA, r->angularA);
      sv::Store3(angB, r->angularB);
      sv::Store3(respA, r->responseA);
      sv::Store3(respB, r->responseB);
      r->friction = p->friction;

      float wA[3], wB[3], vrel[3];
      ContactSpin(a->angularVelocity, rA, wA);
      ContactSpin(b->angularVelocity, rB, wB);
      for (int c = 0; c < 3; ++c) {
        vrel[c] = (float(a->linearVelocity[c]) + wA[c]) - (float(b->linearVelocity[c]) + wB[c]);
      }
      const float vn = sv::Dot3(vrel, nrm);
      float bias = zero;
      const float bounce = -(vn * float(p->restitution));
      if (p->age < 3u && !(bounce < zero)) bias = bounce;

      const float l0 = float(p->normalImpulse) * mk::F(base, sv::k::kWarmStart);
      r->impulse = l0;
      r->pushImpulse = zero;
      solver = Rec<PSSolver>(base, s);
      SA = sv::BodyRecord(base, *solver, uint16_t(iA));
      SB = sv::BodyRecord(base, *solver, uint16_t(iB));
      for (int c = 0; c < 3; ++c) {
        SA->deltaLinear[c] = float(SA->deltaLinear[c]) + (nrm[c] * invMassA) * l0;
        SA->deltaAngular[c] = float(SA->deltaAngular[c]) + (float(SA->angularScale) * respA[c]) * l0;
        SB->deltaLinear[c] = float(SB->deltaLinear[c]) - (nrm[c] * invMassB) * l0;
        SB->deltaAngular[c] = float(SB->deltaAngular[c]) + (float(SB->angularScale) * respB[c]) * l0;
      }

      const float stepScale = dt / (factorA > factorB ? factorA : factorB);
      const float corr = (mk::F(base, sv::k::kErrorReduction) / stepScale) * separation;
      if (solver->pushEnabled == 0 || separation > zero) {
        r->target = (bias - vn) * invEffMass + -(invEffMass * corr);
        r->pushTarget = zero;
      } else {
        r->target = (bias - vn) * invEffMass;
        r->pushTarget = -(invEffMass * corr);
      }
      r->softness = zero;
      r->upperBound = cap;
      r->lowerBound = zero;
      r->linkedRow = solver->frictionRows.count;

      float t[3];
      for (int c = 0; c < 3; ++c) t[c] = vrel[c] - vn * nrm[c];
      sv::Store3(t, p->tangent1);
      const float tt = sv::Dot3(t, t);
      if (tt > mk::F(base, sv::k::kMinTangentSq)) {
        const float inv = one / std::sqrt(tt);
        for (int c = 0; c < 3; ++c) p->tangent1[c] = t[c] * inv;
      } else {
        vel::guest::CallAt(sv::kPerpendicularBasis, ctx, base, point + uint32_t(offsetof(PSContactPoint, normal)),
                           point + uint32_t(offsetof(PSContactPoint, tangent1)),
                           point + uint32_t(offsetof(PSContactPoint, tangent2)));
      }
      sv::Store3(rA, Rec<vel::be<float>>(base, frame.local(kLocalRA)));
      sv::Store3(rB, Rec<vel::be<float>>(base, frame.local(kLocalRB)));
      const uint32_t frictionRow = Rec<PSSolver>(base, s)->frictionRows.count;
      vel::guest::Call(&vel_PSSolver_AddFrictionRow, ctx, base, s,
                       point + uint32_t(offsetof(PSContactPoint, tangent1)), iA, iB, k, point,
                       frame.local(kLocalRA), frame.local(kLocalRB), bodyA, bodyB, invMassA, invMassB,
                       frame.local(kLocalIA), frame.local(kLocalIB));
      sv::RowAt(base, Rec<PSSolver>(base, s)->frictionRows, frictionRow)->impulse = zero;
    }
  }
}
