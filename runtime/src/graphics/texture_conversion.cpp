// Byte-order copies and the tiled-to-linear block walk.
#include "kiln/graphics/texture_conversion.h"

#include <cstring>

#include "kiln/memory_swap_copy.h"
#include "tiled_address.h"

namespace kiln::graphics::texture_conversion {

namespace {

// Copies whole words of type Word through transform, then the bytes after the
// last whole word unchanged.
template <typename Word, typename Transform>
void CopyTransformWords(uint8_t* dst, const uint8_t* src, size_t size, Transform transform) {
  size_t i = 0;
  for (; i + sizeof(Word) <= size; i += sizeof(Word)) {
    Word v;
    std::memcpy(&v, src + i, sizeof(Word));
    v = transform(v);
    std::memcpy(dst + i, &v, sizeof(Word));
  }
  std::memcpy(dst + i, src + i, size - i);
}

}  // namespace

void CopySwapBlock(xenos::Endian endian, void* dst, const void* src, size_t size) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  switch (uint32_t(endian) & 3) {
    case 0:
      std::memcpy(d, s, size);
      break;
    case 1:
      CopyTransformWords<uint16_t>(d, s, size, [](uint16_t v) { return __builtin_bswap16(v); });
      break;
    case 2:
      kiln::memory::copy_and_swap_32_unaligned(d, s, size / 4);
      std::memcpy(d + size / 4 * 4, s + size / 4 * 4, size % 4);
      break;
    case 3:
      CopyTransformWords<uint32_t>(d, s, size, [](uint32_t v) { return (v >> 16) | (v << 16); });
      break;
  }
}

bool Untile(const UntileInfo& info, const CopyBlockCallback& copy) {
  if (!info.input_format_info || !info.output_format_info || !info.input || !info.output || !copy) return false;
  const uint32_t bytes_per_block = info.input_format_info->bytes_per_block();
  if (bytes_per_block != info.output_format_info->bytes_per_block()) return false;
  const int log2_bytes = info.input_format_info->log2_bytes_per_block();
  if (log2_bytes < 0) return false;
  if (info.width == 0 || info.height == 0) return true;
  if (info.input_pitch == 0 || info.input_pitch % 32 != 0) return false;
  if (uint64_t(info.offset_x) + info.width > info.input_pitch || info.output_pitch < info.width) return false;
  // Every block of rows [0, end_row) of a tiled surface lies within the first
  // (pitch * end_row blocks) rounded up to 4 KiB, end_row rounded up to whole
  // tiles (texture_util.h).
  const uint64_t end_row = (uint64_t(info.offset_y) + info.height + 31) / 32 * 32;
  const uint64_t input_end = ((uint64_t(info.input_pitch) * end_row << log2_bytes) + 4095) & ~uint64_t(4095);
  if (input_end > info.input_size) return false;
  const uint64_t output_end =
      ((uint64_t(info.height) - 1) * info.output_pitch + info.width) * uint64_t(bytes_per_block);
  if (output_end > info.output_size) return false;

  const size_t output_row_bytes = size_t(info.output_pitch) * bytes_per_block;
  const uint64_t b = uint64_t(log2_bytes);
  for (uint32_t r = 0; r < info.height; ++r) {
    const uint64_t y = uint64_t(info.offset_y) + r;
    const uint64_t row = TiledRowTerm(y, info.input_pitch, b);
    uint8_t* dst_row = info.output + r * output_row_bytes;
    for (uint32_t c = 0; c < info.width; ++c) {
      const uint64_t offset = TiledOffsetInRow(row, uint64_t(info.offset_x) + c, y, b);
      copy(dst_row + size_t(c) * bytes_per_block, info.input + offset, bytes_per_block);
    }
  }
  return true;
}

}  // namespace kiln::graphics::texture_conversion
