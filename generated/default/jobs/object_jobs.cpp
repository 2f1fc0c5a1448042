// Job items embedded in the objects they update: 3D objects, particle
// emitters and motion trails. Each execute calls its object's update routine
// with the time step the posting pass stored in the item.
#include "jobs/object_jobs.h"

#include "vel/guest_call.h"

namespace {
// The object items keep the time step at +8 and the object at +12.
void RunObjectUpdate(PPCContext& ctx, uint8_t* base, uint32_t routine) {
  uint32_t item = ctx.r3.u32;
  float step = kiln::memory::Load<float>(base, item + 8);
  vel::guest::CallAt(routine, ctx, base, kiln::memory::Load<uint32_t>(base, item + 12), step);
}
// The trail items keep the trail at +8 and the time step at +12.
void RunTrailUpdate(PPCContext& ctx, uint8_t* base, uint32_t routine) {
  uint32_t item = ctx.r3.u32;
  float step = kiln::memory::Load<float>(base, item + 12);
  vel::guest::CallAt(routine, ctx, base, kiln::memory::Load<uint32_t>(base, item + 8), step);
}
}  // namespace

KILN_GUEST_FUNCTION(vel_3dObjUpdateJob_Execute, 0x821B3280) {
  RunObjectUpdate(ctx, base, vel::jobs::k3dObjFrameUpdate);
}
KILN_GUEST_FUNCTION(vel_FXEmitterUpdateJob_Execute, 0x821B3290) {
  RunObjectUpdate(ctx, base, vel::jobs::kEmitterFrameUpdate);
}
KILN_GUEST_FUNCTION(vel_GRMotionTrailSampleJob_Execute, 0x821B33E0) {
  RunTrailUpdate(ctx, base, vel::jobs::kTrailSampleOwner);
}
KILN_GUEST_FUNCTION(vel_GRMotionTrailBuildJob_Execute, 0x821B33F0) {
  RunTrailUpdate(ctx, base, vel::jobs::kTrailBuildGeometry);
}
