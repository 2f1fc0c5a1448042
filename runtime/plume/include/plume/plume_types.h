// Render hardware interface: enumerations and description records.
//
// The numbers of RenderFormat and of the pipeline-state enumerations are
// stored in pipeline records on disk, so they never change; add new values at
// the end only. This header pulls in no graphics API.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace plume {

struct RenderBuffer;
struct RenderTexture;
struct RenderTextureView;
struct RenderSampler;
struct RenderShader;
struct RenderPipelineLayout;

enum class RenderFormat : uint32_t {
  UNKNOWN = 0,
  R32G32B32A32_TYPELESS, R32G32B32A32_FLOAT, R32G32B32A32_UINT, R32G32B32A32_SINT,           // 1-4
  R32G32B32_TYPELESS, R32G32B32_FLOAT, R32G32B32_UINT, R32G32B32_SINT,                       // 5-8
  R16G16B16A16_TYPELESS, R16G16B16A16_FLOAT, R16G16B16A16_UNORM, R16G16B16A16_UINT,          // 9-12
  R16G16B16A16_SNORM, R16G16B16A16_SINT,                                                     // 13-14
  R32G32_TYPELESS, R32G32_FLOAT, R32G32_UINT, R32G32_SINT,                                   // 15-18
  R8G8B8A8_TYPELESS, R8G8B8A8_UNORM, R8G8B8A8_UINT, R8G8B8A8_SNORM, R8G8B8A8_SINT,           // 19-23
  B8G8R8A8_UNORM,                                                                            // 24
  R16G16_TYPELESS, R16G16_FLOAT, R16G16_UNORM, R16G16_UINT, R16G16_SNORM, R16G16_SINT,       // 25-30
  R32_TYPELESS, D32_FLOAT, D32_FLOAT_S8_UINT, R32_FLOAT, R32_UINT, R32_SINT,                 // 31-36
  R8G8_TYPELESS, R8G8_UNORM, R8G8_UINT, R8G8_SNORM, R8G8_SINT,                               // 37-41
  R16_TYPELESS, R16_FLOAT, D16_UNORM, R16_UNORM, R16_UINT, R16_SNORM, R16_SINT,              // 42-48
  R8_TYPELESS, R8_UNORM, R8_UINT, R8_SNORM, R8_SINT,                                         // 49-53
  BC1_TYPELESS, BC1_UNORM, BC1_UNORM_SRGB,                                                   // 54-56
  BC2_TYPELESS, BC2_UNORM, BC2_UNORM_SRGB,                                                   // 57-59
  BC3_TYPELESS, BC3_UNORM, BC3_UNORM_SRGB,                                                   // 60-62
  BC4_TYPELESS, BC4_UNORM, BC4_SNORM,                                                        // 63-65
  BC5_TYPELESS, BC5_UNORM, BC5_SNORM,                                                        // 66-68
  BC6H_TYPELESS, BC6H_UF16, BC6H_SF16,                                                       // 69-71
  BC7_TYPELESS, BC7_UNORM, BC7_UNORM_SRGB,                                                   // 72-74
  COUNT
};

// Bytes per texel, or per 4x4 block for block-compressed formats; 0 when unknown.
uint32_t RenderFormatSize(RenderFormat format);
// Texels per block edge: 4 for block-compressed formats, else 1.
uint32_t RenderFormatBlockWidth(RenderFormat format);
bool RenderFormatIsDepth(RenderFormat format);
bool RenderFormatHasStencil(RenderFormat format);

enum class RenderTextureDimension : uint32_t { UNKNOWN = 0, TEXTURE_1D = 1, TEXTURE_2D = 2, TEXTURE_3D = 3 };
enum class RenderTextureViewDimension : uint32_t { UNKNOWN = 0, TEXTURE_1D = 1, TEXTURE_2D = 2, TEXTURE_3D = 3, TEXTURE_CUBE = 4 };
enum class RenderTextureViewAspect : uint32_t { DEFAULT = 0, DEPTH = 1, STENCIL = 2 };

namespace RenderTextureFlag {
enum : uint32_t { NONE = 0, RENDER_TARGET = 1u << 0, DEPTH_TARGET = 1u << 1, STORAGE = 1u << 2, CUBE = 1u << 3 };
}
using RenderTextureFlags = uint32_t;

