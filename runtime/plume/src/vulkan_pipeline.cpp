// Descriptor sets, pipeline layouts and graphics pipelines.
#include "vulkan_internal.h"

#include <algorithm>

namespace plume {

VkCompareOp ToVkCompare(RenderComparisonFunction f) {
  switch (f) {
    case RenderComparisonFunction::NEVER: return VK_COMPARE_OP_NEVER;
    case RenderComparisonFunction::LESS: return VK_COMPARE_OP_LESS;
    case RenderComparisonFunction::EQUAL: return VK_COMPARE_OP_EQUAL;
    case RenderComparisonFunction::LESS_EQUAL: return VK_COMPARE_OP_LESS_OR_EQUAL;
    case RenderComparisonFunction::GREATER: return VK_COMPARE_OP_GREATER;
    case RenderComparisonFunction::NOT_EQUAL: return VK_COMPARE_OP_NOT_EQUAL;
    case RenderComparisonFunction::GREATER_EQUAL: return VK_COMPARE_OP_GREATER_OR_EQUAL;
    default: return VK_COMPARE_OP_ALWAYS;
  }
}

namespace {

VkStencilOp ToVk(RenderStencilOp op) {
  switch (op) {
    case RenderStencilOp::ZERO: return VK_STENCIL_OP_ZERO;
    case RenderStencilOp::REPLACE: return VK_STENCIL_OP_REPLACE;
    case RenderStencilOp::INCREMENT_AND_CLAMP: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    case RenderStencilOp::DECREMENT_AND_CLAMP: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    case RenderStencilOp::INVERT: return VK_STENCIL_OP_INVERT;
    case RenderStencilOp::INCREMENT_AND_WRAP: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
    case RenderStencilOp::DECREMENT_AND_WRAP: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    default: return VK_STENCIL_OP_KEEP;
  }
}

VkBlendFactor ToVk(RenderBlend b) {
  switch (b) {
    case RenderBlend::ZERO: return VK_BLEND_FACTOR_ZERO;
    case RenderBlend::SRC_COLOR: return VK_BLEND_FACTOR_SRC_COLOR;
    case RenderBlend::INV_SRC_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case RenderBlend::SRC_ALPHA: return VK_BLEND_FACTOR_SRC_ALPHA;
    case RenderBlend::INV_SRC_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case RenderBlend::DEST_ALPHA: return VK_BLEND_FACTOR_DST_ALPHA;
    case RenderBlend::INV_DEST_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case RenderBlend::DEST_COLOR: return VK_BLEND_FACTOR_DST_COLOR;
    case RenderBlend::INV_DEST_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case RenderBlend::SRC_ALPHA_SAT: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case RenderBlend::BLEND_FACTOR: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case RenderBlend::INV_BLEND_FACTOR: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    default: return VK_BLEND_FACTOR_ONE;
  }
}

VkBlendOp ToVk(RenderBlendOperation op) {
  switch (op) {
    case RenderBlendOperation::SUBTRACT: return VK_BLEND_OP_SUBTRACT;
    case RenderBlendOperation::REV_SUBTRACT: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case RenderBlendOperation::MIN: return VK_BLEND_OP_MIN;
    case RenderBlendOperation::MAX: return VK_BLEND_OP_MAX;
    default: return VK_BLEND_OP_ADD;
  }
}

VkPrimitiveTopology ToVk(RenderPrimitiveTopology t) {
  switch (t) {
    case RenderPrimitiveTopology::POINT_LIST: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case RenderPrimitiveTopology::LINE_LIST: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case RenderPrimitiveTopology::LINE_STRIP: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case RenderPrimitiveTopology::TRIANGLE_STRIP: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    case RenderPrimitiveTopology::TRIANGLE_FAN: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN;
    default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  }
}

VkShaderStageFlags ToVkStages(RenderShaderStages s) {
  VkShaderStageFlags f = 0;
  if (s & RenderShaderStage::VERTEX) f |= VK_SHADER_STAGE_VERTEX_BIT;
  if (s & RenderShaderStage::GEOMETRY) f |= VK_SHADER_STAGE_GEOMETRY_BIT;
  if (s & RenderShaderStage::PIXEL) f |= VK_SHADER_STAGE_FRAGMENT_BIT;
  if (s & RenderShaderStage::COMPUTE) f |= VK_SHADER_STAGE_COMPUTE_BIT;
  return f;
}

// The range sizes as the set is made: a boundless last range takes the boundless size.
std::vector<RenderDescriptorRange> RangesOf(const RenderDescriptorSetDesc& desc) {
  std::vector<RenderDescriptorRange> ranges(desc.descriptorRanges, desc.descriptorRanges + desc.descriptorRangesCount);
  if (desc.lastRangeIsBoundless && !ranges.empty() && desc.boundlessRangeSize) ranges.back().count = desc.boundlessRangeSize;
  return ranges;
}

}  // namespace

VkDescriptorSetLayout CreateSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc) {
  const auto ranges = RangesOf(desc);
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  std::vector<VkDescriptorBindingFlags> flags;
  const bool indexing = device->capabilities.descriptorIndexing;
  for (const auto& r : ranges) {
    VkDescriptorSetLayoutBinding b{};
    b.binding = r.binding;
    b.descriptorCount = r.count;
    b.descriptorType = r.type == RenderDescriptorRangeType::SAMPLER ? VK_DESCRIPTOR_TYPE_SAMPLER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    b.stageFlags = VK_SHADER_STAGE_ALL_GRAPHICS;
    bindings.push_back(b);
    // Samplers have no update-after-bind feature of their own here; only sampled images get it.
    flags.push_back(indexing ? (VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                                (r.type == RenderDescriptorRangeType::TEXTURE ? VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT : 0))
                             : 0);
  }
  VkDescriptorSetLayoutBindingFlagsCreateInfo flagInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
  flagInfo.bindingCount = static_cast<uint32_t>(flags.size());
  flagInfo.pBindingFlags = flags.data();
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  const bool anyUpdateAfterBind =
      indexing && std::any_of(ranges.begin(), ranges.end(), [](auto& r) { return r.type == RenderDescriptorRangeType::TEXTURE; });
  if (indexing) info.pNext = &flagInfo;
  if (anyUpdateAfterBind) info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
  info.bindingCount = static_cast<uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  if (vkCreateDescriptorSetLayout(device->vk, &info, nullptr, &layout) != VK_SUCCESS) return VK_NULL_HANDLE;
  return layout;
}

