// Vulkan instance, device, memory, queue, fences and semaphores.
#include "vulkan_internal.h"


#include <cstring>
#include <vector>

namespace plume {

spdlog::logger* Log() {
  static const int id = kiln::RegisterLogCategory("plume");
  return kiln::GetLoggerRaw(id);
}

// ---- Interface -----------------------------------------------------------------

namespace {

struct VulkanInterface final : RenderInterface {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  bool debugUtils = false;
  bool surfaces = false;
  RenderInterfaceOptions options;

  ~VulkanInterface() override {
    if (messenger) vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
    if (instance) vkDestroyInstance(instance, nullptr);
  }

  static VKAPI_ATTR VkBool32 VKAPI_CALL OnMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                  VkDebugUtilsMessageTypeFlagsEXT,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
    auto* self = static_cast<VulkanInterface*>(user);
    const bool error = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0;
    const char* text = data && data->pMessage ? data->pMessage : "";
    if (error) {
      PLUME_LOG(error, "[vulkan] {}", text);
    } else {
      PLUME_LOG(warn, "[vulkan] {}", text);
    }
    if (self->options.onValidationMessage) self->options.onValidationMessage(error, text);
    return VK_FALSE;
  }

  std::vector<VkPhysicalDevice> physicalDevices() const {
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    if (count) vkEnumeratePhysicalDevices(instance, &count, devices.data());
    devices.resize(count);
    return devices;
  }

  bool hasDevice() const override { return !physicalDevices().empty(); }

