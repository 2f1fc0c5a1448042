// Replay doubles for the render ring: each replayed command is recorded as a
// word (draws by their test id, clears, presents and unlocks by kind), a
// clear can hold the worker inside its replay until the test opens the gate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/render_thread/render_ring.h"
#include "gpu/render_thread/replay_seams.h"

namespace tavel::test {

struct RingLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> replayed;
  bool gateClosed = false;
  bool insideGate = false;
  uint64_t unlocks = 0;
  std::vector<uint32_t> lastUnlockByProducer = std::vector<uint32_t>(8, 0);
  bool unlockOrderBroken = false;
  uint64_t worstConsumedLag = 0;
  uint64_t firstUnlockCommand = 0;
  bool measureLag = false;  // only while no producer can block inside its guard
};

inline RingLog& Ring() {
  static RingLog log;
  return log;
}

// Draw packets of the tests: the sort key travels in `vertexCount`, the
// depth compare function in `primitive`, the test id in `device`.
inline uint64_t SortKeyDouble(const vel::gpu::DrawPacket& draw, uint32_t* depthFunction) {
  *depthFunction = draw.primitive & 7;
  return draw.vertexCount;
}

inline void DrawDouble(vel::gpu::VideoState&, const vel::gpu::DrawPacket& draw) {
  std::lock_guard<std::mutex> lock(Ring().mutex);
  Ring().replayed.push_back("D" + std::to_string(draw.device));
  Ring().changed.notify_all();
}

inline void ClearDouble(vel::gpu::VideoState&, const vel::gpu::ClearPacket& clear) {
  std::unique_lock<std::mutex> lock(Ring().mutex);
  Ring().replayed.push_back("C" + std::to_string(clear.device));
  Ring().insideGate = Ring().gateClosed;
  Ring().changed.notify_all();
  Ring().changed.wait(lock, [] { return !Ring().gateClosed; });
  Ring().insideGate = false;
}

inline void PresentDouble(vel::gpu::VideoState&, uint32_t frontBuffer) {
  std::lock_guard<std::mutex> lock(Ring().mutex);
  Ring().replayed.push_back("P" + std::to_string(frontBuffer));
  Ring().changed.notify_all();
}

// Unlock addresses: producer id in the top byte, the producer's count below.
inline void UnlockDouble(vel::gpu::VideoState&, uint32_t address) {
  bool measure = false;
  {
    std::lock_guard<std::mutex> lock(Ring().mutex);
    measure = Ring().measureLag;
  }
  const uint64_t consumed = measure ? vel::gpu::ReadRenderRingCounters().consumed : 0;
  std::lock_guard<std::mutex> lock(Ring().mutex);
  RingLog& r = Ring();
  const uint64_t index = r.firstUnlockCommand + r.unlocks;  // this command's number
  if (measure && index - consumed > r.worstConsumedLag) r.worstConsumedLag = index - consumed;
  ++r.unlocks;
  const uint32_t producer = address >> 24;
  const uint32_t count = address & 0xFFFFFF;
  if (producer < r.lastUnlockByProducer.size()) {
    if (count != r.lastUnlockByProducer[producer] + 1) r.unlockOrderBroken = true;
    r.lastUnlockByProducer[producer] = count;
  }
  r.changed.notify_all();
}

inline void InstallRingDoubles() {
  vel::gpu::SetReplayDrawLocked(&DrawDouble);
  vel::gpu::SetReplayClearLocked(&ClearDouble);
  vel::gpu::SetPresentLocked(&PresentDouble);
  vel::gpu::SetNotifyResourceUnlockedLocked(&UnlockDouble);
  vel::gpu::SetDrawSortKey(&SortKeyDouble);
}

}  // namespace tavel::test
