// The GPU backend's one state object: device objects, heaps, helper
// pipelines, the frame ring, host textures and statistics. Everything but the
// atomic flags is guarded by the video mutex.
#pragma once

#include <plume/plume.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "gpu/host_texture.h"
#include "gpu/perf_counters.h"
#include "gpu/shaders/guest_shaders.h"

namespace vel::gpu {

constexpr uint32_t kBindlessTextureCount = 32768;
constexpr uint32_t kBindlessSamplerCount = 512;
constexpr uint32_t kFrameSlotCount = 2;
constexpr uint32_t kFrameTimeRingSize = 8192;
constexpr uint32_t kPendingTransitionCapacity = 24;

struct GuestTexture;
struct GuestSurface;
// Guest surfaces are made by the draw path, which gives each its deleter.
using GuestSurfaceOwner = std::unique_ptr<GuestSurface, void (*)(GuestSurface*)>;

struct HostTextureTransition {
  HostTexture* texture = nullptr;
  plume::RenderTextureLayout layout = plume::RenderTextureLayout::UNKNOWN;
};

// A texture-heap slot to give back to the null view of its kind.
struct HeapSlotRelease {
  uint32_t slot = 0;
  uint32_t kind = 0;
};

// Texture-heap slot kinds: the view kinds a shader declares the heap with.
enum HeapKind : uint32_t { kHeap2D = 0, kHeap3D = 1, kHeapCube = 2, kHeap2DMultisample = 3 };
constexpr uint32_t kHeapKindCount = 4;

// One texture-heap set and the frame slots whose recorded list binds it.
struct TextureHeapSet {
  std::unique_ptr<plume::RenderDescriptorSet> set;
  uint8_t boundIn = 0;  // bit s: bound in frame slot s's list since it was opened
};

// What a heap slot holds in its kind's set (null view: the kind's null view).
struct HeapSlotEntry {
  const plume::RenderTexture* texture = nullptr;
  const plume::RenderTextureView* view = nullptr;
  uint32_t kind = kHeap2D;
};

// What a frame slot's work may still be using.
struct FrameSlotParking {
  std::vector<std::unique_ptr<plume::RenderDescriptorSet>> descriptorSets;
  std::vector<std::unique_ptr<plume::RenderTexture>> textures;
  std::vector<std::unique_ptr<plume::RenderTextureView>> views;
  std::vector<std::unique_ptr<plume::RenderFramebuffer>> framebuffers;
  std::vector<std::unique_ptr<plume::RenderBuffer>> buffers;
  std::vector<HeapSlotRelease> heapSlots;
};

// A framebuffer made for a set of attachments (up to four colour and a depth).
struct CachedFramebuffer {
  std::unique_ptr<plume::RenderFramebuffer> framebuffer;
  uint32_t attachmentCount = 0;
  const plume::RenderTexture* attachments[5] = {};
};

// What the open command list has bound; reset whenever a list opens or is submitted.
struct ListBindings {
  const plume::RenderFramebuffer* framebuffer = nullptr;
  const plume::RenderPipeline* pipeline = nullptr;
  uint64_t constantAddresses[3] = {};
  struct VertexSlot {
    const plume::RenderBuffer* buffer = nullptr;
    uint64_t offset = 0;
    uint32_t stride = 0;
  } vertexSlots[16] = {};
  const plume::RenderBuffer* indexBuffer = nullptr;
  uint64_t indexOffset = 0;
  uint32_t indexFormat = 0;
  uint64_t framebufferMemo = 0;
};

// One entry of the texture recycle pool.
struct PooledHostTexture {
  HostTexture texture;
  uint64_t parkedAt = 0;
  uint64_t bytes = 0;
};

// The draw being replayed, as the pipeline cache's build line names it:
// guest vertex and pixel shader addresses and where the draw came from.
// Written and read on the render thread only.
struct DrawReplayNote {
  uint32_t vsAddress = 0;
  uint32_t psAddress = 0;
  const char* origin = "-";
};

struct VideoState {
  VideoState();
  ~VideoState();
  VideoState(const VideoState&) = delete;
  VideoState& operator=(const VideoState&) = delete;
  // Gives up ownership of every GPU object without destroying it.
  void AbandonGpuObjects();

  // Device objects; declared parents first so that children go first.
  std::unique_ptr<plume::RenderInterface> renderInterface;
  std::unique_ptr<plume::RenderDevice> device;
  std::unique_ptr<plume::RenderCommandQueue> queue;
  std::array<std::unique_ptr<plume::RenderCommandList>, kFrameSlotCount> commandLists;
  std::array<std::unique_ptr<plume::RenderCommandFence>, kFrameSlotCount> commandFences;
  std::array<std::unique_ptr<plume::RenderCommandSemaphore>, kFrameSlotCount> acquireSemaphore;
  std::unique_ptr<plume::RenderPool> texturePool;
  plume::RenderCommandList* commandList = nullptr;
  uint32_t currentSlot = 0;
  uint32_t nextSlot = 1;
  std::unique_ptr<plume::RenderSwapChain> swapChain;
  bool presentWaitSupported = false;
  std::vector<std::unique_ptr<plume::RenderCommandSemaphore>> presentSemaphores;
  std::vector<std::unique_ptr<plume::RenderFramebuffer>> swapFramebuffers;
  std::string backendName;

