// The renderer's diagnostic limiter and its thread scheduling helpers.
#pragma once

#include <cstdint>

namespace vel::gpu {

// Whether a diagnostic line for this key may be written now: a key's first
// occurrence, then at most once a second. *count gets how often the key was
// seen before. False (count 0) while vel_diag is 0 or less.
bool DiagShouldLog(uint64_t key, uint32_t* count);
// Tests: the limiter's clock (steady nanoseconds); null restores the steady clock.
void SetDiagClockForTesting(int64_t (*clock_ns)());

// Gives the calling thread the real-time class (period 16.67 ms, 5 ms of
// computation within 12 ms); the index binds nothing. True when granted.
bool PinThreadToPhysicalCore(uint32_t index, const char* name);
// Whether the calling thread was granted the real-time class.
bool ThreadSleepsPrecisely();
// Physical processor cores, computed once.
uint32_t PhysicalCoreCount();
// The count from a topology reading (0: none) and the logical core count.
uint32_t PhysicalCoresFrom(uint32_t topology_cores, uint32_t logical_cores);

// The real-time request as the system call gets it (nanoseconds).
struct RealtimeRequest {
  uint64_t period_ns;
  uint64_t computation_ns;
  uint64_t constraint_ns;
};
// Tests: replaces the system call; it returns 0 when granted, else an error code.
void SetRealtimeCallForTesting(int (*call)(const RealtimeRequest&));

}  // namespace vel::gpu
