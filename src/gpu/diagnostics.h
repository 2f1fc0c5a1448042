// Renderer diagnostics: RenderDoc capture around one guest frame, texture
// dumps to binary PPM files, and the debug-message hook point.
#pragma once

#include <cstdint>
#include <string>

namespace vel::gpu {

struct VideoState;
struct HostTexture;

void RenderDocInit();
void RenderDocFrameBoundary(uint64_t guestFrame);
// The library vel_rdc_dll names, with a Windows name mapped to "librenderdoc.so".
std::string RenderDocLibrary();
bool DumpHostTextureLocked(VideoState& video, HostTexture& texture, const char* path, float scale, uint32_t table,
                           uint32_t swizzle);
// Row pitch of a dump's readback: 4 bytes a texel, rounded up to 256.
uint32_t DumpRowPitch(uint32_t width);
void DrainHostDebugMessages(VideoState& video, const char* where);

}  // namespace vel::gpu
