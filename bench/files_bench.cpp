// The file layer in one run, so the ratios hold on a noisy machine:
// - a 64 MiB file read sequentially through an asynchronous stream (two
//   block records, real worker threads) against pread of the same file in
//   32 KiB pieces (goal: within 1.5x);
// - its .pkz twin (written by tests/streams/write_pkz.py with Python's zlib)
//   read through a stream against inflating its pages with host zlib
//   directly (goal: within 1.3x).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "files/files/files.h"
#include "kiln/vfs.h"
#include "stream/bu_stream.h"
#include "stream/compressed_block.h"

namespace {

constexpr uint32_t kBytes = 64u << 20;
constexpr uint32_t kPiece = 0x8000;

class Files : public tavel::test::EngineTest {
 public:
  Files() {
    SetUp();
    MakeManager();
    Double(vel::stream::kAllocSaveGameData, +[](PPCContext& c, uint8_t* b) { c.r3.u64 = vel::memory::Alloc(c, b, c.r3.u32); });
    for (const auto* row : {&vel::files::kJobPool, &vel::files::kDiskFilePool, &vel::files::kCachedFilePool}) {
      auto* p = vel::base::Rec<vel::memory::BUPool>(base(), row->descriptor);
      std::memset(static_cast<void*>(&p->lock), 0, sizeof(p->lock));
      p->lock.spinCount = 4000;
    }
    vel::files::StartPools(ctx(), base());
    vel::files::LayOutFileClasses(ctx(), base());
    Store<uint32_t>(vel::files::kFileMgr + 0x1C, 1);
    for (uint32_t q = 0; q < 3; ++q) {
      Call(&vel_STWorkerQueue_Construct, vel::files::kQueues + 72 * q);
      Call<uint32_t>(&vel_Thread_Create, vel::files::kQueues + 72 * q, 0u, 0x10000u + 172, 0u);
    }
    dir_ = std::filesystem::temp_directory_path() / ("tavel_files_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    kiln::vfs::Mount("b", dir_);
    std::string cmd = "python3 " TAVEL_SOURCE_DIR "/tests/streams/write_pkz.py " + (dir_ / "big.pkz").string() + " " +
                      (dir_ / "big.bin").string() + " " + std::to_string(kBytes) + " 1";
    if (std::system(cmd.c_str()) != 0) std::abort();
    dest_ = Alloc(kPiece);
  }
  ~Files() override {
    for (uint32_t q = 0; q < 3; ++q) Call(&vel_STWorkerQueue_DeletingDestructor, vel::files::kQueues + 72 * q, 0u);
    std::filesystem::remove_all(dir_);
  }
  void TestBody() override {}

  // Reads the whole file through a fresh stream; returns the bytes read.
  uint64_t ThroughStream(const char* path) {
    uint32_t s = Alloc(96);
    Call(&vel_STIOStream_SetWindow, s, 0u, 2u);
    if (Call<uint32_t>(&vel_Stream_Open, s, AllocString(path), 1u, 1u, 0xFFFFFFFFu) == 0) std::abort();
    uint64_t total = 0;
    for (uint32_t n; (n = Call<uint32_t>(&vel_BUStream_Read, s, dest_, kPiece)) != 0;) total += n;
    Call(&vel_STIOStream_Close, s);
    return total;
  }
  uint64_t WithPread() {
    int fd = ::open((dir_ / "big.bin").c_str(), O_RDONLY);
    std::vector<uint8_t> buf(kPiece);
    uint64_t total = 0;
    for (ssize_t n; (n = ::pread(fd, buf.data(), kPiece, off_t(total))) > 0;) total += uint64_t(n);
    ::close(fd);
    return total;
  }
  uint64_t WithZlib() {
    std::ifstream in(dir_ / "big.pkz", std::ios::binary);
    std::vector<uint8_t> f(std::istreambuf_iterator<char>(in), {});
    auto word = [&](size_t at) { return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3]; };
    uint32_t page = word(4), first = word(8), pages = word(16), compressed = word(20);
    std::vector<uint8_t> out(word(12));
    z_stream z{};
    inflateInit(&z);
    uint64_t total = 0;
    for (uint32_t i = 0; i < pages; ++i) {
      uint32_t share = word(28 + 4 * i) - (i ? word(28 + 4 * (i - 1)) : 0);
      inflateReset(&z);
      z.next_in = f.data() + first + uint64_t(i) * page;
      z.avail_in = i + 1 < pages ? page : compressed - (pages - 1) * page;
      z.next_out = out.data();
      z.avail_out = share;
      inflate(&z, Z_SYNC_FLUSH);
      total += share;
    }
    inflateEnd(&z);
    return total;
  }

  std::filesystem::path dir_;
  uint32_t dest_ = 0;
};

Files* g_files = nullptr;

void BM_StreamPlain(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_files->ThroughStream("b:\\big.bin"));
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
void BM_Pread(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_files->WithPread());
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
void BM_StreamPkz(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_files->ThroughStream("b:\\big.pkz"));
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
void BM_ZlibPages(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_files->WithZlib());
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

}  // namespace

BENCHMARK(BM_Pread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibPages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamPkz)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Files files;
  g_files = &files;
  benchmark::RunSpecifiedBenchmarks();
  g_files = nullptr;
  return 0;
}
