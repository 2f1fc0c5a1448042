// The start of a material draw: textures and sampler states, the
// material's per-draw shader constants, blend and alpha test, depth, bias,
// colour write and cull mode; the result is the number of passes to draw.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/record.h"
#include "d3d/d3d.h"
#include "d3d/render_states.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "renderer/gfx_context.h"
#include "renderer/material.h"
#include "renderer/shader_constants.h"
#include "renderer/state_cache.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using namespace vel::renderer;
namespace rs = xdk::d3d::rs;
namespace ss = xdk::d3d::ss;

namespace {

namespace mk = vel::math::k;

constexpr uint32_t kBeginK56 = 0x82067AC8u, kBeginK244 = 0x82067B84u, kBeginK328 = 0x82067BD8u;
constexpr uint32_t kK1252 = 0x82067F74u, kK1364 = 0x82067FE4u, kK1376 = 0x82067FF0u, kD1384 = 0x82067FF8u;
constexpr uint32_t kConstantDevice = 0x824E63D4u;
constexpr uint32_t kDefaultTexture = 0x824E64C4u;
constexpr uint32_t kDisplayWidthWord = 0x824E4E08u, kDisplayHeightWord = 0x824E4E0Cu;
constexpr uint32_t kSavedPs14 = 0x824989CCu, kSavedPs14Flag = 0x824989DCu;
constexpr uint32_t kGetTexture = 0x820B91D0u, kGetResidentTexture = 0x820B90A0u;
constexpr uint32_t kNoSampler = 0xFF;

// Draw-pass record (40 bytes, the caller's).
struct MaterialDrawPassView {
  be<uint32_t> variant;       // +0
  be<uint32_t> word4;
  be<float> fade;             // +8
  uint8_t depthTest;          // +12
  uint8_t secondary;          // +13
  uint8_t pad14[0x24 - 0x0E];
  be<uint32_t> rendererFlags; // +36 pointer to the flags word
};
static_assert(offsetof(MaterialDrawPassView, secondary) == 13 && offsetof(MaterialDrawPassView, rendererFlags) == 36);

RendererMaterial* Mat(uint8_t* base, uint32_t m) { return Rec<RendererMaterial>(base, m); }
float Kf(uint8_t* base, uint32_t address) { return mk::F(base, address); }
float AsFloat(uint32_t w) { return std::bit_cast<float>(w); }

uint32_t RendererFlagsWord(uint8_t* base, uint32_t m) {
  const uint32_t pass = Mat(base, m)->drawPass;
  return pass != 0 ? uint32_t(Rec<MaterialDrawPassView>(base, pass)->rendererFlags) : 0u;
}
uint32_t RendererFlags(uint8_t* base, uint32_t m) {
  const uint32_t word = RendererFlagsWord(base, m);
  return word != 0 ? (vel::base::Load32(base, word) & 0xFFFF) : 0u;
}

uint32_t SlotTexture(PPCContext& ctx, uint8_t* base, uint32_t m, uint32_t slot) {
  return SlotTextureObject(ctx, base, m, slot);
}

void Sampler(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t state, uint32_t value) {
  vel::guest::Call(&vel_GfxDevice_SetCachedSamplerState, ctx, base, s, state, value);
}
void Texture(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t texture) {
  vel::guest::Call(&vel_GfxDevice_SetCachedTexture, ctx, base, s, texture);
}
void PixelConstant(uint8_t* base, uint32_t reg, float x, float y, float z, float w) {
  MaterialConstant(base, true, reg, x, y, z, w);
}
void VertexConstant(uint8_t* base, uint32_t reg, float x, float y, float z, float w) {
  MaterialConstant(base, false, reg, x, y, z, w);
}

void SharedTexture(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t texture,
                   std::initializer_list<std::pair<uint32_t, uint32_t>> states) {
  Texture(ctx, base, s, texture);
  for (const auto& [state, value] : states) Sampler(ctx, base, s, state, value);
}

int32_t SaturatingInt(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

}  // namespace

namespace vel::renderer {

uint32_t TextureObjectOf(PPCContext& ctx, uint8_t* base, uint32_t r) {
  if (r == 0) return 0;
  if (const uint32_t replacement = vel::base::Load32(base, r + 96); replacement != 0) {
    return vel::guest::CallAt<uint32_t>(kGetTexture, ctx, base, replacement);
  }
  if (const uint32_t object = vel::base::Load32(base, r + 88); object != 0) return object;
  return vel::guest::CallAt<uint32_t>(kGetResidentTexture, ctx, base, r);
}

uint32_t SlotTextureObject(PPCContext& ctx, uint8_t* base, uint32_t m, uint32_t slot) {
  if (slot >= kMaterialTextureSlots) return 0;
  return TextureObjectOf(ctx, base, Mat(base, m)->slots[slot].resource);
}

void MaterialConstant(uint8_t* base, bool pixel, uint32_t reg, float x, float y, float z, float w) {
  SetInlineConstant(base, vel::base::Load32(base, kConstantDevice), pixel, reg, x, y, z, w);
}

}  // namespace vel::renderer

KILN_IMAGE_UNKNOWN("renderer: default texture", kDefaultTexture, 4);

KILN_GUEST_FUNCTION(vel_Material_BindTextures, 0x8210E750) {
  const uint32_t m = ctx.r3.u32, variant = ctx.r4.u32;
  const uint32_t flags_word = RendererFlagsWord(base, m);
  const uint32_t shared = flags_word != 0 ? vel::base::Load32(base, flags_word + 8) : 0u;
  const uint32_t count = std::min<uint32_t>(Mat(base, m)->slotCount, kMaterialTextureSlots);
  for (int k = int(count) - 1; k >= 0; --k) {
    const uint32_t s = variant == 7 ? uint32_t(k) + 1 : uint32_t(k);
    const uint32_t t = SlotTexture(ctx, base, m, uint32_t(k));
    if (t != 0) {
      Texture(ctx, base, s, vel::base::Load32(base, t + 4));
      if (uint32_t(k) == Mat(base, m)->instanceSlot) {
        PixelConstant(base, 77, AsFloat(vel::base::Load32(base, t + 56)), AsFloat(vel::base::Load32(base, t + 60)),
                      AsFloat(vel::base::Load32(base, t + 64)), Kf(base, mk::kZeroA));
      }
      const bool clamp = Mat(base, m)->slots[k].type == 1 || vel::base::Load32(base, t + 8) == 1;
      Sampler(ctx, base, s, ss::kAddressU, clamp ? 2u : 0u);
      Sampler(ctx, base, s, ss::kAddressV, clamp ? 2u : 0u);
      Sampler(ctx, base, s, ss::kMaxAnisotropy, 4u);
      if (Mat(base, m)->slots[k].parameter & 0x0001) {
        Sampler(ctx, base, s, ss::kMagFilter, 0u);
      } else {
        Sampler(ctx, base, s, ss::kMinFilter, 4u);
        Sampler(ctx, base, s, ss::kMagFilter, 4u);
        Sampler(ctx, base, s, ss::kMipFilter, vel::base::Load32(base, t + 20) < 2 ? 2u : 1u);
      }
    } else {
      const uint32_t fallback = vel::base::Load32(base, kDefaultTexture);
      Texture(ctx, base, s, fallback);
      Sampler(ctx, base, s, ss::kAddressU, 0u);
      Sampler(ctx, base, s, ss::kAddressV, 0u);
      Sampler(ctx, base, s, ss::kMaxAnisotropy, 1u);
      Sampler(ctx, base, s, ss::kMinFilter, 1u);
      Sampler(ctx, base, s, ss::kMagFilter, 1u);
      Sampler(ctx, base, s, ss::kMipFilter, 2u);
    }
  }
  if (shared == 0) return;
  const RendererMaterial* r = Mat(base, m);
  const uint32_t s944 = r->sharedSampler172, s945 = r->sharedSampler120, s946 = r->sharedSampler16;
  if (s944 != kNoSampler && variant <= 4) {
    SharedTexture(ctx, base, s944, shared + 172,
                  {{ss::kAddressU, 6}, {ss::kAddressV, 6}, {ss::kMagFilter, 0}, {ss::kBorderColor, 0xFFFFFFFFu},
                   {ss::kMipFilter, 2}});
  }
  if (s945 != kNoSampler) {
    SharedTexture(ctx, base, s945, shared + 120,
                  {{ss::kAddressU, 2}, {ss::kAddressV, 2}, {ss::kMinFilter, 1}, {ss::kMagFilter, 1}, {ss::kMipFilter, 2}});
  }
  if (s946 != kNoSampler) {
    SharedTexture(ctx, base, s946, shared + 16,
                  {{ss::kAddressU, 2}, {ss::kAddressV, 2}, {ss::kMinFilter, 1}, {ss::kMagFilter, 1}, {ss::kMipFilter, 2}});
  }
  if (variant == 9) {
    SharedTexture(ctx, base, count, shared + 276,
                  {{ss::kAddressU, 0}, {ss::kAddressV, 0}, {ss::kMinFilter, 0}, {ss::kMagFilter, 0}, {ss::kMipFilter, 2}});
  }
}

KILN_GUEST_FUNCTION(vel_Material_UploadTechniqueParameters, 0x8210EEF8) {
  const uint32_t m = ctx.r3.u32, variant = ctx.r4.u32;
  const bool secondary = (ctx.r5.u32 & 0xFF) != 0;
  const float fade = float(ctx.f1);
  const float k48 = Kf(base, mk::kZeroA);
  const uint32_t flags = Mat(base, m)->renderFlags;
  const uint32_t device = vel::base::Load32(base, kConstantDevice);
  if (const uint32_t n = std::min<uint32_t>(Mat(base, m)->parameterCount, kMaterialParameters); n != 0) {
    vel::guest::Call(&xdk::D3DDevice_SetPixelShaderConstantFN, ctx, base, device, 10u,
                     m + uint32_t(offsetof(RendererMaterial, parameterVectors)), n,
                     xdk::d3d::ConstantPendingBit(10) | xdk::d3d::ConstantPendingBit(9 + n));
  }
  const RendererMaterial* r = Mat(base, m);
  if (flags & 0x40000000u) {
    const uint32_t t = SlotTexture(ctx, base, m, Mat(base, m)->c63Slot);
    r = Mat(base, m);
    PixelConstant(base, 62, float(r->c62Bytes[0]), float(r->c62Bytes[1]), float(r->c62Bytes[2]), k48);
    VertexConstant(base, 19, r->floats440[0], k48, k48, k48);
    if (t != 0) {
      PixelConstant(base, 63, float(vel::base::Load32(base, t + 12)), float(vel::base::Load32(base, t + 16)), k48, k48);
    } else {
      // No texture in the named slot: nothing to read the size from.
      PixelConstant(base, 63, k48, k48, k48, k48);
    }
  }
  r = Mat(base, m);
  if (secondary && variant == 10) {
    const float w = float(vel::base::Load32(base, kDisplayWidthWord));
    const float h = float(vel::base::Load32(base, kDisplayHeightWord));
    VertexConstant(base, 20, (fade * r->float484) * fade * Kf(base, kK1376), r->float488, w / h, k48);
    PixelConstant(base, 75, r->colour2[0], r->colour2[1], r->colour2[2], r->colour2[3]);
  } else if (secondary) {
    std::memcpy(Rec<uint8_t>(base, kSavedPs14),
                Rec<uint8_t>(base, device + uint32_t(offsetof(xdk::d3d::D3DDeviceBlock, pixelConstants)) + 16 * 14), 16);
    vel::base::Store32(base, kSavedPs14Flag, 1);
    PixelConstant(base, 14, r->colour2[0], r->colour2[1], r->colour2[2], fade);
  } else if (flags & 0x80000000u) {
    VertexConstant(base, 20, r->floats440[1], k48, k48, k48);
  }
  if (flags & 0x08000000u) {
    PixelConstant(base, 59, AsFloat(r->headerWords372[0]), AsFloat(r->headerWords372[1]),
                  AsFloat(r->headerWords372[2]), AsFloat(r->headerWords372[3]));
    PixelConstant(base, 84, r->float388, r->colour[0], r->colour[1], r->colour[2]);
  }
  if (flags & 0x04000000u) {
    PixelConstant(base, 61, AsFloat(r->word420), r->floats424[0], r->floats424[1], r->floats432[0]);
  }
  if (const float v = AsFloat(r->word408); v != k48) {
    const float scaled = (RendererFlags(base, m) & 0x4) ? float(double(v) * kiln::memory::Load<double>(base, kD1384)) : v;
    PixelConstant(base, 18, scaled, k48, k48, k48);
    PixelConstant(base, 19, r->colour[0], r->colour[1], r->colour[2], r->colour[3]);
  }
  if (flags & 0x10000000u) {
    float x = r->floats424[0], y = r->floats424[1];
    for (int i = 0; i < 2; ++i) {
      const uint32_t slot = Mat(base, m)->scaleSlots[i];
      if (slot == kNoSampler) continue;
      const uint32_t t = SlotTexture(ctx, base, m, slot);
      if (t == 0) continue;  // no texture: the factor stays unscaled
      (i == 0 ? x : y) *= kiln::memory::Load<float>(base, t + 68);
    }
    PixelConstant(base, 60, x, y, k48, k48);
  }
  r = Mat(base, m);
  if (flags & 0x00400000u) {
    const float w = float(vel::base::Load32(base, kDisplayWidthWord));
    const float h = float(vel::base::Load32(base, kDisplayHeightWord));
    const float k1364 = Kf(base, kK1364);
    PixelConstant(base, 65, r->float496 * k1364 / w, r->float496 * k1364 / h, k48, r->float500);
    if ((RendererFlags(base, m) & 0x2080) == 0) {
      const int32_t reference = SaturatingInt(float(uint32_t(r->alphaReference)) * fade);
      vel::guest::Call(&vel_GfxDevice_ApplyRenderStateMask, ctx, base, 0u, uint32_t(reference));
    }
  }
}

KILN_GUEST_FUNCTION(vel_Material_ApplyAlphaAndRenderMode, 0x8210F578) {
  const uint32_t m = ctx.r3.u32, variant = ctx.r4.u32;
  const float fade = float(ctx.f1);
  const RendererMaterial* r = Mat(base, m);
  const int32_t a = SaturatingInt(std::trunc(float(uint32_t(r->alphaReference)) * fade));
  const float k48 = Kf(base, mk::kZeroA), k36 = Kf(base, mk::kOneA);
  PixelConstant(base, 76, k48, float(a) * Kf(base, kBeginK244), k48, k48);
  const uint32_t flags = r->renderFlags, mode = r->renderMode;
  uint32_t mask;
  int32_t reference = a;
  if (variant == 8) {
    mask = 0;
    reference = 0;
  } else if (variant == 6 || variant == 10) {
    mask = (flags & 0x80000000u) ? 0u : mode != 0 ? 0x1101u : fade == k36 ? 0u : 0x3101u;
  } else if (flags & 0x00400000u) {
    mask = float(r->float500) == k36 ? 0u : mode;
  } else {
    mask = mode != 0 ? mode : fade == k36 ? 0u : 0x3101u;
  }
  vel::guest::Call(&vel_GfxDevice_ApplyRenderStateMask, ctx, base, mask, uint32_t(reference));
}

KILN_GUEST_FUNCTION(vel_GRRenderMaterial_Begin, 0x8210F6F8) {
  const uint32_t m = ctx.r3.u32, pass = ctx.r4.u32;
  Mat(base, m)->drawPass = pass;
  const MaterialDrawPassView* p = Rec<MaterialDrawPassView>(base, pass);
  const uint32_t variant = p->variant;
  const float fade = p->fade;
  const bool secondary = p->secondary != 0;
  const uint8_t depth_test_byte = p->depthTest;
  const uint32_t flags_word = p->rendererFlags;
  const uint32_t H = vel::base::Load32(base, flags_word) & 0xFFFF;
  vel::guest::Call(&vel_Material_BindTextures, ctx, base, m, variant);
  vel::guest::Call(&vel_Material_UploadTechniqueParameters, ctx, base, m, variant, uint32_t(secondary), double(fade));
  if ((H & 0x2080) == 0) vel::guest::Call(&vel_Material_ApplyAlphaAndRenderMode, ctx, base, m, variant, double(fade));
  const uint32_t flags = Mat(base, m)->renderFlags;
  if ((H & 0x9FC) == 0) {
    if (H & 0x200) vel::guest::Call(&vel_GfxDevice_SetRenderPassMode, ctx, base, uint32_t(depth_test_byte), 0u);
  } else {
    uint32_t test, write;
    if (variant == 10) {
      test = 1, write = 1;
    } else if (H & 0x70) {
      test = 1;
      write = kiln::memory::Load<uint8_t>(base, flags_word + 12) == 0 ? 1 : 0;
    } else {
      test = (flags & 0x8000) == 0 ? 1 : 0;
      write = ((flags & 0x800) != 0 && variant != 7 && (flags & 0x00400000u) == 0) ? 1 : 0;
    }
    vel::guest::Call(&vel_GfxDevice_SetRenderPassMode, ctx, base, test, write);
    const RendererMaterial* r = Mat(base, m);
    if (secondary) {
      if (float(r->float488) != Kf(base, mk::kZeroA)) {
        const float bias = r->float488;
        vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, rs::kDepthBias, std::bit_cast<uint32_t>(bias));
        vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, rs::kSlopeScaleDepthBias,
                         vel::base::Load32(base, kK1252));
      }
    } else if (flags & 0x100) {
      const float bias = r->depthBias;
      vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, rs::kDepthBias,
                       std::bit_cast<uint32_t>(bias * Kf(base, kBeginK328)));
      vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, rs::kSlopeScaleDepthBias,
                       std::bit_cast<uint32_t>(bias * Kf(base, kBeginK56)));
    }
    if ((flags & 0x200) && (H & 0x170)) {
      vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, rs::kColorWriteEnable, 15u);
    }
    const uint32_t cull = secondary ? 6u : ((flags & 0x1) || variant == 5) ? 0u : 2u;
    vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, rs::kCullMode, cull);
  }
  ctx.r3.u64 = (variant == 7 || (variant == 6 && (Mat(base, m)->renderFlags & 0x80000000u))) ? 1u
                                                                                             : uint32_t(Mat(base, m)->passCount);
}
