// Command lists: barriers with per-texture layout tracking, dynamic rendering,
// draws, copies, resolves and timestamps.
#include "vulkan_internal.h"

#include <algorithm>

namespace plume {

LayoutInfo ToVk(RenderTextureLayout layout, bool depth) {
  switch (layout) {
    case RenderTextureLayout::GENERAL:
      return {VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT};
    case RenderTextureLayout::SHADER_READ:
      return {depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
              VK_ACCESS_2_SHADER_SAMPLED_READ_BIT, VK_PIPELINE_STAGE_2_ALL_GRAPHICS_BIT};
    case RenderTextureLayout::COLOR_WRITE:
      return {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
              VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT};
    case RenderTextureLayout::DEPTH_WRITE:
      return {VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
              VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
              VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT};
    case RenderTextureLayout::DEPTH_READ:
      return {VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
              VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_SHADER_SAMPLED_READ_BIT,
              VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT |
                  VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT};
    case RenderTextureLayout::COPY_SOURCE:
    case RenderTextureLayout::RESOLVE_SOURCE:
      return {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_2_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT};
    case RenderTextureLayout::COPY_DEST:
    case RenderTextureLayout::RESOLVE_DEST:
      return {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT};
    case RenderTextureLayout::PRESENT:
      return {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_2_NONE, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT};
    default:
      return {VK_IMAGE_LAYOUT_UNDEFINED, VK_ACCESS_2_NONE, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT};
  }
}

namespace {

VkPipelineStageFlags2 ToVkStages(RenderBarrierStages stages) {
  VkPipelineStageFlags2 s = 0;
  if (stages & RenderBarrierStage::GRAPHICS) s |= VK_PIPELINE_STAGE_2_ALL_GRAPHICS_BIT;
  if (stages & RenderBarrierStage::COMPUTE) s |= VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
  if (stages & RenderBarrierStage::COPY) s |= VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
  return s;
}

VkImageSubresourceLayers Layers(const VulkanTexture* t, uint32_t mip, uint32_t layer) {
  return {t->aspect, mip, layer, 1};
}

}  // namespace

VulkanCommandList::~VulkanCommandList() {
  if (pool) vkDestroyCommandPool(device->vk, pool, nullptr);
}

void VulkanCommandList::begin() {
  vkResetCommandPool(device->vk, pool, 0);
  VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(vk, &info);
  framebuffer = nullptr;
  rendering = false;
  layout = nullptr;
}

void VulkanCommandList::end() {
  endRendering();
  vkEndCommandBuffer(vk);
}

void VulkanCommandList::endRendering() {
  if (rendering) {
    vkCmdEndRendering(vk);
    rendering = false;
  }
}

void VulkanCommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferCount,
                                 const RenderTextureBarrier* textureBarriers, uint32_t textureCount) {
  // Layout changes are not allowed inside a render pass instance.
  endRendering();
  VkBufferMemoryBarrier2 buffers[16];
  VkImageMemoryBarrier2 images[16];
  auto flush = [&](uint32_t nb, uint32_t ni) {
    if (!nb && !ni) return;
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.bufferMemoryBarrierCount = nb;
    dep.pBufferMemoryBarriers = buffers;
    dep.imageMemoryBarrierCount = ni;
    dep.pImageMemoryBarriers = images;
    vkCmdPipelineBarrier2(vk, &dep);
  };
  const VkPipelineStageFlags2 dstStages = ToVkStages(stages) ? ToVkStages(stages) : VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  uint32_t nb = 0;
  for (uint32_t i = 0; i < bufferCount; ++i) {
    auto* b = static_cast<VulkanBuffer*>(bufferBarriers[i].buffer);
    if (!b) continue;
    VkBufferMemoryBarrier2& m = buffers[nb++];
    m = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
    m.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    m.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    m.dstStageMask = dstStages;
    m.dstAccessMask = 0;
    if (bufferBarriers[i].accessBits & RenderBufferAccess::READ) m.dstAccessMask |= VK_ACCESS_2_MEMORY_READ_BIT;
    if (bufferBarriers[i].accessBits & RenderBufferAccess::WRITE) m.dstAccessMask |= VK_ACCESS_2_MEMORY_WRITE_BIT;
    m.srcQueueFamilyIndex = m.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    m.buffer = b->vk;
    m.size = VK_WHOLE_SIZE;
    if (nb == 16) {
      flush(nb, 0);
      nb = 0;
    }
  }
  uint32_t ni = 0;
  for (uint32_t i = 0; i < textureCount; ++i) {
    auto* t = static_cast<VulkanTexture*>(textureBarriers[i].texture);
    if (!t) continue;
    const bool depth = t->aspect & VK_IMAGE_ASPECT_DEPTH_BIT;
    const LayoutInfo from = ToVk(t->layout, depth);
    const LayoutInfo to = ToVk(textureBarriers[i].layout, depth);
    VkImageMemoryBarrier2& m = images[ni++];
    m = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    m.srcStageMask = from.stages;
    m.srcAccessMask = from.access;
    m.dstStageMask = to.stages;
    m.dstAccessMask = to.access;
    m.oldLayout = from.layout;
    m.newLayout = to.layout;
    m.srcQueueFamilyIndex = m.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    m.image = t->vk;
    m.subresourceRange = {t->aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
    t->layout = textureBarriers[i].layout;
    if (ni == 16) {
      flush(nb, ni);
      nb = ni = 0;
    }
  }
  flush(nb, ni);
}

void VulkanCommandList::setPipeline(const RenderPipeline* pipeline) {
  vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_GRAPHICS, static_cast<const VulkanPipeline*>(pipeline)->vk);
}

