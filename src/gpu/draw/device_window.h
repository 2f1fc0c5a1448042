// The partial copy of the guest Direct3D device block that travels in every
// draw packet: offsets 0..0x33FF of the block, of which only the lines of the
// page table are filled.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vel::gpu {

constexpr uint32_t kDeviceWindowBytes = 0x3400;
constexpr uint32_t kDeviceWindowLineBytes = 32;
constexpr uint32_t kDeviceWindowLines = kDeviceWindowBytes / kDeviceWindowLineBytes;

struct DeviceWindow {
  uint8_t bytes[kDeviceWindowBytes];

  // One byte per 32-byte line of the window, 1 where the window holds the
  // block's bytes: texture fetch constants 0-15 (0x0480-0x05FF), boolean and
  // loop constants (0x2780-0x281F), the register shadow (0x2880-0x2A5F) and
  // the textures bound to samplers 0-15 (0x3260-0x329F).
  static const uint8_t* PageTable();
};
static_assert(sizeof(DeviceWindow) == kDeviceWindowBytes);

}  // namespace vel::gpu
