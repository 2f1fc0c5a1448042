// Host replacements of seven game functions that tell the pipeline
// precache what the game loads: the loading-screen switch and three package
// queries of the logic API (boot precache and package holds), and the
// material, model geometry and shader bundle loaders (the predictor). Each
// runs the guest body itself, before or after its own step.
#pragma once

#include <cstdint>

#include "kiln/ppc_context.h"

namespace vel::gpu::hooks {

void GLAPIEngine_SetIsInBlockingLoadingScreen(PPCContext& ctx, uint8_t* base);
void GLAPIPackage_Load(PPCContext& ctx, uint8_t* base);
void GLAPIPackage_IsLoaded(PPCContext& ctx, uint8_t* base);
void GLAPIPackage_IsLoading(PPCContext& ctx, uint8_t* base);
void RendererMaterial_Load(PPCContext& ctx, uint8_t* base);
void ModelResource_LoadGeometry(PPCContext& ctx, uint8_t* base);
void BuildShaderBundleWithDecl(PPCContext& ctx, uint8_t* base);

// The guest address of the package-name pointer table (a word per id).
inline constexpr uint32_t kPackageNameTable = 0x824CCDF0;

// Whether a package name names a level: its last path component starts
// with a decimal digit.
bool PackageNameIsLevel(const char* name);

// Tests: the body a hook runs in place of the guest body (null: the guest body).
enum class PackageLoadBody : uint32_t {
  kLoadingScreen,
  kPackageLoad,
  kIsLoaded,
  kIsLoading,
  kMaterialLoad,
  kModelGeometry,
  kShaderBundle,
  kCount
};
using GuestBody = void (*)(PPCContext& ctx, uint8_t* base);
void SetPackageLoadBodyForTesting(PackageLoadBody which, GuestBody body);

}  // namespace vel::gpu::hooks