void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
  layout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* set, uint32_t setIndex) {
  if (!layout) return;
  VkDescriptorSet s = static_cast<VulkanDescriptorSet*>(set)->vk;
  vkCmdBindDescriptorSets(vk, VK_PIPELINE_BIND_POINT_GRAPHICS, layout->vk, setIndex, 1, &s, 0, nullptr);
}

void VulkanCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
  if (!layout || rangeIndex >= layout->pushConstantRanges.size()) return;
  const auto& r = layout->pushConstantRanges[rangeIndex];
  if (size == 0) size = r.size - offset;
  vkCmdPushConstants(vk, layout->vk, layout->pushConstantStages, r.offset + offset, size, data);
}

void VulkanCommandList::setGraphicsRootDescriptor(RenderBufferReference ref, uint32_t rootDescriptorIndex) {
  const uint64_t address = ref.ref ? ref.ref->getDeviceAddress() + ref.offset : 0;
  setGraphicsPushConstants(0, &address, rootDescriptorIndex * 8, 8);
}

void VulkanCommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
  VkViewport vps[16];
  count = std::min(count, 16u);
  for (uint32_t i = 0; i < count; ++i) {
    vps[i] = {viewports[i].x, viewports[i].y, viewports[i].width, viewports[i].height, viewports[i].minDepth, viewports[i].maxDepth};
  }
  vkCmdSetViewport(vk, 0, count, vps);
}

void VulkanCommandList::setScissors(const RenderRect* scissors, uint32_t count) {
  VkRect2D rects[16];
  count = std::min(count, 16u);
  for (uint32_t i = 0; i < count; ++i) {
    rects[i] = {{scissors[i].left, scissors[i].top},
                {static_cast<uint32_t>(std::max(0, scissors[i].right - scissors[i].left)),
                 static_cast<uint32_t>(std::max(0, scissors[i].bottom - scissors[i].top))}};
  }
  vkCmdSetScissor(vk, 0, count, rects);
}

void VulkanCommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                         const RenderInputSlot*) {
  VkBuffer buffers[16];
  VkDeviceSize offsets[16];
  viewCount = std::min(viewCount, 16u);
  for (uint32_t i = 0; i < viewCount; ++i) {
    const auto* b = static_cast<const VulkanBuffer*>(views[i].buffer.ref);
    buffers[i] = b ? b->vk : VK_NULL_HANDLE;
    offsets[i] = views[i].buffer.offset;
  }
  vkCmdBindVertexBuffers(vk, startSlot, viewCount, buffers, offsets);
}

