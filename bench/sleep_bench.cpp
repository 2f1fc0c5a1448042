// Overshoot of the host Sleep replacement: how long past its deadline a
// guest Sleep(ms) returns. Reported as the median of the repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "default_image.h"
#include "kiln/ppc_context.h"
#include "kiln/runtime.h"
#include "xdk/xdk.h"

namespace {

void SleepOvershoot(benchmark::State& state) {
  const auto ms = static_cast<uint32_t>(state.range(0));
  PPCContext ctx{};
  std::vector<double> overshoot_us;
  for (auto _ : state) {
    ctx.r3.u64 = ms;
    const auto start = std::chrono::steady_clock::now();
    xdk::Sleep(ctx, nullptr);  // the replacement reads only r3 for a finite sleep
    const auto elapsed = std::chrono::steady_clock::now() - start;
    overshoot_us.push_back(std::chrono::duration<double, std::micro>(elapsed).count() - ms * 1000.0);
  }
  std::sort(overshoot_us.begin(), overshoot_us.end());
  state.counters["median_overshoot_us"] = overshoot_us[overshoot_us.size() / 2];
  state.counters["max_overshoot_us"] = overshoot_us.back();
}
BENCHMARK(SleepOvershoot)->Arg(1)->Arg(4)->Arg(16)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
