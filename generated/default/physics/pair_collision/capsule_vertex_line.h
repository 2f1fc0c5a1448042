// The line through a triangle vertex along the oriented face normal against
// a capsule (the capsule-triangle vertex stage for flagged vertices).
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_PSCapsuleTri_VertexNormalLine);
