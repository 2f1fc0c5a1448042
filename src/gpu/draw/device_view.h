// Reads of the guest Direct3D device block: through a view over the live
// block, a snapshot of it or a draw packet's window, with a miss counter for
// reads a window had to send to the live block.
#pragma once

#include <atomic>
#include <cstdint>

#include "gpu/draw/device_window.h"

namespace vel::gpu {

// Size of the device block a live view may read.
constexpr uint32_t kDeviceBlockBytes = 0x6080;
// Device offsets the backend reads (the layout is declared once, in the
// development-kit layer's device block record).
constexpr uint32_t kDeviceVertexFetchTop = 0x0778;  // stream i's fetch pair at 0x0778 - 8i

constexpr uint32_t VertexFetchOffset(uint32_t stream) { return kDeviceVertexFetchTop - 8 * stream; }

// Reads a window's refused lines sent to the live block, and the offset of
// the first such read since both were last reset (the performance report
// takes and resets them).
extern std::atomic<uint32_t> g_device_block_misses;
extern std::atomic<uint32_t> g_device_block_miss_offset;

struct DeviceView {
  uint32_t device = 0;           // guest address of the block
  const uint8_t* copy = nullptr;  // host bytes standing for the block from offset 0
  uint32_t size = 0;             // valid bytes of copy
  const uint8_t* pages = nullptr;  // one byte per 32-byte line of copy; null: all valid

  // The big-endian word at the offset, as a host value.
  uint32_t U32(uint32_t offset) const;
  // A host pointer to len bytes at the offset (still big-endian), or null.
  const uint8_t* Bytes(uint32_t offset, uint32_t len) const;

  // A view over the live block of a device.
  static DeviceView Live(uint32_t device);
  // A view over a packet's window.
  static DeviceView Window(uint32_t device, const DeviceWindow& window);
};

// Copies the page table's four ranges from the view into the window.
void FillDeviceWindow(const DeviceView& view, DeviceWindow& window);

// The changed float-constant blocks: bit k set means registers 4k..4k+3.
struct FloatConstantDirty {
  uint64_t vertex = 0;
  uint64_t pixel = 0;
};
// From the device block's two dirty words (block 0 is value bit 63 there);
// all ones for a device address below 4096.
FloatConstantDirty ReadFloatConstantDirty(uint32_t device);

// Copies a surface's five descriptor words (+0x18..+0x2B); false when the
// address is below 4096 or guest memory is not mapped there.
bool ReadSurfaceHeaderWords(uint32_t surface, uint32_t words[5]);

}  // namespace vel::gpu
