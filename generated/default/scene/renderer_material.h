// Scene submission: the renderer material's load, which the GPU backend's
// predictor hooks.
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_RendererMaterial_Load);