namespace RenderBufferFlag {
// VERTEX | INDEX | CONSTANT = 0xB is stored by callers.
enum : uint32_t { NONE = 0, VERTEX = 1u << 0, INDEX = 1u << 1, STORAGE = 1u << 2, CONSTANT = 1u << 3 };
}
using RenderBufferFlags = uint32_t;

enum class RenderHeapType : uint32_t { UNKNOWN = 0, DEFAULT = 1, UPLOAD = 2, READBACK = 3 };

namespace RenderBarrierStage {
enum : uint32_t { NONE = 0, GRAPHICS = 1u << 0, COMPUTE = 1u << 1, COPY = 1u << 2 };
}
using RenderBarrierStages = uint32_t;

namespace RenderBufferAccess {
enum : uint32_t { NONE = 0, READ = 1u << 0, WRITE = 1u << 1 };
}
using RenderBufferAccessBits = uint32_t;

enum class RenderTextureLayout : uint32_t {
  UNKNOWN = 0,  // undefined: contents may be discarded
  GENERAL,
  SHADER_READ,
  COLOR_WRITE,
  DEPTH_WRITE,
  DEPTH_READ,
  COPY_SOURCE,
  COPY_DEST,
  RESOLVE_SOURCE,
  RESOLVE_DEST,
  PRESENT,
};

enum class RenderPrimitiveTopology : uint32_t {
  UNKNOWN = 0, POINT_LIST = 1, LINE_LIST = 2, LINE_STRIP = 3, TRIANGLE_LIST = 4, TRIANGLE_STRIP = 5, TRIANGLE_FAN = 6
};
enum class RenderCullMode : uint32_t { UNKNOWN = 0, NONE = 1, FRONT = 2, BACK = 3 };
enum class RenderFrontFace : uint32_t { UNKNOWN = 0, CLOCKWISE = 1, COUNTER_CLOCKWISE = 2 };
enum class RenderComparisonFunction : uint32_t {
  UNKNOWN = 0, NEVER = 1, LESS = 2, EQUAL = 3, LESS_EQUAL = 4, GREATER = 5, NOT_EQUAL = 6, GREATER_EQUAL = 7, ALWAYS = 8
};
enum class RenderStencilOp : uint32_t {
  UNKNOWN = 0, KEEP = 1, ZERO = 2, REPLACE = 3, INCREMENT_AND_CLAMP = 4, DECREMENT_AND_CLAMP = 5, INVERT = 6,
  INCREMENT_AND_WRAP = 7, DECREMENT_AND_WRAP = 8
};
enum class RenderBlend : uint32_t {
  UNKNOWN = 0, ZERO = 1, ONE = 2, SRC_COLOR = 3, INV_SRC_COLOR = 4, SRC_ALPHA = 5, INV_SRC_ALPHA = 6,
  DEST_ALPHA = 7, INV_DEST_ALPHA = 8, DEST_COLOR = 9, INV_DEST_COLOR = 10, SRC_ALPHA_SAT = 11,
  BLEND_FACTOR = 12, INV_BLEND_FACTOR = 13
};
enum class RenderBlendOperation : uint32_t { UNKNOWN = 0, ADD = 1, SUBTRACT = 2, REV_SUBTRACT = 3, MIN = 4, MAX = 5 };
namespace RenderColorWriteEnable {
enum : uint8_t { RED = 1, GREEN = 2, BLUE = 4, ALPHA = 8, ALL = 15 };
}
enum class RenderInputSlotClassification : uint32_t { UNKNOWN = 0, PER_VERTEX_DATA = 1, PER_INSTANCE_DATA = 2 };

enum class RenderFilter : uint32_t { UNKNOWN = 0, NEAREST = 1, LINEAR = 2 };
enum class RenderMipmapMode : uint32_t { UNKNOWN = 0, NEAREST = 1, LINEAR = 2 };
enum class RenderTextureAddressMode : uint32_t { UNKNOWN = 0, WRAP = 1, MIRROR = 2, CLAMP = 3, BORDER = 4, MIRROR_ONCE = 5 };
enum class RenderBorderColor : uint32_t { UNKNOWN = 0, TRANSPARENT_BLACK = 1, OPAQUE_BLACK = 2, OPAQUE_WHITE = 3 };
enum class RenderSwizzle : uint32_t { IDENTITY = 0, ZERO = 1, ONE = 2, R = 3, G = 4, B = 5, A = 6 };

