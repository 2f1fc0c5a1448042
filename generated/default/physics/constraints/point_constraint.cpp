// The point constraint: three rows, one per world axis, that make the
// relative velocity of the two anchors remove a fraction of their
// separation every step.
#include "base/record.h"
#include "d3dx/d3dx_transforms.h"
#include "math/constants.h"
#include "physics/bodies/body.h"
#include "physics/constraints/constraint_records.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace mk = vel::math::k;
namespace pc = vel::physics::constraint;

namespace {

// Writes the nine components of a row-major 3x3 into the angular Jacobian
// rows of a fill-block field (rows `stride` bytes apart).
void PointWriteRows(uint8_t* base, uint32_t field, uint32_t stride, const float (&m)[9]) {
  for (uint32_t i = 0; i < 3; ++i) {
    for (uint32_t k = 0; k < 3; ++k) kiln::memory::Store<float>(base, field + stride * i + 4 * k, m[3 * i + k]);
  }
}

}  // namespace

namespace vel::physics::constraint {

void TurnByBody(PPCContext& ctx, uint8_t* base, uint32_t vector, uint32_t body, float (&out)[3]) {
  vel::guest::StackFrame frame(ctx, base, 16);
  vel::guest::Call(&xdk::D3DXVec3TransformNormal, ctx, base, frame.local(0), vector,
                   body + uint32_t(offsetof(PSBody, transform)));
  for (uint32_t i = 0; i < 3; ++i) out[i] = kiln::memory::Load<float>(base, frame.local(4 * i));
}

}  // namespace vel::physics::constraint

// (constraint) -> 3: the class's row count (no address of its own is known).
KILN_GUEST_FUNCTION(vel_PSPointConstraint_GetRowCount, 0) { ctx.r3.u64 = 3; }

// (constraint, fill block)
KILN_GUEST_FUNCTION(vel_PSPointConstraint_FillRows, 0x82214F08) {
  const uint32_t con = ctx.r3.u32, blockAt = ctx.r4.u32;
  const auto* c = Rec<PSPointConstraint>(base, con);
  const uint32_t bodyA = c->head.bodyA, bodyB = c->head.bodyB;
  const auto* block = Rec<PSRowFillBlock>(base, blockAt);
  const uint32_t stride = 4u * block->rowStride;
  const uint32_t linear = block->linear, angularA = block->angularA, angularB = block->angularB;
  const uint32_t target = block->target;
  const float k = float(block->errorReduction) * float(block->stepRate);
  const float one = mk::F(base, mk::kOneA), zero = mk::F(base, mk::kZeroA);
  for (uint32_t i = 0; i < 3; ++i) kiln::memory::Store<float>(base, linear + stride * i + 4 * i, one);

  float rA[3], rB[3];
  pc::TurnByBody(ctx, base, con + uint32_t(offsetof(PSPointConstraint, pivotA)), bodyA, rA);
  PointWriteRows(base, angularA, stride, {zero, rA[2], -rA[1], -rA[2], zero, rA[0], rA[1], -rA[0], zero});
  pc::TurnByBody(ctx, base, con + uint32_t(offsetof(PSPointConstraint, pivotB)), bodyB, rB);
  PointWriteRows(base, angularB, stride, {zero, -rB[2], rB[1], rB[2], zero, -rB[0], -rB[1], rB[0], zero});

  const auto* a = Rec<PSBody>(base, bodyA);
  const auto* b = Rec<PSBody>(base, bodyB);
  for (uint32_t i = 0; i < 3; ++i) {
    const float error = ((float(b->transform[12 + i]) + rB[i]) - rA[i]) - float(a->transform[12 + i]);
    kiln::memory::Store<float>(base, target + stride * i, k * error);
  }
}

namespace {
const kiln::ImageClassSlot kPointConstraintSlots[3] = {
    {&vel_PSConstraint_Delete, 0}, {&vel_PSPointConstraint_GetRowCount, 0}, {&vel_PSPointConstraint_FillRows, 0}};
}  // namespace

KILN_IMAGE_CLASS_TABLE("PSPointConstraint", pc::kPointTable, kPointConstraintSlots);
