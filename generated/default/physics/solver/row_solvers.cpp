// The three row solvers of the projected Gauss-Seidel iterations. Each
// performs one clamped impulse step on a row: the relative velocity along
// the row from the accumulated changes (the starting velocities are folded
// into the premultiplied target), the new impulse clamped to the row's
// bounds, and the change applied to both records.
#include <cmath>

#include "math/constants.h"
#include "physics/solver/solver_records.h"

namespace mk = vel::math::k;

namespace vel::physics::solver {
namespace {

// Which accumulators a row solver reads and writes, and how it bounds them.
struct SolverRowKind {
  bool push;         // push fields instead of velocity fields
  bool capBound;     // upper bound = the larger impulse cap of the two records
  bool massGuards;   // apply to a record only when its inverse mass is above zero
  uint32_t threshold;
};

float RowDot3(const vel::be<float>* a, const vel::be<float>* b) {
  return float(a[0]) * float(b[0]) + float(a[1]) * float(b[1]) + float(a[2]) * float(b[2]);
}

bool RowSolveStep(uint8_t* base, PSSolverBody& a, PSSolverBody& b, PSSolverRow& r, const SolverRowKind& kind) {
  const float zero = mk::F(base, mk::kZeroA);
  auto* aLin = kind.push ? a.pushLinear : a.deltaLinear;
  auto* aAng = kind.push ? a.pushAngular : a.deltaAngular;
  auto* bLin = kind.push ? b.pushLinear : b.deltaLinear;
  auto* bAng = kind.push ? b.pushAngular : b.deltaAngular;
  vel::be<float>& accumulated = kind.push ? r.pushImpulse : r.impulse;
  const float target = kind.push ? float(r.pushTarget) : float(r.target);

  const float sA = RowDot3(r.linear, aLin) + RowDot3(r.angularA, aAng);
  const float sB = RowDot3(r.angularB, bAng) - RowDot3(r.linear, bLin);
  const float old = accumulated;
  const float unclamped = (old + (target - float(r.softness) * old)) - float(r.invEffMass) * (sA + sB);
  const float lower = r.lowerBound;
  float upper = r.upperBound;
  if (kind.capBound) upper = float(a.impulseCap) > float(b.impulseCap) ? float(a.impulseCap) : float(b.impulseCap);
  float stored;
  if (unclamped < lower) {
    stored = lower;
  } else if (unclamped > upper) {
    stored = upper;
  } else {
    stored = unclamped;  // also a NaN: the comparisons above are unordered
  }
  const float delta = stored - old;
  accumulated = stored;

  const float invMassA = r.invMassA, invMassB = r.invMassB;
  if (!kind.massGuards || invMassA > zero) {
    const float dl = delta * invMassA, da = delta * float(a.angularScale);
    for (int i = 0; i < 3; ++i) {
      aLin[i] = float(aLin[i]) + dl * float(r.linear[i]);
      aAng[i] = float(aAng[i]) + da * float(r.responseA[i]);
    }
  }
  if (!kind.massGuards || invMassB > zero) {
    const float dl = delta * invMassB, da = delta * float(b.angularScale);
    for (int i = 0; i < 3; ++i) {
      bLin[i] = float(bLin[i]) - dl * float(r.linear[i]);
      bAng[i] = float(bAng[i]) + da * float(r.responseB[i]);
    }
  }
  const float threshold = mk::F(base, kind.threshold);
  const float size = std::fabs(delta);
  return size * invMassA > threshold || size * invMassB > threshold;
}

}  // namespace

bool SolveBounded(uint8_t* base, PSSolverBody& a, PSSolverBody& b, PSSolverRow& r) {
  return RowSolveStep(base, a, b, r, {false, false, true, k::kVelocityThreshold});
}
bool SolveContact(uint8_t* base, PSSolverBody& a, PSSolverBody& b, PSSolverRow& r) {
  return RowSolveStep(base, a, b, r, {false, true, true, k::kVelocityThreshold});
}
bool SolvePush(uint8_t* base, PSSolverBody& a, PSSolverBody& b, PSSolverRow& r) {
  return RowSolveStep(base, a, b, r, {true, true, false, k::kPushThreshold});
}

}  // namespace vel::physics::solver

namespace {

template <bool (*Solve)(uint8_t*, PSSolverBody&, PSSolverBody&, PSSolverRow&)>
void RowGuestEntry(PPCContext& ctx, uint8_t* base) {
  auto* a = reinterpret_cast<PSSolverBody*>(kiln::memory::Translate(base, ctx.r3.u32));
  auto* b = reinterpret_cast<PSSolverBody*>(kiln::memory::Translate(base, ctx.r4.u32));
  auto* r = reinterpret_cast<PSSolverRow*>(kiln::memory::Translate(base, ctx.r5.u32));
  ctx.r3.u64 = Solve(base, *a, *b, *r) ? 1 : 0;
}

}  // namespace

// (record A, record B, row) -> 1 when a velocity changed beyond the threshold.
KILN_GUEST_FUNCTION(vel_PSSolverRow_SolveBounded, 0x821D5538) {
  RowGuestEntry<vel::physics::solver::SolveBounded>(ctx, base);
}
KILN_GUEST_FUNCTION(vel_PSSolverRow_SolveContact, 0x821D57C0) {
  RowGuestEntry<vel::physics::solver::SolveContact>(ctx, base);
}
KILN_GUEST_FUNCTION(vel_PSSolverRow_SolvePush, 0x821D52A8) {
  RowGuestEntry<vel::physics::solver::SolvePush>(ctx, base);
}
