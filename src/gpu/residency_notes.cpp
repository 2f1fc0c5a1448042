// Texture residency notes: when the game made a texture resident, which
// textures it announced or released, and which uploads nobody announced.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "gpu/gpu_timing.h"

namespace vel::gpu {
namespace {

constexpr int64_t kResidentForgetNs = 120'000'000'000;
constexpr size_t kResidentPurgeAbove = 16384;
constexpr size_t kReleasedCap = 65536;

struct ResidencyNotes {
  std::mutex lock;
  std::unordered_map<uint32_t, int64_t> residentSince;
  std::unordered_set<uint32_t> announced;
  std::deque<uint32_t> announcedQueue;
  std::unordered_set<uint64_t> seenUploads;
  std::vector<uint32_t> released;
  std::unordered_map<uint64_t, uint32_t> unannounced;
};

ResidencyNotes& Notes() {
  static ResidencyNotes notes;
  return notes;
}

int64_t ResidencySteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<int64_t (*)()> g_residency_clock{&ResidencySteadyNs};

}  // namespace

void SetResidencyClockForTesting(int64_t (*clock_ns)()) {
  g_residency_clock.store(clock_ns ? clock_ns : &ResidencySteadyNs);
}

void NoteTextureResident(uint32_t header) {
  if (header == 0) return;
  ResidencyNotes& n = Notes();
  const int64_t now = g_residency_clock.load()();
  std::lock_guard lock(n.lock);
  const size_t before = n.residentSince.size();
  n.residentSince[header] = now;
  if (n.announced.insert(header).second) n.announcedQueue.push_back(header);
  if (before > kResidentPurgeAbove) {
    for (auto it = n.residentSince.begin(); it != n.residentSince.end();) {
      it = now - it->second > kResidentForgetNs ? n.residentSince.erase(it) : std::next(it);
    }
  }
}

bool TakeTextureResidentAge(uint32_t header, double& ms) {
  ResidencyNotes& n = Notes();
  const int64_t now = g_residency_clock.load()();
  std::lock_guard lock(n.lock);
  auto it = n.residentSince.find(header);
  if (it == n.residentSince.end()) return false;
  const int64_t age = now - it->second;
  n.residentSince.erase(it);
  if (age > kResidentForgetNs) return false;
  ms = static_cast<double>(age) / 1e6;
  return true;
}

bool UploadSeenBefore(uint64_t key) {
  ResidencyNotes& n = Notes();
  std::lock_guard lock(n.lock);
  return !n.seenUploads.insert(key).second;
}

void NoteTextureReleased(uint32_t header) {
  if (header == 0) return;
  ResidencyNotes& n = Notes();
  std::lock_guard lock(n.lock);
  n.residentSince.erase(header);
  n.announced.erase(header);
  if (n.released.size() < kReleasedCap) n.released.push_back(header);
}

bool TakeAnnouncedHeader(uint32_t& header) {
  ResidencyNotes& n = Notes();
  std::lock_guard lock(n.lock);
  while (!n.announcedQueue.empty()) {
    const uint32_t h = n.announcedQueue.front();
    n.announcedQueue.pop_front();
    if (n.announced.erase(h) != 0) {
      header = h;
      return true;
    }
  }
  return false;
}

void TakeReleasedTextures(std::vector<uint32_t>& out) {
  ResidencyNotes& n = Notes();
  std::lock_guard lock(n.lock);
  out.insert(out.end(), n.released.begin(), n.released.end());
  n.released.clear();
}

void NoteUnannouncedUpload(uint32_t width, uint32_t height, uint32_t format, bool tiled) {
  const uint64_t key = (static_cast<uint64_t>(width & 0xFFFFFF) << 40) | (static_cast<uint64_t>(height & 0xFFFFFF) << 16) |
                       (static_cast<uint64_t>(format & 0x7FFF) << 1) | (tiled ? 1u : 0u);
  ResidencyNotes& n = Notes();
  std::lock_guard lock(n.lock);
  ++n.unannounced[key];
}

std::string TakeUnannouncedShapes() {
  std::vector<std::pair<uint32_t, uint64_t>> shapes;
  {
    ResidencyNotes& n = Notes();
    std::lock_guard lock(n.lock);
    for (const auto& [key, count] : n.unannounced) shapes.emplace_back(count, key);
    n.unannounced.clear();
  }
  std::sort(shapes.begin(), shapes.end(), [](const auto& a, const auto& b) { return a > b; });
  std::string text;
  for (size_t i = 0; i < shapes.size() && i < 6; ++i) {
    const uint64_t key = shapes[i].second;
    text += fmt::format("{}{}x{} f{}{} x{}", i ? ", " : "", key >> 40, (key >> 16) & 0xFFFFFF, (key >> 1) & 0x7FFF,
                        (key & 1) ? "" : " linear", shapes[i].first);
  }
  return text;
}

}  // namespace vel::gpu
