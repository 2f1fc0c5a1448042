// Job items embedded in 3D objects, particle emitters and motion trails.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"

namespace vel::jobs {
inline constexpr uint32_t k3dObjFrameUpdate = 0x820E15A8u;     // (object, f1 step)
inline constexpr uint32_t kEmitterFrameUpdate = 0x820E9590u;   // (emitter, f1 step)
inline constexpr uint32_t kTrailSampleOwner = 0x821403E0u;     // (trail, f1 step)
inline constexpr uint32_t kTrailBuildGeometry = 0x82140218u;   // (trail, f1 step)
}  // namespace vel::jobs

KILN_GUEST_DECLARE(vel_3dObjUpdateJob_Execute);          // (item, job context)
KILN_GUEST_DECLARE(vel_FXEmitterUpdateJob_Execute);      // (item, job context)
KILN_GUEST_DECLARE(vel_GRMotionTrailSampleJob_Execute);  // (item, job context)
KILN_GUEST_DECLARE(vel_GRMotionTrailBuildJob_Execute);   // (item, job context)
