// Fast-setter verification: region snapshots, device-block copies, reports.
#include "gpu/hooks/fast_guest/verify.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "d3d/d3d_device.h"
#include <fmt/format.h>
#include "kiln/guest_memory.h"
#include "kiln/logging.h"

namespace vel::gpu::fastguest {
namespace {

constexpr uint32_t kVerifyReportLimit = 39;  // reports stop once a counter exceeds this
constexpr uint32_t kDeviceWordsListed = 12;
constexpr uint32_t kBlockBytes = xdk::d3d::kDeviceBlockSize;

std::atomic<uint32_t> g_region_reports{0};
std::atomic<uint32_t> g_device_reports{0};

uint8_t* GuestAt(uint8_t* base, uint32_t address) { return kiln::memory::Translate(base, address); }

void AddFenceWord(VerifyRegions& r, uint8_t* base, uint32_t object) {
  if (object != 0) r.Add(GuestAt(base, object + 8), 4);
}

uint32_t BigEndianWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return __builtin_bswap32(w);
}

}  // namespace

void VerifyRegions::Add(uint8_t* at, uint32_t length) {
  if (count >= 7 || total + length > sizeof(before)) return;
  regions[count++] = {at, length};
  total += length;
}

void VerifyRegions::Snapshot(uint8_t* into) const {
  uint32_t pos = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(into + pos, regions[i].at, regions[i].length);
    pos += regions[i].length;
  }
}

void VerifyRegions::Restore(const uint8_t* from) const {
  uint32_t pos = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(regions[i].at, from + pos, regions[i].length);
    pos += regions[i].length;
  }
}

VerifyRegions TextureRegions(uint8_t* base, uint32_t device, uint32_t sampler) {
  auto& d = *reinterpret_cast<xdk::d3d::D3DDeviceBlock*>(GuestAt(base, device));
  VerifyRegions r;
  r.Add(reinterpret_cast<uint8_t*>(&d.fetch[sampler][0]), 24);
  r.Add(reinterpret_cast<uint8_t*>(&d.textures[sampler]), 4);
  r.Add(reinterpret_cast<uint8_t*>(&d.fetchPending), 8);
  AddFenceWord(r, base, d.textures[sampler]);
  return r;
}

VerifyRegions StreamRegions(uint8_t* base, uint32_t device, uint32_t stream) {
  auto& d = *reinterpret_cast<xdk::d3d::D3DDeviceBlock*>(GuestAt(base, device));
  VerifyRegions r;
  r.Add(GuestAt(base, device + 0x0778 - 8 * stream), 8);
  r.Add(reinterpret_cast<uint8_t*>(&d.streamSources[stream]), 4);
  r.Add(&d.streamStrides[stream], 1);
  r.Add(reinterpret_cast<uint8_t*>(&d.shaderPending), 8);
  r.Add(reinterpret_cast<uint8_t*>(&d.fetchPending), 8);
  AddFenceWord(r, base, d.streamSources[stream]);
  return r;
}

VerifyRegions IndexRegions(uint8_t* base, uint32_t device) {
  auto& d = *reinterpret_cast<xdk::d3d::D3DDeviceBlock*>(GuestAt(base, device));
  VerifyRegions r;
  r.Add(reinterpret_cast<uint8_t*>(&d.indexBuffer), 4);
  AddFenceWord(r, base, d.indexBuffer);
  return r;
}

void ReportVerify(const char* name, const VerifyRegions& regions, const uint8_t* xdk) {
  if (g_region_reports.load(std::memory_order_relaxed) > kVerifyReportLimit) return;
  uint32_t pos = 0;
  for (uint32_t i = 0; i < regions.count; ++i) {
    const uint32_t len = regions.regions[i].length;
    if (std::memcmp(regions.hook + pos, xdk + pos, len) != 0) {
      std::string hook, body;
      for (uint32_t b = 0; b < len; ++b) {
        hook += fmt::format("{:02x}", regions.hook[pos + b]);
        body += fmt::format("{:02x}", xdk[pos + b]);
      }
      KILN_LOG_WARN(vel, "[fast-setters] {} region {} differs: hook {} xdk {}", name, i, hook, body);
      g_region_reports.fetch_add(1, std::memory_order_relaxed);
    }
    pos += len;
  }
}

DeviceCompare& DeviceCompare::ForThisThread() {
  struct Buffers {
    std::unique_ptr<uint8_t[]> before{new uint8_t[kBlockBytes]};
    std::unique_ptr<uint8_t[]> hook{new uint8_t[kBlockBytes]};
    std::unique_ptr<uint8_t[]> xdk{new uint8_t[kBlockBytes]};
    DeviceCompare compare{before.get(), hook.get(), xdk.get()};
  };
  thread_local Buffers buffers;
  return buffers.compare;
}

void DeviceCompare::Report(const char* name, const Range* ranges, uint32_t rangeCount) const {
  if (g_device_reports.load(std::memory_order_relaxed) > kVerifyReportLimit) return;
  uint32_t differing = 0;
  std::string text;
  for (uint32_t o = 0; o + 4 <= kBlockBytes; o += 4) {
    bool skipped = false;
    for (uint32_t r = 0; r < rangeCount && !skipped; ++r) skipped = ranges[r].begin <= o && o < ranges[r].end;
    if (skipped || std::memcmp(hook + o, xdk + o, 4) == 0) continue;
    if (differing++ < kDeviceWordsListed) {
      text += fmt::format(" +{:#x}: hook {:08x} xdk {:08x}", o, BigEndianWord(hook + o), BigEndianWord(xdk + o));
    }
  }
  if (differing == 0) return;
  KILN_LOG_WARN(vel, "[fast-setters] {} differs in {} words:{}", name, differing, text);
  g_device_reports.fetch_add(1, std::memory_order_relaxed);
}

bool VerifyRegionsAgainstBody(const char* name, VerifyRegions& regions, FastSetterFn fast, BodyFn body,
                              void* context) {
  regions.Snapshot(regions.before);
  if (!fast(context)) {
    body(context);
    return false;
  }
  regions.Snapshot(regions.hook);
  regions.Restore(regions.before);
  body(context);
  uint8_t xdk[sizeof(regions.before)];
  regions.Snapshot(xdk);
  ReportVerify(name, regions, xdk);
  return true;
}

bool VerifyDeviceAgainstBody(const char* name, uint8_t* block, FastSetterFn fast, BodyFn body, void* context,
                             const DeviceCompare::Range* ranges, uint32_t rangeCount) {
  DeviceCompare& c = DeviceCompare::ForThisThread();
  std::memcpy(c.before, block, kBlockBytes);
  if (!fast(context)) {
    body(context);
    return false;
  }
  std::memcpy(c.hook, block, kBlockBytes);
  std::memcpy(block, c.before, kBlockBytes);
  body(context);
  std::memcpy(c.xdk, block, kBlockBytes);
  c.Report(name, ranges, rangeCount);
  return true;
}

void ResetVerifyReportsForTesting() {
  g_region_reports.store(0);
  g_device_reports.store(0);
}

}  // namespace vel::gpu::fastguest
