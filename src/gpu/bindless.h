// The pipeline layout with the bindless texture and sampler heaps, and the
// publication of texture views into heap slots.
#pragma once

#include <cstdint>

namespace plume {
struct RenderCommandList;
struct RenderTexture;
struct RenderTextureView;
}

namespace vel::gpu {

struct VideoState;
struct HostTexture;

constexpr uint32_t kBindlessSamplerRequest = 512;

// Builds the heaps, null descriptors, reserved samplers and the layout.
bool BuildPipelineLayout(VideoState& video);
// Heap slots the device allows: min(32768, what four texture sets in one
// stage may hold beside the sampler heap); samplers min(512, the stage's
// sampler limit). A limit of 0 is taken as none.
uint32_t TextureHeapCapacityFor(uint32_t perStage, uint32_t perLayout, uint32_t perStageResources,
                                uint32_t samplers);
uint32_t SamplerHeapCapacityFor(uint32_t perStage);
// Tests: a smaller texture-heap capacity for the next build (0: the device's).
void SetTextureHeapCapacityForTesting(uint32_t capacity);

// Binds the layout and the heaps on the list of the current frame slot.
void BindHeapsOnList(VideoState& video, plume::RenderCommandList* list);
// Writes a heap slot: the view into its kind's set, or (null view) the
// kind's null view. Without update-after-bind a set that a recorded list
// binds is copied first.
void WriteTextureHeapSlot(VideoState& video, uint32_t slot, uint32_t kind, const plume::RenderTexture* texture,
                          const plume::RenderTextureView* view);

uint32_t AllocateDescriptorSlot(VideoState& video);
uint32_t BindTextureSRVLocked(VideoState& video, HostTexture& texture);
uint32_t BindTextureSRVSwizzledLocked(VideoState& video, HostTexture& texture, uint32_t swizzle);
uint32_t BindStencilSRVLocked(VideoState& video, HostTexture& texture);

}  // namespace vel::gpu
