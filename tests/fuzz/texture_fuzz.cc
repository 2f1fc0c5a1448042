// libFuzzer target: texture descriptions, layouts and untiling from arbitrary
// fetch words and sizes. Every level a description lays out is read back in
// full from a buffer of exactly the extent the layout reports (the fuzz build
// has AddressSanitizer, so a block outside it stops the run), and the layout
// must agree with the description.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kiln/graphics/texture_conversion.h"
#include "kiln/graphics/texture_info.h"
#include "kiln/graphics/texture_util.h"

namespace {

using namespace kiln::graphics;

constexpr uint32_t kTextureFuzzMaxBuffer = 4u << 20;

void TextureFuzzFail() { std::abort(); }

// Reads every block of level v (all slices) the way the uploader does.
void TextureFuzzReadLevel(const TextureInfo& info, const texture_util::GuestTextureLayout& layout, uint32_t v,
                          uint32_t order) {
  const FormatInfo& fi = *info.format_info;
  const uint32_t bytes = fi.bytes_per_block();
  const bool is_3d = info.dimension == xenos::DataDimension::k3D;
  const bool at_base = v == 0 && info.base_address != 0;
  const uint32_t p = std::min(v, layout.packed_level);
  const texture_util::GuestLevelLayout& level = at_base ? layout.base : layout.mips[p];
  if (level.byte_extent == 0 || level.byte_extent > kTextureFuzzMaxBuffer || level.row_pitch_bytes == 0) return;
  texture_util::PackedMipOffset at;
  if (v >= layout.packed_level &&
      !texture_util::GetPackedMipOffset(info.width + 1, info.height + 1, is_3d ? info.depth + 1 : 1, info.format, v,
                                        &at)) {
    TextureFuzzFail();  // a level in the tail has a place in it
  }
  const auto size = info.GetMipSize(v);
  const uint32_t blocks_x = (size.width + fi.block_width - 1) / fi.block_width;
  const uint32_t blocks_y = (size.height + fi.block_height - 1) / fi.block_height;
  const uint32_t depth = is_3d ? std::max(1u, (info.depth + 1) >> v) : 1;
  const uint32_t slices = is_3d ? 1 : level.array_size;
  std::vector<uint8_t> memory(level.byte_extent, 0x5A);
  std::vector<uint8_t> out(size_t(blocks_x) * blocks_y * bytes);
  auto copy = [order](void* d, const void* s, size_t n) {
    texture_conversion::CopySwapBlock(xenos::Endian(order), d, s, n);
  };
  for (uint32_t s = 0; s < slices; ++s) {
    const uint64_t slice_start = uint64_t(s) * level.array_slice_stride_bytes;
    if (slice_start >= memory.size()) TextureFuzzFail();
    if (!info.is_tiled) {
      for (uint32_t z = 0; z < depth; ++z) {
        for (uint32_t r = 0; r < blocks_y; ++r) {
          uint64_t start = slice_start + (uint64_t(at.z_blocks) + z) * level.row_pitch_bytes *
                                             level.z_slice_stride_block_rows +
                           uint64_t(at.y_blocks + r) * level.row_pitch_bytes + uint64_t(at.x_blocks) * bytes;
          if (start + uint64_t(blocks_x) * bytes > memory.size()) TextureFuzzFail();
          copy(out.data() + size_t(r) * blocks_x * bytes, memory.data() + start, size_t(blocks_x) * bytes);
        }
      }
    } else if (is_3d) {
      const uint32_t log2 = uint32_t(fi.log2_bytes_per_block());
      for (uint32_t z = 0; z < depth; ++z) {
        for (uint32_t r = 0; r < blocks_y; ++r) {
          for (uint32_t c = 0; c < blocks_x; ++c) {
            uint64_t offset = texture_util::GetTiledOffset3D(c + at.x_blocks, r + at.y_blocks, z + at.z_blocks,
                                                             level.row_pitch_bytes / bytes,
                                                             level.z_slice_stride_block_rows, log2);
            if (offset + bytes > memory.size()) TextureFuzzFail();
            copy(out.data() + (size_t(r) * blocks_x + c) * bytes, memory.data() + offset, bytes);
          }
        }
      }
    } else {
      texture_conversion::UntileInfo u;
      u.offset_x = at.x_blocks;
      u.offset_y = at.y_blocks;
      u.width = blocks_x;
      u.height = blocks_y;
      u.input_pitch = level.row_pitch_bytes / bytes;
      u.output_pitch = blocks_x;
      u.input_format_info = &fi;
      u.output_format_info = &fi;
      u.input = memory.data() + slice_start;
      u.input_size = memory.size() - slice_start;
      u.output = out.data();
      u.output_size = out.size();
      if (!texture_conversion::Untile(u, copy)) TextureFuzzFail();  // a laid-out level is always readable
    }
  }
}

// Untile with arbitrary region, pitches and buffer sizes: refused or in bounds.
void TextureFuzzRawUntile(const uint8_t* data) {
  uint32_t words[4];
  std::memcpy(words, data, sizeof(words));
  const FormatInfo* fi = FormatInfo::Get(words[0] & 63);
  if (!fi) return;
  texture_conversion::UntileInfo u;
  u.offset_x = (words[0] >> 6) & 127;
  u.offset_y = (words[0] >> 13) & 127;
  u.width = (words[1] & 127) + 1;
  u.height = ((words[1] >> 7) & 127) + 1;
  u.input_pitch = (words[1] >> 14) & 511;
  u.output_pitch = (words[1] >> 23) & 511;
  u.input_format_info = fi;
  u.output_format_info = fi;
  std::vector<uint8_t> input(words[2] % (1u << 20));
  std::vector<uint8_t> output(words[3] % (1u << 20));
  u.input = input.data();
  u.input_size = input.size();
  u.output = output.data();
  u.output_size = output.size();
  texture_conversion::Untile(u, [](void* d, const void* s, size_t n) { std::memmove(d, s, n); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 24 + 16 + 1) return 0;
  uint32_t fetch[6];
  std::memcpy(fetch, data, sizeof(fetch));
  TextureFuzzRawUntile(data + 24);
  TextureInfo info;
  if (!TextureInfo::Prepare(fetch, &info)) return 0;
  if (!info.format_info || info.mip_max_level > 15) TextureFuzzFail();
  const auto layout = texture_util::GetGuestTextureLayout(
      info.dimension, info.pitch, info.width + 1, info.height + 1, info.depth + 1, info.is_tiled, info.format,
      info.has_packed_mips, info.base_address != 0, info.mip_max_level);
  if (!layout.valid || layout.base.byte_extent != info.base_size) TextureFuzzFail();
  const uint32_t order = data[40] & 3;
  for (uint32_t v = info.mip_min_level; v <= info.mip_max_level; ++v) TextureFuzzReadLevel(info, layout, v, order);
  return 0;
}
