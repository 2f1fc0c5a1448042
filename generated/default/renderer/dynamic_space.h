// The dynamic vertex and index spaces: two rings of sixteen GPU buffers in
// the graphics device context that render commands lock, fill and unlock;
// a full buffer is replaced by the first whose GPU fence has passed.
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_GfxDevice_LockDynamicVertices);    // (size, header out, offset out) -> CPU address
KILN_GUEST_DECLARE(vel_GfxDevice_UnlockDynamicVertices);  // (bytes written)
KILN_GUEST_DECLARE(vel_GfxDevice_LockDynamicIndices);     // (size, header out, offset out) -> CPU address
KILN_GUEST_DECLARE(vel_GfxDevice_UnlockDynamicIndices);   // (bytes written)
