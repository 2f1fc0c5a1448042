// Host device creation and the swap-chain framebuffers.
#pragma once

#include <plume/plume.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace vel::platform {
struct Display;
}

namespace vel::gpu {

struct VideoState;

bool BuildSwapFramebuffers(VideoState& video);
plume::RenderColor ArgbToRenderColor(uint32_t argb);
// The scene sample count for a vel_msaa request (warns when reduced).
uint32_t ChooseSceneSamples(int32_t requested, const plume::RenderDevice& device);
// Width of the exclusive mode for a render height on a display.
uint32_t ExclusiveModeWidth(uint32_t height, uint32_t display_width, uint32_t display_height);
// Sets the runtime's video_mode_width/height defaults to "0".
void PinGuestVideoMode();

// Tests: the render interface and the display device creation uses.
void SetRenderInterfaceFactoryForTesting(std::function<std::unique_ptr<plume::RenderInterface>()> factory);
void SetDisplayForTesting(const vel::platform::Display* display);

}  // namespace vel::gpu
