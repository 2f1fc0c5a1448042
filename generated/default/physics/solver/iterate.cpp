// The solver iterations: velocity sweeps over the joint, contact and
// friction rows until no row changes a velocity noticeably or the sweep
// count is reached, then (with push correction on) the same on the contact
// rows' push velocities. Nothing here touches a rigid body.
#include "math/constants.h"
#include "physics/solver/solver_records.h"

namespace mk = vel::math::k;
namespace sv = vel::physics::solver;

namespace {

// Sweeps without joint rows depend on how many contacts the pass holds:
// one for a single point, three for two, five below five, else the limit.
uint32_t IterateSweepCount(const PSSolver& s, uint32_t jointRows) {
  if (jointRows != 0) return s.maxIterations;
  const uint32_t contacts = s.contactCount;
  if (contacts == 1) return 1;
  if (contacts == 2) return 3;
  if (contacts < 5) return 5;
  return s.maxIterations;
}

uint32_t IterateOrderEntry(uint8_t* base, const BUArray& order, uint32_t i) {
  return kiln::memory::Load<uint32_t>(base, order.data + 4u * i);
}

}  // namespace

// (solver)
KILN_GUEST_FUNCTION(vel_PSSolver_Iterate, 0x821D5000) {
  auto* s = reinterpret_cast<PSSolver*>(kiln::memory::Translate(base, ctx.r3.u32));
  const uint32_t nJ = s->jointRows.count, nC = s->contactRows.count, nF = s->frictionRows.count;
  if (nJ + 2 * nC == 0) return;
  const uint32_t sweeps = IterateSweepCount(*s, nJ);
  if (sweeps == 0) return;
  const float zero = mk::F(base, mk::kZeroA);
  auto record = [&](uint16_t index) { return sv::BodyRecord(base, *s, uint32_t(int32_t(int16_t(index)))); };

  for (uint32_t sweep = 0;;) {
    bool changed = false;
    for (uint32_t i = 0; i < nJ; ++i) {
      PSSolverRow* r = sv::RowAt(base, s->jointRows, i);
      changed |= sv::SolveBounded(base, *record(r->bodyA), *record(r->bodyB), *r);
    }
    for (uint32_t i = 0; i < nC; ++i) {
      PSSolverRow* r = sv::RowAt(base, s->contactRows, IterateOrderEntry(base, s->contactOrder, i));
      changed |= sv::SolveContact(base, *record(r->bodyA), *record(r->bodyB), *r);
    }
    for (uint32_t i = 0; i < nF; ++i) {
      PSSolverRow* r = sv::RowAt(base, s->frictionRows, IterateOrderEntry(base, s->frictionOrder, i));
      const float normal = sv::RowAt(base, s->contactRows, r->linkedRow)->impulse;
      if (!(normal > zero)) continue;  // no normal impulse yet: neither solved nor re-bounded
      const float bound = normal * float(r->friction);
      r->upperBound = bound;
      r->lowerBound = -bound;
      changed |= sv::SolveBounded(base, *record(r->bodyA), *record(r->bodyB), *r);
    }
    if (!changed || ++sweep == sweeps) break;
  }

  if (s->pushEnabled == 0 || nC == 0) return;
  for (uint32_t sweep = 0;;) {
    bool changed = false;
    for (uint32_t i = 0; i < nC; ++i) {
      PSSolverRow* r = sv::RowAt(base, s->contactRows, IterateOrderEntry(base, s->contactOrder, i));
      if (float(r->pushTarget) != zero) changed |= sv::SolvePush(base, *record(r->bodyA), *record(r->bodyB), *r);
    }
    if (!changed || ++sweep == sweeps) break;
  }
}