void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
  if (!view || !view->buffer.ref) return;
  vkCmdBindIndexBuffer(vk, static_cast<const VulkanBuffer*>(view->buffer.ref)->vk, view->buffer.offset,
                       view->format == RenderFormat::R16_UINT ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
}

void VulkanCommandList::setFramebuffer(const RenderFramebuffer* fb) {
  endRendering();
  framebuffer = static_cast<const VulkanFramebuffer*>(fb);
  if (!framebuffer) return;
  VkRenderingAttachmentInfo colors[kMaxRenderTargets]{};
  for (size_t i = 0; i < framebuffer->colors.size(); ++i) {
    colors[i].sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    colors[i].imageView = framebuffer->colors[i]->attachmentView;
    colors[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    colors[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    colors[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  }
  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, {framebuffer->width, framebuffer->height}};
  info.layerCount = 1;
  info.colorAttachmentCount = static_cast<uint32_t>(framebuffer->colors.size());
  info.pColorAttachments = colors;
  if (framebuffer->depth) {
    depth.imageView = framebuffer->depth->attachmentView;
    depth.imageLayout = framebuffer->depth->layout == RenderTextureLayout::DEPTH_READ ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                                                      : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    info.pDepthAttachment = &depth;
    if (framebuffer->depth->aspect & VK_IMAGE_ASPECT_STENCIL_BIT) info.pStencilAttachment = &depth;
  }
  vkCmdBeginRendering(vk, &info);
  rendering = true;
}

namespace {

void ClearRects(const VulkanFramebuffer* fb, const RenderRect* rects, uint32_t count, std::vector<VkClearRect>& out) {
  if (count == 0) {
    out.push_back({{{0, 0}, {fb->width, fb->height}}, 0, 1});
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    out.push_back({{{rects[i].left, rects[i].top},
                    {static_cast<uint32_t>(std::max(0, rects[i].right - rects[i].left)),
                     static_cast<uint32_t>(std::max(0, rects[i].bottom - rects[i].top))}},
                   0,
                   1});
  }
}

}  // namespace

void VulkanCommandList::clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect* rects, uint32_t rectCount) {
  if (!rendering || !framebuffer || attachmentIndex >= framebuffer->colors.size()) return;
  VkClearAttachment a{};
  a.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
  a.colorAttachment = attachmentIndex;
  a.clearValue.color = {{color.r, color.g, color.b, color.a}};
  std::vector<VkClearRect> r;
  ClearRects(framebuffer, rects, rectCount, r);
  vkCmdClearAttachments(vk, 1, &a, static_cast<uint32_t>(r.size()), r.data());
}

void VulkanCommandList::clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                          const RenderRect* rects, uint32_t rectCount) {
  if (!rendering || !framebuffer || !framebuffer->depth) return;
  VkClearAttachment a{};
  if (clearDepth) a.aspectMask |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if (clearStencil && (framebuffer->depth->aspect & VK_IMAGE_ASPECT_STENCIL_BIT)) a.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
  if (!a.aspectMask) return;
  a.clearValue.depthStencil = {depthValue, stencilValue};
  std::vector<VkClearRect> r;
  ClearRects(framebuffer, rects, rectCount, r);
  vkCmdClearAttachments(vk, 1, &a, static_cast<uint32_t>(r.size()), r.data());
}

void VulkanCommandList::drawInstanced(uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex, uint32_t startInstance) {
  vkCmdDraw(vk, vertexCount, instanceCount, startVertex, startInstance);
}

void VulkanCommandList::drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex, int32_t baseVertex,
                                             uint32_t startInstance) {
  vkCmdDrawIndexed(vk, indexCount, instanceCount, startIndex, baseVertex, startInstance);
}

