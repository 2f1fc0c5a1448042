// The material record's construction, destruction and the release of its
// shader nodes.
#include "renderer/material.h"

#include <bit>
#include <cstring>

#include "base/record.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "renderer/shader_cache.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

namespace mk = vel::math::k;

constexpr uint32_t kMaterialClass = 0x820688C8u;
constexpr uint32_t kMaterialBaseDestruct = 0x821081D8u;  // vel_RendererMaterialBase_Destruct (Part of scenes)
constexpr uint32_t kMaterialResourceRelease = 0x82172C38u;  // vel_RZResource_Release

RendererMaterial* Material(uint8_t* base, uint32_t m) { return Rec<RendererMaterial>(base, m); }

}  // namespace

KILN_GUEST_FUNCTION(vel_RendererMaterial_RendererMaterial, 0x8210E4D0) {
  const uint32_t m = ctx.r3.u32;
  RendererMaterial* r = Material(base, m);
  const float k36 = mk::F(base, mk::kOneA), k48 = mk::F(base, mk::kZeroA), k60 = mk::F(base, mk::kHalfA);
  r->classTable = kMaterialClass;
  r->word4 = 0u;
  r->word8 = 0u;
  r->renderFlags = 0u;
  r->loadFlags = 0u;
  r->layers = 0u;
  r->layerCount = 0u;
  r->dataBlock = 0u;
  r->dataCounts[0] = 0;
  r->dataCounts[1] = 0;
  r->textStyle = 0u;
  r->textBlock = 0u;
  r->renderMode = 0u;
  r->word412 = 0u;
  r->drawPass = 0u;
  r->baseFlags = 1u;
  r->textWords80[0] = 1u;
  r->textWords80[1] = 1u;
  std::memset(r->techniques, 0, sizeof(r->techniques));
  r->word408 = std::bit_cast<uint32_t>(k48);
  r->float388 = k36;
  for (auto& c : r->colour) c = k36;
  r->depthBias = k36;
  r->alphaReference = 1u;
  r->instanceSlot = 255u;
  r->sharedSampler172 = 0xFF;
  r->slotCountPlusOne = 0xFF;
  r->scaleSlots[0] = 0xFF;
  r->scaleSlots[1] = 0xFF;
  r->headerByte133 = 0xFF;
  for (auto& s : r->slots) {
    s.resource = 0u;
    s.handle = 0xFFFFFFFFu;
    s.type = 0;
  }
  for (uint32_t k = 0; k < kMaterialParameters; ++k) {
    r->parameters[k].flags = 0;
    r->parameters[k].mode = 0;
    r->parameters[k].missingSlot = 0xFF;
    for (int i = 0; i < 3; ++i) r->parameterVectors[k][i] = k60;
    r->parameterVectors[k][3] = k36;
  }
}

KILN_GUEST_FUNCTION(vel_Material_ReleaseShaders, 0x82110CB0) {
  const uint32_t m = ctx.r3.u32;
  for (uint32_t t = 0; t < kMaterialTechniques; ++t) {
    for (uint32_t v = 0; v < kMaterialVariants; ++v) {
      if (const uint32_t pixel = Material(base, m)->techniques[t].pixel[v]; pixel != 0) {
        vel::guest::Call(&vel_ShaderCacheNode_ReleasePixelShader, ctx, base, pixel);
        Material(base, m)->techniques[t].pixel[v] = 0u;
      }
      if (const uint32_t vertex = Material(base, m)->techniques[t].vertex[v]; vertex != 0) {
        vel::guest::Call(&vel_ShaderCacheNode_ReleaseVertexShader, ctx, base, vertex);
        Material(base, m)->techniques[t].vertex[v] = 0u;
      }
    }
  }
}

KILN_GUEST_FUNCTION(vel_RendererMaterial_Destruct, 0x8210E6C0) {
  const uint32_t m = ctx.r3.u32;
  Material(base, m)->classTable = kMaterialClass;
  if (const uint32_t text = Material(base, m)->textBlock; text != 0) {
    vel::memory::FreeUser(ctx, base, text);
    Material(base, m)->textBlock = 0u;
  }
  for (uint32_t k = 0; k < kMaterialTextureSlots; ++k) {
    if (const uint32_t resource = Material(base, m)->slots[k].resource; resource != 0) {
      vel::guest::CallAt(kMaterialResourceRelease, ctx, base, resource);
    }
  }
  vel::guest::Call(&vel_Material_ReleaseShaders, ctx, base, m);
  for (int t = int(kMaterialTechniques) - 1; t >= 0; --t) {
    vel::guest::Call(&vel_ShaderCacheNode_ReleasePassShaders, ctx, base,
                     m + uint32_t(offsetof(RendererMaterial, techniques)) + uint32_t(sizeof(MaterialTechnique)) * t);
  }
  vel::guest::CallAt(kMaterialBaseDestruct, ctx, base, m);
}

KILN_GUEST_FUNCTION(vel_RendererMaterial_DestructAndFree, 0x8210E660) {
  const uint32_t m = ctx.r3.u32, flags = ctx.r4.u32;
  vel::guest::Call(&vel_RendererMaterial_Destruct, ctx, base, m);
  if ((flags & 1u) != 0 && m != 0) vel::memory::FreeUser(ctx, base, m);
  ctx.r3.u64 = m;
}

namespace {
const kiln::ImageClassSlot kMaterialSlots[] = {{&vel_RendererMaterial_DestructAndFree, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("RendererMaterial", kMaterialClass, kMaterialSlots);
