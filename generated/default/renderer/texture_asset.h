// Texture assets: the texture asset chunk of a texture resource parsed into
// a record, the console texture header built over pixel memory read from
// the stream (the full texture, or its resident lowest mip levels), freeing
// and binding to sampler 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

namespace vel::renderer {

inline constexpr uint32_t kTextureAssetCube = 1, kTextureAssetVolume = 2;
inline constexpr uint32_t kNoResidentPart = 0xFFFFFFFFu;

struct TextureAsset {
  uint8_t formatFlag;             // +0
  uint8_t pad1[3];
  be<uint32_t> header;            // +4 console texture header (52 bytes)
  be<uint32_t> type;              // +8 1 cube, 2 volume, else 2D
  be<uint32_t> params[10];        // +12 header parameters by type
  uint8_t gamma;                  // +52
  uint8_t fourthValuePresent;     // +53
  uint8_t pad54[2];
  be<float> values[3];            // +56
  be<float> value4;               // +68
  be<uint32_t> dataOffset;        // +72 from the base position
  be<uint32_t> dataSize;          // +76 full pixel data
  be<uint32_t> builtSize;         // +80 memory size of the texture built
  be<uint32_t> residentOffset;    // +84
  be<uint32_t> residentLevels;    // +88
  be<uint16_t> residentWidth;     // +92 (cube: edge)
  be<uint16_t> residentHeight;    // +94
  be<uint32_t> pixels;            // +96 4096-aligned
};
static_assert(offsetof(TextureAsset, header) == 4 && offsetof(TextureAsset, type) == 8);
static_assert(offsetof(TextureAsset, params) == 12 && offsetof(TextureAsset, gamma) == 52);
static_assert(offsetof(TextureAsset, values) == 56 && offsetof(TextureAsset, value4) == 68);
static_assert(offsetof(TextureAsset, dataOffset) == 72 && offsetof(TextureAsset, residentOffset) == 84);
static_assert(offsetof(TextureAsset, residentWidth) == 92 && offsetof(TextureAsset, pixels) == 96);
static_assert(sizeof(TextureAsset) == 100);

}  // namespace vel::renderer

// (asset, chunk header, stream, u64 base position, resident flag)
KILN_GUEST_DECLARE(vel_TextureAsset_ParseAndBuild);
// (asset, stream, u64 base position, source asset or 0)
KILN_GUEST_DECLARE(vel_TextureAsset_Build2DOrCube);
KILN_GUEST_DECLARE(vel_TextureAsset_Build2DOrCubeAlternate);
KILN_GUEST_DECLARE(vel_TextureAsset_BuildVolume);  // (asset, stream, u64 base position)
KILN_GUEST_DECLARE(vel_TextureAsset_FreeData);     // (asset)
KILN_GUEST_DECLARE(vel_TextureAsset_BindSampler0); // (asset, remove-gamma flag)