namespace {

// The buffer side of a footprint copy at (x, y, z) of a texture level. Row
// width and height are in texels; block-compressed rows are whole blocks. The
// extent stops at the level's edge (partial blocks at the last row or column).
VkBufferImageCopy FootprintRegion(const VulkanTexture* t, const RenderTextureCopyLocation& texture,
                                  const RenderTextureCopyLocation& footprint, int32_t x, int32_t y, int32_t z) {
  const auto& f = footprint.placedFootprint;
  const uint32_t block = RenderFormatBlockWidth(f.format);
  VkBufferImageCopy region{};
  region.bufferOffset = f.offset;
  region.bufferRowLength = (f.rowWidth + block - 1) / block * block;
  region.bufferImageHeight = (f.height + block - 1) / block * block;
  region.imageSubresource = Layers(t, texture.subresource.mipLevel, texture.subresource.arrayIndex);
  region.imageOffset = {x, y, z};
  const uint32_t mipW = std::max(1u, t->desc.width >> texture.subresource.mipLevel);
  const uint32_t mipH = std::max(1u, t->desc.height >> texture.subresource.mipLevel);
  const auto ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  region.imageExtent = {std::min(f.width, mipW - std::min(mipW, ux)), std::min(f.height, mipH - std::min(mipH, uy)),
                        std::max(f.depth, 1u)};
  return region;
}

}  // namespace

