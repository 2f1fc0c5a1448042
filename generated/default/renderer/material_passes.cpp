// Between the begin and the end of a material draw: per-instance constants
// and textures, texture-coordinate transforms, the technique's shaders, the
// pass index constants, and the end that restores what begin changed.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "d3d/d3d.h"
#include "d3d/d3d_device.h"
#include "d3d/render_states.h"
#include "d3dx/d3dx_transforms.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "renderer/material.h"
#include "renderer/state_cache.h"
#include "vel/guest_call.h"
#include "xdk/crt_math.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using namespace vel::renderer;
namespace prs = xdk::d3d::rs;
namespace pss = xdk::d3d::ss;

namespace {

namespace mk = vel::math::k;

constexpr uint32_t kPassK56 = 0x82067AC8u, kPassK244 = 0x82067B84u, kD1368 = 0x82067FE8u;
constexpr uint32_t kPassConstantDevice = 0x824E63D4u, kShaderDevice = 0x824E63F4u;
constexpr uint32_t kTransformChanged = 0x824989E0u;
constexpr uint32_t kPassSavedPs14 = 0x824989CCu, kPassSavedPs14Flag = 0x824989DCu;
constexpr uint32_t kSavedPs57 = 0x8249993Cu, kSavedPs57Present = 0x82499954u;
constexpr uint32_t kTransforms = 6;
constexpr uint64_t kVertexDeclarationPending = 0x80000;

struct DrawPassFields {
  be<uint32_t> variant;       // +0
  be<uint32_t> word4;
  be<float> fade;             // +8
  uint8_t bytes12[4];
  be<uint32_t> instance;      // +16
  be<uint32_t> textures;      // +20
  be<uint32_t> matrix;        // +24
  be<uint32_t> ps65;          // +28
  be<uint32_t> ps19;          // +32
  be<uint32_t> rendererFlags; // +36
};
static_assert(sizeof(DrawPassFields) == 40);

RendererMaterial* PM(uint8_t* base, uint32_t m) { return Rec<RendererMaterial>(base, m); }
DrawPassFields* PassOf(uint8_t* base, uint32_t m) {
  const uint32_t p = PM(base, m)->drawPass;
  return p != 0 ? Rec<DrawPassFields>(base, p) : nullptr;
}
uint32_t PassRendererFlags(uint8_t* base, const DrawPassFields* p) {
  return p != nullptr && p->rendererFlags != 0u ? (vel::base::Load32(base, p->rendererFlags) & 0xFFFF) : 0u;
}
float Word(uint8_t* base, uint32_t at) { return kiln::memory::Load<float>(base, at); }
void CopyConstant(uint8_t* base, bool pixel, uint32_t reg, uint32_t from) {
  MaterialConstant(base, pixel, reg, Word(base, from), Word(base, from + 4), Word(base, from + 8),
                   Word(base, from + 12));
}

// Two rows of a transform (or of the identity) into vs c(41 + 2k) and c(42 + 2k).
void UploadTransformRows(PPCContext& ctx, uint8_t* base, uint32_t k, const float rows[8]) {
  vel::guest::StackFrame frame(ctx, base, 32);
  auto* out = Rec<vel::be<float>>(base, frame.local(0));
  for (int i = 0; i < 8; ++i) out[i] = rows[i];
  const uint32_t first = 41 + 2 * k;
  vel::guest::Call(&xdk::D3DDevice_SetVertexShaderConstantFN, ctx, base, vel::base::Load32(base, kPassConstantDevice),
                   first, frame.local(0), 2u,
                   xdk::d3d::ConstantPendingBit(first) | xdk::d3d::ConstantPendingBit(first + 1));
}

void IdentityRows(PPCContext& ctx, uint8_t* base, uint32_t k) {
  const float one = mk::F(base, mk::kOneA), zero = mk::F(base, mk::kZeroA);
  const float rows[8] = {one, zero, zero, zero, zero, one, zero, zero};
  UploadTransformRows(ctx, base, k, rows);
  kiln::memory::Store<uint8_t>(base, kTransformChanged + k, 0);
}

}  // namespace

KILN_IMAGE_ZERO("renderer: texture-coordinate transform changed flags", kTransformChanged, kTransforms);

KILN_GUEST_FUNCTION(vel_Material_SetTexCoordTransform, 0x82110F50) {
  const uint32_t k = ctx.r3.u32, matrix = ctx.r4.u32;
  if (k >= kTransforms) return;
  if (matrix != 0) {
    vel::guest::StackFrame frame(ctx, base, 64);
    vel::guest::Call(&xdk::D3DXMatrixTranspose, ctx, base, frame.local(0), matrix);
    float rows[8];
    for (int i = 0; i < 8; ++i) rows[i] = Word(base, frame.local(4 * i));
    rows[2] = rows[3];
    rows[6] = rows[7];
    UploadTransformRows(ctx, base, k, rows);
    kiln::memory::Store<uint8_t>(base, kTransformChanged + k, 1);
  } else if (kiln::memory::Load<uint8_t>(base, kTransformChanged + k) != 0) {
    IdentityRows(ctx, base, k);
  }
}

