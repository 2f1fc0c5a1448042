// The solver pass over one group of bodies: build the records and rows,
// iterate, write each contact row's impulse back into its persistent point,
// hand every body its velocity change (and push motion), and empty the
// context for the next pass.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "math/constants.h"
#include "physics/bodies/body.h"
#include "physics/bodies/body_ops.h"
#include "physics/collision/contact_records.h"
#include "physics/solver/row_math.h"
#include "physics/solver/solver_records.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace mk = vel::math::k;
namespace sv = vel::physics::solver;

namespace {

uint32_t PassArrayAt(uint32_t solver, size_t offset) { return solver + uint32_t(offset); }

void PassSetUpArray(PPCContext& ctx, uint8_t* base, uint32_t array, uint32_t step, uint32_t minimum, uint32_t w) {
  auto* a = Rec<BUArray>(base, array);
  std::memset(a, 0, sizeof(BUArray));
  a->ownsData = 1;
  a->growStep = step;
  a->minCapacity = minimum;
  vel::array::SetCapacity(ctx, base, array, minimum, w);
}

// The peak record count is raised by parallel island jobs: an atomic maximum
// on the big-endian guest word.
void PassRaisePeak(uint8_t* base, uint32_t count) {
  auto* word = reinterpret_cast<uint32_t*>(kiln::memory::Translate(base, sv::kPeakRecords));
  uint32_t seen = __atomic_load_n(word, __ATOMIC_RELAXED);
  while (count >= __builtin_bswap32(seen) &&
         !__atomic_compare_exchange_n(word, &seen, __builtin_bswap32(count), true, __ATOMIC_RELAXED,
                                      __ATOMIC_RELAXED)) {
  }
}

// Adds the record's velocity change to its body; a body of mode 1 has its
// linear and angular speeds clamped. False for an immovable record.
bool PassApplyVelocity(uint8_t* base, const PSSolverBody& record) {
  const float zero = mk::F(base, mk::kZeroA);
  if (!(float(record.invMass) > zero)) return false;
  auto* b = Rec<PSBody>(base, record.body);
  float v[3], w[3];
  for (int i = 0; i < 3; ++i) {
    v[i] = float(b->linearVelocity[i]) + float(record.deltaLinear[i]);
    w[i] = float(b->angularVelocity[i]) + float(record.deltaAngular[i]);
  }
  if (b->bodyMode == 1) {
    const float vv = sv::Dot3(v, v);
    if (vv > mk::F(base, sv::k::kLinearLimitSq)) {
      const float scale = mk::F(base, sv::k::kLinearLimit) / std::sqrt(vv);
      for (float& c : v) c = c * scale;
    }
    const float speed = std::sqrt(sv::Dot3(w, w));
    if (mk::F(base, sv::k::kAngularFactor) * speed > mk::F(base, sv::k::kAngularLimit)) {
      const float scale = mk::F(base, sv::k::kAngularClamp) / speed;
      for (float& c : w) c = c * scale;
    }
  }
  sv::Store3(v, b->linearVelocity);
  sv::Store3(w, b->angularVelocity);
  return true;
}

void PassApplyVelocityAndPush(PPCContext& ctx, uint8_t* base, uint32_t recordAt, float step) {
  if (!PassApplyVelocity(base, *Rec<PSSolverBody>(base, recordAt))) return;
  const uint32_t body = Rec<PSSolverBody>(base, recordAt)->body;
  vel::guest::StackFrame frame(ctx, base, 64);
  const uint32_t transform = body + uint32_t(offsetof(PSBody, transform));
  const uint32_t moved = vel::guest::Call<uint32_t>(
      &vel_PSBody_IntegrateTransform, ctx, base, body, transform, recordAt + uint32_t(offsetof(PSSolverBody, pushLinear)),
      recordAt + uint32_t(offsetof(PSSolverBody, pushAngular)), 0u, frame.local(0), step);
  if (moved != 0) {
    auto* b = Rec<PSBody>(base, body);
    std::memcpy(b->transform, frame.host(0), 64);
    b->stepFlags = b->stepFlags | 0x1u;
  }
}

}  // namespace

// (record): six arrays with their growth steps and minimum capacities,
// push correction on, ten sweeps, free.
KILN_GUEST_FUNCTION(vel_PSSolver_Construct, 0x821D4CF8) {
  const uint32_t s = ctx.r3.u32;
  PassSetUpArray(ctx, base, PassArrayAt(s, offsetof(PSSolver, jointRows)), 128, 128, 116);
  PassSetUpArray(ctx, base, PassArrayAt(s, offsetof(PSSolver, contactRows)), 128, 128, 116);
  PassSetUpArray(ctx, base, PassArrayAt(s, offsetof(PSSolver, frictionRows)), 128, 128, 116);
  PassSetUpArray(ctx, base, PassArrayAt(s, offsetof(PSSolver, contactOrder)), 128, 128, 4);
  PassSetUpArray(ctx, base, PassArrayAt(s, offsetof(PSSolver, frictionOrder)), 128, 128, 4);
  PassSetUpArray(ctx, base, PassArrayAt(s, offsetof(PSSolver, bodies)), 64, 512, 64);
  auto* solver = Rec<PSSolver>(base, s);
  solver->pushEnabled = 1;
  solver->maxIterations = 10;
  solver->inUse = 0;
}

