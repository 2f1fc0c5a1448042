// The package contents walk in one run: a 32 MiB package of small chunks
// (written by tests/support/chunk_writer.py) walked by
// vel_PKPackage_ReadChunks over a memory stream, every chunk going to a
// registered reader that passes over it, against a host loop that parses the
// same chunk headers from the same bytes (goal: within 3x).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chunk_stream.h"
#include "engine_fixture.h"
#include "files/packages/packages.h"
#include "kiln/function_registry.h"
#include "resource_types/chunk.h"
#include "vel/mem.h"

namespace {

constexpr uint32_t kPayload = 200;
constexpr uint32_t kReaderId = 30;

class PackagesBench : public tavel::test::EngineTest {
 public:
  PackagesBench() {
    SetUp();
    MakeManager();
    std::string out = (std::filesystem::temp_directory_path() / ("tavel_pkg_bench_" + std::to_string(::getpid()))).string();
    std::string cmd = "python3 -c \"import sys; sys.path.insert(0, '" TAVEL_SUPPORT_DIR "'); "
                      "from chunk_writer import ChunkWriter; w = ChunkWriter(); w.header(1, 0, 0); "
                      "[(w.begin(" + std::to_string(kReaderId) + "), w.fill(" + std::to_string(kPayload) +
                      ", 7), w.end()) for _ in range((32 << 20) // " + std::to_string(kPayload + 12) +
                      ")]; w.begin(38); w.u32(0); w.end(); open('" + out + "', 'wb').write(w.getvalue())\"";
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::ifstream in(out, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(out);
    // The package is larger than the fixture's scratch memory: it lies in a
    // block of the guest heap of its own.
    data_ = runtime().memory().virtual_heap().Alloc(static_cast<uint32_t>(bytes_.size()));
    std::memcpy(vel::mem::at<uint8_t>(data_), bytes_.data(), bytes_.size());
    // The streams' failed test, and a reader that passes over its chunk.
    Store<uint32_t>(vel::stream::kMemStreamTable + 4, vel::guest::AddressOf(&vel_BUStream_Fail));
    kiln::runtime::AssignSyntheticAddress("bench chunk reader", +[](PPCContext& c, uint8_t* b) {
      vel::guest::Call<uint32_t>(&vel_LDChunk_Skip, c, b, c.r4.u32, c.r5.u32);
    });
    for (const char* name : {"bench end of package", "bench package read"}) {
      kiln::runtime::AssignSyntheticAddress(name, +[](PPCContext&, uint8_t*) {});
    }
    Double(vel::packages::kExtEndOfPackage, kiln::runtime::FindFunctionByName("bench end of package"));
    Double(vel::packages::kExtOnPackageRead, kiln::runtime::FindFunctionByName("bench package read"));
    uint32_t reader = Alloc(8), table = Alloc(8);
    Store<uint32_t>(table + 4, kiln::runtime::GuestAddressOfName("bench chunk reader"));
    Store<uint32_t>(reader, table);
    Store<uint32_t>(vel::packages::kChunkReaders + 4 * kReaderId, reader);
    package_ = Alloc(sizeof(PKPackage));
    stream_ = Alloc(sizeof(BUMemStream));
  }
  void TestBody() override {}

  uint32_t Walk() {
    std::memset(vel::mem::at<uint8_t>(stream_), 0, sizeof(BUMemStream));
    tavel::test::LayoutMemStream(stream_, data_, static_cast<uint32_t>(bytes_.size()));
    Call<uint32_t>(&vel_PKPackage_Construct, package_);
    Call(&vel_PKPackage_ReadChunks, package_, stream_, 0u);
    return P()->flags;
  }
  // The same headers parsed on the host: id, size, skip to the next.
  uint64_t HostParse() const {
    uint64_t chunks = 0;
    auto word = [&](size_t at) {
      return uint32_t(bytes_[at]) << 24 | uint32_t(bytes_[at + 1]) << 16 | uint32_t(bytes_[at + 2]) << 8 | bytes_[at + 3];
    };
    for (size_t at = 12; at + 12 <= bytes_.size();) {
      uint32_t id = word(at), size = word(at + 8);
      at += 12 + size;
      ++chunks;
      if (id == 38) break;
    }
    return chunks;
  }
  PKPackage* P() { return vel::mem::at<PKPackage>(package_); }

  std::vector<uint8_t> bytes_;
  uint32_t data_ = 0, package_ = 0, stream_ = 0;
};

PackagesBench* g_bench = nullptr;

void BM_HostHeaderLoop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_bench->HostParse());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_bench->bytes_.size()));
}
void BM_ContentsWalk(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_bench->Walk());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_bench->bytes_.size()));
}

}  // namespace

BENCHMARK(BM_HostHeaderLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContentsWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  PackagesBench bench;
  g_bench = &bench;
  benchmark::RunSpecifiedBenchmarks();
  g_bench = nullptr;
  return 0;
}
