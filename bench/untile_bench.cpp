// Untiling a 512 x 512-block texture level through the per-block callback
// (byte order 0) against a plain memcpy of the same bytes, per block size; both
// are measured in one run so their ratio holds on a noisy machine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kiln/graphics/texture_conversion.h"

namespace {

using namespace kiln::graphics;

constexpr uint32_t kUntileBenchSide = 512;  // blocks per side
// Output starts this far into its buffer, so that source and destination do
// not share their low address bits (which slows small copies down).
constexpr size_t kUntileBenchSkew = 64;

const FormatInfo* UntileBenchFormat(int64_t bytes) {
  switch (bytes) {
    case 1:
      return FormatInfo::Get(xenos::TextureFormat::k_8);
    case 2:
      return FormatInfo::Get(xenos::TextureFormat::k_8_8);
    case 4:
      return FormatInfo::Get(xenos::TextureFormat::k_8_8_8_8);
    case 8:
      return FormatInfo::Get(xenos::TextureFormat::k_16_16_16_16);
    default:
      return FormatInfo::Get(xenos::TextureFormat::k_32_32_32_32_FLOAT);
  }
}

void BM_MemcpyBaseline(benchmark::State& state) {
  const size_t bytes = size_t(kUntileBenchSide) * kUntileBenchSide * size_t(state.range(0));
  std::vector<uint8_t> input(bytes, 1), output(bytes + kUntileBenchSkew);
  for (auto _ : state) {
    std::memcpy(output.data() + kUntileBenchSkew, input.data(), bytes);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_UntileCallback(benchmark::State& state) {
  const FormatInfo* info = UntileBenchFormat(state.range(0));
  const size_t bytes = size_t(kUntileBenchSide) * kUntileBenchSide * info->bytes_per_block();
  std::vector<uint8_t> input(bytes, 1), output(bytes + kUntileBenchSkew);
  texture_conversion::UntileInfo u;
  u.width = u.height = u.input_pitch = u.output_pitch = kUntileBenchSide;
  u.input_format_info = u.output_format_info = info;
  u.input = input.data();
  u.input_size = input.size();
  u.output = output.data() + kUntileBenchSkew;
  u.output_size = bytes;
  const texture_conversion::CopyBlockCallback copy = [](void* d, const void* s, size_t n) {
    texture_conversion::CopySwapBlock(xenos::Endian::kNone, d, s, n);
  };
  for (auto _ : state) {
    benchmark::DoNotOptimize(texture_conversion::Untile(u, copy));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace

BENCHMARK(BM_MemcpyBaseline)->MinWarmUpTime(0.2)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(BM_UntileCallback)->MinWarmUpTime(0.2)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16);

BENCHMARK_MAIN();
