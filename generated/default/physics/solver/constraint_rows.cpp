// Joint rows: every constraint of the pass sizes its rows, writes their
// Jacobians, velocity errors and bounds through a fill block, and the rows
// are completed here from the two bodies (indices, inverse masses, inertia
// products, effective mass, impulse cap, premultiplied target).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "base/record.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "physics/bodies/body.h"
#include "physics/constraints/constraint_records.h"
#include "physics/solver/row_math.h"
#include "physics/solver/solver_records.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace mk = vel::math::k;
namespace sv = vel::physics::solver;
namespace pc = vel::physics::constraint;

namespace {

std::atomic<bool> g_jointRowCountLogged{false};

uint32_t JointRowCount(PPCContext& ctx, uint8_t* base, uint32_t constraint) {
  return vel::guest::CallVirtual<uint32_t>(ctx, base, constraint, pc::kSlotGetRowCount);
}

// A row cleared with the default bounds and the two records' indices.
void JointClearRow(uint8_t* base, PSSolverRow& r, uint16_t iA, uint16_t iB, float invMassA, float invMassB) {
  const float zero = mk::F(base, mk::kZeroA);
  std::memset(&r, 0, sizeof(PSSolverRow));
  r.lowerBound = mk::F(base, sv::k::kJointLower);
  r.upperBound = mk::F(base, sv::k::kJointUpper);
  r.bodyA = iA;
  r.bodyB = iB;
  r.impulse = zero;
  r.pushImpulse = zero;
  r.invMassA = invMassA;
  r.invMassB = invMassB;
}

void JointFillBlock(uint8_t* base, uint32_t blockAt, uint32_t row0, float stepRate) {
  auto* block = Rec<PSRowFillBlock>(base, blockAt);
  block->stepRate = stepRate;
  block->errorReduction = mk::F(base, sv::k::kErrorReduction);
  block->linear = row0 + uint32_t(offsetof(PSSolverRow, linear));
  block->angularA = row0 + uint32_t(offsetof(PSSolverRow, angularA));
  block->linearB = 0;
  block->angularB = row0 + uint32_t(offsetof(PSSolverRow, angularB));
  block->rowStride = 29;
  block->target = row0 + uint32_t(offsetof(PSSolverRow, target));
  block->softness = row0 + uint32_t(offsetof(PSSolverRow, softness));
  block->lowerBound = row0 + uint32_t(offsetof(PSSolverRow, lowerBound));
  block->upperBound = row0 + uint32_t(offsetof(PSSolverRow, upperBound));
}

void JointFinishRow(uint8_t* base, PSSolverRow& r, const PSBody& a, const PSBody& b, float cap) {
  const float one = mk::F(base, mk::kOneA);
  r.upperBound = cap;
  float IA[9], IB[9], angA[3], angB[3], lin[3], resp[3];
  for (int i = 0; i < 9; ++i) {
    IA[i] = a.invInertiaWorld[i];
    IB[i] = b.invInertiaWorld[i];
  }
  sv::Load3(r.angularA, angA);
  sv::Load3(r.angularB, angB);
  sv::Load3(r.linear, lin);
  sv::ScaledTransposeTimes(a.impulseTorqueFactor, IA, angA, resp);
  sv::Store3(resp, r.responseA);
  sv::ScaledTransposeTimes(b.impulseTorqueFactor, IB, angB, resp);
  sv::Store3(resp, r.responseB);
  auto quadratic = [](const float* m, const float* v) {
    const float mv[3] = {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
                         m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
    return sv::Dot3(v, mv);
  };
  const float den = (quadratic(IA, angA) + quadratic(IB, angB)) +
                    sv::Dot3(lin, lin) * (float(r.invMassA) + float(r.invMassB));
  const float invEffMass = one / den;
  r.invEffMass = invEffMass;
  const float jv = ((sv::Dot3(angA, a.angularVelocity) + sv::Dot3(angB, b.angularVelocity)) +
                    sv::Dot3(lin, a.linearVelocity)) -
                   sv::Dot3(lin, b.linearVelocity);
  r.target = (float(r.target) - jv) * invEffMass;
  r.impulse = mk::F(base, mk::kZeroA);
}

}  // namespace

// (solver, constraint pointers, count; f1 dt). A constraint whose second
// answer differs from its first gets only the rows sized for it (the rows it
// writes beyond them go to a scratch block), with one log line per process.
KILN_GUEST_FUNCTION(vel_PSSolver_SetupConstraintRows, 0x821D5A60) {
  const uint32_t s = ctx.r3.u32, list = ctx.r4.u32, n = ctx.r5.u32;
  const float dt = float(ctx.f1);
  const uint32_t rowsArray = s + uint32_t(offsetof(PSSolver, jointRows));
  if (n == 0) {
    vel::guest::Call(&vel_BUArray_Reserve116, ctx, base, rowsArray, 0u);
    return;
  }
  std::vector<uint32_t> sized(n);
  uint32_t total = 0;
  for (uint32_t i = 0; i < n; ++i) {
    sized[i] = JointRowCount(ctx, base, vel::base::Load32(base, list + 4 * i));
    total += sized[i];
  }
  vel::guest::Call(&vel_BUArray_Reserve116, ctx, base, rowsArray, total);
  const float zero = mk::F(base, mk::kZeroA), one = mk::F(base, mk::kOneA);

  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t con = vel::base::Load32(base, list + 4 * i);
    const uint32_t asked = JointRowCount(ctx, base, con);
    const uint32_t k = std::min(asked, sized[i]);
    if (asked != sized[i] && !g_jointRowCountLogged.exchange(true, std::memory_order_relaxed)) {
      KILN_LOG_WARN(vel, "[physics] constraint {:08X} asked for {} rows after {}; only the rows sized are solved", con,
                    asked, sized[i]);
    }
    if (asked == 0) continue;
    const uint32_t bodyA = Rec<PSConstraint>(base, con)->bodyA, bodyB = Rec<PSConstraint>(base, con)->bodyB;
    const uint32_t iA = vel::guest::Call<uint32_t>(&vel_PSSolver_GetBodyIndex, ctx, base, s, bodyA);
    const uint32_t iB = vel::guest::Call<uint32_t>(&vel_PSSolver_GetBodyIndex, ctx, base, s, bodyB);
    auto* solver = Rec<PSSolver>(base, s);
    PSSolverBody* SA = sv::BodyRecord(base, *solver, uint16_t(iA));
    PSSolverBody* SB = sv::BodyRecord(base, *solver, uint16_t(iB));

    // The rows the constraint writes: its own when it answers as sized,
    // otherwise a scratch block of all it asks for.
    const bool scratch = asked > sized[i];
    const uint32_t rows = scratch ? vel::memory::Alloc(ctx, base, asked * 116u)
                                  : uint32_t(solver->jointRows.data) + 116u * v;
    if (rows == 0) continue;  // no scratch memory: the sized rows stay unfilled
    for (uint32_t j = 0; j < asked; ++j) {
      JointClearRow(base, *Rec<PSSolverRow>(base, rows + 116u * j), uint16_t(iA), uint16_t(iB), SA->invMass,
                    SB->invMass);
    }
    for (int c = 0; c < 3; ++c) {
      SA->deltaLinear[c] = zero;
      SA->deltaAngular[c] = zero;
      SB->deltaLinear[c] = zero;
      SB->deltaAngular[c] = zero;
    }
    const auto* a = Rec<PSBody>(base, bodyA);
    const auto* b = Rec<PSBody>(base, bodyB);
    const float factorA = a->timeFactor, factorB = b->timeFactor;
    const float stepScale = dt / (factorA > factorB ? factorA : factorB);
    const float cap = sv::PairImpulseCap(base, *SA, *SB);
    {
      vel::guest::StackFrame frame(ctx, base, sizeof(PSRowFillBlock));
      JointFillBlock(base, frame.local(0), rows, one / stepScale);
      vel::guest::CallVirtual(ctx, base, con, pc::kSlotFillRows, frame.local(0));
    }
    solver = Rec<PSSolver>(base, s);
    const uint32_t first = uint32_t(solver->jointRows.data) + 116u * v;
    if (scratch) {
      std::memcpy(Rec<uint8_t>(base, first), Rec<uint8_t>(base, rows), size_t(k) * 116u);
      vel::memory::FreeUser(ctx, base, rows);
    }
    for (uint32_t j = 0; j < k; ++j) JointFinishRow(base, *Rec<PSSolverRow>(base, first + 116u * j), *a, *b, cap);
    v += k;
  }
  // A constraint that answered fewer rows the second time leaves none unfilled.
  if (v < total) vel::guest::Call(&vel_BUArray_Reserve116, ctx, base, rowsArray, v);
}