enum class RenderDescriptorRangeType : uint32_t { UNKNOWN = 0, TEXTURE = 1, SAMPLER = 2 };
enum class RenderShaderFormat : uint32_t { UNKNOWN = 0, SPIRV = 1 };
enum class RenderCommandListType : uint32_t { UNKNOWN = 0, DIRECT = 1, COMPUTE = 2, COPY = 3 };

namespace RenderShaderStage {
enum : uint32_t { NONE = 0, VERTEX = 1u << 0, GEOMETRY = 1u << 1, PIXEL = 1u << 2, COMPUTE = 1u << 3 };
}
using RenderShaderStages = uint32_t;

struct RenderColor {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
};

struct RenderRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct RenderBox {
  int32_t left = 0, top = 0, front = 0, right = 0, bottom = 0, back = 1;
};

struct RenderViewport {
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f, minDepth = 0.0f, maxDepth = 1.0f;
};

struct RenderBufferReference {
  const RenderBuffer* ref = nullptr;
  uint64_t offset = 0;
};

struct RenderVertexBufferView {
  RenderBufferReference buffer;
  uint32_t size = 0;
};

struct RenderIndexBufferView {
  RenderBufferReference buffer;
  uint32_t size = 0;
  RenderFormat format = RenderFormat::R32_UINT;  // R16_UINT or R32_UINT
};

struct RenderInputSlot {
  uint32_t index = 0;
  uint32_t stride = 0;
  RenderInputSlotClassification classification = RenderInputSlotClassification::PER_VERTEX_DATA;
};

struct RenderInputElement {
  const char* semanticName = nullptr;
  uint32_t semanticIndex = 0;
  uint32_t location = 0;
  RenderFormat format = RenderFormat::UNKNOWN;
  uint32_t slotIndex = 0;
  uint32_t alignedByteOffset = 0;
};

// Stored in pipeline keys: a u8 flag, six u32 values and a u8 write mask.
struct RenderBlendDesc {
  bool blendEnabled = false;
  RenderBlend srcBlend = RenderBlend::ONE;
  RenderBlend dstBlend = RenderBlend::ZERO;
  RenderBlendOperation blendOp = RenderBlendOperation::ADD;
  RenderBlend srcBlendAlpha = RenderBlend::ONE;
  RenderBlend dstBlendAlpha = RenderBlend::ZERO;
  RenderBlendOperation blendOpAlpha = RenderBlendOperation::ADD;
  uint8_t renderTargetWriteMask = RenderColorWriteEnable::ALL;
};
static_assert(sizeof(RenderBlendDesc) == 32);

// Stored in pipeline keys: pass, fail and depth-fail operations, then the function.
struct RenderStencilFaceDesc {
  RenderStencilOp passOp = RenderStencilOp::KEEP;
  RenderStencilOp failOp = RenderStencilOp::KEEP;
  RenderStencilOp depthFailOp = RenderStencilOp::KEEP;
  RenderComparisonFunction stencilFunction = RenderComparisonFunction::ALWAYS;
};
static_assert(sizeof(RenderStencilFaceDesc) == 16);

struct RenderSpecConstant {
  uint32_t index = 0;
  uint32_t value = 0;
};

struct RenderMultisampling {
  uint32_t sampleCount = 1;
};

constexpr uint32_t kMaxRenderTargets = 8;

