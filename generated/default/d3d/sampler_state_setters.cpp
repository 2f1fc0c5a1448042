// The sampler-state setters: each keeps the requested value and writes the
// field of sampler s's texture fetch constant that the GPU backend decodes
// (address modes in word 0, filters and anisotropy in word 3, mip range and
// LOD bias in word 4, border colour in word 5), then marks the sampler's
// fetch constant pending. States no decoder reads are only kept.
#include <algorithm>
#include <bit>
#include <cmath>

#include "d3d/call_trace.h"
#include "d3d/device_internal.h"
#include "d3d/render_states.h"
#include "d3d/texture_fetch.h"

namespace xdk {

namespace {

using d3d::WithField;

// The filter fields are two bits; the anisotropic filter (4) is stored as a
// filtered (non-zero) field.
uint32_t FilterField(uint32_t value) { return value == 4 ? 1u : (value & 3u); }

// MaxAnisotropy 1, 2, 4, 8, 16 as the fetch field 1..5 (1: none).
uint32_t AnisotropyField(uint32_t value) {
  if (value >= 16) return 5;
  if (value >= 8) return 4;
  if (value >= 4) return 3;
  if (value >= 2) return 2;
  return value == 1 ? 1u : 0u;
}

// LOD bias as a signed 10-bit field in 1/32 steps.
uint32_t LodBiasField(uint32_t bits) {
  const float bias = std::bit_cast<float>(bits);
  const float steps = std::isnan(bias) ? 0.0f : std::clamp(std::nearbyint(bias * 32.0f), -512.0f, 511.0f);
  return uint32_t(int32_t(steps)) & 0x3FF;
}

void SetSamplerStateOn(PPCContext& ctx, uint8_t* base, uint32_t state) {
  d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, ctx.r3.u32);
  const uint32_t s = ctx.r4.u32;
  const uint32_t v = ctx.r5.u32;
  if (d == nullptr) return;
  if (s >= uint32_t(d3d::kSamplers)) {
    XDK_D3D_LOG_ONCE("[d3d] sampler state {} for sampler {} out of range: ignored", state, s);
    return;
  }
  d->requestedSamplerStates[s][state / 4] = v;
  auto* w = d->fetch[s];
  using namespace d3d::ss;
  switch (state) {
    case kAddressU:
      w[0] = WithField(w[0], 10, 3, v);
      break;
    case kAddressV:
      w[0] = WithField(w[0], 13, 3, v);
      break;
    case kAddressW:
      w[0] = WithField(w[0], 16, 3, v);
      break;
    case kBorderColor:
      w[5] = WithField(w[5], 0, 2, v == 0xFFFFFFFFu ? 1u : 0u);
      break;
    case kMagFilter:
      w[3] = WithField(w[3], 19, 2, FilterField(v));
      break;
    case kMinFilter:
      w[3] = WithField(w[3], 21, 2, FilterField(v));
      break;
    case kMipFilter:
      w[3] = WithField(w[3], 23, 2, v & 3u);
      break;
    case kMaxAnisotropy:
      w[3] = WithField(w[3], 25, 3, AnisotropyField(v));
      break;
    case kMipMapLodBias:
      w[4] = WithField(w[4], 12, 10, LodBiasField(v));
      break;
    case kMaxMipLevel:  // the most detailed level allowed: the mip floor
      d->mipFloor[s] = uint8_t(v);
      d3d::MergeMipRange(base, d, int(s));
      break;
    case kMinMipLevel:  // the least detailed level allowed: the mip ceiling
      d->mipCeiling[s] = uint8_t(v);
      d3d::MergeMipRange(base, d, int(s));
      break;
    default:
      return;  // kept in the requested-state table only
  }
  d->fetchPending = d->fetchPending | d3d::FetchPendingBit(int(s));
}

}  // namespace

#define XDK_D3D_DEFINE_SS(name, value)                      \
  KILN_GUEST_FUNCTION(D3DDevice_SetSamplerState_##name, 0) { \
    XDK_D3D_TRACE("D3DDevice_SetSamplerState_" #name);       \
    SetSamplerStateOn(ctx, base, value);                     \
  }
XDK_D3D_SAMPLER_STATES(XDK_D3D_DEFINE_SS)
#undef XDK_D3D_DEFINE_SS

namespace d3d {
#define XDK_D3D_SS_ROW(name, value) {value, &D3DDevice_SetSamplerState_##name},
const StateSetter kSamplerStateSetters[] = {XDK_D3D_SAMPLER_STATES(XDK_D3D_SS_ROW)};
#undef XDK_D3D_SS_ROW
const uint32_t kSamplerStateSetterCount = sizeof(kSamplerStateSetters) / sizeof(kSamplerStateSetters[0]);
}  // namespace d3d

}  // namespace xdk