VulkanDescriptorSet::~VulkanDescriptorSet() {
  if (pool) vkDestroyDescriptorPool(device->vk, pool, nullptr);
  if (layout) vkDestroyDescriptorSetLayout(device->vk, layout, nullptr);
}

const VulkanDescriptorSet::Range* VulkanDescriptorSet::find(uint32_t index) const {
  for (const Range& r : ranges)
    if (index >= r.first && index < r.first + r.count) return &r;
  return nullptr;
}

std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
  auto set = std::make_unique<VulkanDescriptorSet>();
  set->device = this;
  const auto ranges = RangesOf(desc);
  uint32_t textures = 0, samplers = 0;
  for (const auto& r : ranges) {
    set->ranges.push_back({r.type, r.binding, set->total, r.count});
    set->total += r.count;
    (r.type == RenderDescriptorRangeType::SAMPLER ? samplers : textures) += r.count;
  }
  if (textures > capabilities.maxTextureDescriptors || samplers > capabilities.maxSamplerDescriptors) {
    PLUME_LOG(warn, "descriptor set of {} textures and {} samplers is above this device's per-stage limits ({}, {})", textures,
              samplers, capabilities.maxTextureDescriptors, capabilities.maxSamplerDescriptors);
  }
  set->layout = CreateSetLayout(this, desc);
  if (!set->layout) return nullptr;
  std::vector<VkDescriptorPoolSize> sizes;
  if (textures) sizes.push_back({VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, textures});
  if (samplers) sizes.push_back({VK_DESCRIPTOR_TYPE_SAMPLER, samplers});
  VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  if (capabilities.descriptorIndexing && textures) poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
  poolInfo.maxSets = 1;
  poolInfo.poolSizeCount = static_cast<uint32_t>(sizes.size());
  poolInfo.pPoolSizes = sizes.data();
  if (vkCreateDescriptorPool(vk, &poolInfo, nullptr, &set->pool) != VK_SUCCESS) return nullptr;
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  alloc.descriptorPool = set->pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &set->layout;
  if (vkAllocateDescriptorSets(vk, &alloc, &set->vk) != VK_SUCCESS) return nullptr;

  // Pre-fill every slot: drivers without partially bound ranges read (and some
  // crash on) unwritten descriptors.
  for (const auto& r : set->ranges) {
    std::vector<VkDescriptorImageInfo> infos(r.count);
    for (auto& info : infos) {
      info.sampler = defaultSampler;
      info.imageView = nullView;
      info.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
      if (r.type == RenderDescriptorRangeType::SAMPLER) info.imageView = VK_NULL_HANDLE;
      else info.sampler = VK_NULL_HANDLE;
    }
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set->vk;
    write.dstBinding = r.binding;
    write.descriptorCount = r.count;
    write.descriptorType = r.type == RenderDescriptorRangeType::SAMPLER ? VK_DESCRIPTOR_TYPE_SAMPLER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    write.pImageInfo = infos.data();
    vkUpdateDescriptorSets(vk, 1, &write, 0, nullptr);
  }
  return set;
}

