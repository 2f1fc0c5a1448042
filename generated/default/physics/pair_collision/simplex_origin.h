// Closest point of a segment, triangle or tetrahedron to the origin (the
// penetration GJK's sub-simplex reduction).
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_PSSimplex_ClosestToOriginSegment);
KILN_GUEST_DECLARE(vel_PSSimplex_ClosestToOriginTriangle);
KILN_GUEST_DECLARE(vel_PSSimplex_ClosestToOriginTetrahedron);
