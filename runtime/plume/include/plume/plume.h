// Render hardware interface: devices, queues, command lists, resources and
// swap chains. Objects are created by their owner and returned as unique
// pointers; destroying one while the GPU may still use it is the caller's
// fault (park it until its frame's fence has passed).
#pragma once

#include <plume/plume_types.h>

#include <functional>
#include <memory>
#include <string>

namespace plume {

struct RenderCommandList;
struct RenderCommandQueue;
struct RenderCommandFence;
struct RenderCommandSemaphore;
struct RenderDescriptorSet;
struct RenderDevice;
struct RenderFramebuffer;
struct RenderPipeline;
struct RenderPool;
struct RenderQueryPool;
struct RenderSwapChain;

struct RenderBuffer {
  virtual ~RenderBuffer() = default;
  // Host-visible heaps only; the mapping lives until unmap (persistently mapped is fine).
  virtual void* map(uint32_t subresource = 0, const void* readRange = nullptr) = 0;
  virtual void unmap(uint32_t subresource = 0, const void* writtenRange = nullptr) = 0;
  // 0 when the device has no buffer device addresses.
  virtual uint64_t getDeviceAddress() const = 0;
  virtual const RenderBufferDesc& getDesc() const = 0;
  virtual void setName(const std::string& name) = 0;
};

struct RenderTextureView {
  virtual ~RenderTextureView() = default;
};

struct RenderTexture {
  virtual ~RenderTexture() = default;
  virtual std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) = 0;
  virtual const RenderTextureDesc& getDesc() const = 0;
  // The layout as far as the recorded barriers go.
  virtual RenderTextureLayout getLayout() const = 0;
  virtual void setName(const std::string& name) = 0;
};

struct RenderSampler {
  virtual ~RenderSampler() = default;
};

struct RenderShader {
  virtual ~RenderShader() = default;
  virtual void setName(const std::string& name) = 0;
};

struct RenderPipelineLayout {
  virtual ~RenderPipelineLayout() = default;
};

struct RenderPipeline {
  virtual ~RenderPipeline() = default;
  virtual void setName(const std::string& name) = 0;
};

// One descriptor set of texture and sampler ranges. Every slot starts
// written (null view, default sampler), so shaders may index any slot.
struct RenderDescriptorSet {
  virtual ~RenderDescriptorSet() = default;
  // A null texture writes the null view back into the slot.
  virtual void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout layout,
                          const RenderTextureView* view = nullptr) = 0;
  // A null sampler writes the default sampler back into the slot.
  virtual void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) = 0;
  // Total slots over every range.
  virtual uint32_t getDescriptorCount() const = 0;
};

struct RenderFramebuffer {
  virtual ~RenderFramebuffer() = default;
  virtual uint32_t getWidth() const = 0;
  virtual uint32_t getHeight() const = 0;
};

struct RenderQueryPool {
  virtual ~RenderQueryPool() = default;
  virtual uint32_t getCount() const = 0;
  // Reads back `count` timestamps (ticks) from `first`, waiting for them; false on failure.
  virtual bool getResults(uint32_t first, uint32_t count, uint64_t* results) = 0;
  // The driver's result code of the last getResults (0: success).
  virtual int32_t getLastResult() const { return 0; }
};

struct RenderCommandFence {
  virtual ~RenderCommandFence() = default;
};

struct RenderCommandSemaphore {
  virtual ~RenderCommandSemaphore() = default;
};

// A memory pool that textures can be placed in (large textures share its blocks).
struct RenderPool {
  virtual ~RenderPool() = default;
  virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
  virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
};

struct RenderCommandList {
  virtual ~RenderCommandList() = default;
  virtual void begin() = 0;
  virtual void end() = 0;
  // Moves each texture from its recorded layout to the requested one and
  // makes buffer writes visible; `stages` are the stages that use them next.
  virtual void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                        const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) = 0;
  void barriers(RenderBarrierStages stages, const RenderTextureBarrier& barrier) { barriers(stages, nullptr, 0, &barrier, 1); }
  void barriers(RenderBarrierStages stages, const RenderBufferBarrier& barrier) { barriers(stages, &barrier, 1, nullptr, 0); }
  virtual void setPipeline(const RenderPipeline* pipeline) = 0;
  virtual void setGraphicsPipelineLayout(const RenderPipelineLayout* layout) = 0;
  virtual void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
  virtual void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0, uint32_t size = 0) = 0;
  // Passes a buffer's device address (8 bytes) through the push constants at
  // byte 8 x rootDescriptorIndex of range 0.
  virtual void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) = 0;
  virtual void setViewports(const RenderViewport* viewports, uint32_t count) = 0;
  void setViewports(const RenderViewport& viewport) { setViewports(&viewport, 1); }
  virtual void setScissors(const RenderRect* scissors, uint32_t count) = 0;
  void setScissors(const RenderRect& scissor) { setScissors(&scissor, 1); }
  virtual void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                const RenderInputSlot* inputSlots) = 0;
  virtual void setIndexBuffer(const RenderIndexBufferView* view) = 0;
  // Starts rendering into the framebuffer (ends the previous one); null ends rendering.
  virtual void setFramebuffer(const RenderFramebuffer* framebuffer) = 0;
  // Clears inside the bound framebuffer; no rectangles: the whole framebuffer.
  virtual void clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect* clearRects = nullptr,
                          uint32_t clearRectsCount = 0) = 0;
  virtual void clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                 const RenderRect* clearRects = nullptr, uint32_t clearRectsCount = 0) = 0;
  virtual void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                             uint32_t startInstanceLocation) = 0;
  virtual void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                                    int32_t baseVertexLocation, uint32_t startInstanceLocation) = 0;
  // Copies between textures, or between a texture and a buffer footprint.
  // Block-compressed footprints are given in texels (multiples of 4 but for the last blocks).
  virtual void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                                 uint32_t dstX = 0, uint32_t dstY = 0, uint32_t dstZ = 0, const RenderBox* srcBox = nullptr) = 0;
  virtual void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) = 0;
  // Whole texture to texture of the same description.
  virtual void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
  // Multisampled source into a single-sample destination (resolve source/destination layouts).
  virtual void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
  virtual void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) = 0;
  virtual void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) = 0;
  virtual void beginDebugLabel(const char* label, RenderColor color = {}) = 0;
  virtual void endDebugLabel() = 0;
};

