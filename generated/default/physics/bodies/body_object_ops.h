// The rigid body's physics-object operations (the sub-object's class table).
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"

namespace vel::physics::body {

// The body's own table slots the object operations forward to.
inline constexpr uint32_t kSlotTestRest = 2, kSlotPostStep = 5, kSlotInterpolate = 6, kSlotTranslate = 7,
                          kSlotIntegrate = 8;

// Operations of other layers reached by guest address until they are built.
inline constexpr uint32_t kUpdateKeyPoint = 0x822159B8u;
inline constexpr uint32_t kClearPrimitiveMarks = 0x82218430u;
inline constexpr uint32_t kRunModulePhase1 = 0x82215D00u;
inline constexpr uint32_t kRunModulePhase4 = 0x82215FF0u;
inline constexpr uint32_t kRunModulePhase8 = 0x82215F68u;
inline constexpr uint32_t kWakeIfTouchingActive = 0x82215C50u;
inline constexpr uint32_t kRemoveContactsByMask = 0x82217380u;
inline constexpr uint32_t kWorldBounds = 0x821D3980u;    // vel_PSObjectDesc_WorldBounds
inline constexpr uint32_t kBoundsInFrame = 0x821D37E8u;  // vel_PSObjectDesc_BoundsInFrame

}  // namespace vel::physics::body

KILN_GUEST_DECLARE(vel_PSBody_ObjectDelete);
KILN_GUEST_DECLARE(vel_PSBody_GetBodyFlags);
KILN_GUEST_DECLARE(vel_PSBody_ClearBodyFlags);
KILN_GUEST_DECLARE(vel_PSBody_RemoveBodyFlags);
KILN_GUEST_DECLARE(vel_PSBody_ObjectPostStep);
KILN_GUEST_DECLARE(vel_PSBody_ObjectInterpolate);
KILN_GUEST_DECLARE(vel_PSBody_SaveKeyPoint);
KILN_GUEST_DECLARE(vel_PSBody_ObjectIntegrate);
KILN_GUEST_DECLARE(vel_PSBody_IsExcluded);
KILN_GUEST_DECLARE(vel_PSBody_SetSolverIndex);
KILN_GUEST_DECLARE(vel_PSBody_ClearStepFlags);
KILN_GUEST_DECLARE(vel_PSBody_IsActive);
KILN_GUEST_DECLARE(vel_PSBody_ObjectApplyStepForces);
KILN_GUEST_DECLARE(vel_PSBody_SetActivationState);
KILN_GUEST_DECLARE(vel_PSBody_GetActivationState);
KILN_GUEST_DECLARE(vel_PSBody_EndTimeFactor);
KILN_GUEST_DECLARE(vel_PSBody_BeginTimeFactor);
KILN_GUEST_DECLARE(vel_PSBody_UpdateActivation);
KILN_GUEST_DECLARE(vel_PSBody_OnEnvironmentChange);
KILN_GUEST_DECLARE(vel_PSBody_ObjectUpdateKeyPoint);
KILN_GUEST_DECLARE(vel_PSBody_ObjectClearPrimitiveMarks);
KILN_GUEST_DECLARE(vel_PSBody_ObjectRunModulePhase1);
KILN_GUEST_DECLARE(vel_PSBody_ObjectRunModulePhase4);
KILN_GUEST_DECLARE(vel_PSBody_ObjectRunModulePhase8);
KILN_GUEST_DECLARE(vel_PSBody_HasModulePhase1);
KILN_GUEST_DECLARE(vel_PSBody_HasModulePhase2);
KILN_GUEST_DECLARE(vel_PSBody_HasModulePhase4);
KILN_GUEST_DECLARE(vel_PSBody_HasModulePhase8);
KILN_GUEST_DECLARE(vel_PSBody_GetBounds);
KILN_GUEST_DECLARE(vel_PSBody_GetBoundsInFrame);
KILN_GUEST_DECLARE(vel_PSBody_GetCollideMask);
KILN_GUEST_DECLARE(vel_PSBody_GetEnvCollideMask);
KILN_GUEST_DECLARE(vel_PSBody_GetDisableMask);
KILN_GUEST_DECLARE(vel_PSBody_ObjectNoOp);
KILN_GUEST_DECLARE(vel_PSBody_CollidesWithEnvironment);
KILN_GUEST_DECLARE(vel_PSBody_IsFixed);
