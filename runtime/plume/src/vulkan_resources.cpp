// Buffers, textures, views, samplers, shaders, query pools and framebuffers.
#include "vulkan_internal.h"

namespace plume {

// ---- Buffers ---------------------------------------------------------------------

VulkanBuffer::~VulkanBuffer() {
  if (vk) vkDestroyBuffer(device->vk, vk, nullptr);
  device->release(memory);
}

void* VulkanBuffer::map(uint32_t, const void*) {
  // Host-visible blocks stay mapped for their whole life.
  return memory.allocation.mapped;
}

void VulkanBuffer::unmap(uint32_t, const void*) {}

void VulkanBuffer::setName(const std::string& name) { device->setObjectName(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<uint64_t>(vk), name); }

std::unique_ptr<RenderBuffer> CreateVulkanBuffer(VulkanDevice* device, const RenderBufferDesc& desc) {
  if (desc.size == 0) return nullptr;
  auto buffer = std::make_unique<VulkanBuffer>();
  buffer->device = device;
  buffer->desc = desc;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = desc.size;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (desc.flags & RenderBufferFlag::VERTEX) info.usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (desc.flags & RenderBufferFlag::INDEX) info.usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (desc.flags & RenderBufferFlag::CONSTANT) info.usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (desc.flags & RenderBufferFlag::STORAGE) info.usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  // Every buffer used by shaders gets a device address when the device has them.
  const bool address = device->capabilities.bufferDeviceAddress && desc.flags != RenderBufferFlag::NONE;
  if (address) info.usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(device->vk, &info, nullptr, &buffer->vk) != VK_SUCCESS) return nullptr;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(device->vk, buffer->vk, &req);
  VkMemoryPropertyFlags required = 0, preferred = 0;
  switch (desc.heapType) {
    case RenderHeapType::UPLOAD:
      required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      break;
    case RenderHeapType::READBACK:
      required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
      break;
    default:
      required = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      break;
  }
  if (!device->allocate(req, required, preferred, ResourceTiling::Linear, desc.committed, &buffer->memory)) return nullptr;
  const SubAllocation& a = buffer->memory.allocation;
  if (vkBindBufferMemory(device->vk, buffer->vk, reinterpret_cast<VkDeviceMemory>(a.memory), a.offset) != VK_SUCCESS) return nullptr;
  if (address) {
    VkBufferDeviceAddressInfo ai{VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
    ai.buffer = buffer->vk;
    buffer->address = vkGetBufferDeviceAddress(device->vk, &ai);
  }
  return buffer;
}

std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc& desc) { return CreateVulkanBuffer(this, desc); }

// ---- Textures --------------------------------------------------------------------

namespace {

VkImageAspectFlags AspectOf(RenderFormat format) {
  if (RenderFormatHasStencil(format)) return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  if (RenderFormatIsDepth(format)) return VK_IMAGE_ASPECT_DEPTH_BIT;
  return VK_IMAGE_ASPECT_COLOR_BIT;
}

VkComponentSwizzle ToVk(RenderSwizzle s) {
  switch (s) {
    case RenderSwizzle::ZERO: return VK_COMPONENT_SWIZZLE_ZERO;
    case RenderSwizzle::ONE: return VK_COMPONENT_SWIZZLE_ONE;
    case RenderSwizzle::R: return VK_COMPONENT_SWIZZLE_R;
    case RenderSwizzle::G: return VK_COMPONENT_SWIZZLE_G;
    case RenderSwizzle::B: return VK_COMPONENT_SWIZZLE_B;
    case RenderSwizzle::A: return VK_COMPONENT_SWIZZLE_A;
    default: return VK_COMPONENT_SWIZZLE_IDENTITY;
  }
}

}  // namespace

VulkanTexture::~VulkanTexture() {
  if (attachmentView) vkDestroyImageView(device->vk, attachmentView, nullptr);
  if (ownsImage && vk) vkDestroyImage(device->vk, vk, nullptr);
  if (ownsImage) device->release(memory);
}

