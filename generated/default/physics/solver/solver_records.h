// The impulse solver's records: the context of one solver pass (PSSolver,
// 160 bytes), its per-body velocity accumulators (PSSolverBody, 64 bytes)
// and its scalar constraint rows (PSSolverRow, 116 bytes). Rows name their
// bodies by a 16-bit index into `bodies`; index 0 is the shared record of
// every immovable body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "array/bu_array.h"
#include "kiln/guest_function.h"
#include "kiln/guest_memory.h"
#include "vel/be.h"

struct PSSolverBody {
  vel::be<float> deltaLinear[3];   // +0: velocity change accumulated by the iterations
  vel::be<float> deltaAngular[3];  // +12
  vel::be<float> angularScale;     // +24: the body's angular response scale; one when immovable
  vel::be<float> invMass;          // +28: zero when immovable
  vel::be<uint32_t> body;          // +32: the body, 0 for an immovable record
  vel::be<float> pushLinear[3];    // +36: velocity of the push (position correction) iterations
  vel::be<float> pushAngular[3];   // +48
  vel::be<float> impulseCap;       // +60: mass times the cap factor, raised by the contact rows
};
static_assert(offsetof(PSSolverBody, deltaAngular) == 12);
static_assert(offsetof(PSSolverBody, angularScale) == 24);
static_assert(offsetof(PSSolverBody, invMass) == 28);
static_assert(offsetof(PSSolverBody, body) == 32);
static_assert(offsetof(PSSolverBody, pushLinear) == 36);
static_assert(offsetof(PSSolverBody, pushAngular) == 48);
static_assert(offsetof(PSSolverBody, impulseCap) == 60);
static_assert(sizeof(PSSolverBody) == 64);

struct PSSolverRow {
  vel::be<float> angularA[3];   // +0
  vel::be<float> angularB[3];   // +12: carries its own sign
  vel::be<float> linear[3];     // +24: + on body A, - on body B
  vel::be<float> responseA[3];  // +36: scaleA * transpose(invInertiaA) * angularA
  vel::be<float> responseB[3];  // +48
  vel::be<float> impulse;       // +60
  vel::be<float> pushImpulse;   // +64
  vel::be<float> invMassA;      // +68
  vel::be<float> invMassB;      // +72
  vel::be<uint16_t> bodyA;      // +76: index into PSSolver::bodies (signed when read)
  vel::be<uint16_t> bodyB;      // +78
  vel::be<float> friction;      // +80
  vel::be<float> invEffMass;    // +84: one / (J M^-1 J^T)
  vel::be<uint32_t> linkedRow;  // +88: contact row <-> its friction row
  vel::be<uint32_t> contactPoint;  // +92: contact rows: the persistent contact point
  vel::be<float> target;        // +96: premultiplied velocity target
  vel::be<float> pushTarget;    // +100: premultiplied push target of a contact row
  vel::be<float> softness;      // +104
  vel::be<float> lowerBound;    // +108
  vel::be<float> upperBound;    // +112
};
static_assert(offsetof(PSSolverRow, linear) == 24);
static_assert(offsetof(PSSolverRow, responseA) == 36);
static_assert(offsetof(PSSolverRow, responseB) == 48);
static_assert(offsetof(PSSolverRow, impulse) == 60);
static_assert(offsetof(PSSolverRow, pushImpulse) == 64);
static_assert(offsetof(PSSolverRow, invMassA) == 68);
static_assert(offsetof(PSSolverRow, bodyA) == 76);
static_assert(offsetof(PSSolverRow, bodyB) == 78);
static_assert(offsetof(PSSolverRow, friction) == 80);
static_assert(offsetof(PSSolverRow, invEffMass) == 84);
static_assert(offsetof(PSSolverRow, linkedRow) == 88);
static_assert(offsetof(PSSolverRow, contactPoint) == 92);
static_assert(offsetof(PSSolverRow, target) == 96);
static_assert(offsetof(PSSolverRow, pushTarget) == 100);
static_assert(offsetof(PSSolverRow, softness) == 104);
static_assert(offsetof(PSSolverRow, lowerBound) == 108);
static_assert(offsetof(PSSolverRow, upperBound) == 112);
static_assert(sizeof(PSSolverRow) == 116);

struct PSSolver {
  BUArray jointRows;      // +0: PSSolverRow
  BUArray contactRows;    // +24: PSSolverRow
  BUArray frictionRows;   // +48: PSSolverRow
  BUArray contactOrder;   // +72: u32 indices into contactRows
  BUArray frictionOrder;  // +96: u32 indices into frictionRows
  BUArray bodies;         // +120: PSSolverBody
  vel::be<uint32_t> maxIterations;  // +144
  uint8_t pushEnabled;              // +148
  uint8_t pad149[3];
  vel::be<uint32_t> inUse;          // +152: 0 free, 1 claimed by a thread
  vel::be<uint32_t> contactCount;   // +156: chooses the sweep count without joints
};
static_assert(offsetof(PSSolver, contactRows) == 24);
static_assert(offsetof(PSSolver, frictionRows) == 48);
static_assert(offsetof(PSSolver, contactOrder) == 72);
static_assert(offsetof(PSSolver, frictionOrder) == 96);
static_assert(offsetof(PSSolver, bodies) == 120);
static_assert(offsetof(PSSolver, maxIterations) == 144);
static_assert(offsetof(PSSolver, pushEnabled) == 148);
static_assert(offsetof(PSSolver, inUse) == 152);
static_assert(offsetof(PSSolver, contactCount) == 156);
static_assert(sizeof(PSSolver) == 160);

