// Device initialisation on the render thread: the video mode and present
// parameters, the console device with its command ring, the main targets,
// the first black frame, and everything that needs the device.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"

namespace vel::renderer {

inline constexpr uint32_t kCommandRingBytes = 0xC00000;
inline constexpr uint32_t kViewRendererWord = 0x824E63C4u, kDisplayRecordWord = 0x824E63C0u;
inline constexpr uint32_t kGeneratedMeshesOffset = 0x10338;  // in the engine application context
inline constexpr uint32_t kSphereVertices = 384, kConeVertices = 60;

}  // namespace vel::renderer

KILN_GUEST_DECLARE(vel_GfxDevice_InitDisplay);               // () -> 1 with a device, else 0
KILN_GUEST_DECLARE(GfxDevice_Init);                          // () -> device or 0
KILN_GUEST_DECLARE(vel_GfxDevice_SetupPresentParams);        // (display width, display height)
KILN_GUEST_DECLARE(GfxCreateMainTargets);                    // ()
KILN_GUEST_DECLARE(vel_GfxDevice_BuildSphereAndConeMeshes);  // (generated-meshes record)
KILN_GUEST_DECLARE(vel_GfxDevice_SubdivideSphereTriangle);   // (depth, cursor word, T1, T2, T3)
