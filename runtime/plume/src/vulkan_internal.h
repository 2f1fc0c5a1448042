// Vulkan objects of the render interface that no caller needs to see.
#pragma once

#include <plume/plume_vulkan.h>

#include <kiln/logging.h>

#include <vector>

namespace plume {

spdlog::logger* Log();

#define PLUME_LOG(level, ...)                                  \
  do {                                                         \
    if (auto* plume_logger_ = ::plume::Log()) plume_logger_->level(__VA_ARGS__); \
  } while (0)

struct VulkanCommandFence final : RenderCommandFence {
  VulkanDevice* device = nullptr;
  VkFence vk = VK_NULL_HANDLE;
  ~VulkanCommandFence() override;
};

struct VulkanCommandSemaphore final : RenderCommandSemaphore {
  VulkanDevice* device = nullptr;
  VkSemaphore vk = VK_NULL_HANDLE;
  ~VulkanCommandSemaphore() override;
};

struct VulkanCommandQueue final : RenderCommandQueue {
  VulkanDevice* device = nullptr;
  std::unique_ptr<RenderCommandList> createCommandList() override;
  std::unique_ptr<RenderSwapChain> createSwapChain(RenderWindow window, uint32_t textureCount, RenderFormat format,
                                                   uint32_t maxFrameLatency, bool presentWait) override;
  void executeCommandLists(const RenderCommandList* const* lists, uint32_t listCount, RenderCommandSemaphore* const* waits,
                           uint32_t waitCount, RenderCommandSemaphore* const* signals, uint32_t signalCount,
                           RenderCommandFence* fence) override;
  void waitForCommandFence(RenderCommandFence* fence) override;
};

struct VulkanSampler final : RenderSampler {
  VulkanDevice* device = nullptr;
  VkSampler vk = VK_NULL_HANDLE;
  ~VulkanSampler() override;
};

struct VulkanShader final : RenderShader {
  VulkanDevice* device = nullptr;
  VkShaderModule vk = VK_NULL_HANDLE;
  std::string entryPoint;
  ~VulkanShader() override;
  void setName(const std::string& name) override;
};

struct VulkanPipelineLayout final : RenderPipelineLayout {
  VulkanDevice* device = nullptr;
  VkPipelineLayout vk = VK_NULL_HANDLE;
  std::vector<VkDescriptorSetLayout> setLayouts;
  std::vector<RenderPushConstantRange> pushConstantRanges;
  VkShaderStageFlags pushConstantStages = 0;
  ~VulkanPipelineLayout() override;
};

struct VulkanPipeline final : RenderPipeline {
  VulkanDevice* device = nullptr;
  VkPipeline vk = VK_NULL_HANDLE;
  ~VulkanPipeline() override;
  void setName(const std::string& name) override;
};

struct VulkanDescriptorSet final : RenderDescriptorSet {
  struct Range {
    RenderDescriptorRangeType type;
    uint32_t binding;
    uint32_t first;  // first global slot of the range
    uint32_t count;
  };
  VulkanDevice* device = nullptr;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet vk = VK_NULL_HANDLE;
  std::vector<Range> ranges;
  uint32_t total = 0;
  ~VulkanDescriptorSet() override;
  void setTexture(uint32_t index, const RenderTexture* texture, RenderTextureLayout layout,
                  const RenderTextureView* view) override;
  void setSampler(uint32_t index, const RenderSampler* sampler) override;
  uint32_t getDescriptorCount() const override { return total; }
  const Range* find(uint32_t index) const;
};

// Builds the set layout for a description (shared by sets and pipeline layouts).
VkDescriptorSetLayout CreateSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc);

struct VulkanFramebuffer final : RenderFramebuffer {
  std::vector<VulkanTexture*> colors;
  VulkanTexture* depth = nullptr;
  uint32_t width = 0, height = 0;
  uint32_t getWidth() const override { return width; }
  uint32_t getHeight() const override { return height; }
};

struct VulkanQueryPool final : RenderQueryPool {
  VulkanDevice* device = nullptr;
  VkQueryPool vk = VK_NULL_HANDLE;
  uint32_t count = 0;
  ~VulkanQueryPool() override;
  uint32_t getCount() const override { return count; }
  bool getResults(uint32_t first, uint32_t queryCount, uint64_t* results) override;
  int32_t getLastResult() const override { return lastResult; }
  int32_t lastResult = 0;
};

struct VulkanPool final : RenderPool {
  VulkanDevice* device = nullptr;
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
};

struct VulkanCommandList final : RenderCommandList {
  VulkanDevice* device = nullptr;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer vk = VK_NULL_HANDLE;
  const VulkanFramebuffer* framebuffer = nullptr;
  bool rendering = false;
  const VulkanPipelineLayout* layout = nullptr;

  ~VulkanCommandList() override;
  void begin() override;
  void end() override;
  void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) override;
  void setPipeline(const RenderPipeline* pipeline) override;
  void setGraphicsPipelineLayout(const RenderPipelineLayout* layout) override;
  void setGraphicsDescriptorSet(RenderDescriptorSet* set, uint32_t setIndex) override;
  void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
  void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) override;
  void setViewports(const RenderViewport* viewports, uint32_t count) override;
  void setScissors(const RenderRect* scissors, uint32_t count) override;
  void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                        const RenderInputSlot* inputSlots) override;
  void setIndexBuffer(const RenderIndexBufferView* view) override;
  void setFramebuffer(const RenderFramebuffer* framebuffer) override;
  void clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect* rects, uint32_t rectCount) override;
  void clearDepthStencil(bool clearDepth, bool clearStencil, float depth, uint32_t stencil, const RenderRect* rects,
                         uint32_t rectCount) override;
  void drawInstanced(uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex, uint32_t startInstance) override;
  void drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex, int32_t baseVertex,
                            uint32_t startInstance) override;
  void copyTextureRegion(const RenderTextureCopyLocation& dst, const RenderTextureCopyLocation& src, uint32_t dstX,
                         uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) override;
  void copyBufferRegion(RenderBufferReference dst, RenderBufferReference src, uint64_t size) override;
  void copyTexture(const RenderTexture* dst, const RenderTexture* src) override;
  void resolveTexture(const RenderTexture* dst, const RenderTexture* src) override;
  void resetQueryPool(const RenderQueryPool* pool, uint32_t first, uint32_t count) override;
  void writeTimestamp(const RenderQueryPool* pool, uint32_t index) override;
  void beginDebugLabel(const char* label, RenderColor color) override;
  void endDebugLabel() override;

  void endRendering();
};

// Layout, access and stage of a texture layout.
struct LayoutInfo {
  VkImageLayout layout;
  VkAccessFlags2 access;
  VkPipelineStageFlags2 stages;
};
LayoutInfo ToVk(RenderTextureLayout layout, bool depth);

// Creates the image and its memory; shared by the device and pools.
std::unique_ptr<RenderTexture> CreateVulkanTexture(VulkanDevice* device, const RenderTextureDesc& desc);
std::unique_ptr<RenderBuffer> CreateVulkanBuffer(VulkanDevice* device, const RenderBufferDesc& desc);

}  // namespace plume
