// The common head of the three constraint kinds (hinge, point, cone) and the
// argument block through which a constraint writes its solver rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct PSConstraint {
  vel::be<uint32_t> vtable;     // +0: slot 0 Delete, 1 GetRowCount, 2 FillRows
  vel::be<uint32_t> type;       // +4: 0 hinge, 1 point, 2 cone
  vel::be<uint16_t> solvable;   // +8: rewritten every step by the island build
  vel::be<uint16_t> active;     // +10: 1 at creation; 0 leaves it out of the islands
  vel::be<uint32_t> bodyA;      // +12
  vel::be<uint32_t> bodyB;      // +16: or the world's static body
  vel::be<float> reserved20;    // +20
  uint8_t drawEnabled;          // +24
  uint8_t pad25[3];
  vel::be<float> drawSize;      // +28
};
static_assert(offsetof(PSConstraint, solvable) == 8);
static_assert(offsetof(PSConstraint, active) == 10);
static_assert(offsetof(PSConstraint, bodyA) == 12);
static_assert(offsetof(PSConstraint, bodyB) == 16);
static_assert(offsetof(PSConstraint, drawEnabled) == 24);
static_assert(offsetof(PSConstraint, drawSize) == 28);
static_assert(sizeof(PSConstraint) == 32);

// Built by the solver on its stack for one FillRows call. Component k of row
// i of a field lies at the field's pointer plus 4 * (i * rowStride + k).
struct PSRowFillBlock {
  vel::be<float> stepRate;           // +0: turns a position error into a velocity
  vel::be<float> errorReduction;     // +4
  vel::be<uint32_t> linear;          // +8: -> first row's linear
  vel::be<uint32_t> angularA;        // +12
  vel::be<uint32_t> linearB;         // +16: always 0
  vel::be<uint32_t> angularB;        // +20
  vel::be<uint32_t> rowStride;       // +24: 29 words
  vel::be<uint32_t> target;          // +28
  vel::be<uint32_t> softness;        // +32
  vel::be<uint32_t> lowerBound;      // +36
  vel::be<uint32_t> upperBound;      // +40
};
static_assert(offsetof(PSRowFillBlock, linear) == 8);
static_assert(offsetof(PSRowFillBlock, linearB) == 16);
static_assert(offsetof(PSRowFillBlock, rowStride) == 24);
static_assert(offsetof(PSRowFillBlock, upperBound) == 40);
static_assert(sizeof(PSRowFillBlock) == 44);

namespace vel::physics::constraint {
// Virtual slots of every constraint class.
inline constexpr uint32_t kSlotDelete = 0;
inline constexpr uint32_t kSlotGetRowCount = 1;
inline constexpr uint32_t kSlotFillRows = 2;
// The engine's root object table a deleted constraint is left with.
inline constexpr uint32_t kRootTable = 0x8206A47Cu;
// Class tables of the three kinds, 12 bytes apart.
inline constexpr uint32_t kConeTable = 0x8206A488u;
inline constexpr uint32_t kHingeTable = 0x8206A494u;
inline constexpr uint32_t kPointTable = 0x8206A4A0u;
// A vector in a body's space turned into world orientation (through the
// upper 3x3 of the body's transform).
void TurnByBody(PPCContext& ctx, uint8_t* base, uint32_t vector, uint32_t body, float (&out)[3]);
// The world's static body (world record + 400): the second body of a
// constraint to the world.
inline constexpr uint32_t kWorldStaticBody = 0x824A1348u;
}  // namespace vel::physics::constraint

KILN_GUEST_DECLARE(vel_PSConstraint_Delete);             // (constraint, flags)
KILN_GUEST_DECLARE(vel_PSPointConstraint_GetRowCount);   // (constraint) -> 3
KILN_GUEST_DECLARE(vel_PSPointConstraint_FillRows);      // (constraint, fill block)

KILN_GUEST_DECLARE(vel_PSHingeConstraint_Construct);         // (record, bodyA, bodyB, frame A, frame B) -> record
KILN_GUEST_DECLARE(vel_PSHingeConstraint_ConstructToWorld);  // (record, bodyA, frame A) -> record
KILN_GUEST_DECLARE(vel_PSHingeConstraint_GetAngle);          // (constraint) -> f1 angle
KILN_GUEST_DECLARE(vel_PSHingeConstraint_GetRowCount);       // (constraint) -> 5 or 6
KILN_GUEST_DECLARE(vel_PSHingeConstraint_FillRows);          // (constraint, fill block)

// The hinge: one free rotation about the Z axis of the joint frames, with an
// optional angle limit.
struct PSHingeConstraint {
  PSConstraint head;
  vel::be<float> frameA[16];        // +32: rows X, Y, Z (hinge axis), anchor; in bodyA's space
  vel::be<float> frameB[16];        // +96
  vel::be<uint32_t> hingeFlags;     // +160: 0x100 a limit is hit this step
  vel::be<float> lowerLimit;        // +164: off while upperLimit < lowerLimit
  vel::be<float> upperLimit;        // +168
  vel::be<float> biasFactor;        // +172
  vel::be<float> relaxationFactor;  // +176: bounce of the limit row
  vel::be<float> limitCorrection;   // +180
  vel::be<float> referenceSign;     // +184
  uint8_t reserved188[8];
  vel::be<float> hingeAngle;        // +196
  uint8_t useFrameA;                // +200
  uint8_t pad201[3];
};
static_assert(offsetof(PSHingeConstraint, frameB) == 96);
static_assert(offsetof(PSHingeConstraint, hingeFlags) == 160);
static_assert(offsetof(PSHingeConstraint, lowerLimit) == 164);
static_assert(offsetof(PSHingeConstraint, relaxationFactor) == 176);
static_assert(offsetof(PSHingeConstraint, referenceSign) == 184);
static_assert(offsetof(PSHingeConstraint, hingeAngle) == 196);
static_assert(offsetof(PSHingeConstraint, useFrameA) == 200);
static_assert(sizeof(PSHingeConstraint) == 204);

// The point constraint: a ball joint between two anchors.
struct PSPointConstraint {
  PSConstraint head;
  vel::be<float> pivotA[3];  // +32: in bodyA's space
  vel::be<float> pivotB[3];  // +44: in bodyB's space (world position for the static body)
};
static_assert(offsetof(PSPointConstraint, pivotA) == 32);
static_assert(offsetof(PSPointConstraint, pivotB) == 44);
static_assert(sizeof(PSPointConstraint) == 56);
