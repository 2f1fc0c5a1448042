// The dynamic vertex and index spaces: two rings of sixteen GPU buffers in
// the graphics device context that render commands lock, fill and unlock;
// a full buffer is replaced by the first whose GPU fence has passed.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"
#include "kiln/ppc_context.h"

KILN_GUEST_DECLARE(vel_GfxDevice_LockDynamicVertices);    // (size, header out, offset out) -> CPU address
KILN_GUEST_DECLARE(vel_GfxDevice_UnlockDynamicVertices);  // (bytes written)
KILN_GUEST_DECLARE(vel_GfxDevice_LockDynamicIndices);     // (size, header out, offset out) -> CPU address
KILN_GUEST_DECLARE(vel_GfxDevice_UnlockDynamicIndices);   // (bytes written)

namespace vel::renderer {

// A console vertex (index false) or index buffer header (32 bytes, engine
// heap, zeroed, protected) over `bytes` of GPU data (4096-aligned); 0 when
// either allocation fails (the header is then freed again).
uint32_t MakeGpuBuffer(PPCContext& ctx, uint8_t* base, bool index, uint32_t bytes);

}  // namespace vel::renderer
