// The package-load hooks. They hold no lock of their own: the loading state
// and the predictor lock what they share. Registers are left as the guest
// body left them, except the package queries' answers the cache overrides.
#include "gpu/hooks/package_load.h"

#include <atomic>
#include <string>

#include "gpu/pipeline/pso_loading.h"
#include "gpu/pipeline/pso_predictor.h"
#include "kiln/guest_function.h"
#include "kiln/logging.h"
#include "logic_api/package_api.h"
#include "render_exec/shader_bundle_builder.h"
#include "resource_types/model_geometry.h"
#include "scene/renderer_material.h"
#include "vel/mem.h"

namespace vel::gpu::hooks {

namespace {

constexpr uint32_t kMaxPackageId = 4095;
constexpr uint32_t kMaxPackageName = 127;

std::atomic<GuestBody> g_bodyOverrides[uint32_t(PackageLoadBody::kCount)] = {};

void RunBody(PackageLoadBody which, GuestBody guestBody, PPCContext& ctx, uint8_t* base) {
  GuestBody body = g_bodyOverrides[uint32_t(which)].load(std::memory_order_acquire);
  (body ? body : guestBody)(ctx, base);
}

// Up to 127 bytes of the name the table holds for the id; "?" when none.
std::string PackageName(uint32_t id) {
  const uint32_t at = vel::mem::load<uint32_t>(kPackageNameTable + 4 * id);
  std::string name;
  if (at >= vel::mem::kNullPageEnd)
    for (uint32_t i = 0; i < kMaxPackageName; ++i) {
      const char c = char(vel::mem::load<uint8_t>(at + i));
      if (c == 0) break;
      name += c;
    }
  return name.empty() ? "?" : name;
}

}  // namespace

bool PackageNameIsLevel(const char* name) {
  const std::string_view s(name);
  const size_t cut = s.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? s : s.substr(cut + 1);
  return !last.empty() && last[0] >= '0' && last[0] <= '9';
}

void GLAPIEngine_SetIsInBlockingLoadingScreen(PPCContext& ctx, uint8_t* base) {
  const uint8_t flag = uint8_t(ctx.r3.u32);
  RunBody(PackageLoadBody::kLoadingScreen, &vel_GLAPIEngine_SetIsInBlockingLoadingScreen_body, ctx, base);
  PsoCacheSetLoadingScreen(flag != 0);
}

void GLAPIPackage_Load(PPCContext& ctx, uint8_t* base) {
  const uint32_t id = ctx.r3.u32;
  RunBody(PackageLoadBody::kPackageLoad, &vel_GLAPIPackage_Load_body, ctx, base);
  if (id < 1 || id > kMaxPackageId) return;
  const std::string name = PackageName(id);
  if (name.rfind("GDLC", 0) == 0)
    KILN_LOG_DEBUG(vel, "[dlc] GLAPIPackage::Load({:#x} '{}')", id, name);
  else
    KILN_LOG_DEBUG(vel, "[pso] GLAPIPackage::Load({:#x} '{}')", id, name);
  PsoCacheOnPackageLoad(id, PackageNameIsLevel(name.c_str()));
}

void GLAPIPackage_IsLoaded(PPCContext& ctx, uint8_t* base) {
  const uint32_t slot = ctx.r3.u32;
  RunBody(PackageLoadBody::kIsLoaded, &vel_GLAPIPackage_IsLoaded_body, ctx, base);
  if (ctx.r3.u32 != 0 && slot <= kMaxPackageId && PsoCacheHoldPackage(slot)) ctx.r3.u64 = 0;
}

void GLAPIPackage_IsLoading(PPCContext& ctx, uint8_t* base) {
  const uint32_t slot = ctx.r3.u32;
  RunBody(PackageLoadBody::kIsLoading, &vel_GLAPIPackage_IsLoading_body, ctx, base);
  if (ctx.r3.u32 == 0 && slot <= kMaxPackageId && PsoCacheHoldPackage(slot)) ctx.r3.u64 = 1;
}

void RendererMaterial_Load(PPCContext& ctx, uint8_t* base) {
  const uint32_t material = ctx.r3.u32;
  RunBody(PackageLoadBody::kMaterialLoad, &vel_RendererMaterial_Load_body, ctx, base);
  PredictMaterialLoad(material);
}

void ModelResource_LoadGeometry(PPCContext& ctx, uint8_t* base) {
  PredictModelLoad(ctx.r3.u32);
  RunBody(PackageLoadBody::kModelGeometry, &vel_ModelResource_LoadGeometry_body, ctx, base);
}

void BuildShaderBundleWithDecl(PPCContext& ctx, uint8_t* base) {
  RunBody(PackageLoadBody::kShaderBundle, &vel_BuildShaderBundleWithDecl_body, ctx, base);
  PredictorNoteShaderBundle(ctx.r3.u32);
}

void SetPackageLoadBodyForTesting(PackageLoadBody which, GuestBody body) {
  g_bodyOverrides[uint32_t(which)].store(body, std::memory_order_release);
}

}  // namespace vel::gpu::hooks

KILN_GUEST_REPLACEMENT(vel_GLAPIEngine_SetIsInBlockingLoadingScreen,
                       vel::gpu::hooks::GLAPIEngine_SetIsInBlockingLoadingScreen);
KILN_GUEST_REPLACEMENT(vel_GLAPIPackage_Load, vel::gpu::hooks::GLAPIPackage_Load);
KILN_GUEST_REPLACEMENT(vel_GLAPIPackage_IsLoaded, vel::gpu::hooks::GLAPIPackage_IsLoaded);
KILN_GUEST_REPLACEMENT(vel_GLAPIPackage_IsLoading, vel::gpu::hooks::GLAPIPackage_IsLoading);
KILN_GUEST_REPLACEMENT(vel_RendererMaterial_Load, vel::gpu::hooks::RendererMaterial_Load);
KILN_GUEST_REPLACEMENT(vel_ModelResource_LoadGeometry, vel::gpu::hooks::ModelResource_LoadGeometry);
KILN_GUEST_REPLACEMENT(vel_BuildShaderBundleWithDecl, vel::gpu::hooks::BuildShaderBundleWithDecl);
