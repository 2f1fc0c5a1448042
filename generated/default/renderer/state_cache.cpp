// The render-state cache: cached render-state, sampler-state and texture
// sets, the states set together (render pass mode, render-state mask, depth
// surface re-application), the viewport with the reversed depth range and the
// reset that puts the device and every cache into the engine's defaults.
#include "renderer/state_cache.h"

#include <cmath>

#include "base/record.h"
#include "d3d/d3d.h"
#include "d3d/d3d_device.h"
#include "d3d/render_states.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "math/math.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using namespace vel::renderer;
namespace mk = vel::math::k;
namespace rs = xdk::d3d::rs;
namespace ss = xdk::d3d::ss;

namespace {

// The console constants the defaults and the viewport read: K36, K48, K56.
constexpr uint32_t kCacheK36 = mk::kOneA;
constexpr uint32_t kCacheK48 = mk::kZeroA;
constexpr uint32_t kCacheK56 = mk::kTwoA;
static_assert(kCacheK36 == mk::kPool + 36 && kCacheK48 == mk::kPool + 48 && kCacheK56 == mk::kPool + 56);

// Byte offsets of the device's setter tables (indexed by the state value).
constexpr uint32_t kRenderSetterTable = 64, kSamplerSetterTable = 468;
constexpr uint32_t kDeviceScissorRect = 0x32E4;
constexpr uint32_t kHiZModeValue = 2;

GfxStateCache* Cache(uint8_t* base) { return Rec<GfxStateCache>(base, kStateCacheBlock); }

bool RenderStateInRange(uint32_t s) { return s >= kFirstRenderState && s <= kLastRenderState && s % 4 == 0; }
bool SamplerStateInRange(uint32_t s) { return s <= kLastSamplerState && s % 4 == 0; }

// Calls the setter the device holds for render state s with (device, v).
void ApplyRenderState(PPCContext& ctx, uint8_t* base, uint32_t device, uint32_t s, uint32_t v) {
  const uint32_t setter = vel::base::Load32(base, device + kRenderSetterTable + s);
  vel::guest::CallAt(setter, ctx, base, device, v);
}

void ApplySamplerState(PPCContext& ctx, uint8_t* base, uint32_t device, uint32_t n, uint32_t s, uint32_t v) {
  const uint32_t setter = vel::base::Load32(base, device + kSamplerSetterTable + s);
  vel::guest::CallAt(setter, ctx, base, device, n, v);
}

void SetRenderStateCached(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t v) {
  GfxStateCache* c = Cache(base);
  if (!RenderStateInRange(s)) {
    KILN_LOG_ERROR(vel, "[renderer] render state {} is outside 40..396: refused", s);
    return;
  }
  if (uint32_t(c->renderStates[s]) == v) return;
  ApplyRenderState(ctx, base, c->device, s, v);
  c->renderStates[s] = v;
}

// Hierarchical-Z enable mode 2 written into the device as its setter writes
// it (depth-control bits 20..22, dirty bit 0x20000), without a call.
void ForceHiZMode(uint8_t* base, uint32_t device) {
  auto* d = Rec<xdk::d3d::D3DDeviceBlock>(base, device);
  d->hiZControl = (uint32_t(d->hiZControl) & ~(7u << 20)) | (kHiZModeValue << 20);
  d->shaderPending = uint64_t(d->shaderPending) | xdk::d3d::kShaderPendingPixelA;
  d->requestedRenderStates[rs::kHiZEnableMode / 4] = kHiZModeValue;
}

uint32_t RenderStateDefault(uint8_t* base, uint32_t s) {
  const uint32_t k36 = mk::Word(base, kCacheK36), k48 = mk::Word(base, kCacheK48);
  switch (s) {
    case rs::kZEnable: case rs::kZWriteEnable: case rs::kSrcBlend: case rs::kDestBlend:
    case rs::kSrcBlendAlpha: case rs::kAlphaRef: case rs::kTessellationMode: case rs::kViewportEnable:
    case rs::kHalfPixelOffset: case rs::kPrimitiveResetEnable: case rs::kHiZWriteEnable: case rs::kLastPixel:
      return 1;
    case rs::kZFunc: case rs::kAlphaFunc: case rs::kStencilFunc: case rs::kCCWStencilFunc:
      return 6;
    case rs::kCullMode: case rs::k376: case rs::k384:
      return 2;
    case rs::kStencilRef: case rs::kStencilMask: case rs::kStencilWriteMask: case rs::kCCWStencilRef:
    case rs::kCCWStencilMask: case rs::kCCWStencilWriteMask: case rs::k372:
      return 0xFF;
    case rs::kPointSize: case rs::kPointSizeMin: case rs::kPointSizeMax: case rs::kMinTessellationLevel:
    case rs::kMaxTessellationLevel: case rs::kDiscardBand_X: case rs::kDiscardBand_Y: case rs::kLineWidth:
      return k36;
    case rs::kSlopeScaleDepthBias: case rs::kDepthBias:
      return k48;
    case rs::kGuardBand_X: case rs::kGuardBand_Y:
      return mk::Word(base, kCacheK56);
    case rs::kMultiSampleMask:
      return 0xFFFFFFFFu;
    case rs::kColorWriteEnable:
      return 7;
    case rs::kColorWriteEnable1: case rs::kColorWriteEnable2: case rs::kColorWriteEnable3:
      return 0xF;
    case rs::kPrimitiveResetIndex:
      return 0xFFFF;
    case rs::kAlphaToMaskOffsets:
      return 0x87;
    case rs::k380:
      return 8;
    default:
      return 0;
  }
}

uint32_t SamplerStateDefault(uint8_t* base, uint32_t s) {
  switch (s) {
    case ss::kAddressU: case ss::kAddressV: case ss::kAddressW:
      return 2;
    case ss::kMagFilter: case ss::kMinFilter: case ss::kMipFilter: case ss::kMaxAnisotropy:
    case ss::kMagFilterZ: case ss::kMinFilterZ: case ss::kPointBorderEnable:
      return 1;
    case ss::kMipMapLodBias: case ss::kAnisotropyBias:
      return mk::Word(base, kCacheK48);
    case ss::kMinMipLevel:
      return 13;
    default:
      return 0;
  }
}

// Float to signed 32-bit by truncation toward zero, saturating; NaN gives
// the lowest value.
uint32_t TruncateSaturating(float f) {
  if (std::isnan(f) || f < -2147483648.0f) return 0x80000000u;
  if (f >= 2147483647.0f) return 0x7FFFFFFFu;
  return uint32_t(int32_t(f));
}

}  // namespace

