// Overshoot and processor use of the host Sleep replacement: how long past
// its deadline a guest Sleep(ms) returns (median and largest of the
// repetitions) and how much of a core the sleeping thread burns meanwhile
// (its own CPU time over the wall time, in percent).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "default_image.h"
#include "kiln/ppc_context.h"
#include "kiln/runtime.h"
#include "xdk/xdk.h"

namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void SleepOvershoot(benchmark::State& state) {
  const auto ms = static_cast<uint32_t>(state.range(0));
  PPCContext ctx{};
  std::vector<double> overshoot_us;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    ctx.r3.u64 = ms;
    const double cpu_start = ThreadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    xdk::Sleep(ctx, nullptr);  // the replacement reads only r3 for a finite sleep
    const auto elapsed = std::chrono::steady_clock::now() - start;
    cpu += ThreadCpuSeconds() - cpu_start;
    wall += std::chrono::duration<double>(elapsed).count();
    overshoot_us.push_back(std::chrono::duration<double, std::micro>(elapsed).count() - ms * 1000.0);
  }
  std::sort(overshoot_us.begin(), overshoot_us.end());
  state.counters["median_overshoot_us"] = overshoot_us[overshoot_us.size() / 2];
  state.counters["max_overshoot_us"] = overshoot_us.back();
  state.counters["min_overshoot_us"] = overshoot_us.front();
  state.counters["core_pct"] = 100.0 * cpu / wall;
}
BENCHMARK(SleepOvershoot)->Arg(1)->Arg(4)->Arg(16)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
