// The logic API's package and loading-screen bindings that the game-logic
// module calls through its engine interface (no known guest addresses: they
// have synthetic ones). The GPU backend's package-load hooks replace them.
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_GLAPIEngine_SetIsInBlockingLoadingScreen);
KILN_GUEST_DECLARE(vel_GLAPIPackage_Load);
KILN_GUEST_DECLARE(vel_GLAPIPackage_IsLoaded);
KILN_GUEST_DECLARE(vel_GLAPIPackage_IsLoading);
