// Lock ranks of the GPU backend: a thread may take a lock only when its rank
// is above every ranked lock it already holds. Checked when enabled (always
// in debug builds; tests switch it on): a violation goes to the handler,
// which by default logs and aborts.
#pragma once

#include <cstdint>

namespace vel::gpu {

enum class LockRank : uint8_t {
  kRingProducer = 10,  // the render ring's producer mutex
  kVideo = 20,         // the video mutex
  kRingQueue = 30,     // the render ring's queue mutex (sleeps and notifies only)
};

// Notes that the calling thread takes / released a lock of this rank.
void LockRankAcquire(LockRank rank);
void LockRankRelease(LockRank rank);

using LockRankViolationFn = void (*)(LockRank held, LockRank taken);
void SetLockRankChecking(bool on);
// Null restores the default (log and abort).
void SetLockRankViolationHandler(LockRankViolationFn fn);

// Scope note of a lock the caller takes itself.
class RankedScope {
 public:
  explicit RankedScope(LockRank rank) : rank_(rank) { LockRankAcquire(rank); }
  ~RankedScope() { LockRankRelease(rank_); }
  RankedScope(const RankedScope&) = delete;
  RankedScope& operator=(const RankedScope&) = delete;

 private:
  LockRank rank_;
};

}  // namespace vel::gpu