  // Pipeline layout and bindless heaps. With update-after-bind one texture
  // set serves every view kind (bound at sets 0, 1, 2 and 4); without it
  // there is one set per kind (2D, 3D, cube, 2D multisampled) with the same
  // slot numbers, and a set that a recorded list binds is never written:
  // changes go into a fresh copy.
  std::unique_ptr<plume::RenderPipelineLayout> pipelineLayout;
  std::array<TextureHeapSet, kHeapKindCount> textureHeaps;
  bool heapUpdateAfterBind = false;
  std::vector<HeapSlotEntry> heapEntries;
  uint32_t textureSlotCapacity = 0;
  uint32_t samplerSlotCapacity = 0;
  std::vector<uint64_t> textureSlotBits;
  std::vector<uint64_t> samplerSlotBits;
  std::array<std::unique_ptr<plume::RenderTexture>, kHeapKindCount> nullTextures;
  std::array<std::unique_ptr<plume::RenderTextureView>, kHeapKindCount> nullViews;
  bool nullTexturesTransitioned = false;
  std::unique_ptr<plume::RenderDescriptorSet> samplerHeap;
  std::unique_ptr<plume::RenderSampler> linearClampSampler;
  std::unique_ptr<plume::RenderSampler> pointClampSampler;

  // Helper shaders and pipelines.
  std::unique_ptr<plume::RenderShader> copyVertexShader;
  std::unique_ptr<plume::RenderShader> blitPixelShader;
  std::unique_ptr<plume::RenderShader> copyDepthPixelShader;
  std::array<std::unique_ptr<plume::RenderShader>, 3> resolveColorShaders;
  std::array<std::unique_ptr<plume::RenderShader>, 3> resolveDepthShaders;
  // Deriving depth and stencil from a multisampled depth image is not built:
  // the getter answers null.
  bool deriveDepthStencilSupported = false;
  std::unordered_map<uint64_t, std::unique_ptr<plume::RenderPipeline>> blitPipelines;
  std::unordered_map<uint64_t, std::unique_ptr<plume::RenderPipeline>> depthCopyPipelines;
  std::unordered_map<uint64_t, std::unique_ptr<plume::RenderPipeline>> resolvePipelines;
  std::unordered_map<uint64_t, std::unique_ptr<plume::RenderPipeline>> deriveDepthStencilPipelines;

  // Settings taken at device creation.
  uint32_t msaaSamples = 1;
  bool msaaAllPasses = false;
  int32_t frameCap = 60;

  // Locks and flags.
  std::mutex mutex;
  std::atomic<bool> ready{false};
  std::atomic<bool> shutdownRequested{false};
  std::atomic<bool> drained{false};
  // The shutdown drain gave up while a thread was still in the renderer: the
  // GPU may still use every object, so the destructor leaks them instead.
  std::atomic<bool> drainAbandoned{false};
  std::atomic<bool> resizeRequested{false};
  std::atomic<uint8_t> listOpen{0};
  std::array<std::atomic<uint8_t>, kFrameSlotCount> fencePending{};

  // Frame ring and host textures.
  std::array<HostTextureTransition, kPendingTransitionCapacity> pendingTransitions{};
  uint32_t pendingTransitionCount = 0;
  bool batchTransitions = false;
  uint64_t guestFrame = 0;
  uint64_t framesPresented = 0;
  uint64_t presentCalls = 0;
  std::array<FrameSlotParking, kFrameSlotCount> parking;
  std::deque<PooledHostTexture> texturePoolEntries;
  uint64_t texturePoolBytes = 0;
  std::vector<double> frameTimes;  // seconds, indexed by guestFrame % kFrameTimeRingSize
  std::atomic<uint64_t> viewReleaseGeneration{0};

  // Counters for the periodic report.
  PerfCounters perf;

  // Kept by the draw path.
  std::unordered_map<uint64_t, std::shared_ptr<GuestTexture>> guestTextures;
  // Goes up whenever texture records were dropped or replaced, or an unlock
  // could not be applied at once (changed without the video lock).
  std::atomic<uint64_t> textureCacheEpoch{0};
  std::unordered_map<uint64_t, GuestSurfaceOwner> guestSurfaces;
  std::unordered_map<uint64_t, CachedFramebuffer> framebuffers;
  ListBindings bindings;
  GuestShaderTable guestShaders;
  DrawReplayNote replay;

  // The present pass's gamma lookup table.
  HostTexture gammaTable;
};

// The single state object, made on first use.
VideoState& state();

}  // namespace vel::gpu
