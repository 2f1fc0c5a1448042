#include "gpu/shaders/strict_math.h"

#include <cstring>

namespace vel::gpu {

namespace {

constexpr uint32_t kOpExtension = 10;
constexpr uint32_t kOpEntryPoint = 15;
constexpr uint32_t kOpExecutionMode = 16;
constexpr uint32_t kOpCapability = 17;
constexpr uint32_t kOpDecorate = 71;
constexpr uint32_t kDecorationNoContraction = 42;
constexpr uint32_t kModeSignedZeroInfNanPreserve = 4461;
constexpr uint32_t kCapabilitySignedZeroInfNanPreserve = 4466;
constexpr uint32_t kLastVersionNeedingExtension = 0x000103FF;

bool IsNoContraction(const uint32_t* ins, uint32_t count) {
  return (ins[0] & 0xFFFF) == kOpDecorate && count == 3 && ins[2] == kDecorationNoContraction;
}

}  // namespace

bool StrictMathForMetal(std::vector<uint32_t>& m) {
  if (m.size() < 5) return false;
  bool noContraction = false, hasCapability = false;
  std::vector<uint32_t> entries;
  size_t firstNonCapability = 0, lastEntryEnd = 0;
  for (size_t i = 5; i < m.size();) {
    const uint32_t count = m[i] >> 16, op = m[i] & 0xFFFF;
    if (count == 0 || count > m.size() - i) return false;
    if (op == kOpExecutionMode && count >= 3 && m[i + 2] == kModeSignedZeroInfNanPreserve) return false;
    if (IsNoContraction(&m[i], count)) noContraction = true;
    if (op == kOpCapability && count >= 2 && m[i + 1] == kCapabilitySignedZeroInfNanPreserve) hasCapability = true;
    if (op == kOpEntryPoint && count >= 3) {
      entries.push_back(m[i + 2]);
      lastEntryEnd = i + count;
    }
    if (op != kOpCapability && firstNonCapability == 0) firstNonCapability = i;
    i += count;
  }
  if (!noContraction || entries.empty()) return false;
  if (firstNonCapability == 0) firstNonCapability = m.size();

  std::vector<uint32_t> out(m.begin(), m.begin() + 5);
  out.reserve(m.size() + 16 + 4 * entries.size());
  for (size_t i = 5; i < m.size();) {
    const uint32_t count = m[i] >> 16;
    if (i == firstNonCapability) {
      if (!hasCapability) out.insert(out.end(), {2u << 16 | kOpCapability, kCapabilitySignedZeroInfNanPreserve});
      if (m[1] <= kLastVersionNeedingExtension) {
        const size_t len = std::strlen(kExtension) + 1;
        std::vector<uint32_t> name((len + 3) / 4, 0);
        std::memcpy(name.data(), kExtension, len - 1);
        out.push_back(uint32_t(1 + name.size()) << 16 | kOpExtension);
        out.insert(out.end(), name.begin(), name.end());
      }
    }
    if (!IsNoContraction(&m[i], count)) out.insert(out.end(), m.begin() + i, m.begin() + i + count);
    i += count;
    if (i == lastEntryEnd)
      for (uint32_t id : entries)
        out.insert(out.end(), {4u << 16 | kOpExecutionMode, id, kModeSignedZeroInfNanPreserve, 32});
  }
  m.swap(out);
  return true;
}

std::string SpirvEntryPointName(const std::vector<uint32_t>& m) {
  if (m.size() >= 6) {
    for (size_t i = 5; i < m.size();) {
      const uint32_t count = m[i] >> 16, op = m[i] & 0xFFFF;
      if (count == 0 || count > m.size() - i) break;
      if (op == kOpEntryPoint) {
        if (count < 4) break;
        const char* text = reinterpret_cast<const char*>(&m[i + 3]);
        const size_t max = (count - 3) * 4;
        return std::string(text, strnlen(text, max));
      }
      i += count;
    }
  }
  return "shaderMain";
}

}  // namespace vel::gpu
