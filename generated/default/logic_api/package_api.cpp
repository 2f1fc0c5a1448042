// Package and loading-screen bindings of the logic API. Their bodies are
// built with the logic API bindings; until then they are stand-ins that fail
// loudly.
#include "logic_api/package_api.h"

#include "vel/stand_in.h"

KILN_GUEST_FUNCTION(vel_GLAPIEngine_SetIsInBlockingLoadingScreen, 0) {
  vel::guest::StandInBodyReached("vel_GLAPIEngine_SetIsInBlockingLoadingScreen");
}

KILN_GUEST_FUNCTION(vel_GLAPIPackage_Load, 0) { vel::guest::StandInBodyReached("vel_GLAPIPackage_Load"); }

KILN_GUEST_FUNCTION(vel_GLAPIPackage_IsLoaded, 0) { vel::guest::StandInBodyReached("vel_GLAPIPackage_IsLoaded"); }

KILN_GUEST_FUNCTION(vel_GLAPIPackage_IsLoading, 0) { vel::guest::StandInBodyReached("vel_GLAPIPackage_IsLoading"); }
