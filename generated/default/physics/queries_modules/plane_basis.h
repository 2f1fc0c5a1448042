// The plane basis of a unit normal and the counted-array release.
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_PSMath_PlaneSpace);    // (unit normal, out p, out q)
KILN_GUEST_DECLARE(vel_BUArray_FreeCounted);  // (array)