KILN_GUEST_FUNCTION(vel_Material_BindInstanceTextures, 0x8210FF78) {
  const uint32_t m = ctx.r3.u32, array = ctx.r4.u32;
  const uint32_t count = std::min<uint32_t>(PM(base, m)->parameterCount, kMaterialParameters);
  for (int k = int(count) - 1; k >= 0; --k) {
    const uint32_t r = vel::base::Load32(base, array + 4 * uint32_t(k));
    if (r == 0) continue;
    const uint32_t s = PM(base, m)->parameters[k].missingSlot;
    if (s >= kSamplerCount) continue;  // no missing-texture slot names a sampler: nothing to bind
    // By registered name: the resource layer registers the check without an address.
    if ((vel::guest::CallByName<uint32_t>("vel_RZResource_IsResident", ctx, base, r, 0u) & 0xFF) == 0) continue;
    const uint32_t t = TextureObjectOf(ctx, base, r);
    if (t == 0) continue;
    vel::guest::Call(&vel_GfxDevice_SetCachedTexture, ctx, base, s, vel::base::Load32(base, t + 4));
    for (const auto& [state, value] :
         {std::pair{pss::kAddressU, 2u}, {pss::kAddressV, 2u},
          {pss::kMipFilter, vel::base::Load32(base, t + 20) < 2 ? 2u : 1u}, {pss::kMinFilter, 1u},
          {pss::kMagFilter, 1u}}) {
      vel::guest::Call(&vel_GfxDevice_SetCachedSamplerState, ctx, base, s, state, value);
    }
  }
}

KILN_GUEST_FUNCTION(vel_Material_UploadPassConstants, 0x8210F950) {
  const uint32_t m = ctx.r3.u32;
  const DrawPassFields* p = PassOf(base, m);
  if (p == nullptr) return;
  const uint32_t instance = p->instance, textures = p->textures, matrix = p->matrix;
  const uint32_t ps65 = p->ps65, ps19 = p->ps19;
  const float fade = p->fade;
  const uint32_t renderer_flags = PassRendererFlags(base, p);
  const float k48 = mk::F(base, mk::kZeroA), k36 = mk::F(base, mk::kOneA);
  if (textures != 0) vel::guest::Call(&vel_Material_BindInstanceTextures, ctx, base, m, textures);
  if (matrix != 0) {
    vel::guest::Call(&xdk::D3DDevice_SetVertexShaderConstantFN, ctx, base,
                     vel::base::Load32(base, kPassConstantDevice), 37u, matrix, 4u,
                     xdk::d3d::ConstantPendingBit(37) | xdk::d3d::ConstantPendingBit(40));
  }
  if (ps65 != 0) CopyConstant(base, true, 65, ps65);
  if (ps19 != 0) CopyConstant(base, true, 19, ps19);
  if (instance == 0) return;
  const uint32_t mask = vel::base::Load32(base, instance + 480);
  const uint32_t count = std::min<uint32_t>(PM(base, m)->parameterCount, kMaterialParameters);
  for (int k = int(count) - 1; k >= 0; --k) {
    if ((mask & (1u << k)) == 0) continue;
    float w[3];
    for (int j = 0; j < 3; ++j) {
      w[j] = Word(base, instance + 16 * k + 4 * j) * mk::F(base, kPassK56) +
             std::bit_cast<float>(uint32_t(PM(base, m)->parameterWords[k]));
      if (w[j] < k36) {
        w[j] = float(vel::guest::Call<double>(&xdk::pow, ctx, base, double(w[j]),
                                              kiln::memory::Load<double>(base, kD1368)));
      }
    }
    MaterialConstant(base, true, 10 + k, w[0], w[1], w[2], Word(base, instance + 16 * k + 12));
  }
  if (mask & 0x1000) {
    const float product = float(vel::base::Load32(base, instance + 464)) * fade;
    const int32_t a = std::isnan(product) ? 0 : int32_t(std::clamp(std::trunc(product), -2147483648.0f, 2147483520.0f));
    MaterialConstant(base, true, 76, k48, float(a) * mk::F(base, kPassK244), k48, k48);
    if ((renderer_flags & (0x4 | 0x2000)) == 0) {
      vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, prs::kAlphaRef, uint32_t(a));
      vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, prs::kAlphaTestEnable, a != 0 ? 1u : 0u);
    }
  }
  if (mask & 0x2000) CopyConstant(base, true, 61, instance + 468);
  if (mask & (0x4000 | 0x8000)) {
    float x = (mask & 0x4000) ? Word(base, instance + 472) : float(PM(base, m)->floats424[0]);
    float y = (mask & 0x8000) ? Word(base, instance + 476) : float(PM(base, m)->floats424[1]);
    for (int i = 0; i < 2; ++i) {
      const uint32_t slot = PM(base, m)->scaleSlots[i];
      if (slot == 0xFF) continue;
      const uint32_t t = SlotTextureObject(ctx, base, m, slot);
      if (t != 0) (i == 0 ? x : y) *= Word(base, t + 68);
    }
    MaterialConstant(base, true, 60, x, y, k48, k48);
  }
  if (mask & 0x10000) CopyConstant(base, true, 59, instance + 448);
  for (uint32_t k = 0; k < kTransforms; ++k) {
    if (mask & (1u << (4 + k))) {
      vel::guest::Call(&vel_Material_SetTexCoordTransform, ctx, base, k, instance + 64 + 64 * k);
    }
  }
}

