// Decoder of our SPIR-V stream format (docs/formats/smolv.md).
#include <cstring>

#include "gpu/shaders/smolv.h"

namespace vel::gpu {

namespace {

uint32_t SmolvLoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void SmolvStoreLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Reads one unsigned LEB128 varint of at most 32 bits; false when it runs
// past the end or does not fit 32 bits.
bool SmolvReadVarint(const uint8_t*& p, const uint8_t* end, uint32_t& value) {
  uint32_t v = 0;
  for (int i = 0; i < 5; ++i) {
    if (p == end) return false;
    uint8_t b = *p++;
    if (i == 4 && b > 0x0F) return false;
    v |= uint32_t(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      value = v;
      return true;
    }
  }
  return false;
}

}  // namespace

uint32_t SmolvDecodedSize(const uint8_t* data, size_t size) {
  if (!data || size < kSmolvHeaderBytes + 20) return 0;
  if (SmolvLoadLe32(data) != kSmolvMagic || SmolvLoadLe32(data + 4) != kSmolvVersion) return 0;
  uint32_t decoded = SmolvLoadLe32(data + 8);
  if (decoded < 20 || decoded % 4 != 0 || decoded > kSmolvMaxDecoded) return 0;
  // The 5 header words are stored raw; every other word costs at least one
  // byte, so no valid stream decodes to more than this.
  uint64_t body = size - kSmolvHeaderBytes - 20;
  if (uint64_t(decoded) > 20 + 4 * body) return 0;
  return decoded;
}

bool SmolvDecode(const uint8_t* data, size_t size, uint8_t* out, size_t outSize) {
  uint32_t decoded = SmolvDecodedSize(data, size);
  if (decoded == 0 || !out || outSize != decoded) return false;
  const uint8_t* p = data + kSmolvHeaderBytes;
  const uint8_t* end = data + size;
  std::memcpy(out, p, 20);
  p += 20;
  const uint32_t total = decoded / 4;
  uint32_t w = 5;
  while (w < total) {
    uint32_t opcode, count;
    if (!SmolvReadVarint(p, end, opcode) || !SmolvReadVarint(p, end, count)) return false;
    if (opcode > 0xFFFF || count > 0xFFFF) return false;
    SmolvStoreLe32(out + 4 * size_t(w), count << 16 | opcode);
    ++w;
    // A word whose count is 0 or overruns the module stands alone.
    if (count == 0 || count > total - (w - 1)) continue;
    for (uint32_t k = 1; k < count; ++k, ++w) {
      uint32_t operand;
      if (!SmolvReadVarint(p, end, operand)) return false;
      SmolvStoreLe32(out + 4 * size_t(w), operand);
    }
  }
  return p == end;
}

}  // namespace vel::gpu