struct RenderGraphicsPipelineDesc {
  const RenderPipelineLayout* pipelineLayout = nullptr;
  const RenderShader* vertexShader = nullptr;
  const RenderShader* pixelShader = nullptr;
  const RenderInputSlot* inputSlots = nullptr;
  uint32_t inputSlotsCount = 0;
  const RenderInputElement* inputElements = nullptr;
  uint32_t inputElementsCount = 0;
  RenderPrimitiveTopology primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
  RenderCullMode cullMode = RenderCullMode::NONE;
  RenderFrontFace frontFace = RenderFrontFace::CLOCKWISE;
  bool depthClipEnabled = true;
  int32_t depthBias = 0;
  float slopeScaledDepthBias = 0.0f;
  bool depthEnabled = false;
  bool depthWriteEnabled = false;
  RenderComparisonFunction depthFunction = RenderComparisonFunction::LESS;
  bool stencilEnabled = false;
  uint8_t stencilReadMask = 0xFF;
  uint8_t stencilWriteMask = 0xFF;
  uint8_t stencilReference = 0;
  RenderStencilFaceDesc stencilFrontFace;
  RenderStencilFaceDesc stencilBackFace;
  RenderMultisampling multisampling;
  bool alphaToCoverageEnabled = false;
  uint32_t renderTargetCount = 0;
  RenderFormat renderTargetFormat[kMaxRenderTargets] = {};
  RenderBlendDesc renderTargetBlend[kMaxRenderTargets] = {};
  RenderFormat depthTargetFormat = RenderFormat::UNKNOWN;
  const RenderSpecConstant* specConstants = nullptr;
  uint32_t specConstantsCount = 0;  // at most one is used by the engine; any number works
};

struct RenderClearValue {
  RenderFormat format = RenderFormat::UNKNOWN;
  RenderColor color;
  float depth = 1.0f;
  uint8_t stencil = 0;
};

struct RenderTextureDesc {
  RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
  uint32_t width = 0;
  uint32_t height = 1;
  uint32_t depth = 1;
  uint32_t mipLevels = 1;
  uint32_t arraySize = 1;
  RenderMultisampling multisampling;
  RenderFormat format = RenderFormat::UNKNOWN;
  RenderTextureFlags flags = RenderTextureFlag::NONE;
  bool committed = false;  // a dedicated allocation of its own
  const RenderClearValue* optimizedClearValue = nullptr;

  static RenderTextureDesc Texture2D(uint32_t width, uint32_t height, uint32_t mipLevels, RenderFormat format,
                                     RenderTextureFlags flags = RenderTextureFlag::NONE) {
    RenderTextureDesc d;
    d.dimension = RenderTextureDimension::TEXTURE_2D;
    d.width = width;
    d.height = height;
    d.mipLevels = mipLevels;
    d.format = format;
    d.flags = flags;
    return d;
  }
  static RenderTextureDesc ColorTarget(uint32_t width, uint32_t height, RenderFormat format, uint32_t samples = 1) {
    RenderTextureDesc d = Texture2D(width, height, 1, format, RenderTextureFlag::RENDER_TARGET);
    d.multisampling.sampleCount = samples;
    return d;
  }
  static RenderTextureDesc DepthTarget(uint32_t width, uint32_t height, RenderFormat format, uint32_t samples = 1) {
    RenderTextureDesc d = Texture2D(width, height, 1, format, RenderTextureFlag::DEPTH_TARGET);
    d.multisampling.sampleCount = samples;
    return d;
  }
};

struct RenderComponentMapping {
  RenderSwizzle r = RenderSwizzle::IDENTITY;
  RenderSwizzle g = RenderSwizzle::IDENTITY;
  RenderSwizzle b = RenderSwizzle::IDENTITY;
  RenderSwizzle a = RenderSwizzle::IDENTITY;
};

struct RenderTextureViewDesc {
  RenderFormat format = RenderFormat::UNKNOWN;  // UNKNOWN: the texture's format
  RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
  uint32_t mipSlice = 0;
  uint32_t mipLevels = 0;      // 0: every level from mipSlice
  uint32_t arrayIndex = 0;
  uint32_t arraySize = 0;      // 0: every layer from arrayIndex
  RenderComponentMapping componentMapping;
  RenderTextureViewAspect aspect = RenderTextureViewAspect::DEFAULT;
};

struct RenderBufferDesc {
  uint64_t size = 0;
  RenderHeapType heapType = RenderHeapType::DEFAULT;
  RenderBufferFlags flags = RenderBufferFlag::NONE;
  bool committed = false;  // a dedicated allocation of its own

