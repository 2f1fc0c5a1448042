// Translation of the console GPU's formats and state enumerations to plume's.
#pragma once

#include <plume/plume_types.h>

#include <cstdint>

namespace vel::gpu {

struct HostTextureFormat {
  plume::RenderFormat format = plume::RenderFormat::UNKNOWN;
  plume::RenderFormat srgbFormat = plume::RenderFormat::UNKNOWN;
  bool mapped = false;
  bool blockCompressed = false;
  bool needsConversion = false;
};

struct DecodedDeclType {
  plume::RenderFormat hostFormat = plume::RenderFormat::UNKNOWN;
  uint32_t gpuFormat = 0;
  bool isSigned = false;
  bool isInteger = false;
  bool sixteenBit = false;
  bool packed1010102 = false;
  bool packed1011 = false;
  uint32_t size = 0;
};

// Guest texture formats are the console's 6-bit format numbers.
plume::RenderFormat ConvertColorRenderTargetFormat(uint32_t guestFormat);
HostTextureFormat MapTextureFormat(uint32_t textureFormat);
plume::RenderFormat ResolveDestinationFormat(uint32_t textureFormat, bool depth);
plume::RenderFormat SampledViewFormat(plume::RenderFormat format);
plume::RenderBlend ConvertBlendFactor(uint32_t factor);
plume::RenderBlendOperation ConvertBlendOp(uint32_t op);
plume::RenderComparisonFunction ConvertCompareFunc(uint32_t func);
plume::RenderStencilOp ConvertStencilOp(uint32_t op);
plume::RenderPrimitiveTopology ConvertPrimitiveType(uint32_t guestType, bool* needsExpansion);
DecodedDeclType DecodeDeclType(uint32_t declType);
const char* DeclUsageSemantic(uint32_t usage);

}  // namespace vel::gpu
