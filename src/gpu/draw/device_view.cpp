// Device-block reads through views and windows, the dirty masks and surface
// header words.
#include "gpu/draw/device_view.h"

#include <cstring>

#include "kiln/memory.h"
#include "kiln/runtime.h"
#include "vel/mem.h"

namespace vel::gpu {

std::atomic<uint32_t> g_device_block_misses{0};
std::atomic<uint32_t> g_device_block_miss_offset{0};

namespace {

constexpr uint32_t kSurfaceHeaderOffset = 0x18;

struct DeviceWindowRange {
  uint32_t begin;
  uint32_t end;  // exclusive
};
constexpr DeviceWindowRange kWindowByteRanges[] = {
    {0x0480, 0x0600}, {0x2780, 0x2820}, {0x2880, 0x2A60}, {0x3260, 0x32A0}};

const uint8_t* LiveBytes(uint32_t device, uint32_t offset, uint32_t len) {
  // A null device has no block: offsets into it are not addresses.
  if (device < vel::mem::kNullPageEnd) return nullptr;
  const uint64_t address = uint64_t(device) + offset;
  if (address < vel::mem::kNullPageEnd || address + len > 0x100000000ull) return nullptr;
  return vel::mem::at(uint32_t(address));
}

// The copy's bytes when the view may serve them; counts a refused line.
const uint8_t* CopyBytes(const DeviceView& v, uint32_t offset, uint32_t len) {
  if (!v.copy || uint64_t(offset) + len > v.size || len == 0) return nullptr;
  if (!v.pages) return v.copy + offset;
  const uint32_t first = offset / kDeviceWindowLineBytes;
  const uint32_t last = (offset + len - 1) / kDeviceWindowLineBytes;
  if (v.pages[first] == 1 && (v.pages[last] & 1)) return v.copy + offset;
  if (g_device_block_misses.fetch_add(1, std::memory_order_relaxed) == 0) {
    g_device_block_miss_offset.store(offset, std::memory_order_relaxed);
  }
  return nullptr;
}

uint32_t BigEndian32(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return __builtin_bswap32(w);
}

}  // namespace

uint32_t DeviceView::U32(uint32_t offset) const {
  const uint8_t* p = CopyBytes(*this, offset, 4);
  if (!p) p = LiveBytes(device, offset, 4);
  return p ? BigEndian32(p) : 0;
}

const uint8_t* DeviceView::Bytes(uint32_t offset, uint32_t len) const {
  const uint8_t* p = CopyBytes(*this, offset, len);
  return p ? p : LiveBytes(device, offset, len);
}

DeviceView DeviceView::Live(uint32_t device) {
  DeviceView v;
  v.device = device;
  v.copy = device >= vel::mem::kNullPageEnd ? vel::mem::at(device) : nullptr;
  v.size = v.copy ? kDeviceBlockBytes : 0;
  return v;
}

DeviceView DeviceView::Window(uint32_t device, const DeviceWindow& window) {
  return DeviceView{device, window.bytes, kDeviceWindowBytes, DeviceWindow::PageTable()};
}

void FillDeviceWindow(const DeviceView& view, DeviceWindow& window) {
  for (const DeviceWindowRange& r : kWindowByteRanges) {
    const uint8_t* src = view.Bytes(r.begin, r.end - r.begin);
    if (src) {
      std::memcpy(window.bytes + r.begin, src, r.end - r.begin);
    } else {
      std::memset(window.bytes + r.begin, 0, r.end - r.begin);
    }
  }
}

FloatConstantDirty ReadFloatConstantDirty(uint32_t device) {
  if (device < vel::mem::kNullPageEnd) return {~0ull, ~0ull};
  const uint64_t vertex = vel::mem::load<uint64_t>(device + 0x0);
  const uint64_t pixel = vel::mem::load<uint64_t>(device + 0x8);
  // Block 0 is the most significant bit of the guest value: reverse the bits.
  auto reverse = [](uint64_t v) {
    uint64_t r = 0;
    for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1ull) << (63 - i);
    return r;
  };
  return {reverse(vertex), reverse(pixel)};
}

bool ReadSurfaceHeaderWords(uint32_t surface, uint32_t words[5]) {
  if (surface < vel::mem::kNullPageEnd) return false;
  kiln::Runtime* rt = kiln::Runtime::instance();
  if (!rt || !rt->memory().virtual_membase()) return false;
  if (uint64_t(surface) + kSurfaceHeaderOffset + 20 > 0x100000000ull ||
      !rt->memory().IsCommitted(surface + kSurfaceHeaderOffset, 20)) {
    return false;
  }
  for (uint32_t i = 0; i < 5; ++i) words[i] = vel::mem::load<uint32_t>(surface + kSurfaceHeaderOffset + 4 * i);
  return true;
}

}  // namespace vel::gpu
