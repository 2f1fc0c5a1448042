// Creation of the backend's textures, buffers and pipelines (named, tagged
// for the memory report, failures logged through the limiter), the frame
// ring, host texture life, layout transitions and the upload ring.
#pragma once

#include <plume/plume.h>

#include <cstdint>
#include <memory>

namespace vel::gpu {

struct VideoState;
struct HostTexture;
struct HostTextureTransition;

std::unique_ptr<plume::RenderTexture> CreateHostTexture(plume::RenderDevice* device,
                                                        const plume::RenderTextureDesc& desc, const char* name,
                                                        plume::RenderPool* pool);
std::unique_ptr<plume::RenderBuffer> CreateHostBuffer(plume::RenderDevice* device, const plume::RenderBufferDesc& desc,
                                                      const char* name);
std::unique_ptr<plume::RenderPipeline> CreateHostGraphicsPipeline(plume::RenderDevice* device,
                                                                  const plume::RenderGraphicsPipelineDesc& desc,
                                                                  const char* name);

// Frame ring (video mutex held).
void BeginCommandList(VideoState& video);
void SubmitOpenListLocked(VideoState& video);
void AdvanceAndWaitReused(VideoState& video);
void DrainDescriptorSlotsLocked(VideoState& video, uint32_t slot);
void ParkTexture(VideoState& video, std::unique_ptr<plume::RenderTexture> texture);
void ParkView(VideoState& video, std::unique_ptr<plume::RenderTextureView> view);
void ParkFramebuffer(VideoState& video, std::unique_ptr<plume::RenderFramebuffer> framebuffer);
void ParkBuffer(VideoState& video, std::unique_ptr<plume::RenderBuffer> buffer);
// Clears the per-list binding records of the draw path.
void ResetListBindings(VideoState& video);

// Seams filled by the render ring at static initialisation; tests install
// doubles. Unset: RenderThreadStart logs and ends the program, geometry
// staging has nothing to copy while no geometry pool exists.
using RenderThreadStartFn = void (*)();
using FlushGeometryStagingFn = void (*)(VideoState&);
void SetRenderThreadStart(RenderThreadStartFn fn);
void SetFlushGeometryStaging(FlushGeometryStagingFn fn);
void RenderThreadStart();
void FlushGeometryStaging(VideoState& video);

// Host textures (video mutex held).
bool CreateOrRecycleHostTexture(VideoState& video, HostTexture& texture, const plume::RenderTextureDesc& desc,
                                const char* name, plume::RenderPool* pool);
void ParkHostTexture(VideoState& video, HostTexture& texture);
void DestroyHostTexture(VideoState& video, HostTexture& texture);
void ReleaseTextureSRVLocked(VideoState& video, HostTexture& texture);
void EvictHostTexturePool(VideoState& video);
// The heap-slot kind of a view dimension: 2 cube, 1 volume, 3 multisampled, else 0.
uint32_t HeapSlotKind(const HostTexture& texture);

// Layout transitions (video mutex held).
void TransitionLocked(VideoState& video, HostTexture& texture, plume::RenderTextureLayout layout);
void TransitionManyLocked(VideoState& video, const HostTextureTransition* transitions, uint32_t count);

}  // namespace vel::gpu
