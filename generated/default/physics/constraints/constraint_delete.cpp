// Deleting a constraint: slot 0 of all three constraint classes.
#include "base/record.h"
#include "memory/memory_manager.h"
#include "physics/constraints/constraint_records.h"

// (constraint, flags): the record goes back to the root object table; bit 0
// of the flags returns it to its heap (through its allocation header).
KILN_GUEST_FUNCTION(vel_PSConstraint_Delete, 0x82214648) {
  const uint32_t con = ctx.r3.u32;
  vel::base::Rec<PSConstraint>(base, con)->vtable = vel::physics::constraint::kRootTable;
  if ((ctx.r4.u32 & 1u) != 0) vel::memory::FreeUser(ctx, base, con);
}
