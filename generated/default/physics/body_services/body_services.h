// Small services of the rigid body used by the world's passes: its list of
// constraints (jointed bodies do not collide) and its key point.
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_PSObject_AddConstraint);    // (body, constraint)
KILN_GUEST_DECLARE(vel_PSObject_MayCollideWith);   // (body, other body) -> 0 jointed, 1 may collide
KILN_GUEST_DECLARE(vel_PSBody_UpdateKeyPoint);     // (body)
