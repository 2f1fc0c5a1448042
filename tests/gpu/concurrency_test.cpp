// State that other threads touch while the renderer runs: text settings and
// the fullscreen watch, the limiter, the tick calibration and the upload
// ring. Run under ThreadSanitizer by scripts/test_tsan.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gpu/diag.h"
#include "gpu/perf_counters.h"
#include "gpu/settings.h"
#include "gpu/upload_ring.h"
#include "gpu/video_state.h"
#include "kiln/cvar.h"
#include "render_doubles.h"

namespace {

using namespace vel::gpu;

TEST(GpuConcurrency, SettingsLimiterTicksAndRingFromSeveralThreads) {
  auto device = std::make_unique<tavel::test::FakeDevice>();
  device->makeBuffer = [](const plume::RenderBufferDesc& d) { return std::make_unique<tavel::test::FakeBuffer>(d); };
  state().device = std::move(device);
  ASSERT_TRUE(UploadRingInit());

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The settings thread: text settings and the window state change.
    for (int i = 0; i < 2000; ++i) {
      kiln::cvar::SetFlagByName("vel_rdc_path", i % 2 ? "captures/a" : "captures/longer-path-b");
      kiln::cvar::SetFlagByName("fullscreen", i % 2 ? "true" : "false");
    }
    stop = true;
  });
  std::thread reader([&] {
    size_t chars = 0;
    // At least one round, also when the writer is done before this thread
    // first runs (a loaded machine).
    do {
      chars += Settings::RenderDocPath().size();
      chars += Settings::Fullscreen() ? 1 : 0;
      uint32_t count = 0;
      DiagShouldLog(7, &count);
    } while (!stop);
    EXPECT_GT(chars, 0u);
  });
  std::thread allocator([&] {
    UploadAlloc a;
    for (int i = 0; i < 20000; ++i) {
      ASSERT_TRUE(UploadAllocate(48, 16, &a));
      a.mapped[0] = 1;
      uint32_t count = 0;
      DiagShouldLog(7, &count);
    }
  });
  std::thread resetter([&] {
    for (int i = 0; i < 200; ++i) {
      UploadRingResetFrame(0);
      (void)UploadRingBytesThisFrame();
      (void)UploadRingEpoch();
    }
  });
  std::vector<std::thread> timers;
  for (int t = 0; t < 2; ++t) {
    timers.emplace_back([] {
      double field = 0;
      for (int i = 0; i < 100; ++i) PerfScope scope(&field);
      EXPECT_GE(field, 0.0);
    });
  }
  writer.join();
  reader.join();
  allocator.join();
  resetter.join();
  for (auto& t : timers) t.join();
  EXPECT_GT(g_perf_ms_per_tick.load(), 0.0);
  UploadRingRelease();
}

}  // namespace
