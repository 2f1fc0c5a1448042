// Render command execution: the shader bundle builder (vertex declaration,
// vertex and pixel shader objects), which the GPU backend's predictor hooks.
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_BuildShaderBundleWithDecl);
