// A typed guest call with mixed integer and floating-point arguments against
// a direct call of the same host function, measured in one run; the ratio of
// the two is printed at the end so it holds on a noisy machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kiln/guest_function.h"
#include "vel/guest_call.h"

namespace {

// The work both forms call: a handful of mixed operations, kept out of line
// and out of interprocedural optimisation so each form pays for one real call
// with the arguments as passed.
[[gnu::noipa]] float MixArguments(uint32_t count, float scale, uint32_t offset, double bias, uint32_t mask) {
  return static_cast<float>((count & mask) + offset) * scale + static_cast<float>(bias);
}

}  // namespace

// (count, scale, offset, bias, mask) by the console's convention: r3, f1, r5,
// f2, r7; the result in f1.
KILN_GUEST_FUNCTION(vel_Bench_MixArguments, 0) {
  ctx.f1 = MixArguments(ctx.r3.u32, static_cast<float>(ctx.f1), ctx.r5.u32, ctx.f2, ctx.r7.u32);
}

namespace {

constexpr int kCallsPerIteration = 1000;
// Each result is kept on its own, not summed: a running sum would chain the
// calls through one memory word and measure that chain instead of the calls.

// Places the five arguments, calls the guest function through its entry (as
// generated code and host code do) and takes the result from f1.
void BM_TypedGuestCallMixed(benchmark::State& state) {
  PPCContext ctx{};
  uint8_t* base = nullptr;  // the function touches no guest memory
  PPCFunc* fn = &vel_Bench_MixArguments;
  benchmark::DoNotOptimize(fn);
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerIteration; ++i) {
      float result = vel::guest::Call<float>(fn, ctx, base, uint32_t(i), 0.5f, 3u, 0.25, 0xFFu);
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}

// The same host function called directly with the same arguments.
void BM_DirectHostCallMixed(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerIteration; ++i) {
      float result = MixArguments(uint32_t(i), 0.5f, 3u, 0.25, 0xFFu);
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}

BENCHMARK(BM_DirectHostCallMixed)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_TypedGuestCallMixed)->Unit(benchmark::kNanosecond);

// Console output as usual, plus the ratio of the two forms' times per call
// (means over the repetitions when there are several).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      Sum& sum = ns_per_iteration_[run.run_name.function_name];
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean") {
        sum = {run.GetAdjustedRealTime(), 1, true};  // when only aggregates are reported
      } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !sum.from_mean) {
        sum.total += run.GetAdjustedRealTime();
        ++sum.runs;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto guest = ns_per_iteration_.find("BM_TypedGuestCallMixed");
    auto direct = ns_per_iteration_.find("BM_DirectHostCallMixed");
    if (guest == ns_per_iteration_.end() || direct == ns_per_iteration_.end() || guest->second.runs == 0 ||
        direct->second.runs == 0) {
      return;
    }
    const double guest_ns = guest->second.Mean(), direct_ns = direct->second.Mean();
    std::printf("typed guest call (mixed arguments) / direct host call: %.2fx (%.2f ns vs %.2f ns per call)\n",
                guest_ns / direct_ns, guest_ns / kCallsPerIteration, direct_ns / kCallsPerIteration);
  }

 private:
  // Time per iteration over the repetitions of one benchmark.
  struct Sum {
    double total = 0;
    int runs = 0;
    bool from_mean = false;
    double Mean() const { return total / runs; }
  };
  std::map<std::string, Sum> ns_per_iteration_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
