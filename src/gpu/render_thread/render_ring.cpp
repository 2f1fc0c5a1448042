// The render ring's producer side: taking a slot, committing and publishing,
// start, stop, join and the present wait.
#include "gpu/render_thread/render_ring.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "gpu/device_objects.h"
#include "gpu/render_thread/lock_rank.h"
#include "gpu/render_thread/render_queue.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"

namespace vel::gpu {
namespace {

int64_t SteadyShutdownNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
std::atomic<int64_t (*)()> g_shutdown_clock{&SteadyShutdownNs};

RenderCommand& ScratchCommand() {
  static RenderCommand* scratch = new RenderCommand;
  return *scratch;
}

// Buffers retired after the stop: no worker parks them any more, so they are
// kept here and go at exit, before the state object (made first) and its device.
struct LateRetired {
  std::mutex mutex;
  std::vector<std::unique_ptr<plume::RenderBuffer>> buffers;
  ~LateRetired() {
    // A drain that gave up leaves the device in use: leak rather than destroy under it.
    if (state().drainAbandoned.load(std::memory_order_acquire)) {
      for (auto& b : buffers) (void)b.release();
    }
  }
};
LateRetired& LateRetiredBuffers() {
  (void)state();
  static LateRetired late;
  return late;
}

// Publishes what is committed and wakes the worker when it sleeps (producer mutex held).
void PublishCommitted(RenderQueue& q) {
  q.lastPublished = q.committed;
  q.published.store(q.committed, std::memory_order_seq_cst);
  if (q.workerIdle.load(std::memory_order_seq_cst)) {
    RankedScope rank(LockRank::kRingQueue);
    std::lock_guard<std::mutex> lock(q.mutex);
    q.workAvailable.notify_one();
  }
}

void FreeSlots(RenderCommand* slots) {
  if (!slots) return;
  for (uint32_t i = 0; i < kQueueSlots; ++i) slots[i].~RenderCommand();
  ::operator delete[](slots, std::align_val_t{alignof(RenderCommand)});
}

const bool g_render_thread_seam = [] {
  SetRenderThreadStart(&StartRenderRing);
  return true;
}();

}  // namespace

RenderQueue& Queue() {
  static RenderQueue* queue = new RenderQueue;
  return *queue;
}

void SetShutdownClockForTesting(int64_t (*clock_ns)()) {
  g_shutdown_clock.store(clock_ns ? clock_ns : &SteadyShutdownNs);
}
int64_t ShutdownClockNs() { return g_shutdown_clock.load()(); }

RenderEnqueue::RenderEnqueue() {
  RenderQueue& q = Queue();
  lock_ = std::unique_lock<std::mutex>(q.producerMutex);
  LockRankAcquire(LockRank::kRingProducer);
  const uint64_t n = q.committed;
  if (n - q.consumedCache >= kQueueSlots) {
    q.consumedCache = q.consumed.load(std::memory_order_acquire);
    if (n - q.consumedCache >= kQueueSlots) {
      // Show the worker everything first, so that it cannot sleep on
      // commands it has not been shown while this producer waits for it.
      if (q.lastPublished != q.committed) PublishCommitted(q);
      RankedScope rank(LockRank::kRingQueue);
      std::unique_lock<std::mutex> lock(q.mutex);
      q.producerWaiting.store(true, std::memory_order_seq_cst);
      q.spaceAvailable.wait(lock, [&] {
        return n - q.consumed.load(std::memory_order_seq_cst) < kQueueSlots ||
               q.stop.load(std::memory_order_acquire);
      });
      q.producerWaiting.store(false, std::memory_order_relaxed);
      q.consumedCache = q.consumed.load(std::memory_order_acquire);
    }
  }
  if (q.stop.load(std::memory_order_acquire) || !q.slots) {
    slot = &ScratchCommand();
  } else {
    slot = &q.slots[n % kQueueSlots];
    slot->sequence = q.nextSequence;
  }
}

RenderEnqueue::~RenderEnqueue() { LockRankRelease(LockRank::kRingProducer); }

bool RenderEnqueue::dropped() const { return slot == &ScratchCommand(); }

uint64_t RenderEnqueue::commit(bool flush) {
  RenderQueue& q = Queue();
  const uint64_t seq = q.nextSequence++;
  if (!dropped() && !q.stop.load(std::memory_order_acquire)) {
    slot->sequence = seq;
    ++q.committed;
    if (q.committed != q.lastPublished &&
        (flush || q.committed - q.lastPublished > 7 || q.workerIdle.load(std::memory_order_relaxed))) {
      PublishCommitted(q);
    }
  }
  committed_ = true;
  return seq;
}

void StartRenderRing() {
  RenderQueue& q = Queue();
  std::lock_guard<std::mutex> life(q.lifeMutex);
  if (q.running.load(std::memory_order_acquire)) return;
  // A worker that was stopped earlier has left (running is clear): join it.
  if (q.worker.joinable()) q.worker.join();
  void* raw = ::operator new[](sizeof(RenderCommand) * kQueueSlots, std::align_val_t{alignof(RenderCommand)});
  auto* slots = static_cast<RenderCommand*>(raw);
  for (uint32_t i = 0; i < kQueueSlots; ++i) new (&slots[i]) RenderCommand();
  {
    // Producers take slots under their mutex; the array changes under it too.
    std::lock_guard<std::mutex> producers(q.producerMutex);
    FreeSlots(q.slots);
    q.slots = slots;
    // Commands left unreplayed by the earlier worker are abandoned.
    q.consumed.store(q.committed, std::memory_order_release);
    q.published.store(q.committed, std::memory_order_release);
    q.lastPublished = q.committed;
    q.consumedCache = q.committed;
  }
  q.stop.store(false, std::memory_order_release);
  q.running.store(true, std::memory_order_release);
  VideoState& video = state();
  q.worker = std::thread([&q, &video] { RenderWorkerMain(q, video); });
  KILN_LOG_INFO(vel, "[gpu] render thread started: {} command slots ({} MB), batches of {}", kQueueSlots,
                sizeof(RenderCommand) * kQueueSlots / (1024 * 1024), kBatch);
}

bool RenderThreadActive() { return Queue().running.load(std::memory_order_acquire); }

void RenderThreadStop() {
  RenderQueue& q = Queue();
  q.stop.store(true, std::memory_order_seq_cst);
  RankedScope rank(LockRank::kRingQueue);
  std::lock_guard<std::mutex> lock(q.mutex);
  q.workAvailable.notify_all();
  q.spaceAvailable.notify_all();
  q.presentDone.notify_all();
}

bool RenderThreadJoin(int64_t budget_ns) {
  RenderQueue& q = Queue();
  std::lock_guard<std::mutex> life(q.lifeMutex);
  if (!q.worker.joinable()) return true;
  if (q.worker.get_id() == std::this_thread::get_id()) return false;
  const int64_t start = ShutdownClockNs();
  while (q.running.load(std::memory_order_acquire)) {
    if (ShutdownClockNs() - start >= budget_ns) {
      KILN_LOG_WARN(vel, "[gpu] the render thread did not stop in time; leaving it behind");
      q.worker.detach();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  q.worker.join();
  return true;
}

void RenderThreadWait(uint64_t sequence) {
  RenderQueue& q = Queue();
  if (q.presented.load(std::memory_order_acquire) >= sequence) return;
  RankedScope rank(LockRank::kRingQueue);
  std::unique_lock<std::mutex> lock(q.mutex);
  q.presentDone.wait(lock, [&] {
    return q.presented.load(std::memory_order_acquire) >= sequence || q.stop.load(std::memory_order_acquire) ||
           !q.running.load(std::memory_order_acquire);
  });
}

void RenderThreadUnlock(uint32_t address) {
  RenderEnqueue guard;
  guard.slot->kind = kRenderUnlock;
  guard.slot->address = address;
  guard.commit(true);
}

void RenderThreadRetire(std::unique_ptr<plume::RenderBuffer> buffer) {
  if (!buffer) return;
  {
    RenderEnqueue guard;
    if (!guard.dropped()) {
      guard.slot->kind = kRenderRetire;
      guard.slot->buffer = std::move(buffer);
      guard.commit(true);
      return;
    }
    guard.commit(true);
  }
  LateRetired& late = LateRetiredBuffers();
  std::lock_guard<std::mutex> lock(late.mutex);
  late.buffers.push_back(std::move(buffer));
}

RenderRingCounters ReadRenderRingCounters() {
  RenderQueue& q = Queue();
  std::lock_guard<std::mutex> producers(q.producerMutex);
  return {q.committed, q.published.load(std::memory_order_acquire), q.consumed.load(std::memory_order_acquire),
          q.presented.load(std::memory_order_acquire), q.nextSequence};
}

const RenderCommand* RenderRingScratch() { return &ScratchCommand(); }

}  // namespace vel::gpu
