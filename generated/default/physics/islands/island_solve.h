// Island reset and island solve of the world's fixed step.
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_PhysicsWorld_ResetIslands);     // (&islandNodeCount, n16)
KILN_GUEST_DECLARE(vel_PhysicsWorld_SolveIslands);     // (; f1 step length)
KILN_GUEST_DECLARE(vel_PhysicsWorld_SolveBodyIsland);  // (body; f1 step length)
