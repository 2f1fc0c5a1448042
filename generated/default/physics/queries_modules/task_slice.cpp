// The environment task slice: lets the collision environment's batch routine
// continue where the previous slice stopped and adds what it reports to the
// task's totals. A batch that did nothing leaves the index, so the job system
// runs the slice again.
#include "base/record.h"
#include "kiln/guest_memory.h"
#include "physics/queries_modules/job_entries.h"
#include "vel/guest_call.h"

namespace {

constexpr uint32_t kTsProcessBatch = 0x821E9F10u;  // (env, source, next, total 1, total 2, &done, &inc 1, &inc 2)
constexpr uint32_t kTsSource = 4, kTsNext = 16, kTsTotal1 = 20, kTsTotal2 = 24;
constexpr uint32_t kTsSourceCount = 24;
constexpr uint32_t kTsContextEnv = 36;

}  // namespace

// (task, context) -> 1
KILN_GUEST_FUNCTION(vel_PSEnvTask_RunSlice, 0x821DBBC0) {
  const uint32_t task = ctx.r3.u32, context = ctx.r4.u32;
  auto word = [&](uint32_t at) { return kiln::memory::Load<uint32_t>(base, at); };
  auto put = [&](uint32_t at, uint32_t v) { kiln::memory::Store<uint32_t>(base, at, v); };
  const uint32_t source = word(task + kTsSource);
  if (word(task + kTsNext) < word(source + kTsSourceCount)) {
    vel::guest::StackFrame frame(ctx, base, 16);
    const uint32_t done = frame.local(0), inc1 = frame.local(4), inc2 = frame.local(8);
    put(done, 0), put(inc1, 0), put(inc2, 0);
    vel::guest::CallAt(kTsProcessBatch, ctx, base, word(context + kTsContextEnv), source, word(task + kTsNext),
                       word(task + kTsTotal1), word(task + kTsTotal2), done, inc1, inc2);
    if (word(done) != 0) put(task + kTsNext, word(task + kTsNext) + word(done));
    put(task + kTsTotal1, word(task + kTsTotal1) + word(inc1));
    put(task + kTsTotal2, word(task + kTsTotal2) + word(inc2));
  }
  ctx.r3.u64 = 1;
}
