// The device window's constant page table.
#include "gpu/draw/device_window.h"

#include <array>

namespace vel::gpu {
namespace {

struct WindowLineRange {
  uint32_t first;
  uint32_t last;  // inclusive
};
constexpr WindowLineRange kWindowRanges[] = {{36, 47}, {316, 320}, {324, 338}, {403, 404}};

constexpr std::array<uint8_t, kDeviceWindowLines> MakeWindowPageTable() {
  std::array<uint8_t, kDeviceWindowLines> table{};
  for (const WindowLineRange& r : kWindowRanges) {
    for (uint32_t line = r.first; line <= r.last; ++line) table[line] = 1;
  }
  return table;
}

constexpr std::array<uint8_t, kDeviceWindowLines> kWindowPages = MakeWindowPageTable();

}  // namespace

const uint8_t* DeviceWindow::PageTable() { return kWindowPages.data(); }

}  // namespace vel::gpu
