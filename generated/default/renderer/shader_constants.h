// Inline shader-constant writes into the console device block, as the
// console library's single-register setters make them: the four floats of
// the register and its group's pending bit.
#pragma once

#include <cstdint>

#include "base/record.h"
#include "d3d/d3d_device.h"

namespace vel::renderer {

inline void SetInlineConstant(uint8_t* base, uint32_t device, bool pixel, uint32_t reg, float x, float y, float z,
                              float w) {
  auto* d = vel::base::Rec<xdk::d3d::D3DDeviceBlock>(base, device);
  auto& r = pixel ? d->pixelConstants[reg & 255] : d->vertexConstants[reg & 255];
  r[0] = x;
  r[1] = y;
  r[2] = z;
  r[3] = w;
  auto& pending = pixel ? d->pixelConstantPending : d->vertexConstantPending;
  pending = uint64_t(pending) | xdk::d3d::ConstantPendingBit(reg & 255);
}

}  // namespace vel::renderer
