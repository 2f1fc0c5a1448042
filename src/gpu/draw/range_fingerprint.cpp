// The range fingerprint.
#include "gpu/draw/range_fingerprint.h"

#include <cstring>

namespace vel::gpu {
namespace {

constexpr uint64_t kFingerprintSeed = 0x14650FB0739D0383ull;
constexpr uint64_t kFingerprintPrime = 0x100000001B3ull;

uint64_t MixWord(uint64_t h, const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return (h ^ word) * kFingerprintPrime;
}

}  // namespace

uint64_t RangeFingerprint(const uint8_t* bytes, uint64_t length) {
  if (length < 4) return 0;
  uint64_t h = kFingerprintSeed;
  const uint64_t head = length / 4 < 4 ? length / 4 : 4;
  for (uint64_t i = 0; i < head; ++i) h = MixWord(h, bytes + 4 * i);
  const uint64_t tail = (length < 16 ? 0 : length - 16) & 0x03FFFFFC;
  for (uint64_t k = 0; k < 4 && tail + 4 * (k + 1) <= length; ++k) h = MixWord(h, bytes + tail + 4 * k);
  return h;
}

}  // namespace vel::gpu
