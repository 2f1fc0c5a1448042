// The texture resource RZTexture (120 bytes, pooled in RZTextureNode): the
// resource base, its data word and the asset descriptors it streams between.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/resources/resource.h"
#include "vel/be.h"

struct RZTexture {
  RZResource resource;
  vel::be<uint32_t> dataWord;     // 0xFFFFFFFF until the library gives one
  vel::be<uint32_t> current;      // the asset descriptor drawn now
  vel::be<uint32_t> full;         // the full-resolution descriptor
  vel::be<uint32_t> external;     // a descriptor given from outside (drawn instead)
  vel::be<uint32_t> reduced;      // the reduced (resident) descriptor
  vel::be<uint32_t> replacement;  // texture drawn in place of this one
  vel::be<uint32_t> word100;      // left unset by the factory
  vel::be<int32_t> fullInUse;
  vel::be<uint32_t> fullWanted;
  vel::be<uint32_t> reserved;
  vel::be<uint32_t> requests;  // refresh requests: 0x1 build reduced, 0x2 build full, 0x4 free reduced, 0x8 free full
};
static_assert(offsetof(RZTexture, dataWord) == 76);
static_assert(offsetof(RZTexture, current) == 80);
static_assert(offsetof(RZTexture, full) == 84);
static_assert(offsetof(RZTexture, external) == 88);
static_assert(offsetof(RZTexture, reduced) == 92);
static_assert(offsetof(RZTexture, replacement) == 96);
static_assert(offsetof(RZTexture, fullInUse) == 104);
static_assert(offsetof(RZTexture, fullWanted) == 108);
static_assert(offsetof(RZTexture, reserved) == 112);
static_assert(offsetof(RZTexture, requests) == 116);
static_assert(sizeof(RZTexture) == 120);

namespace vel::resource_types {
// The streaming word of a texture asset descriptor: 0xFFFFFFFF when the
// asset has no separately streamable full-resolution data.
inline constexpr uint32_t kAssetStreamingWord = 84;
inline constexpr uint32_t kTextureRequestBuildReduced = 0x1, kTextureRequestBuildFull = 0x2;
}  // namespace vel::resource_types
