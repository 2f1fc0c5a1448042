// The model resource's geometry load. Its body is built with the model and
// geometry resource types; until then it is a stand-in that fails loudly.
#include "resource_types/model_geometry.h"

#include "vel/stand_in.h"

KILN_GUEST_FUNCTION(vel_ModelResource_LoadGeometry, 0x8216D0C8) {
  vel::guest::StandInBodyReached("vel_ModelResource_LoadGeometry");
}