void VulkanTexture::setName(const std::string& name) { device->setObjectName(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(vk), name); }

VulkanTextureView::~VulkanTextureView() {
  if (vk) vkDestroyImageView(device->vk, vk, nullptr);
}

std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDesc& viewDesc) {
  VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.image = vk;
  switch (viewDesc.dimension) {
    case RenderTextureViewDimension::TEXTURE_1D: info.viewType = desc.arraySize > 1 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D; break;
    case RenderTextureViewDimension::TEXTURE_3D: info.viewType = VK_IMAGE_VIEW_TYPE_3D; break;
    case RenderTextureViewDimension::TEXTURE_CUBE: info.viewType = VK_IMAGE_VIEW_TYPE_CUBE; break;
    default: info.viewType = desc.arraySize > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D; break;
  }
  const RenderFormat viewFormat = viewDesc.format == RenderFormat::UNKNOWN ? desc.format : viewDesc.format;
  info.format = plume::ToVk(viewFormat);
  // A depth image sampled through a colour format reads its depth aspect.
  if (RenderFormatIsDepth(desc.format)) info.format = format;
  info.components = {ToVk(viewDesc.componentMapping.r), ToVk(viewDesc.componentMapping.g), ToVk(viewDesc.componentMapping.b),
                     ToVk(viewDesc.componentMapping.a)};
  VkImageAspectFlags viewAspect = aspect;
  if (viewAspect & VK_IMAGE_ASPECT_DEPTH_BIT) {
    viewAspect = viewDesc.aspect == RenderTextureViewAspect::STENCIL && (aspect & VK_IMAGE_ASPECT_STENCIL_BIT)
                     ? VK_IMAGE_ASPECT_STENCIL_BIT
                     : VK_IMAGE_ASPECT_DEPTH_BIT;
  }
  const uint32_t mips = viewDesc.mipLevels ? viewDesc.mipLevels : desc.mipLevels - viewDesc.mipSlice;
  const uint32_t layers = desc.dimension == RenderTextureDimension::TEXTURE_3D
                              ? 1
                              : (viewDesc.arraySize ? viewDesc.arraySize : desc.arraySize - viewDesc.arrayIndex);
  info.subresourceRange = {viewAspect, viewDesc.mipSlice, mips, viewDesc.arrayIndex, layers};
  auto view = std::make_unique<VulkanTextureView>();
  view->device = device;
  if (vkCreateImageView(device->vk, &info, nullptr, &view->vk) != VK_SUCCESS) return nullptr;
  return view;
}

std::unique_ptr<RenderTexture> CreateVulkanTexture(VulkanDevice* device, const RenderTextureDesc& desc) {
  const VkFormat format = ToVk(desc.format);
  if (format == VK_FORMAT_UNDEFINED || desc.width == 0) return nullptr;
  auto texture = std::make_unique<VulkanTexture>();
  texture->device = device;
  texture->desc = desc;
  texture->desc.optimizedClearValue = nullptr;
  texture->format = format;
  texture->aspect = AspectOf(desc.format);
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D: info.imageType = VK_IMAGE_TYPE_1D; break;
    case RenderTextureDimension::TEXTURE_3D: info.imageType = VK_IMAGE_TYPE_3D; break;
    default: info.imageType = VK_IMAGE_TYPE_2D; break;
  }
  info.format = format;
  info.extent = {desc.width, std::max(desc.height, 1u), desc.dimension == RenderTextureDimension::TEXTURE_3D ? std::max(desc.depth, 1u) : 1u};
  info.mipLevels = std::max(desc.mipLevels, 1u);
  info.arrayLayers = desc.dimension == RenderTextureDimension::TEXTURE_3D ? 1 : std::max(desc.arraySize, 1u);
  info.samples = static_cast<VkSampleCountFlagBits>(std::max(desc.multisampling.sampleCount, 1u));
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (desc.flags & RenderTextureFlag::RENDER_TARGET) info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (desc.flags & RenderTextureFlag::DEPTH_TARGET) info.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if (desc.flags & RenderTextureFlag::STORAGE) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (desc.flags & RenderTextureFlag::CUBE) info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  // Views may reinterpret the format (sRGB twins, depth as R32).
  if (!RenderFormatIsDepth(desc.format) && RenderFormatBlockWidth(desc.format) == 1) info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VkResult r = vkCreateImage(device->vk, &info, nullptr, &texture->vk); r != VK_SUCCESS) {
    PLUME_LOG(error, "vkCreateImage {}x{} format {} failed ({})", desc.width, desc.height, static_cast<uint32_t>(desc.format),
              static_cast<int>(r));
    return nullptr;
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(device->vk, texture->vk, &req);
  if (!device->allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0, ResourceTiling::Optimal, desc.committed, &texture->memory)) {
    return nullptr;
  }
  const SubAllocation& a = texture->memory.allocation;
  if (vkBindImageMemory(device->vk, texture->vk, reinterpret_cast<VkDeviceMemory>(a.memory), a.offset) != VK_SUCCESS) return nullptr;
  if (desc.flags & (RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::DEPTH_TARGET)) {
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = texture->vk;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    view.subresourceRange = {texture->aspect, 0, 1, 0, 1};
    if (vkCreateImageView(device->vk, &view, nullptr, &texture->attachmentView) != VK_SUCCESS) return nullptr;
  }
  return texture;
}

