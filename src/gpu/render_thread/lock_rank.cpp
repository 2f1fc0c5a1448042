// The per-thread stack of held lock ranks.
#include "gpu/render_thread/lock_rank.h"

#include <atomic>
#include <cstdlib>

#include "kiln/logging.h"

namespace vel::gpu {
namespace {

#ifdef NDEBUG
constexpr bool kRankCheckDefault = false;
#else
constexpr bool kRankCheckDefault = true;
#endif

std::atomic<bool> g_rank_checking{kRankCheckDefault};

void AbortOnRankViolation(LockRank held, LockRank taken) {
  KILN_LOG_CRITICAL(vel, "[gpu] lock order violated: rank {} taken while rank {} is held", uint32_t(taken),
                    uint32_t(held));
  kiln::FlushLogging();
  std::abort();
}
std::atomic<LockRankViolationFn> g_rank_violation{&AbortOnRankViolation};

constexpr int kMaxHeldRanks = 8;
thread_local LockRank t_held[kMaxHeldRanks];
thread_local int t_held_count = 0;

}  // namespace

void LockRankAcquire(LockRank rank) {
  if (!g_rank_checking.load(std::memory_order_relaxed)) return;
  if (t_held_count > 0 && uint8_t(t_held[t_held_count - 1]) >= uint8_t(rank)) {
    g_rank_violation.load()(t_held[t_held_count - 1], rank);
  }
  if (t_held_count < kMaxHeldRanks) t_held[t_held_count] = rank;
  ++t_held_count;
}

void LockRankRelease(LockRank rank) {
  if (t_held_count == 0) return;  // taken while checking was off
  // Locks are released in any order: drop the newest entry of this rank.
  const int n = t_held_count < kMaxHeldRanks ? t_held_count : kMaxHeldRanks;
  for (int i = n - 1; i >= 0; --i) {
    if (t_held[i] == rank) {
      for (int j = i; j + 1 < n; ++j) t_held[j] = t_held[j + 1];
      --t_held_count;
      return;
    }
  }
  // Not noted (taken while checking was off): nothing to drop.
}

void SetLockRankChecking(bool on) { g_rank_checking.store(on); }
void SetLockRankViolationHandler(LockRankViolationFn fn) {
  g_rank_violation.store(fn ? fn : &AbortOnRankViolation);
}

}  // namespace vel::gpu
