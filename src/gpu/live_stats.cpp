// Live statistics: the performance report publishes one block per period,
// the FPS overlay copies it out from another thread.
#include <mutex>

#include "gpu/gpu_timing.h"

namespace vel::gpu {
namespace {

struct LiveStatsBox {
  std::mutex lock;
  LiveStats stats;
  bool published = false;
};

LiveStatsBox& LiveBox() {
  static LiveStatsBox box;
  return box;
}

}  // namespace

void PublishLiveStats(const LiveStats& stats) {
  LiveStatsBox& box = LiveBox();
  std::lock_guard lock(box.lock);
  const uint64_t sequence = box.stats.publication + 1;
  box.stats = stats;
  box.stats.publication = sequence;
  box.published = true;
}

bool ReadLiveStats(LiveStats* out) {
  LiveStatsBox& box = LiveBox();
  std::lock_guard lock(box.lock);
  if (!box.published) return false;
  *out = box.stats;
  return true;
}

}  // namespace vel::gpu