std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc& desc) { return CreateVulkanTexture(this, desc); }

std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDesc& desc) { return CreateVulkanTexture(device, desc); }
std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDesc& desc) { return CreateVulkanBuffer(device, desc); }

std::unique_ptr<RenderPool> VulkanDevice::createPool() {
  // Pool resources share the device's blocks; the pool only groups them.
  auto pool = std::make_unique<VulkanPool>();
  pool->device = this;
  return pool;
}

// ---- Samplers and shaders ------------------------------------------------------------

namespace {

VkFilter ToVk(RenderFilter f) { return f == RenderFilter::NEAREST ? VK_FILTER_NEAREST : VK_FILTER_LINEAR; }
VkSamplerAddressMode ToVk(RenderTextureAddressMode m) {
  switch (m) {
    case RenderTextureAddressMode::MIRROR: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case RenderTextureAddressMode::CLAMP: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case RenderTextureAddressMode::BORDER: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case RenderTextureAddressMode::MIRROR_ONCE: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    default: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
  }
}

}  // namespace

VkCompareOp ToVkCompare(RenderComparisonFunction f);

VulkanSampler::~VulkanSampler() {
  if (vk) vkDestroySampler(device->vk, vk, nullptr);
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc& desc) {
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.minFilter = ToVk(desc.minFilter);
  info.magFilter = ToVk(desc.magFilter);
  info.mipmapMode = desc.mipmapMode == RenderMipmapMode::NEAREST ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
  info.addressModeU = ToVk(desc.addressU);
  info.addressModeV = ToVk(desc.addressV);
  info.addressModeW = ToVk(desc.addressW);
  info.mipLodBias = desc.mipLODBias;
  info.anisotropyEnable = desc.anisotropyEnabled && desc.maxAnisotropy > 1;
  info.maxAnisotropy = std::min<float>(static_cast<float>(desc.maxAnisotropy), properties.limits.maxSamplerAnisotropy);
  info.compareEnable = desc.comparisonEnabled;
  info.compareOp = ToVkCompare(desc.comparisonFunction);
  info.minLod = desc.minLOD;
  info.maxLod = desc.maxLOD;
  switch (desc.borderColor) {
    case RenderBorderColor::TRANSPARENT_BLACK: info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK; break;
    case RenderBorderColor::OPAQUE_WHITE: info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE; break;
    default: info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK; break;
  }
  auto sampler = std::make_unique<VulkanSampler>();
  sampler->device = this;
  if (vkCreateSampler(vk, &info, nullptr, &sampler->vk) != VK_SUCCESS) return nullptr;
  return sampler;
}

VulkanShader::~VulkanShader() {
  if (vk) vkDestroyShaderModule(device->vk, vk, nullptr);
}