KILN_GUEST_FUNCTION(vel_GfxDevice_SetCachedRenderState, 0x82111130) {
  SetRenderStateCached(ctx, base, ctx.r3.u32, ctx.r4.u32);
}

KILN_GUEST_FUNCTION(vel_GfxDevice_SetCachedSamplerState, 0x82111180) {
  const uint32_t n = ctx.r3.u32, s = ctx.r4.u32, v = ctx.r5.u32;
  if (n >= kSamplerCount || !SamplerStateInRange(s)) {
    KILN_LOG_ERROR(vel, "[renderer] sampler {} state {} is outside samplers 0..15, states 0..76: refused", n, s);
    return;
  }
  GfxStateCache* c = Cache(base);
  vel::be<uint32_t>& word = c->samplerStates[n * kSamplerCacheStride + s];
  if (uint32_t(word) == v) return;
  ApplySamplerState(ctx, base, c->device, n, s, v);
  word = v;
}

KILN_GUEST_FUNCTION(vel_GfxDevice_SetCachedTexture, 0x821111F0) {
  const uint32_t n = ctx.r3.u32, t = ctx.r4.u32;
  if (n >= kSamplerCount) {
    KILN_LOG_ERROR(vel, "[renderer] texture sampler {} is outside 0..15: refused", n);
    return;
  }
  GfxStateCache* c = Cache(base);
  if (uint32_t(c->textures[n]) == t) return;
  vel::guest::Call(&xdk::D3DDevice_SetTexture, ctx, base, uint32_t(c->device), n, t,
                   uint64_t(0x80000000u >> n));
  c->textures[n] = t;
}

KILN_GUEST_FUNCTION(vel_GfxDevice_SetRenderPassMode, 0x821110A0) {
  const uint32_t z = ctx.r3.u32 & 0xFF, w = ctx.r4.u32 & 0xFF;
  SetRenderStateCached(ctx, base, rs::kZWriteEnable, w);
  SetRenderStateCached(ctx, base, rs::kZEnable, z);
  GfxStateCache* c = Cache(base);
  c->renderStates[rs::kHiZEnableMode] = kHiZModeValue;
  ForceHiZMode(base, c->device);
  SetRenderStateCached(ctx, base, rs::kHiZWriteEnable, w);
}

