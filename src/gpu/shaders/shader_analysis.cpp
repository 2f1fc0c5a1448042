// The analyses made once per guest shader registration: float constant
// registers from the container's constant table and texture fetch slots from
// the control-flow microcode. Every read is bounded by the sizes given.
#include <algorithm>
#include <cstring>

#include "gpu/shaders/guest_shaders.h"
#include "kiln/guest_memory.h"

namespace vel::gpu {

namespace {

uint32_t AnalysisBe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return kiln::memory::ByteSwap(v);
}
uint16_t AnalysisBe16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return kiln::memory::ByteSwap(v);
}

constexpr uint32_t kAllFetchSlots = 0xFFFF;

}  // namespace

uint32_t FloatConstantRegisters(const uint8_t* c, uint32_t size, uint32_t f, bool) {
  constexpr uint32_t kUnknown = 256;
  if (!c || f == 0 || uint64_t(f) + 32 > size) return kUnknown;
  const uint32_t n = AnalysisBe32(c + f + 16);
  const uint64_t array = uint64_t(f) + AnalysisBe32(c + f + 20);
  if (n < 1 || n > 1024 || array + 20ull * n + 4 > size) return kUnknown;
  uint32_t highest = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* d = c + array + 20ull * i;
    if (AnalysisBe16(d + 8) != 2) continue;  // not the float register set
    const uint32_t first = AnalysisBe16(d + 10);
    const uint32_t kind = AnalysisBe16(d + 12);
    if (first > 255 || kind > 1) return kUnknown;
    highest = std::max(highest, first + 1);
  }
  return std::max(highest, 16u);
}

uint32_t TextureFetchMask(const uint8_t* microcode, uint32_t size, const ShaderRecord* record) {
  if (!microcode || !record) return kAllFetchSlots;
  const uint32_t start = record->cfOffset, len = record->cfLength;
  if (len < 12 || start > size || len > size - start) return kAllFetchSlots;
  const uint8_t* cf = microcode + start;
  const uint32_t units = len / 12;
  uint32_t regionEnd = len;
  bool sawExec = false;
  uint32_t mask = 0;
  for (uint32_t pair = 0; uint64_t(pair) * 12 + 12 <= std::min(regionEnd, len); ++pair) {
    const uint32_t w0 = AnalysisBe32(cf + pair * 12), w1 = AnalysisBe32(cf + pair * 12 + 4),
                   w2 = AnalysisBe32(cf + pair * 12 + 8);
    const uint64_t instructions[2] = {uint64_t(w0) | uint64_t(w1 & 0xFFFF) << 32,
                                      uint64_t(w1 >> 16) | uint64_t(w2) << 16};
    for (uint64_t ins : instructions) {
      const uint32_t opcode = uint32_t(ins >> 44) & 0xF;
      if (!((opcode >= 1 && opcode <= 6) || opcode == 13 || opcode == 14)) continue;
      sawExec = true;
      const uint32_t address = uint32_t(ins) & 0xFFF, count = uint32_t(ins >> 12) & 0x7;
      const uint32_t sequence = uint32_t(ins >> 16) & 0xFFF;
      if (address > units || count > units - address) return kAllFetchSlots;
      if (address != 0) regionEnd = std::min(regionEnd, address * 12);
      for (uint32_t k = 0; k < count; ++k) {
        if (!(sequence >> (2 * k) & 1)) continue;
        const uint32_t fetch = AnalysisBe32(cf + (address + k) * 12);
        const uint32_t fetchOp = fetch & 0x1F;
        if (fetchOp != 1 && fetchOp != 19) continue;
        const uint32_t slot = (fetch >> 20) & 0x1F;
        if (slot > 15) return kAllFetchSlots;
        mask |= 1u << slot;
      }
    }
  }
  return sawExec && regionEnd < len ? mask : kAllFetchSlots;
}

}  // namespace vel::gpu
