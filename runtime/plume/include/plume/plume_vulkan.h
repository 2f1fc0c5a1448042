// The Vulkan objects behind the render interface, for the few callers that
// need native handles (queue idle waits, query read-back, raw recording).
// Includes volk: keep it out of widely included headers.
#pragma once

#include <plume/memory_allocator.h>
#include <plume/plume.h>

#include <volk.h>

#include <mutex>

namespace plume {

struct VulkanDevice;

struct VulkanMemory {
  SubAllocation allocation;
  uint32_t memoryType = UINT32_MAX;
};

struct VulkanBuffer final : RenderBuffer {
  VulkanDevice* device = nullptr;
  VkBuffer vk = VK_NULL_HANDLE;
  VulkanMemory memory;
  RenderBufferDesc desc;
  uint64_t address = 0;
  ~VulkanBuffer() override;
  void* map(uint32_t subresource, const void* readRange) override;
  void unmap(uint32_t subresource, const void* writtenRange) override;
  uint64_t getDeviceAddress() const override { return address; }
  const RenderBufferDesc& getDesc() const override { return desc; }
  void setName(const std::string& name) override;
};

struct VulkanTexture final : RenderTexture {
  VulkanDevice* device = nullptr;
  VkImage vk = VK_NULL_HANDLE;
  VulkanMemory memory;
  RenderTextureDesc desc;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkImageAspectFlags aspect = 0;
  RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
  VkImageView attachmentView = VK_NULL_HANDLE;  // single-mip view used when rendering into it
  bool ownsImage = true;                        // false for swap-chain images
  ~VulkanTexture() override;
  std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
  const RenderTextureDesc& getDesc() const override { return desc; }
  RenderTextureLayout getLayout() const override { return layout; }
  void setName(const std::string& name) override;
};

struct VulkanTextureView final : RenderTextureView {
  VulkanDevice* device = nullptr;
  VkImageView vk = VK_NULL_HANDLE;
  ~VulkanTextureView() override;
};

struct VulkanCommandQueue;

struct VulkanDevice final : RenderDevice {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice vk = VK_NULL_HANDLE;
  uint32_t queueFamily = 0;
  VkQueue queue = VK_NULL_HANDLE;
  std::mutex queueMutex;  // guards every use of the VkQueue
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceMemoryProperties memoryProperties{};
  RenderDeviceCapabilities capabilities;
  RenderDeviceDescription description;
  std::string name;
  bool debugUtils = false;
  bool swapchainExtension = false;
  bool depthClamp = false;

  // One sub-allocator per memory type, made on first use.
  mutable std::mutex memoryMutex;
  std::unique_ptr<SubAllocator> allocators[VK_MAX_MEMORY_TYPES];
  uint64_t blockSize = 64ull << 20;

  // Written into every unset descriptor slot.
  std::unique_ptr<VulkanTexture> nullTexture;
  VkImageView nullView = VK_NULL_HANDLE;
  VkSampler defaultSampler = VK_NULL_HANDLE;
  VkCommandPool immediatePool = VK_NULL_HANDLE;

  ~VulkanDevice() override;
  bool init(VkInstance instance, VkPhysicalDevice physical, bool debugUtils, bool surfaces);

  // Memory: picks the type, sub-allocates, binds.
  bool allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred,
                ResourceTiling tiling, bool dedicated, VulkanMemory* out);
  void release(VulkanMemory& memory);
  // Records and waits for a one-time command buffer (initial layouts of device-owned images).
  bool immediate(const std::function<void(VkCommandBuffer)>& record);
  void setObjectName(VkObjectType type, uint64_t handle, const std::string& name);

  std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
  std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
  std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                             RenderShaderFormat format) override;
  std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
  std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
  std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
  std::unique_ptr<RenderCommandFence> createCommandFence() override;
  std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
  std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
  std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
  std::unique_ptr<RenderPool> createPool() override;
  const RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
  const RenderDeviceDescription& getDescription() const override { return description; }
  uint32_t getSampleCountsSupported(RenderFormat format) const override;
  RenderMemoryStats getMemoryStats() const override;
  void waitIdle() override;
};

// Native handles.
VkDevice NativeDevice(RenderDevice* device);
VkQueue NativeQueue(RenderCommandQueue* queue);
std::mutex& NativeQueueMutex(RenderCommandQueue* queue);
VkCommandBuffer NativeCommandBuffer(RenderCommandList* list);
VkCommandPool NativeCommandPool(RenderCommandList* list);
VkQueryPool NativeQueryPool(RenderQueryPool* pool);
VkImage NativeImage(RenderTexture* texture);
VkBuffer NativeBuffer(RenderBuffer* buffer);
VkPipeline NativePipeline(RenderPipeline* pipeline);
VkPipelineLayout NativePipelineLayout(RenderPipelineLayout* layout);
VkDescriptorSet NativeDescriptorSet(RenderDescriptorSet* set);
VkImageView NativeAttachmentView(RenderTexture* texture);

VkFormat ToVk(RenderFormat format);

}  // namespace plume