  static RenderBufferDesc DefaultBuffer(uint64_t size, RenderBufferFlags flags) { return {size, RenderHeapType::DEFAULT, flags, false}; }
  static RenderBufferDesc UploadBuffer(uint64_t size, RenderBufferFlags flags) { return {size, RenderHeapType::UPLOAD, flags, false}; }
  static RenderBufferDesc ReadbackBuffer(uint64_t size) { return {size, RenderHeapType::READBACK, RenderBufferFlag::NONE, false}; }
};

struct RenderSamplerDesc {
  RenderFilter minFilter = RenderFilter::LINEAR;
  RenderFilter magFilter = RenderFilter::LINEAR;
  RenderMipmapMode mipmapMode = RenderMipmapMode::LINEAR;
  RenderTextureAddressMode addressU = RenderTextureAddressMode::WRAP;
  RenderTextureAddressMode addressV = RenderTextureAddressMode::WRAP;
  RenderTextureAddressMode addressW = RenderTextureAddressMode::WRAP;
  float mipLODBias = 0.0f;
  uint32_t maxAnisotropy = 16;
  bool anisotropyEnabled = false;
  bool comparisonEnabled = false;
  RenderComparisonFunction comparisonFunction = RenderComparisonFunction::NEVER;
  RenderBorderColor borderColor = RenderBorderColor::OPAQUE_BLACK;
  float minLOD = 0.0f;
  float maxLOD = 3.402823466e38f;
};

struct RenderDescriptorRange {
  RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
  uint32_t count = 0;
  uint32_t binding = 0;
};

struct RenderDescriptorSetDesc {
  const RenderDescriptorRange* descriptorRanges = nullptr;
  uint32_t descriptorRangesCount = 0;
  bool lastRangeIsBoundless = false;
  uint32_t boundlessRangeSize = 0;
};

// Collects the ranges of one descriptor set; the description points into the builder.
struct RenderDescriptorSetBuilder {
  std::vector<RenderDescriptorRange> ranges;
  RenderDescriptorSetDesc desc;

  void begin() { ranges.clear(); desc = {}; }
  uint32_t addTexture(uint32_t binding, uint32_t count = 1) { return add(RenderDescriptorRangeType::TEXTURE, binding, count); }
  uint32_t addSampler(uint32_t binding, uint32_t count = 1) { return add(RenderDescriptorRangeType::SAMPLER, binding, count); }
  void end(bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0) {
    desc.descriptorRanges = ranges.data();
    desc.descriptorRangesCount = static_cast<uint32_t>(ranges.size());
    desc.lastRangeIsBoundless = lastRangeIsBoundless;
    desc.boundlessRangeSize = boundlessRangeSize;
  }
  const RenderDescriptorSetDesc& getDescriptorSetDesc() const { return desc; }

 private:
  uint32_t add(RenderDescriptorRangeType type, uint32_t binding, uint32_t count) {
    ranges.push_back({type, count, binding});
    return static_cast<uint32_t>(ranges.size() - 1);
  }
};

struct RenderPushConstantRange {
  uint32_t offset = 0;
  uint32_t size = 0;
  RenderShaderStages stageFlags = RenderShaderStage::NONE;
};

struct RenderPipelineLayoutDesc {
  const RenderPushConstantRange* pushConstantRanges = nullptr;
  uint32_t pushConstantRangesCount = 0;
  const RenderDescriptorSetDesc* descriptorSetDescs = nullptr;
  uint32_t descriptorSetDescsCount = 0;
};

// Collects descriptor sets (in set order) and push-constant ranges; copies what it is given.
struct RenderPipelineLayoutBuilder {
  void begin() { sets_.clear(); setRanges_.clear(); pushConstants_.clear(); descs_.clear(); }
  void addDescriptorSet(const RenderDescriptorSetDesc& set) {
    setRanges_.emplace_back(set.descriptorRanges, set.descriptorRanges + set.descriptorRangesCount);
    sets_.push_back(set);
  }
  void addDescriptorSet(const RenderDescriptorSetBuilder& builder) { addDescriptorSet(builder.getDescriptorSetDesc()); }
  void addPushConstant(uint32_t offset, uint32_t size, RenderShaderStages stages) { pushConstants_.push_back({offset, size, stages}); }
  void end() {
    descs_ = sets_;
    for (size_t i = 0; i < descs_.size(); ++i) descs_[i].descriptorRanges = setRanges_[i].data();
    layout_.descriptorSetDescs = descs_.data();
    layout_.descriptorSetDescsCount = static_cast<uint32_t>(descs_.size());
    layout_.pushConstantRanges = pushConstants_.data();
    layout_.pushConstantRangesCount = static_cast<uint32_t>(pushConstants_.size());
  }
  const RenderPipelineLayoutDesc& getPipelineLayoutDesc() const { return layout_; }

