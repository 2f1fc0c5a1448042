// IMA ADPCM decoding (the published IMA step): table lookups from the image,
// predictor limited to 16 bits, step index limited to 0..88.
#include "audio_decode/ima_adpcm.h"

#include <algorithm>

#include "kiln/guest_memory.h"

using kiln::memory::Load;
using kiln::memory::Store;
using namespace vel::audio_decode;

namespace {

constexpr int32_t kIndexValues[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int32_t kStepValues[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

struct IndexTableFact {
  uint8_t bytes[8 * 4];
  constexpr IndexTableFact() : bytes{} {
    for (int i = 0; i < 8; ++i)
      for (int b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(uint32_t(kIndexValues[i]) >> (24 - 8 * b));
  }
};
struct StepTableFact {
  uint8_t bytes[89 * 4];
  constexpr StepTableFact() : bytes{} {
    for (int i = 0; i < 89; ++i)
      for (int b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(uint32_t(kStepValues[i]) >> (24 - 8 * b));
  }
};
constexpr IndexTableFact kIndexFact{};
constexpr StepTableFact kStepFact{};

// Decodes one 4-bit code through a channel's predictor and step index.
int32_t Step(uint8_t* base, uint32_t code, int32_t& p, int32_t& i) {
  int32_t step = static_cast<int32_t>(Load<uint32_t>(base, kStepTable + 4 * static_cast<uint32_t>(i)));
  int32_t diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  p = (code & 8) ? p - diff : p + diff;
  p = std::clamp(p, -32768, 32767);
  i = std::clamp(i + static_cast<int32_t>(Load<uint32_t>(base, kIndexTable + 4 * (code & 7))), 0, 88);
  return p;
}

// A state loaded from the caller's arrays; a step index outside 0..88 is limited.
int32_t LoadIndex(uint8_t* base, uint32_t a) { return std::clamp(static_cast<int32_t>(Load<uint32_t>(base, a)), 0, 88); }

}  // namespace

KILN_IMAGE_FACT("IMA ADPCM index table", kIndexTable, sizeof(kIndexFact.bytes), ::kiln::ImageFactKind::kKnown, 0,
                kIndexFact.bytes);
KILN_IMAGE_FACT("IMA ADPCM step table", kStepTable, sizeof(kStepFact.bytes), ::kiln::ImageFactKind::kKnown, 0,
                kStepFact.bytes);

// (output, input, sample count, predictor array, step-index array): one
// channel, low nibble first; an odd count takes the low nibble of one more byte.
KILN_GUEST_FUNCTION(ImaAdpcm_DecodeBlockA, 0x8230D958) {
  uint32_t out = ctx.r3.u32, in = ctx.r4.u32, preds = ctx.r6.u32, idxs = ctx.r7.u32;
  int32_t count = ctx.r5.s32;
  if (count <= 0) return;
  int32_t p = static_cast<int32_t>(Load<uint32_t>(base, preds)), i = LoadIndex(base, idxs);
  for (int32_t n = 0; n < count; ++n) {
    uint8_t byte = Load<uint8_t>(base, in + static_cast<uint32_t>(n / 2));
    uint32_t code = (n & 1) ? byte >> 4 : byte & 0xF;
    Store<uint16_t>(base, out + 2 * static_cast<uint32_t>(n), static_cast<uint16_t>(Step(base, code, p, i)));
  }
  Store<uint32_t>(base, preds, static_cast<uint32_t>(p));
  Store<uint32_t>(base, idxs, static_cast<uint32_t>(i));
}

// (output, input, byte count, predictor array, step-index array): two
// channels interleaved, one sample of each per input byte.
KILN_GUEST_FUNCTION(ImaAdpcm_DecodeBlockB, 0x8230DC10) {
  uint32_t out = ctx.r3.u32, in = ctx.r4.u32, preds = ctx.r6.u32, idxs = ctx.r7.u32;
  int32_t count = ctx.r5.s32;
  if (count <= 0) return;
  int32_t p0 = static_cast<int32_t>(Load<uint32_t>(base, preds)), i0 = LoadIndex(base, idxs);
  int32_t p1 = static_cast<int32_t>(Load<uint32_t>(base, preds + 4)), i1 = LoadIndex(base, idxs + 4);
  for (int32_t n = 0; n < count; ++n) {
    uint8_t byte = Load<uint8_t>(base, in + static_cast<uint32_t>(n));
    Store<uint16_t>(base, out + 4 * static_cast<uint32_t>(n), static_cast<uint16_t>(Step(base, byte & 0xF, p0, i0)));
    Store<uint16_t>(base, out + 4 * static_cast<uint32_t>(n) + 2, static_cast<uint16_t>(Step(base, byte >> 4, p1, i1)));
  }
  Store<uint32_t>(base, preds, static_cast<uint32_t>(p0));
  Store<uint32_t>(base, idxs, static_cast<uint32_t>(i0));
  Store<uint32_t>(base, preds + 4, static_cast<uint32_t>(p1));
  Store<uint32_t>(base, idxs + 4, static_cast<uint32_t>(i1));
}
