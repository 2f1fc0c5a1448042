// The render thread's body: wait for published commands, gather sort runs,
// replay each batch under the video mutex and hand presents back.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

#include "gpu/device_objects.h"
#include "gpu/diag.h"
#include "gpu/render_thread/lock_rank.h"
#include "gpu/render_thread/render_queue.h"
#include "gpu/render_thread/replay_seams.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"

#include <pthread.h>

namespace vel::gpu {
namespace {

constexpr int kWorkerSpins = 4000;
constexpr auto kSortLinger = std::chrono::microseconds(80);
constexpr uint64_t kConsumedPublishEvery = 8;

// Worker-private: the keys of the current sort run and the order replayed.
struct SortRunScratch {
  uint64_t keys[kSortRunMax];
  uint32_t order[kSortRunMax];
};

uint32_t GatherSortRun(RenderQueue& q, SortRunScratch& run, uint64_t start, uint64_t count) {
  if (count == 0) return 0;
  const RenderCommand& first = q.slots[start % kQueueSlots];
  if (first.kind != kRenderDraw) return 0;
  uint32_t depthFunction = 0;
  const uint64_t firstKey = DrawSortKey(first.draw, &depthFunction);
  if (firstKey == 0) return 0;
  run.keys[0] = firstKey;
  const uint64_t limit = std::min<uint64_t>(count - 1, kSortRunMax - 1);
  uint32_t i = 1;
  for (; i <= limit; ++i) {
    const RenderCommand& c = q.slots[(start + i) % kQueueSlots];
    if (c.kind != kRenderDraw) break;
    if (std::memcmp(&c.draw.targets, &first.draw.targets, sizeof(TargetWords)) != 0) break;
    uint32_t otherDepth = 0;
    const uint64_t key = DrawSortKey(c.draw, &otherDepth);
    if (key == 0 || otherDepth != depthFunction) break;
    run.keys[i] = key;
  }
  return i;
}

void NotifySpace(RenderQueue& q) {
  if (q.producerWaiting.load(std::memory_order_seq_cst)) {
    RankedScope rank(LockRank::kRingQueue);
    std::lock_guard<std::mutex> lock(q.mutex);
    q.spaceAvailable.notify_all();
  }
}

void ReplayCommand(RenderQueue& q, VideoState& video, RenderCommand& c) {
  switch (c.kind) {
    case kRenderDraw:
      ReplayDrawLocked(video, c.draw);
      break;
    case kRenderClear:
      ReplayClearLocked(video, c.clear);
      break;
    case kRenderResolve:
      ReplayResolveLocked(video, c.resolve);
      break;
    case kRenderPresent: {
      PresentLocked(video, c.address);
      q.presented.store(c.sequence, std::memory_order_release);
      RankedScope rank(LockRank::kRingQueue);
      std::lock_guard<std::mutex> lock(q.mutex);
      q.presentDone.notify_all();
      break;
    }
    case kRenderUnlock:
      NotifyResourceUnlockedLocked(video, c.address);
      break;
    case kRenderRetire:
      // ParkBuffer takes what it is given; what it leaves goes here.
      ParkBuffer(video, std::move(c.buffer));
      c.buffer.reset();
      break;
    default:
      break;  // unknown kinds count as done
  }
}

void Prefetch(const RenderCommand& c) {
  const char* p = reinterpret_cast<const char*>(&c);
  for (int line = 0; line < 4; ++line) __builtin_prefetch(p + 64 * line);
}

// Waits for published to move past r; false when the worker must leave.
bool WaitForWork(RenderQueue& q, VideoState& video, uint64_t r, double* idleMs) {
  const auto begin = std::chrono::steady_clock::now();
  bool found = false;
  for (int spin = 0; spin < kWorkerSpins; ++spin) {
    if (q.published.load(std::memory_order_acquire) != r) {
      found = true;
      break;
    }
    if (q.stop.load(std::memory_order_acquire)) break;
    std::this_thread::yield();
  }
  if (!found && !q.stop.load(std::memory_order_acquire)) {
    RankedScope rank(LockRank::kRingQueue);
    std::unique_lock<std::mutex> lock(q.mutex);
    q.workerIdle.store(true, std::memory_order_seq_cst);
    while (q.published.load(std::memory_order_seq_cst) == r && !q.stop.load(std::memory_order_acquire)) {
      q.workAvailable.wait(lock);
    }
    q.workerIdle.store(false, std::memory_order_relaxed);
  }
  *idleMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  return !q.stop.load(std::memory_order_acquire) && !video.shutdownRequested.load(std::memory_order_acquire);
}

}  // namespace

void RenderWorkerMain(RenderQueue& q, VideoState& video) {
  pthread_setname_np(pthread_self(), "tavel render");
  PinThreadToPhysicalCore(0, "the render thread");
  static SortRunScratch run;
  uint64_t r = q.consumed.load(std::memory_order_acquire);
  double idleMs = 0;
  while (WaitForWork(q, video, r, &idleMs)) {
    uint64_t count = q.published.load(std::memory_order_acquire) - r;
    uint32_t n = GatherSortRun(q, run, r, count);
    if (n >= 1 && n < kSortRunMax && n == count) {
      const auto lingerStart = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - lingerStart < kSortLinger) {
        if (q.stop.load(std::memory_order_acquire)) break;
        const uint64_t now = q.published.load(std::memory_order_acquire) - r;
        if (now > count) {
          count = now;
          n = GatherSortRun(q, run, r, count);
          if (n == kSortRunMax || n < count) break;
        }
        std::this_thread::yield();
      }
    }
    RankedScope videoRank(LockRank::kVideo);
    std::lock_guard<std::mutex> videoLock(video.mutex);
    video.perf.workerIdleMs += idleMs;
    idleMs = 0;
    if (n >= 2) {
      std::iota(run.order, run.order + n, 0u);
      std::stable_sort(run.order, run.order + n, [&](uint32_t a, uint32_t b) { return run.keys[a] < run.keys[b]; });
      for (uint32_t i = 0; i < n; ++i) {
        if (i + 1 < n) Prefetch(q.slots[(r + run.order[i + 1]) % kQueueSlots]);
        ReplayCommand(q, video, q.slots[(r + run.order[i]) % kQueueSlots]);
      }
      r += n;
      video.perf.sortedA += n;
      video.perf.sortedB += 1;
      q.consumed.store(r, std::memory_order_seq_cst);
      NotifySpace(q);
    } else {
      const uint64_t limit = std::min<uint64_t>(count, kBatch);
      uint64_t end = n;
      for (; end < limit; ++end) {
        const RenderCommand& c = q.slots[(r + end) % kQueueSlots];
        if (c.kind == kRenderDraw) {
          uint32_t depthFunction = 0;
          if (DrawSortKey(c.draw, &depthFunction) != 0) break;
        }
      }
      // end == 0 only when n == 0 and the first slot is a sortable draw that
      // GatherSortRun refused: cannot happen, but never spin on it.
      if (end == 0) end = 1;
      for (uint64_t i = 0; i < end; ++i) {
        if (i + 1 < end) Prefetch(q.slots[(r + 1) % kQueueSlots]);
        ReplayCommand(q, video, q.slots[r % kQueueSlots]);
        ++r;
        if (r % kConsumedPublishEvery == 0 || i + 1 == end) {
          q.consumed.store(r, std::memory_order_seq_cst);
          NotifySpace(q);
        }
      }
    }
  }
  q.running.store(false, std::memory_order_release);
  RankedScope rank(LockRank::kRingQueue);
  std::lock_guard<std::mutex> lock(q.mutex);
  q.presentDone.notify_all();
  q.spaceAvailable.notify_all();
}

}  // namespace vel::gpu
