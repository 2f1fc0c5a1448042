// Solver body records: a body's index in the pass (found or made on first
// request) and the filling of a new record from its body.
#include <atomic>

#include "base/record.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "physics/bodies/body.h"
#include "physics/solver/solver_records.h"

using vel::base::Rec;
namespace mk = vel::math::k;
namespace sv = vel::physics::solver;

namespace {

// Indices are 16 bits wide and read back signed: 32767 is the last one.
constexpr uint32_t kBodyIndexLast = 32767;
std::atomic<bool> g_bodyIndexOverflowLogged{false};

}  // namespace

namespace vel::physics::solver {

void InitBodyRecord(uint8_t* base, PSSolverBody& record, uint32_t body) {
  const float zero = mk::F(base, mk::kZeroA), one = mk::F(base, mk::kOneA);
  for (int i = 0; i < 3; ++i) {
    record.deltaLinear[i] = zero;
    record.deltaAngular[i] = zero;
    record.pushLinear[i] = zero;
    record.pushAngular[i] = zero;
  }
  const auto* b = body != 0 ? Rec<PSBody>(base, body) : nullptr;
  if (b != nullptr && (b->bodyFlags & kFlagsHeldFixed) == 0) {
    record.body = body;
    record.invMass = b->inverseMass;  // the word copied as it stands
    record.angularScale = b->impulseTorqueFactor;
    record.impulseCap = (one / float(record.invMass)) * mk::F(base, k::kCapFactor);
  } else {
    record.body = 0;
    record.angularScale = one;
    record.invMass = zero;
    record.impulseCap = zero;
  }
}

float PairImpulseCap(uint8_t* base, const PSSolverBody& a, const PSSolverBody& b) {
  const float zero = mk::F(base, mk::kZeroA), one = mk::F(base, mk::kOneA);
  const float factor = mk::F(base, k::kCapFactor);
  float cap = zero;
  if (float(a.invMass) != zero) {
    const float x = factor * (one / float(a.invMass));
    if (!(x < zero)) cap = x;
  }
  if (float(b.invMass) != zero) {
    const float y = factor * (one / float(b.invMass));
    if (!(cap > y)) cap = y;
  }
  return cap;
}

}  // namespace vel::physics::solver

// (record, body or 0)
KILN_GUEST_FUNCTION(vel_PSSolverBody_Init, 0x821D72F8) {
  sv::InitBodyRecord(base, *Rec<PSSolverBody>(base, ctx.r3.u32), ctx.r4.u32);
}

// (solver, body) -> the body's record index; 0 for a body without an owner,
// a static one, or one beyond the last index a row can name.
KILN_GUEST_FUNCTION(vel_PSSolver_GetBodyIndex, 0x821D7268) {
  const uint32_t solver = ctx.r3.u32, body = ctx.r4.u32;
  auto* b = Rec<PSBody>(base, body);
  const int16_t known = int16_t(uint32_t(int32_t(b->solverIndex)) & 0xFFFFu);
  if (known >= 0) {
    ctx.r3.u64 = uint16_t(known);
    return;
  }
  if (b->owner == 0 || (b->bodyFlags & sv::kFlagStatic) != 0) {
    ctx.r3.u64 = 0;
    return;
  }
  auto* s = Rec<PSSolver>(base, solver);
  const uint32_t n = s->bodies.count;
  if (n > kBodyIndexLast) {
    // Its index would read back negative: the body stays immovable for this pass.
    if (!g_bodyIndexOverflowLogged.exchange(true, std::memory_order_relaxed)) {
      KILN_LOG_WARN(vel, "[physics] solver pass needs more than {} body records; further bodies are held immovable",
                    kBodyIndexLast + 1);
    }
    ctx.r3.u64 = 0;
    return;
  }
  const uint32_t record = vel::array::PushSlot(ctx, base, solver + uint32_t(offsetof(PSSolver, bodies)), 64);
  sv::InitBodyRecord(base, *Rec<PSSolverBody>(base, record), body);
  b->solverIndex = int32_t(int16_t(uint16_t(n)));
  ctx.r3.u64 = n;
}
