// The model resource's geometry load (the GPU backend's predictor hooks it).
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_ModelResource_LoadGeometry);
