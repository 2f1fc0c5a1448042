// The plane basis of a unit normal, the counted-array release and the
// sphere-in-sphere test.
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_PSMath_PlaneSpace);    // (unit normal, out p, out q)
KILN_GUEST_DECLARE(vel_BUArray_FreeCounted);  // (array)
KILN_GUEST_DECLARE(vel_PSSphere_Contains);    // (sphere A, sphere B) -> 1 when B lies inside A
