// Texture headers and creation, the texture layout and description queries.
// Every size, pitch and offset comes from the runtime's guest texture layout
// (kiln::graphics::texture_util::GetGuestTextureLayout); this file only turns
// the format code and the call's parameters into its inputs and the six fetch
// words.
//
// Format code (the D3DFORMAT value a header is built with, kept at +0x18):
// bits 0-5 GPU format, 6-7 byte order, bit 8 tiled, 9-16 the X, Y, Z, W sign
// fields, bit 17 number format, 18-29 the four 3-bit swizzles.
#include <algorithm>

#include "d3d/call_trace.h"
#include "d3d/d3d.h"
#include "d3d/device_internal.h"
#include "d3d/graphics_memory.h"
#include "d3d/textures.h"
#include "kiln/graphics/texture_info.h"
#include "kiln/graphics/texture_util.h"

namespace xdk {

namespace d3d {

namespace {

namespace tu = kiln::graphics::texture_util;
using kiln::graphics::FormatInfo;
using kiln::graphics::xenos::DataDimension;

constexpr uint32_t kTextureCommon = 0x00100000;
constexpr uint32_t kTextureFetchType = 2;
constexpr uint32_t kHeaderExNonPacked = 1;        // XGSetTexture*HeaderEx flags: no packed mip tail
constexpr uint32_t kContiguousMipOffset = 0xFFFFFFFFu;  // the mip chain follows the base level
constexpr uint32_t kTextureHeaderBlock = 4096;    // CreateTexture: header page, then the pixels

uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// Fetch word 0 pitch field (32-texel units) of level 0 for the GPU's row
// alignment: 32 blocks tiled, 256 bytes linear.
uint32_t PitchField(const FormatInfo& info, uint32_t width, bool tiled) {
  const uint32_t blocks = (width + info.block_width - 1) / info.block_width;
  uint32_t texels;
  if (tiled) {
    texels = AlignUp(blocks, 32) * info.block_width;
  } else {
    const uint32_t row_bytes = AlignUp(blocks * info.bytes_per_block(), 256);
    texels = (row_bytes + info.bytes_per_block() - 1) / info.bytes_per_block() * info.block_width;
  }
  return (texels + 31) / 32;
}

}  // namespace

TextureHeaderResult BuildTextureHeader(uint8_t* base, const TextureHeaderRequest& r, uint32_t header) {
  TextureHeaderResult out;
  const uint32_t code = r.format;
  const FormatInfo* info = FormatInfo::Get(code & 0x3F);
  const bool tiled = (code & 0x100u) != 0;
  const bool packed = (r.flags & kHeaderExNonPacked) == 0 && r.dimension != DataDimension::k1D;
  const uint32_t full_chain = tu::kMaxMipLevels;
  const uint32_t levels = (r.levels == 0 || r.levels == 0xFFFFFFFFu) ? full_chain : std::min(r.levels, full_chain);
  const bool fits = r.width != 0 && r.height != 0 && r.depth != 0 &&
                    (r.dimension == DataDimension::k3D ? r.width <= 2048 && r.height <= 2048 && r.depth <= 1024
                                                       : r.width <= 8192 && r.height <= 8192);
  tu::GuestTextureLayout layout;
  uint32_t pitch = 0;
  if (info != nullptr && fits) {
    if (r.pitch_bytes != 0) {
      // A caller's pitch: bytes per row of blocks.
      pitch = (r.pitch_bytes / info->bytes_per_block() * info->block_width + 31) / 32;
    } else {
      pitch = PitchField(*info, r.width, tiled);
    }
    layout = tu::GetGuestTextureLayout(r.dimension, pitch, r.width, r.height, r.depth, tiled,
                                       kiln::graphics::xenos::TextureFormat(code & 0x3F), packed, true,
                                       levels - 1);
  }
  if (!layout.valid) {
    KILN_LOG_WARN(vel, "[d3d] no texture layout for format {:#x} at {}x{}x{}: no header written", code, r.width,
                  r.height, r.depth);
    return out;
  }
  const uint32_t last = std::min(levels - 1, layout.max_level);
  out.base_size = layout.base.byte_extent;
  out.mip_size = last > 0 ? layout.mips_total_extent_bytes : 0u;
  uint32_t mip_offset = 0;
  if (last > 0) mip_offset = r.mip_offset == kContiguousMipOffset ? r.base_offset + out.base_size : r.mip_offset;
  out.ok = true;
  if (header < kNullLimit) return out;

  auto* t = At<D3DTextureHeader>(base, header);
  t->resource.common = kTextureCommon | r.common_extra | r.type;
  t->resource.refCount = 1;
  t->resource.fence = 0;
  t->resource.reserved0C = 0;
  t->resource.reserved10 = 0;
  t->resource.dirtyRange = 0xFFFF0000u;
  t->formatCode = code;
  const uint32_t signs = (code >> 9) & 0xFF;
  t->fetch[0] = kTextureFetchType | signs << 2 | (pitch & 0x1FF) << 22 | (tiled ? 0x80000000u : 0u);
  t->fetch[1] = (code & 0xFF) | (r.base_offset & ~0xFFFu);
  uint32_t size;
  if (r.dimension == DataDimension::k3D) {
    size = (r.width - 1) | (r.height - 1) << 11 | (r.depth - 1) << 22;
  } else {
    size = (r.width - 1) | (r.height - 1) << 13;
  }
  t->fetch[2] = size;
  const uint32_t exp_bias = uint32_t(r.exp_bias) & 0x3F;
  t->fetch[3] = ((code >> 17) & 1) | ((code >> 18) & 0xFFF) << 1 | exp_bias << 13;
  t->fetch[4] = last << 6;
  t->fetch[5] = uint32_t(r.dimension) << 9 | (packed ? 0x800u : 0u) | (mip_offset & ~0xFFFu);
  return out;
}

namespace {

// Writes the call's base- and mip-size outputs (when given) and its result.
void FinishHeaderCall(PPCContext& ctx, uint8_t* base, const TextureHeaderResult& res, uint32_t base_size_out,
                      uint32_t mip_size_out) {
  if (base_size_out >= kNullLimit) *At<be<uint32_t>>(base, base_size_out) = res.base_size;
  if (mip_size_out >= kNullLimit) *At<be<uint32_t>>(base, mip_size_out) = res.mip_size;
  ctx.r3.u64 = uint64_t(res.base_size) + res.mip_size;
}

uint32_t StackWord(PPCContext& ctx, uint8_t* base, uint32_t position) {
  return *At<be<uint32_t>>(base, ctx.r1.u32 + 0x54 + 8 * (position - 8));
}

// The header calls' common end: the header at stack position p, the base-
// and mip-size outputs at p + 1 and p + 2.
void RunHeaderCall(PPCContext& ctx, uint8_t* base, const TextureHeaderRequest& r, uint32_t p) {
  const uint32_t header = StackWord(ctx, base, p);
  TextureHeaderResult res;
  if (header >= kNullLimit) res = BuildTextureHeader(base, r, header);
  FinishHeaderCall(ctx, base, res, StackWord(ctx, base, p + 1), StackWord(ctx, base, p + 2));
}

uint32_t TypeOf(DataDimension dim) {
  return dim == DataDimension::kCube ? kTypeCubeTexture : dim == DataDimension::k3D ? kTypeVolumeTexture : kTypeTexture;
}

// Level `level` of a texture header: its size in texels and block counts.
struct LevelShape {
  uint32_t width, height, depth;
};
LevelShape ShapeOf(const D3DTextureHeader* t, uint32_t level) {
  const uint32_t w2 = t->fetch[2];
  const bool volume = Field(t->fetch[5], 9, 2) == uint32_t(DataDimension::k3D);
  LevelShape s;
  s.width = (volume ? Field(w2, 0, 11) : Field(w2, 0, 13)) + 1;
  s.height = (volume ? Field(w2, 11, 11) : Field(w2, 13, 13)) + 1;
  s.depth = volume ? Field(w2, 22, 10) + 1 : 1;
  s.width = std::max(1u, s.width >> level);
  s.height = std::max(1u, s.height >> level);
  s.depth = std::max(1u, s.depth >> level);
  return s;
}

}  // namespace

tu::GuestTextureLayout HeaderLayout(const D3DTextureHeader* t) {
  const uint32_t w0 = t->fetch[0], w4 = t->fetch[4], w5 = t->fetch[5];
  const auto dim = DataDimension(Field(w5, 9, 2));
  const LevelShape s = ShapeOf(t, 0);
  const uint32_t depth = dim == DataDimension::kCube ? 6u : s.depth;
  return tu::GetGuestTextureLayout(dim, Field(w0, 22, 9), s.width, s.height, depth, (w0 >> 31) != 0,
                                   kiln::graphics::xenos::TextureFormat(uint32_t(t->formatCode) & 0x3F),
                                   (w5 & 0x800u) != 0, true, Field(w4, 6, 4));
}

uint32_t TexelAddress(const D3DTextureHeader* t, const tu::GuestTextureLayout& layout, uint32_t level, uint32_t x,
                      uint32_t y) {
  const LevelShape s = ShapeOf(t, level);
  if (!layout.valid || level > layout.max_level || x >= s.width || y >= s.height) return 0;
  const LevelShape s0 = ShapeOf(t, 0);
  const auto format = kiln::graphics::xenos::TextureFormat(uint32_t(t->formatCode) & 0x3F);
  const tu::GuestLevelLayout& lv = level == 0 ? layout.base : layout.mips[level];
  uint32_t address = level == 0 ? (uint32_t(t->fetch[1]) & ~0xFFFu)
                                : (uint32_t(t->fetch[5]) & ~0xFFFu) + layout.mip_offsets_bytes[level];
  if (layout.packed_level != tu::kNoPackedLevel && level >= layout.packed_level) {
    tu::PackedMipOffset o;
    if (tu::GetPackedMipOffset(s0.width, s0.height, 1, format, level, &o)) {
      x += o.x_blocks;
      y += o.y_blocks;
    }
  }
  if ((uint32_t(t->fetch[0]) >> 31) != 0) return address + tu::GetTiledOffset2D(x, y, lv.row_pitch_bytes / 4, 2);
  return address + y * lv.row_pitch_bytes + x * 4;
}

}  // namespace d3d

// UINT XGSetTextureHeaderEx(width, height, levels, usage, format, exponent
// bias, flags, base offset, mip offset, pitch, header, base size out, mip
// size out): the texture's memory size in bytes (0, no header, when the
// layout has no rule for it).
KILN_GUEST_FUNCTION(XGSetTextureHeaderEx, 0) {
  XDK_D3D_TRACE("XGSetTextureHeaderEx");
  d3d::TextureHeaderRequest r;
  r.width = ctx.r3.u32;
  r.height = ctx.r4.u32;
  r.levels = ctx.r5.u32;
  r.format = ctx.r7.u32;
  r.exp_bias = int32_t(ctx.r8.u32);
  r.flags = ctx.r9.u32;
  r.base_offset = ctx.r10.u32;
  r.mip_offset = d3d::StackWord(ctx, base, 8);
  r.pitch_bytes = d3d::StackWord(ctx, base, 9);
  d3d::RunHeaderCall(ctx, base, r, 10);
}

// VOID XGSetTextureHeader(width, height, levels, usage, format, pool, base
// offset, mip offset, pitch, header, base size out, mip size out): a packed
// 2D header; r3 also carries the memory size.
KILN_GUEST_FUNCTION(XGSetTextureHeader, 0) {
  XDK_D3D_TRACE("XGSetTextureHeader");
  d3d::TextureHeaderRequest r;
  r.width = ctx.r3.u32;
  r.height = ctx.r4.u32;
  r.levels = ctx.r5.u32;
  r.format = ctx.r7.u32;
  r.base_offset = ctx.r9.u32;
  r.mip_offset = ctx.r10.u32;
  r.pitch_bytes = d3d::StackWord(ctx, base, 8);
  d3d::RunHeaderCall(ctx, base, r, 9);
}

// UINT XGSetCubeTextureHeaderEx(edge, levels, usage, format, exponent bias,
// flags, base offset, mip offset, header, base size out, mip size out).
KILN_GUEST_FUNCTION(XGSetCubeTextureHeaderEx, 0) {
  XDK_D3D_TRACE("XGSetCubeTextureHeaderEx");
  d3d::TextureHeaderRequest r;
  r.dimension = kiln::graphics::xenos::DataDimension::kCube;
  r.type = d3d::kTypeCubeTexture;
  r.width = r.height = ctx.r3.u32;
  r.depth = 6;
  r.levels = ctx.r4.u32;
  r.format = ctx.r6.u32;
  r.exp_bias = int32_t(ctx.r7.u32);
  r.flags = ctx.r8.u32;
  r.base_offset = ctx.r9.u32;
  r.mip_offset = ctx.r10.u32;
  d3d::RunHeaderCall(ctx, base, r, 8);
}

// UINT XGSetVolumeTextureHeaderEx(width, height, depth, levels, usage,
// format, exponent bias, flags, base offset, mip offset, header, base size
// out, mip size out).
KILN_GUEST_FUNCTION(XGSetVolumeTextureHeaderEx, 0) {
  XDK_D3D_TRACE("XGSetVolumeTextureHeaderEx");
  d3d::TextureHeaderRequest r;
  r.dimension = kiln::graphics::xenos::DataDimension::k3D;
  r.type = d3d::kTypeVolumeTexture;
  r.width = ctx.r3.u32;
  r.height = ctx.r4.u32;
  r.depth = ctx.r5.u32;
  r.levels = ctx.r6.u32;
  r.format = ctx.r8.u32;
  r.exp_bias = int32_t(ctx.r9.u32);
  r.flags = ctx.r10.u32;
  r.base_offset = d3d::StackWord(ctx, base, 8);
  r.mip_offset = d3d::StackWord(ctx, base, 9);
  d3d::RunHeaderCall(ctx, base, r, 10);
}

// D3DBaseTexture* D3DDevice_CreateTexture(width, height, depth, levels, usage,
// format, pool, type): type 3 a 2D texture, 4 a volume, 5 a cube (depth is
// read for volumes only). One physical block: the header page, then the
// pixels (zeroed) from +4096; freed by the last Release. 0 when no layout or
// memory.
uint32_t d3d::CreateTexture(uint8_t* base, uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                            uint32_t format, uint32_t type) {
  TextureHeaderRequest r;
  r.width = width;
  r.height = height;
  r.levels = levels;
  r.format = format;
  r.common_extra = kCommonOwnedByLibrary;
  if (type == 4) {
    r.dimension = kiln::graphics::xenos::DataDimension::k3D;
    r.depth = depth;
  } else if (type == 5) {
    r.dimension = kiln::graphics::xenos::DataDimension::kCube;
    r.height = width;
    r.depth = 6;
  }
  r.type = TypeOf(r.dimension);
  r.base_offset = 0;
  r.mip_offset = kContiguousMipOffset;
  // Sizes first (no header), then one block for header and pixels.
  const TextureHeaderResult probe = BuildTextureHeader(base, r, 0);
  if (!probe.ok) return 0;
  const uint64_t total = uint64_t(kTextureHeaderBlock) + probe.base_size + probe.mip_size;
  if (total > 0xFFFFFFFFull) return 0;
  const uint32_t block = AllocGraphicsMemory(base, uint32_t(total));
  if (block == 0) {
    KILN_LOG_WARN(vel, "[d3d] CreateTexture {}x{} format {:#x}: out of graphics memory", width, height, format);
    return 0;
  }
  r.base_offset = block + kTextureHeaderBlock;
  BuildTextureHeader(base, r, block);
  return block;
}

KILN_GUEST_FUNCTION(D3DDevice_CreateTexture, 0) {
  XDK_D3D_TRACE("D3DDevice_CreateTexture");
  ctx.r3.u64 = d3d::CreateTexture(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r8.u32, ctx.r10.u32);
}

// void D3DTexture_GetLevelDesc(texture, level, D3DSURFACE_DESC*): format +0
// (the code the header was built with), type +4, width +24, height +28.
KILN_GUEST_FUNCTION(D3DTexture_GetLevelDesc, 0) {
  XDK_D3D_TRACE("D3DTexture_GetLevelDesc");
  const uint32_t texture = ctx.r3.u32, level = ctx.r4.u32, desc = ctx.r5.u32;
  if (texture < d3d::kNullLimit || desc < d3d::kNullLimit) return;
  const auto* t = d3d::At<d3d::D3DTextureHeader>(base, texture);
  const d3d::LevelShape s = d3d::ShapeOf(t, std::min(level, 15u));
  *d3d::At<vel::be<uint32_t>>(base, desc + 0) = uint32_t(t->formatCode);
  *d3d::At<vel::be<uint32_t>>(base, desc + 4) = uint32_t(t->resource.common) & 0xFu;
  *d3d::At<vel::be<uint32_t>>(base, desc + 24) = s.width;
  *d3d::At<vel::be<uint32_t>>(base, desc + 28) = s.height;
}

// void XGGetTextureDesc(texture, level, XGTEXTURE_DESC*): resource type +0,
// width +4, height +8, depth +12, format code +16, row pitch +20, slice
// pitch +24, bits per texel +28, blocks across +32, down +36, deep +40,
// bytes per block +44; the pitches from the guest layout.
KILN_GUEST_FUNCTION(XGGetTextureDesc, 0) {
  XDK_D3D_TRACE("XGGetTextureDesc");
  const uint32_t texture = ctx.r3.u32, level = std::min(ctx.r4.u32, 15u), desc = ctx.r5.u32;
  if (texture < d3d::kNullLimit || desc < d3d::kNullLimit) return;
  const auto* t = d3d::At<d3d::D3DTextureHeader>(base, texture);
  const d3d::LevelShape s = d3d::ShapeOf(t, level);
  const auto layout = d3d::HeaderLayout(t);
  const auto& lv = level == 0 ? layout.base : layout.mips[level];
  const auto* info = kiln::graphics::FormatInfo::Get(uint32_t(t->formatCode) & 0x3F);
  auto put = [&](uint32_t offset, uint32_t v) { *d3d::At<vel::be<uint32_t>>(base, desc + offset) = v; };
  put(0, uint32_t(t->resource.common) & 0xFu);
  put(4, s.width);
  put(8, s.height);
  put(12, s.depth);
  put(16, t->formatCode);
  put(20, layout.valid ? lv.row_pitch_bytes : 0u);
  put(24, layout.valid ? lv.row_pitch_bytes * lv.y_extent_blocks : 0u);
  put(28, info ? info->bits_per_pixel : 0u);
  put(32, info ? (s.width + info->block_width - 1) / info->block_width : 0u);
  put(36, info ? (s.height + info->block_height - 1) / info->block_height : 0u);
  put(40, s.depth);
  put(44, info ? info->bytes_per_block() : 0u);
}

// void XGGetTextureLayout(texture, base data out, base size out, base
// regions, base region count, alignment, mip data out, mip size out, mip
// regions, mip region count, alignment): the base and mip chain addresses
// (as the header holds them) and sizes. Region lists are not modelled: their
// outputs are left as they are (logged once).
KILN_GUEST_FUNCTION(XGGetTextureLayout, 0) {
  XDK_D3D_TRACE("XGGetTextureLayout");
  const uint32_t texture = ctx.r3.u32;
  if (texture < d3d::kNullLimit) return;
  const auto* t = d3d::At<d3d::D3DTextureHeader>(base, texture);
  const auto layout = d3d::HeaderLayout(t);
  const bool has_mips = layout.valid && d3d::Field(t->fetch[4], 6, 4) > 0;
  auto put = [&](uint32_t address, uint32_t v) {
    if (address >= d3d::kNullLimit) *d3d::At<vel::be<uint32_t>>(base, address) = v;
  };
  put(ctx.r4.u32, uint32_t(t->fetch[1]) & ~0xFFFu);
  put(ctx.r5.u32, layout.valid ? layout.base.byte_extent : 0u);
  put(ctx.r9.u32, uint32_t(t->fetch[5]) & ~0xFFFu);
  put(ctx.r10.u32, has_mips ? layout.mips_total_extent_bytes : 0u);
  if (ctx.r6.u32 >= d3d::kNullLimit || d3d::StackWord(ctx, base, 8) >= d3d::kNullLimit) {
    XDK_D3D_LOG_ONCE("[d3d] XGGetTextureLayout: region lists are not modelled; left unwritten");
  }
}

}  // namespace xdk