KILN_GUEST_FUNCTION(vel_GfxDevice_ApplyRenderStateMask, 0x821139B0) {
  const uint32_t m = ctx.r3.u32, a = ctx.r4.u32;
  Cache(base)->renderStateMask = m;
  SetRenderStateCached(ctx, base, rs::kAlphaRef, a);
  SetRenderStateCached(ctx, base, rs::kAlphaTestEnable, a != 0 ? 1u : 0u);
  if (m & kMaskBlend) {
    SetRenderStateCached(ctx, base, rs::kHighPrecisionBlendEnable, 1);
    SetRenderStateCached(ctx, base, rs::kAlphaBlendEnable, 1);
    if (m & kMaskBlendOpAdd) {
      SetRenderStateCached(ctx, base, rs::kBlendOp, 0);
    } else if (m & kMaskBlendOpMax) {
      SetRenderStateCached(ctx, base, rs::kBlendOp, 4);
    }
    SetRenderStateCached(ctx, base, rs::kSrcBlend, (m & kMaskSrcAlpha) ? 6u : 1u);
    SetRenderStateCached(ctx, base, rs::kDestBlend, (m & kMaskInvSrcAlpha) ? 7u : 1u);
  } else {
    SetRenderStateCached(ctx, base, rs::kAlphaBlendEnable, 0);
    SetRenderStateCached(ctx, base, rs::kHighPrecisionBlendEnable, 0);
  }
}

// Re-applies the cached depth and stencil states through their setters,
// without comparing and without touching the cache: after the depth surface
// changed, the tests follow the cached request again.
KILN_GUEST_FUNCTION(vel_GfxDevice_ApplyDepthSurfaceState, 0x82113580) {
  static constexpr uint32_t kOrder[] = {rs::kZEnable,         rs::kZFunc,        rs::kZWriteEnable,
                                        rs::kHiZEnableMode,   rs::kHiZWriteEnable, rs::kStencilEnable,
                                        rs::kStencilFunc,     rs::kCCWStencilFunc, rs::kHiStencilEnable,
                                        rs::kHiStencilWriteEnable, rs::k368};
  GfxStateCache* c = Cache(base);
  const uint32_t device = c->device;
  for (uint32_t s : kOrder) {
    const uint32_t v = c->renderStates[s];
    if (s == rs::kHiZWriteEnable) {
      vel::guest::Call(&xdk::D3DDevice_SetRenderState_HiZWriteEnable, ctx, base, device, v);
    } else {
      ApplyRenderState(ctx, base, device, s, v);
    }
  }
}

KILN_GUEST_FUNCTION(vel_GfxDevice_SetViewportReversedZ, 0x82113700) {
  const auto* in = Rec<vel::be<float>>(base, ctx.r3.u32);
  uint32_t words[6];
  for (int i = 0; i < 4; ++i) words[i] = TruncateSaturating(in[i]);
  words[4] = mk::Word(base, kCacheK36);
  words[5] = mk::Word(base, kCacheK48);
  vel::guest::StackFrame frame(ctx, base, 32);
  auto* record = reinterpret_cast<vel::be<uint32_t>*>(frame.host(0));
  for (int i = 0; i < 6; ++i) record[i] = words[i];
  vel::guest::Call(&xdk::D3DDevice_SetViewport, ctx, base, uint32_t(Cache(base)->device), frame.local(0));
}

KILN_GUEST_FUNCTION(vel_GfxDevice_ResetRenderStates, 0x821127D0) {
  GfxStateCache* c = Cache(base);
  const uint32_t device = c->device;
  for (auto& t : c->textures) t = 0u;
  for (auto& w : c->renderStates) w = 0xFFFFFFFFu;
  for (auto& w : c->samplerStates) w = 0xFFFFFFFFu;
  for (uint32_t s = kFirstRenderState; s <= kLastRenderState; s += 4) {
    const uint32_t v = RenderStateDefault(base, s);
    c->renderStates[s] = v;
    ApplyRenderState(ctx, base, device, s, v);
    if (s == rs::kScissorTestEnable) {
      vel::guest::Call(&xdk::D3DDevice_SetScissorRect, ctx, base, device, device + kDeviceScissorRect);
    }
  }
  c->renderStateMask = 0u;
  c->clearedByReset = 0u;
  for (uint32_t n = 0; n < kSamplerCount; ++n) {
    for (uint32_t s = 0; s <= kLastSamplerState; s += 4) {
      const uint32_t v = SamplerStateDefault(base, s);
      c->samplerStates[n * kSamplerCacheStride + s] = v;
      ApplySamplerState(ctx, base, device, n, s, v);
    }
  }
  vel::guest::StackFrame frame(ctx, base, 64);
  const uint32_t identity = frame.local(0);
  vel::guest::Call(&vel_BUMatrix_SetIdentity, ctx, base, identity);
  for (uint32_t k = 0; k < kTexCoordTransformSlots; ++k) {
    c->texCoordTransformInUse[k] = 0;
    const uint32_t first = 41 + 2 * k;
    const uint64_t pending = xdk::d3d::ConstantPendingBit(first) | xdk::d3d::ConstantPendingBit(first + 1);
    vel::guest::Call(&xdk::D3DDevice_SetVertexShaderConstantFN, ctx, base, device, first, identity, 2u, pending);
  }
  vel::guest::Call(&xdk::D3DDevice_SetPredication, ctx, base, device);
}