void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation& dst, const RenderTextureCopyLocation& src, uint32_t dstX,
                                          uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) {
  endRendering();
  if (dst.type == RenderTextureCopyType::SUBRESOURCE && src.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
    const auto* t = static_cast<const VulkanTexture*>(dst.texture);
    const auto* b = static_cast<const VulkanBuffer*>(src.buffer);
    if (!t || !b) return;
    const VkBufferImageCopy region = FootprintRegion(t, dst, src, static_cast<int32_t>(dstX), static_cast<int32_t>(dstY),
                                                     static_cast<int32_t>(dstZ));
    vkCmdCopyBufferToImage(vk, b->vk, t->vk, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  } else if (dst.type == RenderTextureCopyType::PLACED_FOOTPRINT && src.type == RenderTextureCopyType::SUBRESOURCE) {
    const auto* t = static_cast<const VulkanTexture*>(src.texture);
    const auto* b = static_cast<const VulkanBuffer*>(dst.buffer);
    if (!t || !b) return;
    VkBufferImageCopy region = FootprintRegion(t, src, dst, srcBox ? srcBox->left : 0, srcBox ? srcBox->top : 0,
                                               srcBox ? srcBox->front : 0);
    if (srcBox) {
      region.imageExtent = {static_cast<uint32_t>(srcBox->right - srcBox->left), static_cast<uint32_t>(srcBox->bottom - srcBox->top),
                            static_cast<uint32_t>(srcBox->back - srcBox->front)};
    }
    vkCmdCopyImageToBuffer(vk, t->vk, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b->vk, 1, &region);
  } else if (dst.type == RenderTextureCopyType::SUBRESOURCE && src.type == RenderTextureCopyType::SUBRESOURCE) {
    const auto* d = static_cast<const VulkanTexture*>(dst.texture);
    const auto* s = static_cast<const VulkanTexture*>(src.texture);
    if (!d || !s) return;
    VkImageCopy region{};
    region.srcSubresource = Layers(s, src.subresource.mipLevel, src.subresource.arrayIndex);
    region.dstSubresource = Layers(d, dst.subresource.mipLevel, dst.subresource.arrayIndex);
    region.dstOffset = {static_cast<int32_t>(dstX), static_cast<int32_t>(dstY), static_cast<int32_t>(dstZ)};
    if (srcBox) {
      region.srcOffset = {srcBox->left, srcBox->top, srcBox->front};
      region.extent = {static_cast<uint32_t>(srcBox->right - srcBox->left), static_cast<uint32_t>(srcBox->bottom - srcBox->top),
                       static_cast<uint32_t>(srcBox->back - srcBox->front)};
    } else {
      region.extent = {std::max(1u, s->desc.width >> src.subresource.mipLevel), std::max(1u, s->desc.height >> src.subresource.mipLevel),
                       s->desc.dimension == RenderTextureDimension::TEXTURE_3D ? std::max(1u, s->desc.depth >> src.subresource.mipLevel) : 1u};
    }
    vkCmdCopyImage(vk, s->vk, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d->vk, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  }
}

void VulkanCommandList::copyBufferRegion(RenderBufferReference dst, RenderBufferReference src, uint64_t size) {
  endRendering();
  if (!dst.ref || !src.ref || size == 0) return;
  VkBufferCopy region{src.offset, dst.offset, size};
  vkCmdCopyBuffer(vk, static_cast<const VulkanBuffer*>(src.ref)->vk, static_cast<const VulkanBuffer*>(dst.ref)->vk, 1, &region);
}

void VulkanCommandList::copyTexture(const RenderTexture* dst, const RenderTexture* src) {
  endRendering();
  const auto* d = static_cast<const VulkanTexture*>(dst);
  const auto* s = static_cast<const VulkanTexture*>(src);
  if (!d || !s) return;
  std::vector<VkImageCopy> regions;
  for (uint32_t mip = 0; mip < s->desc.mipLevels; ++mip) {
    VkImageCopy r{};
    r.srcSubresource = {s->aspect, mip, 0, std::max(s->desc.arraySize, 1u)};
    r.dstSubresource = {d->aspect, mip, 0, std::max(d->desc.arraySize, 1u)};
    r.extent = {std::max(1u, s->desc.width >> mip), std::max(1u, s->desc.height >> mip),
                s->desc.dimension == RenderTextureDimension::TEXTURE_3D ? std::max(1u, s->desc.depth >> mip) : 1u};
    regions.push_back(r);
  }
  vkCmdCopyImage(vk, s->vk, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d->vk, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 static_cast<uint32_t>(regions.size()), regions.data());
}

void VulkanCommandList::resolveTexture(const RenderTexture* dst, const RenderTexture* src) {
  endRendering();
  const auto* d = static_cast<const VulkanTexture*>(dst);
  const auto* s = static_cast<const VulkanTexture*>(src);
  if (!d || !s) return;
  VkImageResolve r{};
  r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.extent = {std::min(s->desc.width, d->desc.width), std::min(s->desc.height, d->desc.height), 1};
  vkCmdResolveImage(vk, s->vk, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d->vk, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
}

void VulkanCommandList::resetQueryPool(const RenderQueryPool* queryPool, uint32_t first, uint32_t count) {
  endRendering();
  vkCmdResetQueryPool(vk, static_cast<const VulkanQueryPool*>(queryPool)->vk, first, count);
}

void VulkanCommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t index) {
  vkCmdWriteTimestamp2(vk, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, static_cast<const VulkanQueryPool*>(queryPool)->vk, index);
}

void VulkanCommandList::beginDebugLabel(const char* label, RenderColor color) {
  if (!device->debugUtils || !vkCmdBeginDebugUtilsLabelEXT) return;
  VkDebugUtilsLabelEXT l{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
  l.pLabelName = label;
  l.color[0] = color.r;
  l.color[1] = color.g;
  l.color[2] = color.b;
  l.color[3] = color.a;
  vkCmdBeginDebugUtilsLabelEXT(vk, &l);
}

void VulkanCommandList::endDebugLabel() {
  if (!device->debugUtils || !vkCmdEndDebugUtilsLabelEXT) return;
  vkCmdEndDebugUtilsLabelEXT(vk);
}

VkCommandPool NativeCommandPool(RenderCommandList* list) { return list ? static_cast<VulkanCommandList*>(list)->pool : VK_NULL_HANDLE; }
VkCommandBuffer NativeCommandBuffer(RenderCommandList* list) { return list ? static_cast<VulkanCommandList*>(list)->vk : VK_NULL_HANDLE; }

}  // namespace plume
