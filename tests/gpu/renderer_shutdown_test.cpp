// Renderer shutdown over test doubles: the drain, its time budget on a fake
// clock, the second call, the swap chain's release and the render thread's join.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "fake_video.h"
#include "held_mutex.h"
#include "gpu/device_objects.h"
#include "gpu/render_thread/render_ring.h"
#include "gpu/render_thread/renderer_shutdown.h"
#include "log_capture.h"

namespace {

using namespace vel::gpu;
using tavel::test::FakeSwapChain;
using tavel::test::FakeVideo;
using tavel::test::LogCapture;

constexpr char kNoDrain[] = "[gpu] shutdown: a thread is still in the renderer; exiting without the drain";
constexpr char kBusy[] = "Shutdown: renderer busy, skipping GPU drain";

// A clock that moves 100 ms on every read: the 1.5 s budget runs out after
// 16 reads however fast the machine is.
std::atomic<int64_t> g_fake_shutdown_ns{0};
int64_t AdvancingShutdownClock() { return g_fake_shutdown_ns.fetch_add(100'000'000) + 100'000'000; }

void GiveSwapChain(FakeVideo& f) {
  f.video.swapChain = std::make_unique<FakeSwapChain>(3);
  for (int i = 0; i < 3; ++i) {
    f.video.swapFramebuffers.push_back(std::make_unique<tavel::test::FakeFramebuffer>());
    struct Semaphore : plume::RenderCommandSemaphore {};
    f.video.presentSemaphores.push_back(std::make_unique<Semaphore>());
  }
}

TEST(GpuRendererShutdown, DrainEndsTheOpenListUnsubmittedWaitsFencesAndReleasesTheLock) {
  FakeVideo f;
  f.video.ready = true;
  BeginCommandList(f.video);
  f.video.fencePending[1] = 1;
  BeginShutdownOn(f.video);
  EXPECT_TRUE(f.video.shutdownRequested.load());
  EXPECT_FALSE(f.video.ready.load());
  EXPECT_TRUE(f.video.drained.load());
  EXPECT_EQ(f.video.listOpen.load(), 0);
  EXPECT_EQ(f.lists[0]->Count("end"), 1u);
  EXPECT_EQ(f.queue->submissions, 0);
  EXPECT_EQ(f.queue->fenceWaits, 1);
  EXPECT_EQ(f.video.fencePending[1].load(), 0);
  // Nothing records afterwards: the list stays closed.
  BeginCommandList(f.video);
  EXPECT_EQ(f.lists[0]->Count("begin"), 1u);
  // The lock is free again, so the state can go at exit.
  ASSERT_TRUE(f.video.mutex.try_lock());
  f.video.mutex.unlock();

  // A second call stops the workers again and returns at once.
  f.video.fencePending[0] = 1;
  BeginShutdownOn(f.video);
  EXPECT_EQ(f.queue->fenceWaits, 1);
  f.video.fencePending[0] = 0;
}

TEST(GpuRendererShutdown, ShutdownOnTheDrainingThreadReleasesTheSwapChain) {
  FakeVideo f;
  GiveSwapChain(f);
  BeginShutdownOn(f.video);
  ShutdownOn(f.video);
  EXPECT_EQ(f.video.swapChain, nullptr);
  EXPECT_TRUE(f.video.swapFramebuffers.empty());
  EXPECT_TRUE(f.video.presentSemaphores.empty());
}

TEST(GpuRendererShutdown, AHolderThatOutlastsTheBudgetSkipsTheDrain) {
  LogCapture log;
  FakeVideo f;
  GiveSwapChain(f);
  f.video.ready = true;
  tavel::test::HeldMutex holder(f.video.mutex);
  SetShutdownClockForTesting(&AdvancingShutdownClock);
  BeginShutdownOn(f.video);
  SetShutdownClockForTesting(nullptr);
  EXPECT_TRUE(log.Contains(kNoDrain));
  EXPECT_TRUE(f.video.ready.load());  // stays "requested"
  EXPECT_FALSE(f.video.drained.load());
  EXPECT_TRUE(f.video.drainAbandoned.load());
  ShutdownOn(f.video);
  EXPECT_TRUE(log.Contains(kBusy));
  EXPECT_NE(f.video.swapChain, nullptr);  // nothing released
  holder.Release();
  // The fakes own no GPU: let this state destroy them rather than leak.
  f.video.drainAbandoned = false;
}

TEST(GpuRendererShutdown, AbandonedStateLeaksItsGpuObjects) {
  const int destroyedBefore = tavel::test::DestroyedObjects();
  tavel::test::FakeTexture* leaked = nullptr;
  {
    auto video = std::make_unique<VideoState>();
    auto texture = std::make_unique<tavel::test::FakeTexture>();
    leaked = texture.get();
    video->parking[0].textures.push_back(std::move(texture));
    video->drainAbandoned = true;
    video.reset();
  }
  EXPECT_EQ(tavel::test::DestroyedObjects(), destroyedBefore);
  // Give the deliberately leaked objects back for the leak checker.
  delete leaked;
}

TEST(GpuRendererShutdown, StopsAndJoinsTheRenderThread) {
  FakeVideo f;
  StartRenderRing();
  ASSERT_TRUE(RenderThreadActive());
  BeginShutdownOn(f.video);
  EXPECT_FALSE(RenderThreadActive());
  RenderEnqueue late;  // after the stop: scratch, no blocking
  EXPECT_TRUE(late.dropped());
}

}  // namespace