namespace vel::physics::solver {

// Guest addresses of the solver's constant-pool words (values from the game image).
namespace k {
inline constexpr uint32_t kCapFactor = 0x82067B04u;          // impulse cap = mass times this
inline constexpr uint32_t kJointUpper = 0x82067AECu;         // default upper bound of a joint row (pool's large value)
inline constexpr uint32_t kJointLower = 0x82067C28u;         // default lower bound of a joint row
inline constexpr uint32_t kErrorReduction = 0x82067B78u;     // handed to joints and contacts
inline constexpr uint32_t kFrictionUpper = 0x82067DB4u;      // initial upper bound of a friction row
inline constexpr uint32_t kProjectionThreshold = 0x82067B70u;  // also the push change threshold
inline constexpr uint32_t kMinTangentSq = 0x82067DC8u;       // smallest squared tangential speed
inline constexpr uint32_t kWarmStart = 0x82067F28u;          // warm-start factor of contact impulses
inline constexpr uint32_t kVelocityThreshold = 0x820600E0u;  // a velocity row "changed" above it
inline constexpr uint32_t kPushThreshold = 0x82067B70u;
inline constexpr uint32_t kLinearLimitSq = 0x82067C1Cu;      // square of the linear speed limit
inline constexpr uint32_t kLinearLimit = 0x82067A98u;
inline constexpr uint32_t kAngularFactor = 0x82067DB0u;      // angular speed scale before its limit test
inline constexpr uint32_t kAngularLimit = 0x82067C54u;
inline constexpr uint32_t kAngularClamp = 0x82067DF4u;       // speed a clamped angular velocity is scaled to
}  // namespace k

// Bit of bodyFlags that keeps a body out of the solver records (static), and
// the pair of bits that makes its record immovable (held fixed).
inline constexpr uint32_t kFlagStatic = 0x00200000u;
inline constexpr uint32_t kFlagsHeldFixed = 0x08400000u;

// The solver pass's peak record count, reset by the world update each frame.
inline constexpr uint32_t kPeakRecords = 0x824E6664u;

inline PSSolverBody* BodyRecord(uint8_t* base, const PSSolver& s, uint32_t index) {
  return reinterpret_cast<PSSolverBody*>(kiln::memory::Translate(base, s.bodies.data + 64u * index));
}
inline PSSolverRow* RowAt(uint8_t* base, const BUArray& rows, uint32_t index) {
  return reinterpret_cast<PSSolverRow*>(kiln::memory::Translate(base, rows.data + 116u * index));
}

// The three row solvers of the iterations: one projected impulse step on
// row r between records a and b; true when it changed a velocity by more
// than the threshold.
bool SolveBounded(uint8_t* base, PSSolverBody& a, PSSolverBody& b, PSSolverRow& r);
bool SolveContact(uint8_t* base, PSSolverBody& a, PSSolverBody& b, PSSolverRow& r);
bool SolvePush(uint8_t* base, PSSolverBody& a, PSSolverBody& b, PSSolverRow& r);

// Fills a new record from its body (or as immovable for body 0).
void InitBodyRecord(uint8_t* base, PSSolverBody& record, uint32_t body);
// The impulse cap of a joint or manifold: the larger mass of the two movable
// records times the cap factor, or zero.
float PairImpulseCap(uint8_t* base, const PSSolverBody& a, const PSSolverBody& b);

}  // namespace vel::physics::solver

KILN_GUEST_DECLARE(vel_PSSolver_Construct);             // (record)
KILN_GUEST_DECLARE(vel_PSSolver_Solve);                 // (solver, contacts, n, constraints, n; f1 dt)
KILN_GUEST_DECLARE(vel_PSSolver_Build);                 // the same
KILN_GUEST_DECLARE(vel_PSSolver_Iterate);               // (solver)
KILN_GUEST_DECLARE(vel_PSSolver_GetBodyIndex);          // (solver, body) -> index
KILN_GUEST_DECLARE(vel_PSSolverBody_Init);              // (record, body or 0)
KILN_GUEST_DECLARE(vel_PSSolverBody_ApplyVelocity);     // (record)
KILN_GUEST_DECLARE(vel_PSSolverBody_ApplyVelocityAndPush);  // (record; f1 step)
KILN_GUEST_DECLARE(vel_PSSolverRow_SolveBounded);       // (record A, record B, row) -> changed
KILN_GUEST_DECLARE(vel_PSSolverRow_SolveContact);
KILN_GUEST_DECLARE(vel_PSSolverRow_SolvePush);
KILN_GUEST_DECLARE(vel_PSSolver_AddFrictionRow);        // see friction_row.cpp
KILN_GUEST_DECLARE(vel_PSSolver_SetupConstraintRows);   // (solver, constraints, n; f1 dt)
KILN_GUEST_DECLARE(vel_PSSolver_SetupContactRows);      // (solver, manifold entries, n; f1 dt)

namespace vel::physics::solver {
// The row builders, called by the pass through the guest dispatch.
inline constexpr uint32_t kSetupConstraintRows = 0x821D5A60u;  // (solver, constraints, n; f1 dt)
inline constexpr uint32_t kSetupContactRows = 0x821D5FF8u;     // (solver, manifold entries, n; f1 dt)
// Subsystem 20's perpendicular basis of a unit vector (n, p out, q out).
inline constexpr uint32_t kPerpendicularBasis = 0x821DA668u;
}  // namespace vel::physics::solver