struct RenderSwapChain {
  virtual ~RenderSwapChain() = default;
  // Presents image `textureIndex` after the wait semaphores; false when the surface is lost or out of date.
  virtual bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount) = 0;
  // Waits until at most the frame latency's presents are outstanding (present wait); no-op without it.
  virtual void wait() = 0;
  // Rebuilds the images for the window's current size; false when it could not.
  virtual bool resize() = 0;
  virtual bool needsResize() const = 0;
  virtual void setVsyncEnabled(bool vsyncEnabled) = 0;
  virtual bool isVsyncEnabled() const = 0;
  virtual uint32_t getWidth() const = 0;
  virtual uint32_t getHeight() const = 0;
  virtual RenderTexture* getTexture(uint32_t textureIndex) = 0;
  virtual uint32_t getTextureCount() const = 0;
  // Acquires the next image, signalling the semaphore; false when none can be had.
  virtual bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) = 0;
  // True when there are no images (minimised window or failed creation).
  virtual bool isEmpty() const = 0;
  virtual RenderWindow getWindow() const = 0;
};

struct RenderCommandQueue {
  virtual ~RenderCommandQueue() = default;
  virtual std::unique_ptr<RenderCommandList> createCommandList() = 0;
  virtual std::unique_ptr<RenderSwapChain> createSwapChain(RenderWindow renderWindow, uint32_t textureCount,
                                                           RenderFormat format, uint32_t maxFrameLatency,
                                                           bool presentWait = false) = 0;
  virtual void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                   RenderCommandSemaphore* const* waitSemaphores = nullptr, uint32_t waitSemaphoreCount = 0,
                                   RenderCommandSemaphore* const* signalSemaphores = nullptr, uint32_t signalSemaphoreCount = 0,
                                   RenderCommandFence* signalFence = nullptr) = 0;
  void executeCommandLists(const RenderCommandList* commandList, RenderCommandFence* signalFence = nullptr) {
    executeCommandLists(&commandList, 1, nullptr, 0, nullptr, 0, signalFence);
  }
  // Waits for the fence and resets it for its next submission.
  virtual void waitForCommandFence(RenderCommandFence* fence) = 0;
};

// Block statistics of the device's memory sub-allocator.
struct RenderMemoryStats {
  uint64_t blockCount = 0;
  uint64_t blockBytes = 0;
  uint64_t allocationCount = 0;
  uint64_t allocationBytes = 0;
  uint64_t dedicatedCount = 0;
  uint64_t dedicatedBytes = 0;
};

struct RenderDevice {
  virtual ~RenderDevice() = default;
  virtual std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) = 0;
  virtual std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) = 0;
  virtual std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                                     RenderShaderFormat format) = 0;
  virtual std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) = 0;
  virtual std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) = 0;
  virtual std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) = 0;
  virtual std::unique_ptr<RenderCommandFence> createCommandFence() = 0;
  virtual std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() = 0;
  virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
  virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
  virtual std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) = 0;
  virtual std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) = 0;
  virtual std::unique_ptr<RenderPool> createPool() = 0;
  virtual const RenderDeviceCapabilities& getCapabilities() const = 0;
  virtual const RenderDeviceDescription& getDescription() const = 0;
  // Bit k set: 2^k samples supported for the format as a render or depth target.
  virtual uint32_t getSampleCountsSupported(RenderFormat format) const = 0;
  virtual RenderMemoryStats getMemoryStats() const = 0;
  // Waits until the device has finished all submitted work.
  virtual void waitIdle() = 0;
};

struct RenderInterfaceOptions {
  // Enables the Khronos validation layer when it is installed.
  bool validation = false;
  // Receives every validation message of warning or error severity (error = true for errors).
  std::function<void(bool error, const char* message)> onValidationMessage;
  // Whether the instance may present to windows (needs a video driver in SDL).
  bool windowing = true;
};

struct RenderInterface {
  virtual ~RenderInterface() = default;
  // Empty name: the first discrete, integrated, then any other device in that order.
  virtual std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName = {}) = 0;
  // Whether any device exists.
  virtual bool hasDevice() const = 0;
};

// Null when Vulkan (or its loader) is missing.
std::unique_ptr<RenderInterface> CreateVulkanInterface(const RenderInterfaceOptions& options = {});

}  // namespace plume
