// Console time functions of the development kit: the millisecond tick count
// and the 50 MHz performance counter.
#include "kiln/system/clock.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

namespace xdk {

namespace clock = kiln::system::clock;

// DWORD GetTickCount(): milliseconds, wrapping at 2^32.
KILN_GUEST_FUNCTION(GetTickCount, 0) { ctx.r3.u64 = clock::TickCount(); }

// BOOL QueryPerformanceCounter(LARGE_INTEGER* out): the counter, big-endian.
KILN_GUEST_FUNCTION(QueryPerformanceCounter, 0x82247478) {
  ctx.r3.u64 = vel::mem::store<uint64_t>(ctx.r3.u32, clock::PerformanceCounter()) ? 1 : 0;
}

// BOOL QueryPerformanceFrequency(LARGE_INTEGER* out): counter ticks per second.
KILN_GUEST_FUNCTION(QueryPerformanceFrequency, 0) {
  ctx.r3.u64 = vel::mem::store<uint64_t>(ctx.r3.u32, clock::kPerformanceFrequency) ? 1 : 0;
}

// ULONGLONG KeQueryPerformanceFrequency(): counter ticks per second in r3.
KILN_GUEST_FUNCTION(KeQueryPerformanceFrequency, 0) { ctx.r3.u64 = clock::kPerformanceFrequency; }

}  // namespace xdk