  std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override {
    auto devices = physicalDevices();
    VkPhysicalDevice chosen = VK_NULL_HANDLE;
    int bestRank = 99;
    for (VkPhysicalDevice d : devices) {
      VkPhysicalDeviceProperties p;
      vkGetPhysicalDeviceProperties(d, &p);
      if (p.apiVersion < VK_API_VERSION_1_3) continue;
      if (!preferredDeviceName.empty() && preferredDeviceName == p.deviceName) {
        chosen = d;
        break;
      }
      const int rank = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU     ? 0
                       : p.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 1
                                                                                : 2;
      if (rank < bestRank) {
        bestRank = rank;
        chosen = d;
      }
    }
    if (!chosen) {
      PLUME_LOG(error, "no Vulkan 1.3 device found");
      return nullptr;
    }
    auto device = std::make_unique<VulkanDevice>();
    if (!device->init(instance, chosen, debugUtils, surfaces)) return nullptr;
    return device;
  }
};

bool HasLayer(const char* name) {
  uint32_t count = 0;
  vkEnumerateInstanceLayerProperties(&count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  vkEnumerateInstanceLayerProperties(&count, layers.data());
  for (const auto& l : layers)
    if (std::strcmp(l.layerName, name) == 0) return true;
  return false;
}

bool HasInstanceExtension(const char* name) {
  uint32_t count = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> exts(count);
  vkEnumerateInstanceExtensionProperties(nullptr, &count, exts.data());
  for (const auto& e : exts)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

}  // namespace

std::unique_ptr<RenderInterface> CreateVulkanInterface(const RenderInterfaceOptions& options) {
  static const VkResult loaderResult = volkInitialize();
  if (loaderResult != VK_SUCCESS) {
    PLUME_LOG(error, "the Vulkan loader is missing");
    return nullptr;
  }
  auto self = std::make_unique<VulkanInterface>();
  self->options = options;

  std::vector<const char*> extensions;
  std::vector<const char*> layers;
  if (options.windowing && HasInstanceExtension(VK_KHR_SURFACE_EXTENSION_NAME)) {
    for (const char* e : {VK_KHR_SURFACE_EXTENSION_NAME, "VK_KHR_xlib_surface", "VK_KHR_xcb_surface", "VK_KHR_wayland_surface"}) {
      if (HasInstanceExtension(e)) extensions.push_back(e);
    }
    self->surfaces = true;
  }
  if (HasInstanceExtension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    self->debugUtils = true;
  }
  if (options.validation) {
    if (HasLayer("VK_LAYER_KHRONOS_validation")) {
      layers.push_back("VK_LAYER_KHRONOS_validation");
    } else {
      PLUME_LOG(warn, "the Khronos validation layer is not installed; running without it");
    }
  }

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "tavel";
  app.pEngineName = "plume";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  info.enabledLayerCount = static_cast<uint32_t>(layers.size());
  info.ppEnabledLayerNames = layers.data();
  VkDebugUtilsMessengerCreateInfoEXT messenger{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                          VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  messenger.pfnUserCallback = &VulkanInterface::OnMessage;
  messenger.pUserData = self.get();
  if (self->debugUtils && !layers.empty()) info.pNext = &messenger;

  if (VkResult r = vkCreateInstance(&info, nullptr, &self->instance); r != VK_SUCCESS) {
    PLUME_LOG(error, "vkCreateInstance failed ({})", static_cast<int>(r));
    return nullptr;
  }
  volkLoadInstanceOnly(self->instance);
  if (self->debugUtils && !layers.empty()) {
    vkCreateDebugUtilsMessengerEXT(self->instance, &messenger, nullptr, &self->messenger);
  }
  return self;
}

// ---- Device --------------------------------------------------------------------

namespace {

bool HasDeviceExtension(VkPhysicalDevice d, const char* name) {
  uint32_t count = 0;
  vkEnumerateDeviceExtensionProperties(d, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> exts(count);
  vkEnumerateDeviceExtensionProperties(d, nullptr, &count, exts.data());
  for (const auto& e : exts)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

}  // namespace

bool VulkanDevice::init(VkInstance inst, VkPhysicalDevice phys, bool withDebugUtils, bool surfaces) {
  instance = inst;
  physical = phys;
  debugUtils = withDebugUtils;
  vkGetPhysicalDeviceProperties(physical, &properties);
  vkGetPhysicalDeviceMemoryProperties(physical, &memoryProperties);
  name = properties.deviceName;

  uint32_t familyCount = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, nullptr);
  std::vector<VkQueueFamilyProperties> families(familyCount);
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, families.data());
  queueFamily = UINT32_MAX;
  for (uint32_t i = 0; i < familyCount; ++i) {
    if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
      queueFamily = i;
      break;
    }
  }
  if (queueFamily == UINT32_MAX) {
    PLUME_LOG(error, "{} has no graphics queue", name);
    return false;
  }

  // Features: 1.3 core (dynamic rendering, synchronization2), buffer device
  // addresses, descriptor indexing and present wait when the device has them.
  VkPhysicalDevicePresentWaitFeaturesKHR presentWaitFeatures{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR};
  VkPhysicalDevicePresentIdFeaturesKHR presentIdFeatures{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR};
  VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  features.pNext = &f12;
  f12.pNext = &f13;
  const bool swapchainExt = surfaces && HasDeviceExtension(physical, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  const bool presentWaitExt = swapchainExt && HasDeviceExtension(physical, VK_KHR_PRESENT_WAIT_EXTENSION_NAME) &&
                              HasDeviceExtension(physical, VK_KHR_PRESENT_ID_EXTENSION_NAME);
  if (presentWaitExt) {
    f13.pNext = &presentIdFeatures;
    presentIdFeatures.pNext = &presentWaitFeatures;
  }
  vkGetPhysicalDeviceFeatures2(physical, &features);
  if (!f13.dynamicRendering || !f13.synchronization2) {
    PLUME_LOG(error, "{} lacks dynamic rendering or synchronization2", name);
    return false;
  }

  VkPhysicalDeviceVulkan12Features e12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceVulkan13Features e13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDevicePresentIdFeaturesKHR eId{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR};
  VkPhysicalDevicePresentWaitFeaturesKHR eWait{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR};
  VkPhysicalDeviceFeatures2 enabled{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  enabled.pNext = &e12;
  e12.pNext = &e13;
  e13.dynamicRendering = VK_TRUE;
  e13.synchronization2 = VK_TRUE;
  e12.bufferDeviceAddress = f12.bufferDeviceAddress;
  e12.hostQueryReset = f12.hostQueryReset;
  const bool indexing = f12.descriptorIndexing && f12.descriptorBindingPartiallyBound &&
                        f12.descriptorBindingSampledImageUpdateAfterBind && f12.runtimeDescriptorArray &&
                        f12.shaderSampledImageArrayNonUniformIndexing;
  if (indexing) {
    e12.descriptorIndexing = VK_TRUE;
    e12.descriptorBindingPartiallyBound = VK_TRUE;
    e12.descriptorBindingSampledImageUpdateAfterBind = VK_TRUE;
    e12.descriptorBindingUpdateUnusedWhilePending = f12.descriptorBindingUpdateUnusedWhilePending;
    e12.runtimeDescriptorArray = VK_TRUE;
    e12.shaderSampledImageArrayNonUniformIndexing = VK_TRUE;
  }
  const bool presentWait = presentWaitExt && presentIdFeatures.presentId && presentWaitFeatures.presentWait;
  if (presentWait) {
    e13.pNext = &eId;
    eId.pNext = &eWait;
    eId.presentId = VK_TRUE;
    eWait.presentWait = VK_TRUE;
  }
  enabled.features.independentBlend = features.features.independentBlend;
  enabled.features.depthBiasClamp = features.features.depthBiasClamp;
  enabled.features.depthClamp = features.features.depthClamp;
  depthClamp = features.features.depthClamp;
  enabled.features.samplerAnisotropy = features.features.samplerAnisotropy;
  enabled.features.textureCompressionBC = features.features.textureCompressionBC;
  enabled.features.sampleRateShading = features.features.sampleRateShading;
  enabled.features.shaderSampledImageArrayDynamicIndexing = features.features.shaderSampledImageArrayDynamicIndexing;

  std::vector<const char*> extensions;
  if (swapchainExt) extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  if (presentWait) {
    extensions.push_back(VK_KHR_PRESENT_ID_EXTENSION_NAME);
    extensions.push_back(VK_KHR_PRESENT_WAIT_EXTENSION_NAME);
  }
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queueInfo.queueFamilyIndex = queueFamily;
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = &priority;
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  info.pNext = &enabled;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queueInfo;
  info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  if (VkResult r = vkCreateDevice(physical, &info, nullptr, &vk); r != VK_SUCCESS) {
    PLUME_LOG(error, "vkCreateDevice failed on {} ({})", name, static_cast<int>(r));
    return false;
  }
  volkLoadDevice(vk);
  vkGetDeviceQueue(vk, queueFamily, 0, &queue);
  swapchainExtension = swapchainExt;

  capabilities.timestampQuery = properties.limits.timestampComputeAndGraphics && families[queueFamily].timestampValidBits > 0;
  capabilities.timestampPeriod = properties.limits.timestampPeriod;
  capabilities.timestampPeriodNs = static_cast<uint64_t>(properties.limits.timestampPeriod + 0.5);
  capabilities.presentWait = presentWait;
  capabilities.descriptorIndexing = indexing;
  capabilities.bufferDeviceAddress = f12.bufferDeviceAddress;
  capabilities.maxTextureDescriptors = properties.limits.maxPerStageDescriptorSampledImages;
  capabilities.maxSamplerDescriptors = properties.limits.maxPerStageDescriptorSamplers;
  capabilities.maxPushConstantsSize = properties.limits.maxPushConstantsSize;
  VkPhysicalDeviceVulkan12Properties p12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES};
  VkPhysicalDeviceProperties2 properties2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  properties2.pNext = &p12;
  vkGetPhysicalDeviceProperties2(physical, &properties2);
  capabilities.shaderSignedZeroInfNanPreserveFloat32 = p12.shaderSignedZeroInfNanPreserveFloat32 == VK_TRUE;
  capabilities.maxTextureDescriptorsPerSet = properties.limits.maxDescriptorSetSampledImages;
  capabilities.maxPerStageResources = properties.limits.maxPerStageResources;
  description.name = name.c_str();
  description.vendorId = properties.vendorID;
  description.software = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
  for (uint32_t i = 0; i < memoryProperties.memoryHeapCount; ++i) {
    if (memoryProperties.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
      description.dedicatedVideoMemory += memoryProperties.memoryHeaps[i].size;
  }

  VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT | VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  poolInfo.queueFamilyIndex = queueFamily;
  if (vkCreateCommandPool(vk, &poolInfo, nullptr, &immediatePool) != VK_SUCCESS) return false;

  // The null view and default sampler that fill every unset descriptor slot:
  // a 1x1 black texture, cleared once and kept in the shader-read layout.
  auto null = createTexture(RenderTextureDesc::Texture2D(1, 1, 1, RenderFormat::R8G8B8A8_UNORM));
  if (!null) return false;
  nullTexture.reset(static_cast<VulkanTexture*>(null.release()));
  nullTexture->setName("plume-null-descriptor");
  VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  viewInfo.image = nullTexture->vk;
  viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
  viewInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
  viewInfo.components = {VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ONE};
  viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (vkCreateImageView(vk, &viewInfo, nullptr, &nullView) != VK_SUCCESS) return false;
  VkImage nullImage = nullTexture->vk;
  const bool cleared = immediate([&](VkCommandBuffer cb) {
    VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    b.srcStageMask = VK_PIPELINE_STAGE_2_NONE;
    b.dstStageMask = VK_PIPELINE_STAGE_2_CLEAR_BIT;
    b.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = nullImage;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.imageMemoryBarrierCount = 1;
    dep.pImageMemoryBarriers = &b;
    vkCmdPipelineBarrier2(cb, &dep);
    VkClearColorValue black{};
    vkCmdClearColorImage(cb, nullImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &b.subresourceRange);
    b.srcStageMask = VK_PIPELINE_STAGE_2_CLEAR_BIT;
    b.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_GRAPHICS_BIT;
    b.dstAccessMask = VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    vkCmdPipelineBarrier2(cb, &dep);
  });
  if (!cleared) return false;
  nullTexture->layout = RenderTextureLayout::SHADER_READ;
  VkSamplerCreateInfo samplerInfo{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  samplerInfo.magFilter = samplerInfo.minFilter = VK_FILTER_LINEAR;
  samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  samplerInfo.maxLod = VK_LOD_CLAMP_NONE;
  if (vkCreateSampler(vk, &samplerInfo, nullptr, &defaultSampler) != VK_SUCCESS) return false;
  PLUME_LOG(info, "device {} (timestamps {}, present wait {}, descriptor indexing {}, device addresses {})", name,
            capabilities.timestampQuery, capabilities.presentWait, capabilities.descriptorIndexing,
            capabilities.bufferDeviceAddress);
  return true;
}

VulkanDevice::~VulkanDevice() {
  if (!vk) return;
  vkDeviceWaitIdle(vk);
  if (defaultSampler) vkDestroySampler(vk, defaultSampler, nullptr);
  if (nullView) vkDestroyImageView(vk, nullView, nullptr);
  nullTexture.reset();
  if (immediatePool) vkDestroyCommandPool(vk, immediatePool, nullptr);
  for (auto& a : allocators) a.reset();
  vkDestroyDevice(vk, nullptr);
}

bool VulkanDevice::immediate(const std::function<void(VkCommandBuffer)>& record) {
  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = immediatePool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  VkCommandBuffer cb;
  if (vkAllocateCommandBuffers(vk, &alloc, &cb) != VK_SUCCESS) return false;
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &begin);
  record(cb);
  vkEndCommandBuffer(cb);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cb;
  VkResult r;
  {
    std::lock_guard lock(queueMutex);
    r = vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE);
    if (r == VK_SUCCESS) r = vkQueueWaitIdle(queue);
  }
  vkFreeCommandBuffers(vk, immediatePool, 1, &cb);
  return r == VK_SUCCESS;
}

void VulkanDevice::setObjectName(VkObjectType type, uint64_t handle, const std::string& objectName) {
  if (!debugUtils || !vkSetDebugUtilsObjectNameEXT || !handle) return;
  VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  info.objectType = type;
  info.objectHandle = handle;
  info.pObjectName = objectName.c_str();
  vkSetDebugUtilsObjectNameEXT(vk, &info);
}

bool VulkanDevice::allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred,
                            ResourceTiling tiling, bool dedicated, VulkanMemory* out) {
  // Preferred flags first, then the required ones alone.
  for (VkMemoryPropertyFlags wanted : {required | preferred, required}) {
    for (uint32_t type = 0; type < memoryProperties.memoryTypeCount; ++type) {
      if (!(req.memoryTypeBits & (1u << type))) continue;
      if ((memoryProperties.memoryTypes[type].propertyFlags & wanted) != wanted) continue;
      std::lock_guard lock(memoryMutex);
      auto& allocator = allocators[type];
      if (!allocator) {
        const bool hostVisible = memoryProperties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        BlockSource source;
        source.allocate = [this, type, hostVisible](uint64_t size, bool isDedicated,
                                                                                       uint64_t* memory, void** mapped) {
          VkMemoryAllocateFlagsInfo flags{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
          flags.flags = capabilities.bufferDeviceAddress ? VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT : 0;
          VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
          info.pNext = &flags;
          info.allocationSize = size;
          info.memoryTypeIndex = type;
          (void)isDedicated;
          VkDeviceMemory m;
          if (vkAllocateMemory(vk, &info, nullptr, &m) != VK_SUCCESS) return false;
          *mapped = nullptr;
          if (hostVisible && vkMapMemory(vk, m, 0, VK_WHOLE_SIZE, 0, mapped) != VK_SUCCESS) {
            vkFreeMemory(vk, m, nullptr);
            return false;
          }
          *memory = reinterpret_cast<uint64_t>(m);
          return true;
        };
        source.free = [this](uint64_t memory) { vkFreeMemory(vk, reinterpret_cast<VkDeviceMemory>(memory), nullptr); };
        allocator = std::make_unique<SubAllocator>(std::move(source), blockSize, properties.limits.bufferImageGranularity);
      }
      SubAllocation a = allocator->allocate(req.size, req.alignment, tiling, dedicated);
      if (a) {
        out->allocation = a;
        out->memoryType = type;
        return true;
      }
    }
  }
  PLUME_LOG(error, "out of GPU memory for {} bytes", req.size);
  return false;
}

void VulkanDevice::release(VulkanMemory& memory) {
  if (!memory.allocation || memory.memoryType >= VK_MAX_MEMORY_TYPES) return;
  std::lock_guard lock(memoryMutex);
  if (allocators[memory.memoryType]) allocators[memory.memoryType]->free(memory.allocation);
  memory = {};
}

RenderMemoryStats VulkanDevice::getMemoryStats() const {
  RenderMemoryStats s;
  std::lock_guard lock(memoryMutex);
  for (const auto& a : allocators) {
    if (!a) continue;
    const SubAllocatorStats t = a->stats();
    s.blockCount += t.blockCount;
    s.blockBytes += t.blockBytes;
    s.allocationCount += t.allocationCount;
    s.allocationBytes += t.allocationBytes;
    s.dedicatedCount += t.dedicatedCount;
    s.dedicatedBytes += t.dedicatedBytes;
  }
  return s;
}

uint32_t VulkanDevice::getSampleCountsSupported(RenderFormat format) const {
  VkFormatProperties props;
  const VkFormat f = ToVk(format);
  if (f == VK_FORMAT_UNDEFINED) return 0;
  vkGetPhysicalDeviceFormatProperties(physical, f, &props);
  const bool depth = RenderFormatIsDepth(format);
  const VkFormatFeatureFlags need = depth ? VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
  if (!(props.optimalTilingFeatures & need)) return 0;
  VkImageFormatProperties image;
  const VkImageUsageFlags usage = depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (vkGetPhysicalDeviceImageFormatProperties(physical, f, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0, &image) !=
      VK_SUCCESS)
    return 0;
  return image.sampleCounts;  // VK_SAMPLE_COUNT_n_BIT == n: bit k = 2^k samples
}

void VulkanDevice::waitIdle() {
  std::lock_guard lock(queueMutex);
  vkDeviceWaitIdle(vk);
}

// ---- Fences, semaphores, queue ---------------------------------------------------

VulkanCommandFence::~VulkanCommandFence() {
  if (vk) vkDestroyFence(device->vk, vk, nullptr);
}

VulkanCommandSemaphore::~VulkanCommandSemaphore() {
  if (vk) vkDestroySemaphore(device->vk, vk, nullptr);
}

std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() {
  auto fence = std::make_unique<VulkanCommandFence>();
  fence->device = this;
  VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (vkCreateFence(vk, &info, nullptr, &fence->vk) != VK_SUCCESS) return nullptr;
  return fence;
}

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() {
  auto semaphore = std::make_unique<VulkanCommandSemaphore>();
  semaphore->device = this;
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  if (vkCreateSemaphore(vk, &info, nullptr, &semaphore->vk) != VK_SUCCESS) return nullptr;
  return semaphore;
}

std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
  if (type != RenderCommandListType::DIRECT) {
    PLUME_LOG(error, "only direct command queues are supported");
    return nullptr;
  }
  auto q = std::make_unique<VulkanCommandQueue>();
  q->device = this;
  return q;
}

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() {
  auto list = std::make_unique<VulkanCommandList>();
  list->device = device;
  VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  poolInfo.queueFamilyIndex = device->queueFamily;
  if (vkCreateCommandPool(device->vk, &poolInfo, nullptr, &list->pool) != VK_SUCCESS) return nullptr;
  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = list->pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  if (vkAllocateCommandBuffers(device->vk, &alloc, &list->vk) != VK_SUCCESS) return nullptr;
  return list;
}

void VulkanCommandQueue::executeCommandLists(const RenderCommandList* const* lists, uint32_t listCount,
                                             RenderCommandSemaphore* const* waits, uint32_t waitCount,
                                             RenderCommandSemaphore* const* signals, uint32_t signalCount,
                                             RenderCommandFence* fence) {
  std::vector<VkCommandBufferSubmitInfo> buffers(listCount);
  for (uint32_t i = 0; i < listCount; ++i) {
    buffers[i] = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
    buffers[i].commandBuffer = static_cast<const VulkanCommandList*>(lists[i])->vk;
  }
  std::vector<VkSemaphoreSubmitInfo> waitInfos(waitCount), signalInfos(signalCount);
  for (uint32_t i = 0; i < waitCount; ++i) {
    waitInfos[i] = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    waitInfos[i].semaphore = static_cast<VulkanCommandSemaphore*>(waits[i])->vk;
    waitInfos[i].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  }
  for (uint32_t i = 0; i < signalCount; ++i) {
    signalInfos[i] = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    signalInfos[i].semaphore = static_cast<VulkanCommandSemaphore*>(signals[i])->vk;
    signalInfos[i].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  }
  VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  submit.commandBufferInfoCount = listCount;
  submit.pCommandBufferInfos = buffers.data();
  submit.waitSemaphoreInfoCount = waitCount;
  submit.pWaitSemaphoreInfos = waitInfos.data();
  submit.signalSemaphoreInfoCount = signalCount;
  submit.pSignalSemaphoreInfos = signalInfos.data();
  std::lock_guard lock(device->queueMutex);
  VkResult r = vkQueueSubmit2(device->queue, 1, &submit, fence ? static_cast<VulkanCommandFence*>(fence)->vk : VK_NULL_HANDLE);
  if (r != VK_SUCCESS) PLUME_LOG(error, "vkQueueSubmit2 failed ({})", static_cast<int>(r));
}

void VulkanCommandQueue::waitForCommandFence(RenderCommandFence* fence) {
  auto* f = static_cast<VulkanCommandFence*>(fence);
  if (!f) return;
  VkResult r = vkWaitForFences(device->vk, 1, &f->vk, VK_TRUE, UINT64_MAX);
  if (r != VK_SUCCESS) PLUME_LOG(error, "vkWaitForFences failed ({})", static_cast<int>(r));
  vkResetFences(device->vk, 1, &f->vk);
}

// ---- Native handles ----------------------------------------------------------------

VkDevice NativeDevice(RenderDevice* device) { return device ? static_cast<VulkanDevice*>(device)->vk : VK_NULL_HANDLE; }
VkQueue NativeQueue(RenderCommandQueue* queue) {
  return queue ? static_cast<VulkanCommandQueue*>(queue)->device->queue : VK_NULL_HANDLE;
}
std::mutex& NativeQueueMutex(RenderCommandQueue* queue) { return static_cast<VulkanCommandQueue*>(queue)->device->queueMutex; }

}  // namespace plume
