// The render command ring: 1024 command slots that producers on the game's
// side fill in place and the host render thread ("tavel render") replays in
// order under the video mutex, sorting runs of draws to the same targets by
// their draw sort key.
//
// Threads: any number of producers (serialised by the producer mutex, held
// for the whole life of a RenderEnqueue) and one worker. Lock order where two
// are held: producer mutex, then queue mutex; the worker holds the video
// mutex around a batch and takes the queue mutex inside it only to notify.
#pragma once

#include <plume/plume.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "gpu/draw/clear_packet.h"
#include "gpu/draw/draw_packet.h"
#include "gpu/draw/resolve_packet.h"

namespace vel::gpu {

constexpr uint32_t kQueueSlots = 1024;
// The longest sequential batch the worker replays under one hold of the video mutex.
constexpr uint32_t kBatch = 64;
// The longest sort run.
constexpr uint32_t kSortRunMax = 512;

enum RenderCommandKind : uint32_t {
  kRenderDraw = 0,
  kRenderClear = 1,
  kRenderResolve = 2,
  kRenderPresent = 3,
  kRenderUnlock = 4,
  kRenderRetire = 5,
};

// One slot: a plain record, so that a slot can hold any kind without being
// constructed again. Producers write the fields their kind uses.
struct alignas(64) RenderCommand {
  uint32_t kind = 0;
  uint64_t sequence = 0;
  uint32_t address = 0;  // Present: front-buffer surface; Unlock: the resource
  std::unique_ptr<plume::RenderBuffer> buffer;  // Retire
  ClearPacket clear;
  ResolvePacket resolve;
  DrawPacket draw;
};

// A producer's hold on the next slot. Write the slot's kind and payload, then
// commit; a guard destroyed without commit leaves the slot to the next
// producer. After the render thread stopped the slot is a scratch record
// whose contents are dropped.
class RenderEnqueue {
 public:
  RenderEnqueue();
  ~RenderEnqueue();
  RenderEnqueue(const RenderEnqueue&) = delete;
  RenderEnqueue& operator=(const RenderEnqueue&) = delete;

  // Numbers the command and publishes it (at once with flush, else in
  // groups of 8 or when the worker sleeps); returns its sequence number.
  uint64_t commit(bool flush);
  // Whether the slot is the scratch record (the render thread stopped).
  bool dropped() const;

  RenderCommand* slot = nullptr;

 private:
  std::unique_lock<std::mutex> lock_;
  bool committed_ = false;
};

// Starts the render thread (once; a second start while it runs does nothing).
void StartRenderRing();
bool RenderThreadActive();
// Asks the render thread to stop and wakes every sleeper.
void RenderThreadStop();
// After RenderThreadStop: waits until the worker has left, polling every
// 1 ms until budget_ns of the shutdown clock have passed, and joins it.
// False when it did not leave in time (it is then left running, detached).
bool RenderThreadJoin(int64_t budget_ns);
// Returns once the Present with this sequence number (or a later one) was
// replayed, or the render thread stopped or is not running.
void RenderThreadWait(uint64_t sequence);
void RenderThreadUnlock(uint32_t address);
// Hands a buffer to the render thread, which parks it in the current frame
// slot; null enqueues nothing. After the stop the buffer is kept until exit.
void RenderThreadRetire(std::unique_ptr<plume::RenderBuffer> buffer);

// The ring's counters, for tests and reports.
struct RenderRingCounters {
  uint64_t committed;
  uint64_t published;
  uint64_t consumed;
  uint64_t presented;
  uint64_t nextSequence;
};
RenderRingCounters ReadRenderRingCounters();
// The scratch record producers write into after the stop.
const RenderCommand* RenderRingScratch();

// The clock that bounds the shutdown's waits (steady nanoseconds); tests
// install a fake one, null restores the steady clock.
void SetShutdownClockForTesting(int64_t (*clock_ns)());
int64_t ShutdownClockNs();

}  // namespace vel::gpu
