// Texture headers of the Direct3D layer: one builder behind the XGraphics
// header calls, texture creation and the D3DX texture routines.
#pragma once

#include <cstdint>

#include "d3d/d3d_device.h"
#include "kiln/graphics/texture_info.h"
#include "kiln/graphics/texture_util.h"

namespace xdk::d3d {

struct TextureHeaderRequest {
  kiln::graphics::xenos::DataDimension dimension = kiln::graphics::xenos::DataDimension::k2DOrStacked;
  uint32_t type = kTypeTexture;  // resource type of the common word
  uint32_t common_extra = 0;     // more common-word bits (kCommonOwnedByLibrary)
  uint32_t width = 0, height = 0;
  uint32_t depth = 1;            // 3D depth; 6 for a cube
  uint32_t levels = 0;           // 0 or 0xFFFFFFFF: the full chain
  uint32_t format = 0;           // format code
  int32_t exp_bias = 0;
  uint32_t flags = 0;            // 1: no packed mip tail
  uint32_t base_offset = 0;
  uint32_t mip_offset = 0xFFFFFFFFu;  // 0xFFFFFFFF: the chain follows the base level
  uint32_t pitch_bytes = 0;      // 0: the GPU's alignment
};

struct TextureHeaderResult {
  bool ok = false;
  uint32_t base_size = 0;  // bytes of level 0 (all faces or slices)
  uint32_t mip_size = 0;   // bytes of the mip chain (0 with one level)
};

// Lays the texture out with the runtime's guest layout and, when header is
// not null, writes the 52-byte header there. Not ok (sizes 0, nothing
// written, one log line naming format and size) when the layout has no rule.
TextureHeaderResult BuildTextureHeader(uint8_t* base, const TextureHeaderRequest& request, uint32_t header);

// A texture of this layer: header page and zeroed pixels in one physical
// block (type 3 2D, 4 volume, 5 cube); 0 when there is no layout or memory.
uint32_t CreateTexture(uint8_t* base, uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                       uint32_t format, uint32_t type);

// The guest layout of a header this layer built (its fetch words and format
// code); invalid when the runtime has no rule for it.
kiln::graphics::texture_util::GuestTextureLayout HeaderLayout(const D3DTextureHeader* t);

// Guest address of texel (x, y) of level `level` of a 2D texture of 32-bit
// texels (tiled or linear, packed tail included); 0 when outside the level.
uint32_t TexelAddress(const D3DTextureHeader* t, const kiln::graphics::texture_util::GuestTextureLayout& layout,
                      uint32_t level, uint32_t x, uint32_t y);

}  // namespace xdk::d3d
