// The register-shadow words of the device block as the render states, the
// bound targets and the scissor rectangle determine them. Each field is the
// one the GPU backend's decoders read; the requested values stay in the
// requested-state table either way.
#include <bit>
#include <cmath>

#include "d3d/device_internal.h"
#include "d3d/render_states.h"

namespace xdk::d3d {

namespace {

float RequestedFloat(const D3DDeviceBlock* d, uint32_t state) { return std::bit_cast<float>(Requested(d, state)); }

void UpdateStencilRefs(D3DDeviceBlock* d) {
  auto pack = [&](uint32_t ref, uint32_t mask, uint32_t write) {
    return (Requested(d, ref) & 0xFF) | (Requested(d, mask) & 0xFF) << 8 | (Requested(d, write) & 0xFF) << 16;
  };
  using namespace rs;
  d->Reg(reg::kStencilRefMask) = pack(kStencilRef, kStencilMask, kStencilWriteMask);
  d->Reg(reg::kBackStencilRefMask) = pack(kCCWStencilRef, kCCWStencilMask, kCCWStencilWriteMask);
}

void UpdateColourControl(D3DDeviceBlock* d) {
  using namespace rs;
  uint32_t w = d->Reg(reg::kColourControl);
  w = WithField(w, 0, 3, Requested(d, kAlphaFunc));
  w = WithField(w, 3, 1, Requested(d, kAlphaTestEnable) != 0);
  w = WithField(w, 4, 1, Requested(d, kAlphaToMaskEnable) != 0);
  w = WithField(w, 5, 1, Requested(d, kAlphaBlendEnable) == 0);
  d->Reg(reg::kColourControl) = w;
  d->Reg(reg::kAlphaRef) = std::bit_cast<uint32_t>(float(Requested(d, kAlphaRef)) / 255.0f);
}

void UpdateBlendControls(D3DDeviceBlock* d) {
  using namespace rs;
  const bool separate = Requested(d, kSeparateAlphaBlendEnable) != 0;
  const uint32_t src = Requested(d, kSrcBlend), op = Requested(d, kBlendOp), dst = Requested(d, kDestBlend);
  const uint32_t src_a = separate ? Requested(d, kSrcBlendAlpha) : src;
  const uint32_t op_a = separate ? Requested(d, kBlendOpAlpha) : op;
  const uint32_t dst_a = separate ? Requested(d, kDestBlendAlpha) : dst;
  const uint32_t w = (src & 0x1F) | (op & 7) << 5 | (dst & 0x1F) << 8 | (src_a & 0x1F) << 16 | (op_a & 7) << 21 |
                     (dst_a & 0x1F) << 24;
  for (uint32_t r : {reg::kBlendControl0, reg::kBlendControl1, reg::kBlendControl2, reg::kBlendControl3}) d->Reg(r) = w;
}

void UpdateModeControl(D3DDeviceBlock* d) {
  using namespace rs;
  const float slope = RequestedFloat(d, kSlopeScaleDepthBias);
  const float bias = RequestedFloat(d, kDepthBias);
  uint32_t w = d->Reg(reg::kModeControl);
  w = WithField(w, 0, 3, Requested(d, kCullMode));
  w = WithField(w, 11, 2, (slope != 0.0f || bias != 0.0f) ? 3u : 0u);
  d->Reg(reg::kModeControl) = w;
  const uint32_t slope16 = std::bit_cast<uint32_t>(slope * 16.0f);
  d->Reg(reg::kFrontSlopeScale) = slope16;
  d->Reg(reg::kBackSlopeScale) = slope16;
  d->Reg(reg::kFrontOffset) = std::bit_cast<uint32_t>(bias);
  d->Reg(reg::kBackOffset) = std::bit_cast<uint32_t>(bias);
}

void UpdateClipPlanes(D3DDeviceBlock* d) {
  const uint32_t mask = Requested(d, rs::kClipPlaneEnable) & 0x3F;
  d->Reg(reg::kClipEnableFlag) = mask != 0 ? 0x1000u : 0u;
  d->Reg(reg::kClipControl) = WithField(d->Reg(reg::kClipControl), 0, 6, mask);
  d->shaderPending = d->shaderPending | kShaderPendingClip;
}

}  // namespace

void SurfaceSize(uint8_t* base, uint32_t surface, uint32_t& width, uint32_t& height) {
  width = height = 0;
  if (surface < kNullLimit) return;
  const uint32_t w3 = At<D3DSurfaceHeader>(base, surface)->words[3];
  width = Field(w3, 18, 13) + 1;
  height = Field(w3, 3, 13) + 1;
}

void UpdateDepthControl(D3DDeviceBlock* d) {
  using namespace rs;
  const bool surface = d->depthStencil != 0u;
  uint32_t w = 0;
  w |= (surface && Requested(d, kStencilEnable) != 0) ? 1u : 0u;
  w |= (surface && Requested(d, kZEnable) != 0) ? 2u : 0u;
  w |= Requested(d, kZWriteEnable) != 0 ? 4u : 0u;
  w |= (Requested(d, kZFunc) & 7) << 4;
  w |= (Requested(d, kTwoSidedStencilMode) != 0 ? 1u : 0u) << 7;
  w |= (Requested(d, kStencilFunc) & 7) << 8;
  w |= (Requested(d, kStencilFail) & 7) << 11;
  w |= (Requested(d, kStencilPass) & 7) << 14;
  w |= (Requested(d, kStencilZFail) & 7) << 17;
  w |= (Requested(d, kCCWStencilFunc) & 7) << 20;
  w |= (Requested(d, kCCWStencilFail) & 7) << 23;
  w |= (Requested(d, kCCWStencilPass) & 7) << 26;
  w |= (Requested(d, kCCWStencilZFail) & 7) << 29;
  d->Reg(reg::kDepthControl) = w;
  d->shaderPending = d->shaderPending | kShaderPendingDepth;
}

void UpdateColourWriteMask(D3DDeviceBlock* d) {
  uint32_t w = 0;
  for (uint32_t t = 0; t < 4; ++t) w |= (Requested(d, rs::kColorWriteEnable + 4 * t) & 0xF) << (4 * t);
  if (d->colourTargets[0] == 0u) w &= ~0xFu;
  d->Reg(reg::kColourWriteMask) = w;
}

void UpdateScissor(uint8_t* base, D3DDeviceBlock* d) {
  uint32_t left = 0, top = 0, right, bottom;
  if (Requested(d, rs::kScissorTestEnable) != 0) {
    left = uint32_t(d->scissor[0]);
    top = uint32_t(d->scissor[1]);
    right = uint32_t(d->scissor[2]);
    bottom = uint32_t(d->scissor[3]);
  } else {
    SurfaceSize(base, d->colourTargets[0], right, bottom);
    if (right == 0) right = bottom = kWholeTargetWithoutSurface;
  }
  d->Reg(reg::kScissorTopLeft) = (left & 0x7FFF) | (top & 0x7FFF) << 16;
  d->Reg(reg::kScissorBottomRight) = (right & 0x7FFF) | (bottom & 0x7FFF) << 16;
}

void ApplyRenderStateFields(uint8_t* base, D3DDeviceBlock* d, uint32_t state) {
  using namespace rs;
  switch (state) {
    case kZEnable:
    case kZFunc:
    case kZWriteEnable:
    case kTwoSidedStencilMode:
    case kStencilFail:
    case kStencilZFail:
    case kStencilPass:
    case kStencilFunc:
    case kCCWStencilFail:
    case kCCWStencilZFail:
    case kCCWStencilPass:
    case kCCWStencilFunc:
      UpdateDepthControl(d);
      break;
    case kStencilEnable:
      d->requestedStencilEnable = Requested(d, state);
      UpdateDepthControl(d);
      break;
    case kStencilRef:
    case kStencilMask:
    case kStencilWriteMask:
    case kCCWStencilRef:
    case kCCWStencilMask:
    case kCCWStencilWriteMask:
      UpdateStencilRefs(d);
      break;
    case kAlphaBlendEnable:
    case kAlphaTestEnable:
    case kAlphaRef:
    case kAlphaFunc:
    case kAlphaToMaskEnable:
      UpdateColourControl(d);
      break;
    case kSeparateAlphaBlendEnable:
    case kSrcBlend:
    case kDestBlend:
    case kBlendOp:
    case kSrcBlendAlpha:
    case kDestBlendAlpha:
    case kBlendOpAlpha:
      UpdateBlendControls(d);
      break;
    case kCullMode:
    case kSlopeScaleDepthBias:
    case kDepthBias:
      UpdateModeControl(d);
      break;
    case kColorWriteEnable:
      d->renderState212 = Requested(d, state);
      d->shaderPending = d->shaderPending | kShaderPendingColourWrite;
      UpdateColourWriteMask(d);
      break;
    case kColorWriteEnable1:
    case kColorWriteEnable2:
    case kColorWriteEnable3:
      d->shaderPending = d->shaderPending | kShaderPendingColourWrite;
      UpdateColourWriteMask(d);
      break;
    case kClipPlaneEnable:
      UpdateClipPlanes(d);
      break;
    case kScissorTestEnable:
      UpdateScissor(base, d);
      break;
    case kViewportEnable:
      d->Reg(reg::kViewportEnable) = WithField(d->Reg(reg::kViewportEnable), 0, 6, Requested(d, state) != 0 ? 0x3Fu : 0u);
      break;
    case kHalfPixelOffset:
      d->Reg(reg::kHalfPixel) = WithField(d->Reg(reg::kHalfPixel), 0, 1, Requested(d, state) == 0);
      break;
    case kHiZEnableMode:
      d->hiZControl = WithField(d->hiZControl, 20, 3, Requested(d, state));
      d->shaderPending = d->shaderPending | kShaderPendingPixelA;
      break;
    default:
      break;  // no decoder reads it: kept in the requested-state table only
  }
}

void NoteReleasedDeviceUse(uint32_t address) {
  XDK_D3D_LOG_ONCE("[d3d] device {:#x} used while released by the render thread", address);
}

void ReleaseBinding(uint8_t* base, D3DDeviceBlock* d, uint32_t old_object) {
  if (old_object < kNullLimit) return;
  auto* old = At<D3DResourceHeader>(base, old_object);
  if (d->releaseFence == 0u) {
    if ((old->common & d->fenceRequiredMask) == 0u) return;
    d->fence = d->fence + 1;
    d->releaseFence = d->fence;
  }
  old->fence = d->releaseFence;
}

}  // namespace xdk::d3d
