// The console's render and sampler states: their values (byte offsets into
// the device's setter tables) and one guest setter each,
// D3DDevice_SetRenderState_<Name> (device, value) and
// D3DDevice_SetSamplerState_<Name> (device, sampler, value). States without a
// name in the library get their value as name.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"

#define XDK_D3D_RENDER_STATES(X)                                                                        \
  X(ZEnable, 40) X(ZFunc, 44) X(ZWriteEnable, 48) X(FillMode, 52) X(CullMode, 56)                       \
  X(AlphaBlendEnable, 60) X(SeparateAlphaBlendEnable, 64) X(BlendFactor, 68) X(SrcBlend, 72)            \
  X(DestBlend, 76) X(BlendOp, 80) X(SrcBlendAlpha, 84) X(DestBlendAlpha, 88) X(BlendOpAlpha, 92)        \
  X(AlphaTestEnable, 96) X(AlphaRef, 100) X(AlphaFunc, 104) X(StencilEnable, 108)                      \
  X(TwoSidedStencilMode, 112) X(StencilFail, 116) X(StencilZFail, 120) X(StencilPass, 124)             \
  X(StencilFunc, 128) X(StencilRef, 132) X(StencilMask, 136) X(StencilWriteMask, 140)                  \
  X(CCWStencilFail, 144) X(CCWStencilZFail, 148) X(CCWStencilPass, 152) X(CCWStencilFunc, 156)         \
  X(CCWStencilRef, 160) X(CCWStencilMask, 164) X(CCWStencilWriteMask, 168) X(ClipPlaneEnable, 172)     \
  X(PointSize, 176) X(PointSizeMin, 180) X(184, 184) X(PointSizeMax, 188) X(MultiSampleAntiAlias, 192)  \
  X(MultiSampleMask, 196) X(ScissorTestEnable, 200) X(SlopeScaleDepthBias, 204) X(DepthBias, 208)      \
  X(ColorWriteEnable, 212) X(ColorWriteEnable1, 216) X(ColorWriteEnable2, 220)                         \
  X(ColorWriteEnable3, 224) X(TessellationMode, 228) X(MinTessellationLevel, 232)                      \
  X(MaxTessellationLevel, 236) X(Wrap0, 240) X(Wrap1, 244) X(Wrap2, 248) X(Wrap3, 252) X(Wrap4, 256)   \
  X(Wrap5, 260) X(Wrap6, 264) X(Wrap7, 268) X(Wrap8, 272) X(Wrap9, 276) X(Wrap10, 280) X(Wrap11, 284) \
  X(Wrap12, 288) X(Wrap13, 292) X(Wrap14, 296) X(Wrap15, 300) X(ViewportEnable, 304)                   \
  X(HighPrecisionBlendEnable, 308) X(HighPrecisionBlendEnable1, 312) X(HighPrecisionBlendEnable2, 316) \
  X(HighPrecisionBlendEnable3, 320) X(HalfPixelOffset, 324) X(PrimitiveResetEnable, 328)               \
  X(PrimitiveResetIndex, 332) X(AlphaToMaskEnable, 336) X(AlphaToMaskOffsets, 340) X(GuardBand_X, 344) \
  X(GuardBand_Y, 348) X(DiscardBand_X, 352) X(DiscardBand_Y, 356) X(HiStencilEnable, 360)              \
  X(HiStencilWriteEnable, 364) X(368, 368) X(372, 372) X(376, 376) X(380, 380) X(384, 384)             \
  X(HiZWriteEnable, 388) X(LastPixel, 392) X(LineWidth, 396)

#define XDK_D3D_SAMPLER_STATES(X)                                                                    \
  X(AddressU, 0) X(AddressV, 4) X(AddressW, 8) X(BorderColor, 12) X(MagFilter, 16) X(MinFilter, 20) \
  X(MipFilter, 24) X(MipMapLodBias, 28) X(MaxMipLevel, 32) X(MaxAnisotropy, 36) X(MagFilterZ, 40)   \
  X(MinFilterZ, 44) X(SeparateZFilterEnable, 48) X(MinMipLevel, 52) X(TrilinearThreshold, 56)       \
  X(AnisotropyBias, 60) X(HGradientExpBias, 64) X(VGradientExpBias, 68) X(WhiteBorderColorW, 72)    \
  X(PointBorderEnable, 76)

namespace xdk {
#define XDK_D3D_DECLARE_RS(name, value) KILN_GUEST_DECLARE(D3DDevice_SetRenderState_##name);
#define XDK_D3D_DECLARE_SS(name, value) KILN_GUEST_DECLARE(D3DDevice_SetSamplerState_##name);
XDK_D3D_RENDER_STATES(XDK_D3D_DECLARE_RS)
XDK_D3D_SAMPLER_STATES(XDK_D3D_DECLARE_SS)
#undef XDK_D3D_DECLARE_RS
#undef XDK_D3D_DECLARE_SS
}  // namespace xdk

namespace xdk::d3d {

// Render-state values.
namespace rs {
#define XDK_D3D_RS_VALUE(name, value) inline constexpr uint32_t k##name = value;
XDK_D3D_RENDER_STATES(XDK_D3D_RS_VALUE)
#undef XDK_D3D_RS_VALUE
inline constexpr uint32_t kHiZEnableMode = 384;
}  // namespace rs

// Sampler-state values.
namespace ss {
#define XDK_D3D_SS_VALUE(name, value) inline constexpr uint32_t k##name = value;
XDK_D3D_SAMPLER_STATES(XDK_D3D_SS_VALUE)
#undef XDK_D3D_SS_VALUE
}  // namespace ss

// The scissor's "whole target" when no colour target is bound.
inline constexpr uint32_t kWholeTargetWithoutSurface = 8192;

struct StateSetter {
  uint32_t state;
  PPCFunc* setter;
};
// Every render-state and sampler-state setter with its state value, for the
// device's setter tables.
extern const StateSetter kRenderStateSetters[];
extern const uint32_t kRenderStateSetterCount;
extern const StateSetter kSamplerStateSetters[];
extern const uint32_t kSamplerStateSetterCount;

}  // namespace xdk::d3d
