// The diagnostic limiter: 4096 slots keyed by a hash of the message key; a
// key logs on its first occurrence and then at most once a second.
#include <atomic>
#include <chrono>
#include <mutex>

#include "gpu/diag.h"
#include "gpu/settings.h"

namespace vel::gpu {
namespace {

struct DiagSlot {
  uint64_t key = 0;
  uint32_t count = 0;
  int64_t last_ns = 0;
};

struct DiagLimiter {
  std::mutex lock;
  DiagSlot slots[4096];
};

DiagLimiter& Limiter() {
  static DiagLimiter limiter;
  return limiter;
}

int64_t DiagSteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<int64_t (*)()> g_diag_clock{&DiagSteadyNs};

}  // namespace

void SetDiagClockForTesting(int64_t (*clock_ns)()) { g_diag_clock.store(clock_ns ? clock_ns : &DiagSteadyNs); }

bool DiagShouldLog(uint64_t key, uint32_t* count) {
  *count = 0;
  if (Settings::DiagVerbosity() < 1) return false;
  DiagLimiter& limiter = Limiter();
  std::lock_guard lock(limiter.lock);
  const uint64_t h = key * 0x9E3779B97F4A7C15ull;
  const uint32_t index = (static_cast<uint32_t>(h) ^ static_cast<uint32_t>(h >> 29)) & 0xFFF;
  DiagSlot& slot = limiter.slots[index];
  const int64_t now = g_diag_clock.load(std::memory_order_relaxed)();
  if (slot.key == key && slot.count != 0) {
    const uint32_t c = slot.count;
    slot.count = c + 1;
    *count = c;
    if (c > 0 && now - slot.last_ns < 1'000'000'000) return false;
  } else {
    slot.key = key;
    slot.count = 1;
    *count = 0;
  }
  slot.last_ns = now;
  return true;
}

}  // namespace vel::gpu
