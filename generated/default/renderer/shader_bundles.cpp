// Shader bundles: declaration elements from a compact description, bundle
// release, and the nine built-in screen-shader bundles.
#include "renderer/shader_bundles.h"

#include "base/record.h"
#include "d3d/d3d.h"
#include "kiln/logging.h"
#include "renderer/pools.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kBuildShaderBundleWithDecl = 0x8211C5F8u;  // the command executor's builder
constexpr uint32_t kLastCountedUsage = 12;
constexpr uint32_t kDeclFloat2 = 0x002C23A5u, kDeclFloat3 = 0x002A23B9u;
constexpr uint8_t kUsagePosition = 0, kUsageTexCoord = 5;

uint32_t ElementBytes(uint32_t type) {
  switch (type & 0x3F) {
    case 6: case 7: case 16: case 17: case 25: case 31: case 33: case 36: return 4;
    case 26: case 32: case 34: case 37: return 8;
    case 57: return 12;
    case 35: case 38: return 16;
    default: return 0;
  }
}

struct BuiltinBundle {
  uint32_t word, vertexCode, pixelCode;
  bool positionOnly;  // D2; else D1
};
const BuiltinBundle kBuiltinBundles[] = {
    {0x82499328u, 0x82031DB8u, 0x82031988u, false}, {0x8249932Cu, 0x82031DB8u, 0x82031F00u, false},
    {0x82499330u, 0x82031DB8u, 0x820323D8u, false}, {0x82499334u, 0x82031DB8u, 0x82032998u, false},
    {0x824E6400u, 0x820334B0u, 0x82033070u, true},  {0x824E6404u, 0x82033BA0u, 0x82033738u, true},
    {0x824E6408u, 0x82034330u, 0x82033E28u, false}, {0x824E640Cu, 0x82034900u, 0x82034478u, true},
    {0x824E6410u, 0x82035068u, 0x82034B88u, true},
};
const uint32_t kBuiltinReleaseOrder[] = {0x82499328u, 0x8249932Cu, 0x82499330u, 0x82499334u, 0x824E6408u,
                                         0x824E6400u, 0x824E6404u, 0x824E640Cu, 0x824E6410u};

void SetElement(uint8_t* base, uint32_t element, uint32_t type, uint8_t usage) {
  auto* e = Rec<VertexElement>(base, element);
  e->type = type;
  e->usage = usage;
}

}  // namespace

KILN_IMAGE_ZERO("renderer: built-in screen-shader bundles (first four)", 0x82499328u, 16);
KILN_IMAGE_ZERO("renderer: built-in screen-shader bundles (last five)", 0x824E6400u, 20);

KILN_GUEST_FUNCTION(vel_VertexDecl_BuildElements, 0x82115F30) {
  const uint32_t elements = ctx.r3.u32, count = ctx.r4.u32;
  if (count == 0) return;
  uint8_t counters[kLastCountedUsage + 1] = {};
  uint32_t offset = 0;
  for (uint32_t i = 0; i + 1 < count; ++i) {
    auto* e = Rec<VertexElement>(base, elements + 12 * i);
    e->stream = 0;
    e->offset = uint16_t(offset);
    e->method = 0;
    if (e->usage <= kLastCountedUsage) {
      e->usageIndex = counters[e->usage]++;
    } else {
      KILN_LOG_ERROR(vel, "[renderer] vertex element usage {} is above {}: usage index 0", e->usage, kLastCountedUsage);
      e->usageIndex = 0;
    }
    offset += ElementBytes(e->type);
  }
  auto* end = Rec<VertexElement>(base, elements + 12 * (count - 1));
  end->stream = 0xFF;
  end->offset = 0;
  end->type = 0xFFFFFFFFu;
  end->method = 0;
  end->usage = 0;
  end->usageIndex = 0;
}
KILN_GUEST_ALIAS(vel_GfxDevice_CompleteVertexElements, vel_VertexDecl_BuildElements);

KILN_GUEST_FUNCTION(vel_ShaderBundle_Release, 0x8211ADA8) {
  const uint32_t b = ctx.r3.u32;
  for (uint32_t offset : {offsetof(ShaderBundle, vertexDeclaration), offsetof(ShaderBundle, vertexShader),
                          offsetof(ShaderBundle, pixelShader)}) {
    const uint32_t object = vel::base::Load32(base, b + offset);
    if (object != 0) vel::guest::Call(&xdk::D3DResource_Release, ctx, base, object);
  }
  vel::guest::Call(&vel_ShaderBundleNode_Free, ctx, base, b);
}
KILN_GUEST_ALIAS(vel_GfxDevice_ReleaseShaderBundle, vel_ShaderBundle_Release);

KILN_GUEST_FUNCTION(vel_ShaderBundles_CreateBuiltin, 0x8211AE10) {
  vel::guest::StackFrame frame(ctx, base, 64);
  const uint32_t d1 = frame.local(0), d2 = frame.local(36);
  SetElement(base, d1, kDeclFloat2, kUsagePosition);
  SetElement(base, d1 + 12, kDeclFloat2, kUsageTexCoord);
  vel::guest::Call(&vel_VertexDecl_BuildElements, ctx, base, d1, 3u);
  bool d2_built = false;
  for (const auto& row : kBuiltinBundles) {
    if (row.positionOnly && !d2_built) {
      SetElement(base, d2, kDeclFloat3, kUsagePosition);
      vel::guest::Call(&vel_VertexDecl_BuildElements, ctx, base, d2, 2u);
      d2_built = true;
    }
    const uint32_t bundle = vel::guest::Call<uint32_t>(&vel_ShaderBundleNode_Alloc, ctx, base);
    if (bundle != 0) {
      vel::guest::CallAt(kBuildShaderBundleWithDecl, ctx, base, bundle, row.positionOnly ? d2 : d1, row.vertexCode,
                         row.pixelCode);
    }
    vel::base::Store32(base, row.word, bundle);
  }
}
KILN_GUEST_ALIAS(vel_GfxDevice_CreateDeviceShaderBundles, vel_ShaderBundles_CreateBuiltin);

KILN_GUEST_FUNCTION(vel_ShaderBundles_ReleaseBuiltin, 0x8211ACA0) {
  for (uint32_t word : kBuiltinReleaseOrder) {
    const uint32_t bundle = vel::base::Load32(base, word);
    if (bundle == 0) continue;
    vel::guest::Call(&vel_ShaderBundle_Release, ctx, base, bundle);
    vel::base::Store32(base, word, 0);
  }
}
KILN_GUEST_ALIAS(vel_GfxDevice_ReleaseDeviceShaderBundles, vel_ShaderBundles_ReleaseBuiltin);
