// The unlock table and its per-thread lookup cache.
#include "gpu/draw/resource_unlocks.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "gpu/render_thread/lock_rank.h"
#include "gpu/render_thread/render_ring.h"
#include "gpu/render_thread/replay_seams.h"
#include "gpu/video_state.h"

namespace vel::gpu {
namespace {

struct UnlockTable {
  std::mutex mutex;
  std::unordered_map<uint32_t, uint64_t> sequences;
  std::atomic<uint64_t> counter{0};
};

UnlockTable& Unlocks() {
  static UnlockTable* table = new UnlockTable;  // lives for the whole process
  return *table;
}

struct UnlockCacheEntry {
  uint32_t key = 0;
  uint64_t sequence = 0;
  uint64_t counter = ~0ull;  // never matches before it is filled
};
thread_local UnlockCacheEntry t_unlock_cache[8];

}  // namespace

void NotifyResourceUnlocked(uint32_t key) {
  UnlockTable& t = Unlocks();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    const uint64_t next = t.counter.load(std::memory_order_relaxed) + 1;
    t.sequences[key] = next;
    t.counter.store(next, std::memory_order_release);
  }
  if (RenderThreadActive()) {
    RenderThreadUnlock(key);
    return;
  }
  VideoState& video = state();
  std::unique_lock<std::mutex> lock(video.mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    video.textureCacheEpoch.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  RankedScope rank(LockRank::kVideo);
  NotifyResourceUnlockedLocked(video, key);
}

uint64_t ResourceUnlockSeq(uint32_t key) {
  UnlockTable& t = Unlocks();
  const uint64_t counter = t.counter.load(std::memory_order_acquire);
  UnlockCacheEntry& entry = t_unlock_cache[(key >> 5) & 7];
  if (entry.key == key && entry.counter == counter) return entry.sequence;
  uint64_t sequence = 0;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.sequences.find(key);
    if (it != t.sequences.end()) sequence = it->second;
  }
  entry = UnlockCacheEntry{key, sequence, counter};
  return sequence;
}

}  // namespace vel::gpu