void VulkanShader::setName(const std::string& name) {
  device->setObjectName(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<uint64_t>(vk), name);
}

std::unique_ptr<RenderShader> VulkanDevice::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                         RenderShaderFormat format) {
  if (format != RenderShaderFormat::SPIRV || !data || size < 20 || size % 4 != 0) return nullptr;
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = size;
  info.pCode = static_cast<const uint32_t*>(data);
  auto shader = std::make_unique<VulkanShader>();
  shader->device = this;
  shader->entryPoint = entryPointName ? entryPointName : "main";
  if (vkCreateShaderModule(vk, &info, nullptr, &shader->vk) != VK_SUCCESS) return nullptr;
  return shader;
}

// ---- Query pools and framebuffers -------------------------------------------------------

VulkanQueryPool::~VulkanQueryPool() {
  if (vk) vkDestroyQueryPool(device->vk, vk, nullptr);
}

bool VulkanQueryPool::getResults(uint32_t first, uint32_t queryCount, uint64_t* results) {
  if (first + queryCount > count) {
    lastResult = VK_ERROR_UNKNOWN;
    return false;
  }
  lastResult = vkGetQueryPoolResults(device->vk, vk, first, queryCount, sizeof(uint64_t) * queryCount, results,
                                     sizeof(uint64_t), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
  return lastResult == VK_SUCCESS;
}

std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(uint32_t queryCount) {
  if (queryCount == 0) return nullptr;
  VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  info.queryType = VK_QUERY_TYPE_TIMESTAMP;
  info.queryCount = queryCount;
  auto pool = std::make_unique<VulkanQueryPool>();
  pool->device = this;
  pool->count = queryCount;
  if (vkCreateQueryPool(vk, &info, nullptr, &pool->vk) != VK_SUCCESS) return nullptr;
  return pool;
}

std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
  // Dynamic rendering: a framebuffer is the list of attachments and their size.
  auto fb = std::make_unique<VulkanFramebuffer>();
  auto take = [&](const RenderTexture* t) -> bool {
    auto* vt = static_cast<VulkanTexture*>(const_cast<RenderTexture*>(t));
    if (!vt || !vt->attachmentView) return false;
    if (fb->width == 0) {
      fb->width = vt->desc.width;
      fb->height = vt->desc.height;
    } else if (fb->width != vt->desc.width || fb->height != vt->desc.height) {
      return false;
    }
    return true;
  };
  if (desc.colorAttachmentsCount > kMaxRenderTargets) return nullptr;
  for (uint32_t i = 0; i < desc.colorAttachmentsCount; ++i) {
    if (!take(desc.colorAttachments[i])) {
      PLUME_LOG(error, "createFramebuffer: colour attachment {} is not a render target of matching size", i);
      return nullptr;
    }
    fb->colors.push_back(static_cast<VulkanTexture*>(const_cast<RenderTexture*>(desc.colorAttachments[i])));
  }
  if (desc.depthAttachment) {
    if (!take(desc.depthAttachment)) {
      PLUME_LOG(error, "createFramebuffer: depth attachment is not a depth target of matching size");
      return nullptr;
    }
    fb->depth = static_cast<VulkanTexture*>(const_cast<RenderTexture*>(desc.depthAttachment));
  }
  if (fb->colors.empty() && !fb->depth) return nullptr;
  return fb;
}

VkImage NativeImage(RenderTexture* texture) { return texture ? static_cast<VulkanTexture*>(texture)->vk : VK_NULL_HANDLE; }
VkImageView NativeAttachmentView(RenderTexture* texture) {
  return texture ? static_cast<VulkanTexture*>(texture)->attachmentView : VK_NULL_HANDLE;
}
VkBuffer NativeBuffer(RenderBuffer* buffer) { return buffer ? static_cast<VulkanBuffer*>(buffer)->vk : VK_NULL_HANDLE; }
VkQueryPool NativeQueryPool(RenderQueryPool* pool) { return pool ? static_cast<VulkanQueryPool*>(pool)->vk : VK_NULL_HANDLE; }

}  // namespace plume
