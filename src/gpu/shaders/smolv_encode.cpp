// Encoder of our SPIR-V stream format (docs/formats/smolv.md); used by the
// shader cache generator and the tests.
#include "gpu/shaders/smolv.h"

namespace vel::gpu {

namespace {

void SmolvPutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void SmolvPutVarint(std::vector<uint8_t>& out, uint32_t v) {
  while (v >= 0x80) {
    out.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  out.push_back(uint8_t(v));
}

}  // namespace

std::vector<uint8_t> SmolvEncode(std::span<const uint32_t> words) {
  std::vector<uint8_t> out;
  if (words.size() < 5 || words.size() * 4 > kSmolvMaxDecoded) return out;
  out.reserve(words.size() * 2 + 32);
  SmolvPutLe32(out, kSmolvMagic);
  SmolvPutLe32(out, kSmolvVersion);
  SmolvPutLe32(out, uint32_t(words.size() * 4));
  for (size_t i = 0; i < 5; ++i) SmolvPutLe32(out, words[i]);
  const size_t total = words.size();
  size_t w = 5;
  while (w < total) {
    uint32_t first = words[w];
    uint32_t count = first >> 16;
    SmolvPutVarint(out, first & 0xFFFF);
    SmolvPutVarint(out, count);
    ++w;
    if (count == 0 || count > total - (w - 1)) continue;
    for (uint32_t k = 1; k < count; ++k, ++w) SmolvPutVarint(out, words[w]);
  }
  return out;
}

}  // namespace vel::gpu
