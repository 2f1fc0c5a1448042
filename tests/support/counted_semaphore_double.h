// Stand-in for the audio layer's counted semaphore ({+0 handle, +4 count}),
// which the job queue reaches by guest address until that layer exists:
// release n at once and raise the count; wait, and lower the count when woken.
#pragma once

#include <atomic>

#include "jobs/job_queue.h"
#include "kiln/function_registry.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

namespace tavel::test {

inline std::atomic<uint32_t> g_counted_releases{0};  // release calls seen

inline void CountedSemaphoreRelease(PPCContext& ctx, uint8_t* base) {
  uint32_t record = ctx.r3.u32, n = ctx.r4.u32;
  vel::guest::Call(&xdk::ReleaseSemaphore, ctx, base, kiln::memory::Load<uint32_t>(base, record), n, 0u);
  ++g_counted_releases;
  ctx.r3.u64 = vel::mem::AtomicAdd32(base, record + 4, static_cast<int32_t>(n));
}

inline void CountedSemaphoreWait(PPCContext& ctx, uint8_t* base) {
  uint32_t record = ctx.r3.u32, timeout = ctx.r4.u32;
  uint32_t r = vel::guest::Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base,
                                          kiln::memory::Load<uint32_t>(base, record), timeout);
  if (r == 0) vel::mem::AtomicAdd32(base, record + 4, -1);
  ctx.r3.u64 = r == 0 ? 1 : 0;
}

inline void InstallCountedSemaphore() {
  kiln::runtime::SetFunction(vel::jobs::kCountedSemaphoreRelease, &CountedSemaphoreRelease);
  kiln::runtime::SetFunction(vel::jobs::kCountedSemaphoreWait, &CountedSemaphoreWait);
}

}  // namespace tavel::test
