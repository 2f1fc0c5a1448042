// The time base factors: the counter's frequency and seconds per tick, which
// the engine's timers multiply tick counts by.
#include "base_routines/base_routines.h"
#include "base/thread_data.h"
#include "math/constants.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using namespace vel::base_routines;

KILN_IMAGE_ZERO("time base factors", kSecondsPerTick, 8);

KILN_GUEST_FUNCTION(vel_BUTimer_InitFrequency, 0x8230B2A8) {
  uint64_t frequency = vel::guest::Call<uint64_t>(&xdk::KeQueryPerformanceFrequency, ctx, base);
  float f = float(frequency);
  kiln::memory::Store<float>(base, kTimerFrequency, f);
  kiln::memory::Store<float>(base, kSecondsPerTick, vel::math::k::F(base, vel::math::k::kOne) / f);
}

// The second entry of the thread-local slot allocation, called by the
// engine's memory and thread set-up.
KILN_GUEST_FUNCTION(vel_MTThreadMgr_AllocTlsSlotEntry, 0x8230AA90) {
  vel::guest::Call(&vel_MTThreadMgr_AllocTlsSlot, ctx, base);
}
