// The render command ring and the float-constant uploads, each beside a
// baseline measured in the same run (the baseline first in each pair):
// one producer and one consumer through a mutex + condition variable + deque
// against the ring (commands per second, and the p99 wake-up latency of a
// lone command against a sleeping consumer); a full float-file upload
// against the clean-mask reuse; memcpy against the 32-bit swap copy; an
// unordered_map<uint64_t> lookup against the range fingerprint of 64 KiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "gpu/diag.h"
#include "gpu/draw/device_view.h"
#include "gpu/draw/float_constants.h"
#include "gpu/draw/range_fingerprint.h"
#include "gpu/render_thread/render_ring.h"
#include "gpu/render_thread/replay_seams.h"
#include "gpu/upload_ring.h"
#include "gpu/video_state.h"
#include "render_doubles.h"

namespace {

using namespace vel::gpu;
using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> g_replayed{0};
void CountUnlock(VideoState&, uint32_t) { g_replayed.fetch_add(1, std::memory_order_release); }

void EnsureRing() {
  static const bool ready = [] {
    SetNotifyResourceUnlockedLocked(&CountUnlock);
    if (std::getenv("RING_BENCH_NO_RT")) SetRealtimeCallForTesting([](const RealtimeRequest&) { return 1; });
    StartRenderRing();
    return true;
  }();
  (void)ready;
}

// The baseline queue: what a plain design would do.
struct DequeQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<uint32_t> items;
  bool stop = false;
  std::atomic<uint64_t> done{0};
  std::thread consumer{[this] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return stop || !items.empty(); });
      if (stop) return;
      items.pop_front();
      done.fetch_add(1, std::memory_order_release);
    }
  }};
  void Push(uint32_t v) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      items.push_back(v);
    }
    cv.notify_one();
  }
  ~DequeQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    cv.notify_one();
    consumer.join();
  }
};

void WaitFor(const std::atomic<uint64_t>& counter, uint64_t target) {
  while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

constexpr int kBurst = 4096;

void BM_Throughput_MutexDeque(benchmark::State& state) {
  DequeQueue q;
  uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) q.Push(i);
    sent += kBurst;
    WaitFor(q.done, sent);
  }
  state.SetItemsProcessed(int64_t(sent));
}
BENCHMARK(BM_Throughput_MutexDeque)->UseRealTime();

void BM_Throughput_RenderRing(benchmark::State& state) {
  EnsureRing();
  uint64_t sent = 0;
  const uint64_t base = g_replayed.load();
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      RenderEnqueue guard;
      guard.slot->kind = kRenderUnlock;
      guard.slot->address = 0x1000;
      guard.commit(i + 1 == kBurst);
    }
    sent += kBurst;
    WaitFor(g_replayed, base + sent);
  }
  state.SetItemsProcessed(int64_t(sent));
}
BENCHMARK(BM_Throughput_RenderRing)->UseRealTime();

// p99 of the time from posting one command to its consumer finishing it,
// with the consumer asleep (2 ms apart, past the ring worker's spin).
template <typename Post>
void WakeLatency(benchmark::State& state, const std::atomic<uint64_t>& done, Post post) {
  std::vector<double> us;
  uint64_t target = done.load();
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    state.ResumeTiming();
    const auto t0 = Clock::now();
    post();
    WaitFor(done, ++target);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_WakeLatency_MutexDeque(benchmark::State& state) {
  DequeQueue q;
  WakeLatency(state, q.done, [&] { q.Push(1); });
}
BENCHMARK(BM_WakeLatency_MutexDeque)->Iterations(300);

void BM_WakeLatency_RenderRing(benchmark::State& state) {
  EnsureRing();
  WakeLatency(state, g_replayed, [] { RenderThreadUnlock(0x1000); });
}
BENCHMARK(BM_WakeLatency_RenderRing)->Iterations(300);

// Float files over a host snapshot of a device block.
struct FloatFixture {
  std::vector<uint8_t> block = std::vector<uint8_t>(kDeviceWindowBytes);
  FloatFixture() {
    static const bool ring = [] {
      auto device = std::make_unique<tavel::test::FakeDevice>();
      device->makeBuffer = [](const plume::RenderBufferDesc& d) {
        return std::make_unique<tavel::test::FakeBuffer>(d);
      };
      vel::gpu::state().device = std::move(device);
      return UploadRingInit();
    }();
    (void)ring;
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
  }
  DeviceView View() const { return DeviceView{0x40000000, block.data(), kDeviceWindowBytes, nullptr}; }
};

void BM_FloatFile_FullUpload(benchmark::State& state) {
  FloatFixture f;
  UploadAlloc a;
  uint32_t n = 0;
  for (auto _ : state) {
    f.block[0x0780 + (n++ % 4096)] ^= 1;  // a real change every time
    UploadFloatFile(vel::gpu::state(), f.View(), 0x0780, 0, 256, ~0ull, &a);
    benchmark::DoNotOptimize(a.mapped);
    if ((n & 1023) == 0) UploadRingResetFrame(vel::gpu::state().currentSlot);
  }
}
BENCHMARK(BM_FloatFile_FullUpload);

void BM_FloatFile_CleanMask(benchmark::State& state) {
  FloatFixture f;
  UploadAlloc a;
  UploadFloatFile(vel::gpu::state(), f.View(), 0x0780, 0, 256, ~0ull, &a);
  for (auto _ : state) {
    UploadFloatFile(vel::gpu::state(), f.View(), 0x0780, 0, 256, 0, &a);
    benchmark::DoNotOptimize(a.mapped);
  }
}
BENCHMARK(BM_FloatFile_CleanMask);

void BM_Copy_Memcpy(benchmark::State& state) {
  std::vector<uint32_t> src(1 << 16, 0x01020304), dst(1 << 16);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * 4);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()) * 4);
}
BENCHMARK(BM_Copy_Memcpy);

void BM_Copy_Swap32(benchmark::State& state) {
  std::vector<uint32_t> src(1 << 16, 0x01020304), dst(1 << 16);
  for (auto _ : state) {
    for (size_t i = 0; i < src.size(); ++i) dst[i] = __builtin_bswap32(src[i]);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()) * 4);
}
BENCHMARK(BM_Copy_Swap32);

void BM_Lookup_UnorderedMap(benchmark::State& state) {
  std::unordered_map<uint64_t, uint32_t> map;
  for (uint64_t i = 0; i < 4096; ++i) map[i * 0x9E3779B97F4A7C15ull] = uint32_t(i);
  uint64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find((i++ & 4095) * 0x9E3779B97F4A7C15ull));
  }
}
BENCHMARK(BM_Lookup_UnorderedMap);

void BM_Lookup_RangeFingerprint(benchmark::State& state) {
  std::vector<uint8_t> range(64 * 1024, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(RangeFingerprint(range.data(), range.size()));
}
BENCHMARK(BM_Lookup_RangeFingerprint);

}  // namespace

BENCHMARK_MAIN();
