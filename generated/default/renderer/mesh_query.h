// Strip walks that feed a mesh's triangles to the lighting manager's queries.
#pragma once

#include "kiln/guest_function.h"

// (vertices, strip indices, positions, five pass-through words, stack u16) -> 1 / 0
KILN_GUEST_DECLARE(vel_GfxMesh_WalkStripTriangles);
KILN_GUEST_DECLARE(vel_GfxLightingObject_DeletingDestruct);  // (object, flags) -> object
