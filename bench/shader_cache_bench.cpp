// Embedded shader cache and pipeline-record costs, each beside a baseline
// measured in the same run (the baseline first in each pair): cache start-up
// (zstd, validation, XXH3 of every base stream, canonical table) against a
// bare ZSTD_decompress of the same 64 MB frame; stream decoding against a
// memcpy of the decoded bytes (with the encoded and raw sizes after zstd as
// counters); key canonicalisation and hashing against XXH3 of the same
// bytes; CSV row parsing against splitting the row and strtoull per field.
#include <benchmark/benchmark.h>
#include <xxhash.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gpu/pipeline/pipeline_state.h"
#include "gpu/pipeline/pso_records.h"
#include "gpu/shaders/shader_cache.h"
#include "gpu/shaders/smolv.h"

namespace {

using namespace vel::gpu;

// A SPIR-V-like module: the real header, then instructions of 2 to 9 words
// whose operands are mostly small ids, as compiled shaders are.
std::vector<uint32_t> SyntheticModule(uint32_t words, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> m = {0x07230203, 0x00010500, 0, 4096, 0};
  while (m.size() < words) {
    uint32_t count = 2 + rng() % 8;
    m.push_back(count << 16 | (rng() % 400));
    for (uint32_t k = 1; k < count; ++k) m.push_back(rng() % 8 == 0 ? rng() : rng() % 4096);
  }
  m.resize(words);
  return m;
}

struct SyntheticCache {
  std::vector<uint8_t> raw, compressed;
  std::vector<ShaderCacheEntry> entries;
  std::vector<uint32_t> layout = {0, 3 | 3 << 16};
  size_t rawModuleBytes = 0;
};

const SyntheticCache& Cache64() {
  static const SyntheticCache c = [] {
    SyntheticCache s;
    uint64_t hash = 1;
    while (s.raw.size() < (64u << 20)) {
      ShaderCacheEntry e{};
      e.hash = hash++ * 0x9E3779B97F4A7C15ull | 1;
      std::vector<uint8_t> enc = SmolvEncode(SyntheticModule(6000, uint32_t(hash)));
      e.baseOffset = uint32_t(s.raw.size());
      e.baseSize = uint32_t(enc.size());
      s.raw.insert(s.raw.end(), enc.begin(), enc.end());
      e.variant1Offset = e.variant2Offset = e.velocityOffset = uint32_t(s.raw.size());
      s.entries.push_back(e);
      s.rawModuleBytes += 6000 * 4;
    }
    std::sort(s.entries.begin(), s.entries.end(), [](auto& a, auto& b) { return a.hash < b.hash; });
    // Re-lay the streams in table order.
    std::vector<uint8_t> ordered;
    for (ShaderCacheEntry& e : s.entries) {
      const uint32_t at = uint32_t(ordered.size());
      ordered.insert(ordered.end(), s.raw.begin() + e.baseOffset, s.raw.begin() + e.baseOffset + e.baseSize);
      e.baseOffset = at;
      e.variant1Offset = e.variant2Offset = e.velocityOffset = uint32_t(ordered.size());
    }
    s.raw.swap(ordered);
    s.compressed.resize(ZSTD_compressBound(s.raw.size()));
    s.compressed.resize(ZSTD_compress(s.compressed.data(), s.compressed.size(), s.raw.data(), s.raw.size(), 3));
    return s;
  }();
  return c;
}

void BM_ZstdDecompressBaseline(benchmark::State& state) {
  const SyntheticCache& c = Cache64();
  std::vector<uint8_t> out(c.raw.size());
  for (auto _ : state) benchmark::DoNotOptimize(ZSTD_decompress(out.data(), out.size(), c.compressed.data(), c.compressed.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.raw.size()));
}
BENCHMARK(BM_ZstdDecompressBaseline)->Unit(benchmark::kMillisecond);

void BM_CacheStartup(benchmark::State& state) {
  const SyntheticCache& c = Cache64();
  EmbeddedShaderCache v{c.compressed.data(), c.compressed.size(), c.raw.size(), c.entries.data(),
                        uint32_t(c.entries.size()), c.layout.data(), uint32_t(c.layout.size())};
  const auto dir = std::filesystem::temp_directory_path() / "shader_cache_bench";
  for (auto _ : state) {
    ResetShaderCacheForTesting();
    benchmark::DoNotOptimize(ShaderCacheInitFrom(v, dir));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.raw.size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CacheStartup)->Unit(benchmark::kMillisecond);

void BM_MemcpyBaseline(benchmark::State& state) {
  std::vector<uint32_t> m = SyntheticModule(6000, 7);
  std::vector<uint8_t> out(m.size() * 4);
  for (auto _ : state) {
    std::memcpy(out.data(), m.data(), out.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_MemcpyBaseline);

void BM_SmolvDecode(benchmark::State& state) {
  std::vector<uint32_t> m = SyntheticModule(6000, 7);
  std::vector<uint8_t> enc = SmolvEncode(m);
  std::vector<uint8_t> out(m.size() * 4);
  for (auto _ : state) benchmark::DoNotOptimize(SmolvDecode(enc.data(), enc.size(), out.data(), out.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
  const SyntheticCache& c = Cache64();
  std::vector<uint8_t> raw;
  raw.reserve(c.rawModuleBytes);
  for (const ShaderCacheEntry& e : c.entries) {
    uint32_t n = SmolvDecodedSize(c.raw.data() + e.baseOffset, e.baseSize);
    size_t at = raw.size();
    raw.resize(at + n);
    SmolvDecode(c.raw.data() + e.baseOffset, e.baseSize, raw.data() + at, n);
  }
  std::vector<uint8_t> z(ZSTD_compressBound(raw.size()));
  state.counters["raw_zstd_MB"] = double(ZSTD_compress(z.data(), z.size(), raw.data(), raw.size(), 3)) / 1048576.0;
  state.counters["encoded_zstd_MB"] = double(c.compressed.size()) / 1048576.0;
}
BENCHMARK(BM_SmolvDecode);

PipelineState BenchKey() {
  PipelineState k;
  ZeroPipelineState(k);
  k.vsHash = 0x1234, k.psHash = 0x5678, k.rtCount = 1, k.rtFormats[0] = 10, k.dsFormat = 33, k.depthEnable = 1;
  k.blend[0].writeMask = 15;
  return k;
}

void BM_Xxh3KeyBytesBaseline(benchmark::State& state) {
  PipelineState k = BenchKey();
  for (auto _ : state) {
    benchmark::DoNotOptimize(&k);
    benchmark::DoNotOptimize(XXH3_64bits(reinterpret_cast<const uint8_t*>(&k) + kPipelineStateHashedOffset,
                                         sizeof(k) - kPipelineStateHashedOffset));
  }
}
BENCHMARK(BM_Xxh3KeyBytesBaseline);

void BM_CanonicaliseAndHash(benchmark::State& state) {
  const PipelineState base = BenchKey();
  for (auto _ : state) {
    PipelineState k = base;
    CanonicalizePipelineState(k, 0xFFFFFFFF, 0x3);
    benchmark::DoNotOptimize(HashPipelineState(k));
  }
}
BENCHMARK(BM_CanonicaliseAndHash);

std::string BenchRow() {
  PsoRecord r;
  InitPsoRecord(r);
  r.state = BenchKey();
  r.state.sampleCount = 1;
  r.declCount = 2;
  return PsoRecordToCsv(r, "bench");
}

void BM_SplitStrtoullBaseline(benchmark::State& state) {
  const std::string row = BenchRow();
  for (auto _ : state) {
    uint64_t sum = 0;
    const char* p = row.c_str();
    while (*p) {
      char* end;
      sum += std::strtoull(p, &end, 16);
      p = *end ? end + 1 : end;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitStrtoullBaseline);

void BM_PsoRecordFromCsv(benchmark::State& state) {
  const std::string row = BenchRow();
  PsoCsvLayout l{};
  std::string header = PsoCsvHeader();
  PsoCsvParseHeader(header.substr(header.find('\n') + 1), l);
  PsoRecord r;
  for (auto _ : state) benchmark::DoNotOptimize(PsoRecordFromCsv(l, row, r));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PsoRecordFromCsv);

}  // namespace

BENCHMARK_MAIN();