 private:
  std::vector<RenderDescriptorSetDesc> sets_, descs_;
  std::vector<std::vector<RenderDescriptorRange>> setRanges_;
  std::vector<RenderPushConstantRange> pushConstants_;
  RenderPipelineLayoutDesc layout_;
};

struct RenderFramebufferDesc {
  const RenderTexture* const* colorAttachments = nullptr;
  uint32_t colorAttachmentsCount = 0;
  const RenderTexture* depthAttachment = nullptr;
};

struct RenderTextureBarrier {
  RenderTexture* texture = nullptr;
  RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
};

struct RenderBufferBarrier {
  RenderBuffer* buffer = nullptr;
  RenderBufferAccessBits accessBits = RenderBufferAccess::NONE;
};

enum class RenderTextureCopyType : uint32_t { UNKNOWN = 0, SUBRESOURCE = 1, PLACED_FOOTPRINT = 2 };

// One side of a texture copy: a subresource of a texture, or a footprint
// (format, size and row width in texels) placed in a buffer.
struct RenderTextureCopyLocation {
  const RenderTexture* texture = nullptr;
  const RenderBuffer* buffer = nullptr;
  RenderTextureCopyType type = RenderTextureCopyType::UNKNOWN;
  struct {
    uint32_t mipLevel = 0;
    uint32_t arrayIndex = 0;
  } subresource;
  struct {
    uint64_t offset = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t width = 0, height = 0, depth = 1;
    uint32_t rowWidth = 0;  // texels per row as laid out in the buffer
  } placedFootprint;

  static RenderTextureCopyLocation Subresource(const RenderTexture* texture, uint32_t mipLevel = 0, uint32_t arrayIndex = 0) {
    RenderTextureCopyLocation l;
    l.texture = texture;
    l.type = RenderTextureCopyType::SUBRESOURCE;
    l.subresource.mipLevel = mipLevel;
    l.subresource.arrayIndex = arrayIndex;
    return l;
  }
  static RenderTextureCopyLocation PlacedFootprint(const RenderBuffer* buffer, RenderFormat format, uint32_t width,
                                                   uint32_t height, uint32_t depth, uint32_t rowWidth, uint64_t offset = 0) {
    RenderTextureCopyLocation l;
    l.buffer = buffer;
    l.type = RenderTextureCopyType::PLACED_FOOTPRINT;
    l.placedFootprint.offset = offset;
    l.placedFootprint.format = format;
    l.placedFootprint.width = width;
    l.placedFootprint.height = height;
    l.placedFootprint.depth = depth;
    l.placedFootprint.rowWidth = rowWidth;
    return l;
  }
};

// Which optional device features exist.
struct RenderDeviceCapabilities {
  bool timestampQuery = false;
  bool presentWait = false;
  bool descriptorIndexing = false;   // partially bound, update-after-bind ranges
  bool bufferDeviceAddress = false;
  uint64_t timestampPeriodNs = 0;    // nanoseconds per tick (rounded)
  double timestampPeriod = 0.0;      // exact nanoseconds per tick
  uint32_t maxTextureDescriptors = 0;   // per stage, without update-after-bind
  uint32_t maxSamplerDescriptors = 0;
  uint32_t maxPushConstantsSize = 0;
  uint32_t maxTextureDescriptorsPerSet = 0;  // sampled images over all sets of a layout
  uint32_t maxPerStageResources = 0;         // every resource one stage may see
  bool shaderSignedZeroInfNanPreserveFloat32 = false;  // SignedZeroInfNanPreserve 32 may be declared
};

struct RenderDeviceDescription {
  const char* name = "";
  uint32_t vendorId = 0;
  uint64_t dedicatedVideoMemory = 0;
  bool software = false;
};

// A window to present to: the SDL_Window of SDL2.
struct RenderWindow {
  void* sdlWindow = nullptr;
};

}  // namespace plume
