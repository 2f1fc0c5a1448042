// Streams in one run, so the ratios hold on a noisy machine:
// - a multi-megabyte .pkz (written by tests/streams/write_pkz.py with
//   Python's zlib) inflated page by page through the guest reader, against
//   host zlib inflating the same pages directly (goal: under 1.15x);
// - IMA ADPCM decoding through the guest decoder, against sox decoding a WAV
//   of the same number of samples (the sox figure includes starting sox).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "audio_decode/ima_adpcm.h"
#include "engine_fixture.h"
#include "stream/bu_stream.h"
#include "stream/compressed_block.h"

namespace {

constexpr uint32_t kPage = 0x8000;
constexpr uint32_t kPkzBytes = 4u << 20;
constexpr uint32_t kAdpcmBytes = 512u << 10;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
uint32_t Word(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}

class Engine : public tavel::test::EngineTest {
 public:
  Engine() {
    SetUp();
    MakeManager(4u << 20);
    Double(vel::stream::kAllocSaveGameData,
           +[](PPCContext& c, uint8_t* b) { c.r3.u64 = vel::memory::Alloc(c, b, c.r3.u32); });
    std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    pkz_path_ = dir + "/tavel_streams_bench.pkz";
    std::string cmd = "python3 " TAVEL_SOURCE_DIR "/tests/streams/write_pkz.py " + pkz_path_ + " " + dir +
                      "/tavel_streams_bench.raw " + std::to_string(kPkzBytes) + " 1";
    if (std::system(cmd.c_str()) != 0) std::abort();
    file_ = ReadFile(pkz_path_);
    pages_ = Word(file_, 16);
    compressed_ = Word(file_, 20);
    largest_ = Word(file_, 12);
    // The whole file in guest memory: the reader takes pages from there.
    guest_file_ = Alloc(uint32_t(file_.size()) + 16);
    for (size_t i = 0; i < file_.size(); ++i) Store<uint8_t>(guest_file_ + uint32_t(i), file_[i]);
    reader_ = Alloc(sizeof(CompressedBlockReader));
    output_ = Alloc(largest_ + 16);
    if (Call<uint32_t>(&CompressedBlock_ParseHeader, reader_, guest_file_, kPage, 0u, 0u) == 0) std::abort();
    Store<uint32_t>(reader_ + offsetof(CompressedBlockReader, output), output_);
    adpcm_in_ = Alloc(kAdpcmBytes);
    for (uint32_t i = 0; i < kAdpcmBytes; ++i) Store<uint8_t>(adpcm_in_ + i, uint8_t(i * 2654435761u >> 24));
    adpcm_out_ = Alloc(4 * kAdpcmBytes);
    state_ = Alloc(16);
  }
  void TestBody() override {}

  uint32_t PageCount(uint32_t i) const { return i + 1 < pages_ ? kPage : compressed_ - (pages_ - 1) * kPage; }
  uint64_t GuestPkz() {
    uint64_t total = 0;
    for (uint32_t i = 0; i < pages_; ++i) {
      Call<uint32_t>(&CompressedBlock_InflatePage, i, guest_file_ + kPage + i * kPage, PageCount(i), reader_);
      total += Load<uint32_t>(reader_ + offsetof(CompressedBlockReader, lastShare));
    }
    return total;
  }
  uint64_t HostPkz(z_stream& z, std::vector<uint8_t>& out) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < pages_; ++i) {
      uint32_t share = Word(file_, 28 + 4 * i) - (i ? Word(file_, 28 + 4 * (i - 1)) : 0);
      inflateReset(&z);
      z.next_in = file_.data() + kPage + i * kPage;
      z.avail_in = PageCount(i);
      z.next_out = out.data();
      z.avail_out = share;
      inflate(&z, Z_SYNC_FLUSH);
      total += share - z.avail_out;
    }
    return total;
  }
  void GuestAdpcm() {
    Store<uint32_t>(state_, 0);
    Store<uint32_t>(state_ + 8, 0);
    Call(&ImaAdpcm_DecodeBlockA, adpcm_out_, adpcm_in_, 2 * kAdpcmBytes, state_, state_ + 8);
  }

  std::vector<uint8_t> file_;
  std::string pkz_path_;
  uint32_t pages_ = 0, compressed_ = 0, largest_ = 0;
  uint32_t guest_file_ = 0, reader_ = 0, output_ = 0, adpcm_in_ = 0, adpcm_out_ = 0, state_ = 0;
};

Engine& Shared() {
  static Engine* engine = new Engine();
  return *engine;
}

void BM_GuestPkzReader(benchmark::State& state) {
  Engine& e = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(e.GuestPkz());
  state.SetBytesProcessed(int64_t(state.iterations()) * kPkzBytes);
}
BENCHMARK(BM_GuestPkzReader)->Unit(benchmark::kMillisecond);

void BM_HostZlibPages(benchmark::State& state) {
  Engine& e = Shared();
  z_stream z{};
  inflateInit(&z);
  std::vector<uint8_t> out(e.largest_ + 16);
  for (auto _ : state) benchmark::DoNotOptimize(e.HostPkz(z, out));
  inflateEnd(&z);
  state.SetBytesProcessed(int64_t(state.iterations()) * kPkzBytes);
}
BENCHMARK(BM_HostZlibPages)->Unit(benchmark::kMillisecond);

void BM_GuestImaAdpcm(benchmark::State& state) {
  Engine& e = Shared();
  for (auto _ : state) e.GuestAdpcm();
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kAdpcmBytes);  // samples
}
BENCHMARK(BM_GuestImaAdpcm)->Unit(benchmark::kMillisecond);

// sox decoding an IMA ADPCM WAV of the same sample count (1 Mi samples).
void BM_SoxImaAdpcm(benchmark::State& state) {
  std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string wav = dir + "/tavel_streams_bench.wav";
  std::string enc = "sox -n -r 44100 -c 1 -e ima-adpcm " + wav + " synth 1048576s whitenoise 2>/dev/null";
  if (std::system(enc.c_str()) != 0) {
    state.SkipWithError("sox is not installed");
    return;
  }
  std::string dec = "sox " + wav + " -t raw -e signed-integer -b 16 /dev/null 2>/dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(dec.c_str()));
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kAdpcmBytes);
}
BENCHMARK(BM_SoxImaAdpcm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
