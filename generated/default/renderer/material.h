// The renderer's material record (960 bytes): colours and scalar
// parameters, up to twelve texture slots, up to four parameter records, an
// optional text block and five technique records of eleven vertex and
// eleven pixel shader variants each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "kiln/ppc_context.h"
#include "vel/be.h"

namespace vel::renderer {

inline constexpr uint32_t kMaterialTextureSlots = 12;
inline constexpr uint32_t kMaterialParameters = 4;
inline constexpr uint32_t kMaterialTechniques = 5;
inline constexpr uint32_t kMaterialVariants = 11;

struct MaterialTextureSlot {
  be<uint32_t> resource;  // +0 reference held, or 0
  be<uint32_t> handle;    // +4 0xFFFFFFFF when none or resolved by name
  uint8_t type;           // +8
  uint8_t unused9;
  be<uint16_t> parameter; // +10
};
static_assert(sizeof(MaterialTextureSlot) == 12);

struct MaterialParameter {
  be<uint16_t> flags;     // +0 0x0004: tied to a texture slot
  uint8_t mode;           // +2
  uint8_t slot;           // +3
  uint8_t byte4;          // +4
  uint8_t missingSlot;    // +5
};
static_assert(sizeof(MaterialParameter) == 6);

struct MaterialTechnique {
  be<uint32_t> vertex[kMaterialVariants];  // shader cache nodes
  be<uint32_t> pixel[kMaterialVariants];
};
static_assert(sizeof(MaterialTechnique) == 88);

struct RendererMaterial {
  be<uint32_t> classTable;          // +0
  be<uint32_t> word4, word8;        // +4, +8
  be<uint32_t> renderFlags;         // +12
  be<uint32_t> loadFlags;           // +16
  be<uint32_t> layers;              // +20
  be<uint32_t> layerCount;          // +24
  be<uint32_t> dataBlock;           // +28
  be<uint16_t> dataCounts[2];       // +32
  be<uint32_t> baseFlags;           // +36
  be<uint32_t> textStyle;           // +40
  be<uint32_t> textWords44[2];      // +44
  be<float> textDefaults[4];        // +52
  be<uint32_t> textWord68;          // +68
  be<uint32_t> textWords72[2];      // +72
  be<uint32_t> textWords80[2];      // +80
  be<uint32_t> textWords88[4];      // +88
  be<uint32_t> slotCount;           // +104
  be<uint32_t> parameterCount;      // +108
  be<uint32_t> passCount;           // +112
  MaterialTextureSlot slots[kMaterialTextureSlots];     // +116
  MaterialParameter parameters[kMaterialParameters];    // +260
  be<float> parameterVectors[kMaterialParameters][4];   // +284
  be<uint32_t> parameterWords[kMaterialParameters];     // +348
  be<uint32_t> renderMode;          // +364
  be<uint32_t> alphaReference;      // +368
  be<uint32_t> headerWords372[4];   // +372
  be<float> float388;               // +388
  be<float> colour[4];              // +392
  be<uint32_t> word408;             // +408
  be<uint32_t> word412;             // +412
  be<uint32_t> instanceSlot;        // +416
  be<uint32_t> word420;             // +420
  be<float> floats424[2];           // +424
  be<float> floats432[2];           // +432
  be<float> floats440[2];           // +440
  be<float> depthBias;              // +448
  be<float> float452;               // +452
  be<float> float456;               // +456
  be<float> float460;               // +460
  be<float> float464;               // +464
  be<float> colour2[4];             // +468
  be<float> float484;               // +484
  be<float> float488;               // +488
  be<uint32_t> textBlock;           // +492
  be<float> float496;               // +496
  be<float> float500;               // +500
  MaterialTechnique techniques[kMaterialTechniques];  // +504
  uint8_t sharedSampler172;         // +944
  uint8_t sharedSampler120;         // +945
  uint8_t sharedSampler16;          // +946
  uint8_t slotCountPlusOne;         // +947
  uint8_t scaleSlots[2];            // +948
  uint8_t headerByte133;            // +950
  uint8_t c62Bytes[3];              // +951
  uint8_t c63Slot;                  // +954
  uint8_t pad955;
  be<uint32_t> drawPass;            // +956
};
static_assert(offsetof(RendererMaterial, slotCount) == 104);
static_assert(offsetof(RendererMaterial, slots) == 116);
static_assert(offsetof(RendererMaterial, parameters) == 260);
static_assert(offsetof(RendererMaterial, parameterVectors) == 284);
static_assert(offsetof(RendererMaterial, parameterWords) == 348);
static_assert(offsetof(RendererMaterial, renderMode) == 364);
static_assert(offsetof(RendererMaterial, colour) == 392);
static_assert(offsetof(RendererMaterial, instanceSlot) == 416);
static_assert(offsetof(RendererMaterial, depthBias) == 448);
static_assert(offsetof(RendererMaterial, colour2) == 468);
static_assert(offsetof(RendererMaterial, textBlock) == 492);
static_assert(offsetof(RendererMaterial, techniques) == 504);
static_assert(offsetof(RendererMaterial, sharedSampler172) == 944);
static_assert(offsetof(RendererMaterial, scaleSlots) == 948);
static_assert(offsetof(RendererMaterial, c63Slot) == 954);
static_assert(offsetof(RendererMaterial, drawPass) == 956);
static_assert(sizeof(RendererMaterial) == 960);

// The texture object (a TextureAsset) of a texture resource: its
// replacement's, its own, or its resident one; 0 when there is none.
uint32_t TextureObjectOf(PPCContext& ctx, uint8_t* base, uint32_t resource);
// The texture object of a material's texture slot, 0 for none.
uint32_t SlotTextureObject(PPCContext& ctx, uint8_t* base, uint32_t material, uint32_t slot);
// An inline vertex or pixel shader constant on the material code's device (0x824E63D4).
void MaterialConstant(uint8_t* base, bool pixel, uint32_t reg, float x, float y, float z, float w);

// The mesh texture map the mesh loader fills: a count and 8-byte entries.
inline constexpr uint32_t kMeshTextureMapCount = 0x824E55DCu, kMeshTextureMap = 0x824E55E0u;

}  // namespace vel::renderer

