// The shader bundle builder of the render command executor. Its body is
// built with render command execution; until then it is a stand-in that
// fails loudly.
#include "render_exec/shader_bundle_builder.h"

#include "vel/stand_in.h"

KILN_GUEST_FUNCTION(vel_BuildShaderBundleWithDecl, 0x8211C5F8) {
  vel::guest::StandInBodyReached("vel_BuildShaderBundleWithDecl");
}
