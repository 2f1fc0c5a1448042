// The state object and the facade's flags.
#include <gtest/gtest.h>

#include <thread>

#include "gpu/video.h"
#include "gpu/video_state.h"

namespace {

TEST(GpuVideoState, FreshStateHasTheConstructionValues) {
  vel::gpu::VideoState& s = vel::gpu::state();
  EXPECT_EQ(s.currentSlot, 0u);
  EXPECT_EQ(s.nextSlot, 1u);
  EXPECT_EQ(s.msaaSamples, 1u);
  EXPECT_FALSE(s.msaaAllPasses);
  EXPECT_EQ(s.frameCap, 60);
  EXPECT_EQ(s.device, nullptr);
  EXPECT_EQ(s.swapChain, nullptr);
  EXPECT_EQ(s.guestFrame, 0u);
  EXPECT_EQ(s.frameTimes.size(), 8192u);
  EXPECT_EQ(s.blitPipelines.max_load_factor(), 1.0f);
  EXPECT_FALSE(s.ready.load());
  EXPECT_EQ(vel::gpu::Video::HostDevice(), nullptr);
  EXPECT_EQ(vel::gpu::Video::OutputWidth(), 0u);
  EXPECT_EQ(vel::gpu::Video::OutputHeight(), 0u);
}

TEST(GpuVideoState, TwoThreadsGetOneObject) {
  vel::gpu::VideoState* a = nullptr;
  vel::gpu::VideoState* b = nullptr;
  std::thread ta([&] { a = &vel::gpu::state(); });
  std::thread tb([&] { b = &vel::gpu::state(); });
  ta.join();
  tb.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, &vel::gpu::state());
}

TEST(GpuVideoState, FacadeFlags) {
  EXPECT_FALSE(vel::gpu::Video::IsShuttingDown());
  vel::gpu::Video::RequestShutdown();
  EXPECT_TRUE(vel::gpu::Video::IsShuttingDown());
  EXPECT_FALSE(vel::gpu::state().resizeRequested.load());
  vel::gpu::Video::RequestResize();
  EXPECT_TRUE(vel::gpu::state().resizeRequested.load());
}

}  // namespace