// (solver, manifold entries, entry count, constraints, constraint count; f1 dt)
KILN_GUEST_FUNCTION(vel_PSSolver_Build, 0x821D6D08) {
  const uint32_t s = ctx.r3.u32, contacts = ctx.r4.u32, contactEntries = ctx.r5.u32;
  const uint32_t constraints = ctx.r6.u32, constraintCount = ctx.r7.u32;
  const float dt = float(ctx.f1);
  const uint32_t record0 = vel::array::PushSlot(ctx, base, PassArrayAt(s, offsetof(PSSolver, bodies)), 64);
  sv::InitBodyRecord(base, *Rec<PSSolverBody>(base, record0), 0);
  vel::guest::CallAt(sv::kSetupConstraintRows, ctx, base, s, constraints, constraintCount, dt);
  vel::guest::CallAt(sv::kSetupContactRows, ctx, base, s, contacts, contactEntries, dt);
  auto* solver = Rec<PSSolver>(base, s);
  const uint32_t nC = solver->contactRows.count, nF = solver->frictionRows.count;
  vel::guest::Call(&vel_BUArray_Reserve4, ctx, base, PassArrayAt(s, offsetof(PSSolver, contactOrder)), nC);
  vel::guest::Call(&vel_BUArray_Reserve4, ctx, base, PassArrayAt(s, offsetof(PSSolver, frictionOrder)), nF);
  solver = Rec<PSSolver>(base, s);
  for (uint32_t i = 0; i < nC; ++i) vel::base::Store32(base, solver->contactOrder.data + 4 * i, i);
  for (uint32_t i = 0; i < nF; ++i) vel::base::Store32(base, solver->frictionOrder.data + 4 * i, i);
}

// (solver, manifold entries, entry count, constraints, constraint count; f1 dt)
KILN_GUEST_FUNCTION(vel_PSSolver_Solve, 0x821D4E28) {
  const uint32_t s = ctx.r3.u32, contacts = ctx.r4.u32, contactEntries = ctx.r5.u32;
  const uint32_t constraints = ctx.r6.u32, constraintCount = ctx.r7.u32;
  const float dt = float(ctx.f1);
  Rec<PSSolver>(base, s)->contactCount = 0;
  vel::guest::Call(&vel_PSSolver_Build, ctx, base, s, contacts, contactEntries, constraints, constraintCount, dt);
  vel::guest::Call(&vel_PSSolver_Iterate, ctx, base, s);

  auto* solver = Rec<PSSolver>(base, s);
  for (uint32_t i = 0; i < solver->contactRows.count; ++i) {
    const PSSolverRow* r = sv::RowAt(base, solver->contactRows, i);
    Rec<PSContactPoint>(base, r->contactPoint)->normalImpulse = r->impulse;  // the word as it stands
  }
  const uint32_t n = solver->bodies.count;
  const uint32_t records = solver->bodies.data;
  const bool push = solver->pushEnabled != 0;
  for (uint32_t k = 0; k < n; ++k) {
    if (push) {
      PassApplyVelocityAndPush(ctx, base, records + 64 * k, dt);
    } else {
      PassApplyVelocity(base, *Rec<PSSolverBody>(base, records + 64 * k));
    }
  }
  PassRaisePeak(base, n);
  vel::array::Clear(ctx, base, PassArrayAt(s, offsetof(PSSolver, bodies)), 64);
  vel::guest::Call(&vel_BUArray_Reserve116, ctx, base, PassArrayAt(s, offsetof(PSSolver, contactRows)), 0u);
  vel::guest::Call(&vel_BUArray_Reserve116, ctx, base, PassArrayAt(s, offsetof(PSSolver, jointRows)), 0u);
  vel::guest::Call(&vel_BUArray_Reserve116, ctx, base, PassArrayAt(s, offsetof(PSSolver, frictionRows)), 0u);
}

// (record)
KILN_GUEST_FUNCTION(vel_PSSolverBody_ApplyVelocity, 0x821D73A0) {
  PassApplyVelocity(base, *Rec<PSSolverBody>(base, ctx.r3.u32));
}

// (record; f1 step)
KILN_GUEST_FUNCTION(vel_PSSolverBody_ApplyVelocityAndPush, 0x821D7588) {
  PassApplyVelocityAndPush(ctx, base, ctx.r3.u32, float(ctx.f1));
}

KILN_GUEST_ALIAS(vel_PSWorld_RunJob, vel_PSSolver_Solve);