KILN_GUEST_DECLARE(vel_Material_LoadDiscardableData);    // (material, priority, immediate)
KILN_GUEST_DECLARE(vel_Material_UnloadDiscardableData);  // (material, immediate)
KILN_GUEST_DECLARE(vel_Material_IsDiscardableDataLoaded);  // (material) -> 1 / 0
KILN_GUEST_DECLARE(vel_MeshTextureMap_Find);             // (key) -> entry address or 0
KILN_GUEST_DECLARE(vel_RendererMaterial_RendererMaterial);  // (record)
KILN_GUEST_DECLARE(vel_RendererMaterial_Destruct);          // (record)
KILN_GUEST_DECLARE(vel_RendererMaterial_DestructAndFree);   // (record, flags) -> record
KILN_GUEST_DECLARE(vel_Material_ReleaseShaders);            // (record)
KILN_GUEST_DECLARE(vel_Material_LoadFromStream);            // (record, stream, chunk header) -> chunk end result
KILN_GUEST_DECLARE(vel_GRRenderMaterial_Begin);               // (material, draw-pass record) -> passes
KILN_GUEST_DECLARE(vel_Material_BindTextures);                // (material, variant)
KILN_GUEST_DECLARE(vel_Material_UploadTechniqueParameters);   // (material, variant, secondary, f1 fade)
KILN_GUEST_DECLARE(vel_Material_ApplyAlphaAndRenderMode);     // (material, variant, f1 fade)
KILN_GUEST_DECLARE(vel_Material_UploadPassConstants);      // (material)
KILN_GUEST_DECLARE(vel_Material_BindInstanceTextures);     // (material, instance texture array)
KILN_GUEST_DECLARE(vel_Material_SetTexCoordTransform);     // (transform 0..5, matrix or 0)
KILN_GUEST_DECLARE(vel_Material_SetPassShaders);           // (material, technique, variant)
KILN_GUEST_DECLARE(vel_Material_SetPassIndexConstants);    // (material, pass index)
KILN_GUEST_DECLARE(vel_Material_ResetTexCoordTransforms);  // (material)
KILN_GUEST_DECLARE(vel_GRRenderMaterial_End);              // (material)