KILN_GUEST_FUNCTION(vel_Material_SetPassShaders, 0x82110400) {
  const uint32_t m = ctx.r3.u32, t = ctx.r4.u32, v = ctx.r5.u32;
  if (t >= kMaterialTechniques || v >= kMaterialVariants) return;
  const MaterialTechnique& tech = PM(base, m)->techniques[t];
  const uint32_t vertex = tech.vertex[v] != 0u ? uint32_t(tech.vertex[v]) : uint32_t(tech.vertex[3]);
  const uint32_t pixel = tech.pixel[v] != 0u ? uint32_t(tech.pixel[v]) : uint32_t(tech.pixel[3]);
  const uint32_t device = vel::base::Load32(base, kShaderDevice);
  if (vertex == 0 && pixel == 0) {
    // Neither the variant nor the default variant has shaders: nothing bound.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
      KILN_LOG_WARN(vel, "[renderer] material {:08X} technique {} variant {} has no shaders: none bound", m, t, v);
    }
    return;
  }
  if (vertex != 0) {
    auto* d = Rec<xdk::d3d::D3DDeviceBlock>(base, device);
    d->vertexDeclaration = vel::base::Load32(base, vertex + 32);
    d->shaderPending = uint64_t(d->shaderPending) | kVertexDeclarationPending;
    vel::guest::Call(&xdk::D3DDevice_SetVertexShader, ctx, base, device, vel::base::Load32(base, vertex + 36));
  }
  if (pixel != 0) {
    vel::guest::Call(&xdk::D3DDevice_SetPixelShader, ctx, base, device, vel::base::Load32(base, pixel + 32));
  }
}

KILN_GUEST_FUNCTION(vel_Material_SetPassIndexConstants, 0x821101C0) {
  const uint32_t m = ctx.r3.u32, i = ctx.r4.u32;
  const uint32_t n = PM(base, m)->passCount;
  if (PM(base, m)->renderFlags & 0x80000000u) {
    vel::guest::Call(&vel_GfxDevice_SetRenderPassMode, ctx, base, 1u, i == 0 ? 1u : 0u);
  }
  const float fi = float(i), fn = float(n);
  const float third = n != 0 ? fi / fn : 0.0f;  // a pass count of 0 has no passes to index
  const float fourth = n >= 2 ? fi / float(n - 1) : mk::F(base, mk::kZeroA);
  MaterialConstant(base, false, 17, fi, fn, third, fourth);
  MaterialConstant(base, true, 16, fi, fn, third, fourth);
}

KILN_GUEST_FUNCTION(vel_Material_ResetTexCoordTransforms, 0x8210FE70) {
  const uint32_t m = ctx.r3.u32;
  const DrawPassFields* p = PassOf(base, m);
  if (p == nullptr || p->instance == 0u) return;
  const uint32_t mask = vel::base::Load32(base, p->instance + 480);
  for (uint32_t k = 0; k < kTransforms; ++k) {
    if ((mask & (1u << (4 + k))) && kiln::memory::Load<uint8_t>(base, kTransformChanged + k) != 0) {
      IdentityRows(ctx, base, k);
    }
  }
}

KILN_GUEST_FUNCTION(vel_GRRenderMaterial_End, 0x821102B8) {
  const uint32_t m = ctx.r3.u32;
  const uint32_t H = PassRendererFlags(base, PassOf(base, m));
  const uint32_t flags = PM(base, m)->renderFlags;
  if (H & 0x1FC) {
    vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, prs::kDepthBias, 0u);
    vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, prs::kSlopeScaleDepthBias, 0u);
    if ((flags & 0x200) && (H & 0x170)) {
      vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, prs::kColorWriteEnable, 7u);
    }
    vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, prs::kCullMode, 2u);
  }
  if (vel::base::Load32(base, kPassSavedPs14Flag) & 0x1) CopyConstant(base, true, 14, kPassSavedPs14);
  vel::base::Store32(base, kPassSavedPs14Flag, 0);
  if ((flags & 0x80) && kiln::memory::Load<uint8_t>(base, kSavedPs57Present) != 0) {
    CopyConstant(base, true, 57, kSavedPs57);
  }
  PM(base, m)->drawPass = 0u;
}
KILN_GUEST_ALIAS(vel_Material_BeginPass, vel_Material_SetPassIndexConstants);
KILN_GUEST_ALIAS(vel_Material_EndStates, vel_GRRenderMaterial_End);
KILN_GUEST_ALIAS(vel_Material_ResetTextureTransformConstants, vel_Material_ResetTexCoordTransforms);
