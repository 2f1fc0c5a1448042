// One captured guest clear.
#pragma once

#include <cstdint>

#include "gpu/draw/draw_packet.h"

namespace vel::gpu {

struct ClearPacket {
  uint32_t device = 0;
  uint32_t flags = 0;  // bits 0-3 colour targets 0-3, bit 4 depth, bit 5 stencil
  uint8_t hasRect = 0;
  int32_t rect[4] = {};  // x1, y1, x2, y2 in guest pixels
  float colour[4] = {};
  float z = 0;
  uint32_t stencil = 0;
  TargetWords targets;
};

}  // namespace vel::gpu
