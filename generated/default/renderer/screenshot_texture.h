// Screenshots kept as textures, decoded from encoded image memory.
#pragma once

#include "kiln/guest_function.h"

// (screenshot texture object, encoded image, size) -> D3DX status
KILN_GUEST_DECLARE(vel_GRScreenshotTextureImp_LoadTextureFromMemory);
