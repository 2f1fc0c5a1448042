// Small services of the rigid body used by the world's passes: its list of
// constraints (jointed bodies do not collide) and its key point.
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_PSObject_AddConstraint);    // (body, constraint)
KILN_GUEST_DECLARE(vel_PSObject_MayCollideWith);   // (body, other body) -> 0 jointed, 1 may collide
KILN_GUEST_DECLARE(vel_PSBody_UpdateKeyPoint);     // (body)
KILN_GUEST_DECLARE(vel_PSBody_CreateContactManifolds);   // (body A, body B)
KILN_GUEST_DECLARE(vel_PSBody_ReleaseContactManifolds);  // (body)
KILN_GUEST_DECLARE(vel_PSBody_UpdateContactsJob);        // (body)
KILN_GUEST_DECLARE(vel_PSBody_RemoveContactsByMask);     // (body, category mask)
KILN_GUEST_DECLARE(vel_PSBody_WakeIfTouchingActive);     // (body)
KILN_GUEST_DECLARE(vel_PSBody_ClearPrimitiveMarks);      // (body)
KILN_GUEST_DECLARE(vel_PSBody_SetManifoldParams);        // (body; f1 bound radius)
