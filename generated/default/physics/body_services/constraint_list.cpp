// A body's list of the constraints that end on it.
#include "array/bu_array.h"
#include "base/record.h"
#include "physics/body_services/body_services.h"
#include "physics/bodies/body.h"
#include "physics/constraints/constraint_records.h"

using vel::base::Rec;

namespace {
// bodyFlags: the body's constraint list is not empty.
constexpr uint32_t kConstraintListNotEmpty = 0x00800000u;
}  // namespace

// (body, constraint): listed once; the flag is set in every case.
KILN_GUEST_FUNCTION(vel_PSObject_AddConstraint, 0x82217CD0) {
  const uint32_t body = ctx.r3.u32, con = ctx.r4.u32;
  const uint32_t list = body + uint32_t(offsetof(PSBody, constraints));
  const auto& a = Rec<PSBody>(base, body)->constraints;
  bool listed = false;
  for (uint32_t i = 0; i < a.count && !listed; ++i) listed = vel::base::Load32(base, a.data + 4 * i) == con;
  if (!listed) {
    const uint32_t slot = vel::array::PushSlot(ctx, base, list, 4);
    if (slot != 0) vel::base::Store32(base, slot, con);
  }
  auto* b = Rec<PSBody>(base, body);
  b->bodyFlags = b->bodyFlags | kConstraintListNotEmpty;
}

// (body, other body) -> 0 when a constraint of the body ends on the other.
KILN_GUEST_FUNCTION(vel_PSObject_MayCollideWith, 0x82217D60) {
  const uint32_t other = ctx.r4.u32;
  const auto* b = Rec<PSBody>(base, ctx.r3.u32);
  ctx.r3.u64 = 1;
  if ((b->bodyFlags & kConstraintListNotEmpty) == 0) return;
  for (uint32_t i = 0; i < b->constraints.count; ++i) {
    const auto* c = Rec<PSConstraint>(base, vel::base::Load32(base, b->constraints.data + 4 * i));
    if (c->bodyA == other || c->bodyB == other) {
      ctx.r3.u64 = 0;
      return;
    }
  }
}

KILN_GUEST_ALIAS(vel_PSObject_IsNotJoinedTo, vel_PSObject_MayCollideWith);
