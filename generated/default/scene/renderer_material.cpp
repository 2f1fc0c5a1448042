// The renderer material's load. Its body is built with scene submission;
// until then it is a stand-in that fails loudly.
#include "scene/renderer_material.h"

#include "vel/stand_in.h"

KILN_GUEST_FUNCTION(vel_RendererMaterial_Load, 0x82108330) {
  vel::guest::StandInBodyReached("vel_RendererMaterial_Load");
}
