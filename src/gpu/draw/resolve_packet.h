// One captured guest resolve and the bits of its flags word.
#pragma once

#include <cstdint>

namespace vel::gpu {

// Bits 0-2: the source, 0-3 a colour target (5-7 name target index AND 3),
// 4 the depth-stencil surface.
constexpr uint32_t kResolveSourceMask = 0x7;
constexpr uint32_t kResolveSourceDepth = 4;
// Clear the source colour after the resolve.
constexpr uint32_t kResolveClearColour = 1u << 8;
// Clear depth and stencil after the resolve.
constexpr uint32_t kResolveClearDepthStencil = 1u << 9;
// Bits 26-31: the copy's signed 6-bit exponent bias (logged only).
constexpr uint32_t kResolveExpBiasShift = 26;

constexpr uint32_t ResolveSourceIndex(uint32_t flags) {
  const uint32_t source = flags & kResolveSourceMask;
  return source == kResolveSourceDepth ? kResolveSourceDepth : (source & 3);
}
constexpr int32_t ResolveExpBias(uint32_t flags) { return static_cast<int32_t>(flags) >> kResolveExpBiasShift; }

struct ResolvePacket {
  uint32_t device = 0;
  uint32_t flags = 0;
  uint32_t source = 0;
  uint32_t sourceHeader[5] = {};
  uint32_t destination = 0;
  uint32_t level = 0;
  uint8_t hasRect = 0;
  int32_t rect[4] = {};  // left, top, right, bottom (right and bottom exclusive)
  uint8_t hasPoint = 0;
  int32_t point[2] = {};
  uint8_t hasClearColour = 0;
  float clearColour[4] = {};
  float clearDepth = 0;
  uint32_t depthSurface = 0;
  uint32_t depthHeader[5] = {};
  uint8_t refresh = 0;
  uint8_t movieSkip = 0;
};

}  // namespace vel::gpu