void VulkanDescriptorSet::setTexture(uint32_t index, const RenderTexture* texture, RenderTextureLayout textureLayout,
                                     const RenderTextureView* view) {
  const Range* r = find(index);
  if (!r || r->type != RenderDescriptorRangeType::TEXTURE) {
    PLUME_LOG(error, "setTexture: slot {} is not a texture slot of this set", index);
    return;
  }
  VkDescriptorImageInfo info{};
  if (texture && view) {
    const auto* t = static_cast<const VulkanTexture*>(texture);
    info.imageView = static_cast<const VulkanTextureView*>(view)->vk;
    info.imageLayout = ToVk(textureLayout, t->aspect & VK_IMAGE_ASPECT_DEPTH_BIT).layout;
    if (info.imageLayout == VK_IMAGE_LAYOUT_UNDEFINED) info.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  } else {
    info.imageView = device->nullView;
    info.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  }
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = vk;
  write.dstBinding = r->binding;
  write.dstArrayElement = index - r->first;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  write.pImageInfo = &info;
  vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setSampler(uint32_t index, const RenderSampler* sampler) {
  const Range* r = find(index);
  if (!r || r->type != RenderDescriptorRangeType::SAMPLER) {
    PLUME_LOG(error, "setSampler: slot {} is not a sampler slot of this set", index);
    return;
  }
  VkDescriptorImageInfo info{};
  info.sampler = sampler ? static_cast<const VulkanSampler*>(sampler)->vk : device->defaultSampler;
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = vk;
  write.dstBinding = r->binding;
  write.dstArrayElement = index - r->first;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
  write.pImageInfo = &info;
  vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

// ---- Pipeline layouts ------------------------------------------------------------------

VulkanPipelineLayout::~VulkanPipelineLayout() {
  if (vk) vkDestroyPipelineLayout(device->vk, vk, nullptr);
  for (VkDescriptorSetLayout l : setLayouts) vkDestroyDescriptorSetLayout(device->vk, l, nullptr);
}

std::unique_ptr<RenderPipelineLayout> VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
  auto layout = std::make_unique<VulkanPipelineLayout>();
  layout->device = this;
  for (uint32_t i = 0; i < desc.descriptorSetDescsCount; ++i) {
    VkDescriptorSetLayout l = CreateSetLayout(this, desc.descriptorSetDescs[i]);
    if (!l) return nullptr;
    layout->setLayouts.push_back(l);
  }
  std::vector<VkPushConstantRange> ranges;
  for (uint32_t i = 0; i < desc.pushConstantRangesCount; ++i) {
    const auto& r = desc.pushConstantRanges[i];
    layout->pushConstantRanges.push_back(r);
    ranges.push_back({ToVkStages(r.stageFlags), r.offset, r.size});
    layout->pushConstantStages |= ToVkStages(r.stageFlags);
  }
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = static_cast<uint32_t>(layout->setLayouts.size());
  info.pSetLayouts = layout->setLayouts.data();
  info.pushConstantRangeCount = static_cast<uint32_t>(ranges.size());
  info.pPushConstantRanges = ranges.data();
  if (vkCreatePipelineLayout(vk, &info, nullptr, &layout->vk) != VK_SUCCESS) return nullptr;
  return layout;
}

// ---- Graphics pipelines ------------------------------------------------------------------

VulkanPipeline::~VulkanPipeline() {
  if (vk) vkDestroyPipeline(device->vk, vk, nullptr);
}

void VulkanPipeline::setName(const std::string& name) { device->setObjectName(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(vk), name); }

std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
  const auto* layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout);
  const auto* vs = static_cast<const VulkanShader*>(desc.vertexShader);
  const auto* ps = static_cast<const VulkanShader*>(desc.pixelShader);
  if (!layout || !vs) return nullptr;
  if (desc.renderTargetCount > kMaxRenderTargets) return nullptr;

  std::vector<VkSpecializationMapEntry> specEntries;
  std::vector<uint32_t> specValues;
  for (uint32_t i = 0; i < desc.specConstantsCount; ++i) {
    specEntries.push_back({desc.specConstants[i].index, static_cast<uint32_t>(i * sizeof(uint32_t)), sizeof(uint32_t)});
    specValues.push_back(desc.specConstants[i].value);
  }
  VkSpecializationInfo spec{static_cast<uint32_t>(specEntries.size()), specEntries.data(), specValues.size() * sizeof(uint32_t),
                            specValues.data()};
  VkPipelineShaderStageCreateInfo stages[2]{};
  uint32_t stageCount = 0;
  for (const VulkanShader* s : {vs, ps}) {
    if (!s) continue;
    auto& st = stages[stageCount];
    st.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    st.stage = stageCount == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    st.module = s->vk;
    st.pName = s->entryPoint.c_str();
    st.pSpecializationInfo = specEntries.empty() ? nullptr : &spec;
    ++stageCount;
  }

  std::vector<VkVertexInputBindingDescription> bindings;
  for (uint32_t i = 0; i < desc.inputSlotsCount; ++i) {
    const auto& s = desc.inputSlots[i];
    bindings.push_back({s.index, s.stride,
                        s.classification == RenderInputSlotClassification::PER_INSTANCE_DATA ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                                              : VK_VERTEX_INPUT_RATE_VERTEX});
  }
  std::vector<VkVertexInputAttributeDescription> attributes;
  for (uint32_t i = 0; i < desc.inputElementsCount; ++i) {
    const auto& e = desc.inputElements[i];
    attributes.push_back({e.location, e.slotIndex, ToVk(e.format), e.alignedByteOffset});
  }
  VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
  vertexInput.pVertexBindingDescriptions = bindings.data();
  vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
  vertexInput.pVertexAttributeDescriptions = attributes.data();

  VkPipelineInputAssemblyStateCreateInfo inputAssembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  inputAssembly.topology = ToVk(desc.primitiveTopology);

  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;

  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.depthClampEnable = !desc.depthClipEnabled && depthClamp;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = desc.cullMode == RenderCullMode::FRONT  ? VK_CULL_MODE_FRONT_BIT
                    : desc.cullMode == RenderCullMode::BACK ? VK_CULL_MODE_BACK_BIT
                                                            : VK_CULL_MODE_NONE;
  raster.frontFace = desc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  raster.depthBiasEnable = desc.depthBias != 0 || desc.slopeScaledDepthBias != 0.0f;
  raster.depthBiasConstantFactor = static_cast<float>(desc.depthBias);
  raster.depthBiasSlopeFactor = desc.slopeScaledDepthBias;
  raster.lineWidth = 1.0f;

  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(std::max(desc.multisampling.sampleCount, 1u));
  multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled;

  auto face = [](const RenderStencilFaceDesc& f, const RenderGraphicsPipelineDesc& d) {
    VkStencilOpState s{};
    s.passOp = ToVk(f.passOp);
    s.failOp = ToVk(f.failOp);
    s.depthFailOp = ToVk(f.depthFailOp);
    s.compareOp = ToVkCompare(f.stencilFunction);
    s.compareMask = d.stencilReadMask;
    s.writeMask = d.stencilWriteMask;
    s.reference = d.stencilReference;
    return s;
  };
  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  depth.depthTestEnable = desc.depthEnabled;
  depth.depthWriteEnable = desc.depthWriteEnabled;
  depth.depthCompareOp = ToVkCompare(desc.depthFunction);
  depth.stencilTestEnable = desc.stencilEnabled;
  depth.front = face(desc.stencilFrontFace, desc);
  depth.back = face(desc.stencilBackFace, desc);

  VkPipelineColorBlendAttachmentState blends[kMaxRenderTargets]{};
  VkFormat colorFormats[kMaxRenderTargets]{};
  for (uint32_t i = 0; i < desc.renderTargetCount; ++i) {
    const auto& b = desc.renderTargetBlend[i];
    blends[i].blendEnable = b.blendEnabled;
    blends[i].srcColorBlendFactor = ToVk(b.srcBlend);
    blends[i].dstColorBlendFactor = ToVk(b.dstBlend);
    blends[i].colorBlendOp = ToVk(b.blendOp);
    blends[i].srcAlphaBlendFactor = ToVk(b.srcBlendAlpha);
    blends[i].dstAlphaBlendFactor = ToVk(b.dstBlendAlpha);
    blends[i].alphaBlendOp = ToVk(b.blendOpAlpha);
    blends[i].colorWriteMask = b.renderTargetWriteMask & 0xF;  // RGBA bits match Vulkan's
    colorFormats[i] = ToVk(desc.renderTargetFormat[i]);
  }
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blend.attachmentCount = desc.renderTargetCount;
  blend.pAttachments = blends;

  const VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_BLEND_CONSTANTS};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = static_cast<uint32_t>(std::size(dynamicStates));
  dynamic.pDynamicStates = dynamicStates;

  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = desc.renderTargetCount;
  rendering.pColorAttachmentFormats = colorFormats;
  rendering.depthAttachmentFormat = RenderFormatIsDepth(desc.depthTargetFormat) ? ToVk(desc.depthTargetFormat) : VK_FORMAT_UNDEFINED;
  rendering.stencilAttachmentFormat = RenderFormatHasStencil(desc.depthTargetFormat) ? ToVk(desc.depthTargetFormat) : VK_FORMAT_UNDEFINED;

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.pNext = &rendering;
  info.stageCount = stageCount;
  info.pStages = stages;
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &inputAssembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = layout->vk;
  auto pipeline = std::make_unique<VulkanPipeline>();
  pipeline->device = this;
  if (VkResult r = vkCreateGraphicsPipelines(vk, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline->vk); r != VK_SUCCESS) {
    PLUME_LOG(error, "vkCreateGraphicsPipelines failed ({})", static_cast<int>(r));
    return nullptr;
  }
  return pipeline;
}

VkPipeline NativePipeline(RenderPipeline* pipeline) { return pipeline ? static_cast<VulkanPipeline*>(pipeline)->vk : VK_NULL_HANDLE; }
VkPipelineLayout NativePipelineLayout(RenderPipelineLayout* layout) {
  return layout ? static_cast<VulkanPipelineLayout*>(layout)->vk : VK_NULL_HANDLE;
}
VkDescriptorSet NativeDescriptorSet(RenderDescriptorSet* set) {
  return set ? static_cast<VulkanDescriptorSet*>(set)->vk : VK_NULL_HANDLE;
}

}  // namespace plume
