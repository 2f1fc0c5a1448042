// Writes console shader objects the way the game hands them to the GPU
// backend: a big-endian container (magic, sizes, constant table, shader
// record with vertex elements) and control-flow microcode with exec and
// fetch instructions. Used by the guest shader tests and the cache generator.
#pragma once

#include <cstdint>
#include <vector>

namespace tavel::test {

struct ShaderConstantDescriptor {
  uint16_t set = 2;  // 2: float registers
  uint16_t first = 0;
  uint16_t kind = 0;  // must be 0 or 1
};

// One 48-bit control-flow exec instruction.
inline uint64_t CfExec(uint32_t opcode, uint32_t address, uint32_t count, uint32_t sequence) {
  return uint64_t(address & 0xFFF) | uint64_t(count & 7) << 12 | uint64_t(sequence & 0xFFF) << 16 |
         uint64_t(opcode & 0xF) << 44;
}
// First word of a fetch instruction (opcode 1: texture fetch) on constant slot.
inline uint32_t FetchWord(uint32_t slot, uint32_t opcode = 1) { return (opcode & 0x1F) | (slot & 0x1F) << 20; }

struct ShaderContainerBuilder {
  bool isPixel = true;
  uint8_t magicLow = 0x10;
  bool withConstants = true;
  std::vector<ShaderConstantDescriptor> constants;
  bool withRecord = true;
  std::vector<uint32_t> elementWords;  // vertex element words (usage bits 12-15, index 16-19)
  std::vector<uint32_t> microcode;     // 32-bit words, control flow from word 0
  uint32_t cfLength = 0xFFFFFFFF;      // default: the whole microcode

  // Appends a 12-byte pair of control-flow instructions.
  void AddCfPair(uint64_t first, uint64_t second) {
    microcode.push_back(uint32_t(first));
    microcode.push_back(uint32_t(first >> 32 & 0xFFFF) | uint32_t(second & 0xFFFF) << 16);
    microcode.push_back(uint32_t(second >> 16));
  }
  // Appends a 12-byte fetch instruction slot with the given first word.
  void AddFetch(uint32_t word0, uint32_t word1 = 0, uint32_t word2 = 0) {
    microcode.insert(microcode.end(), {word0, word1, word2});
  }

  std::vector<uint8_t> Container() const {
    std::vector<uint32_t> w(8, 0);  // header words 0-6 and a pad
    w[0] = 0x102A1100u | magicLow;
    std::vector<uint32_t> rec;
    if (withRecord) {
      w[6] = 32;  // shader record right after the header
      rec = {0, cfLength == 0xFFFFFFFF ? uint32_t(microcode.size() * 4) : cfLength, 0, 0, 0, 0,
             0, uint32_t(elementWords.size()), 0};  // element index 0 at +24, count at +28
      rec.insert(rec.end(), elementWords.begin(), elementWords.end());
    }
    w.insert(w.end(), rec.begin(), rec.end());
    if (withConstants) {
      const uint32_t f = uint32_t(w.size() * 4);
      w[4] = f;
      std::vector<uint32_t> t(8, 0);
      t[4] = uint32_t(constants.size());
      t[5] = 32;
      for (const ShaderConstantDescriptor& d : constants) {
        t.insert(t.end(), {0, 0, uint32_t(d.set) << 16 | d.first, uint32_t(d.kind) << 16, 0});
      }
      t.push_back(0);
      w.insert(w.end(), t.begin(), t.end());
    }
    w[1] = uint32_t(w.size() * 4);
    w[2] = uint32_t(microcode.size() * 4);
    return BigEndianBytes(w);
  }
  std::vector<uint8_t> Microcode() const { return BigEndianBytes(microcode); }

  static std::vector<uint8_t> BigEndianBytes(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> b;
    for (uint32_t v : words) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    return b;
  }
};

}  // namespace tavel::test
