// Host device creation: the pure rules over doubles, and the whole creation
// on the machine's Vulkan device and an X display (skipped without one).
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <atomic>

#include "gpu/device_creation.h"
#include "gpu/helper_pipelines.h"
#include "gpu/video.h"
#include "gpu/video_state.h"
#include "gpu/device_objects.h"
#include "kiln/cvar.h"
#include "kiln/ui/window.h"
#include "kiln/ui/windowed_app_context.h"
#include "log_capture.h"
#include "platform/display.h"
#include "render_doubles.h"
#include "validated_device.h"

namespace {

using namespace vel::gpu;

struct CountingDevice : tavel::test::FakeDevice {
  mutable int queries = 0;
  uint32_t getSampleCountsSupported(plume::RenderFormat) const override {
    ++queries;
    return sampleCounts;
  }
};

TEST(GpuDeviceRules, SceneSampleCounts) {
  CountingDevice device;
  device.sampleCounts = 0b101;  // 1 and 4 samples, as lavapipe reports
  struct Case {
    int32_t requested;
    uint32_t samples;
    bool warns;
    bool queries;
  } cases[] = {{8, 4, true, true}, {4, 4, false, true}, {2, 1, true, true}, {3, 1, false, false},
               {0, 1, false, false}, {1, 1, false, false}, {16, 1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    device.queries = 0;
    tavel::test::LogCapture logs;
    EXPECT_EQ(ChooseSceneSamples(c.requested, device), c.samples);
    EXPECT_EQ(logs.Count("is not supported for every scene format"), c.warns ? 1u : 0u);
    EXPECT_EQ(device.queries > 0, c.queries);
  }
  tavel::test::LogCapture logs;
  ChooseSceneSamples(8, device);
  EXPECT_TRUE(logs.Contains("[gpu] vel_msaa 8 is not supported for every scene format (mask 0x5); using 4x"));
  device.sampleCounts = 1;
  EXPECT_EQ(ChooseSceneSamples(8, device), 1u);
}

TEST(GpuDeviceRules, ExclusiveWidthAndColours) {
  EXPECT_EQ(ExclusiveModeWidth(1080, 2560, 1440), 1920u);
  EXPECT_EQ(ExclusiveModeWidth(1080, 2560, 1080), 2560u);
  EXPECT_EQ(ExclusiveModeWidth(721, 16, 9), 1282u);  // 1281.78
  const plume::RenderColor c = ArgbToRenderColor(0x80FF0033);
  EXPECT_FLOAT_EQ(c.r, 1.0f);
  EXPECT_FLOAT_EQ(c.g, 0.0f);
  EXPECT_FLOAT_EQ(c.b, 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(c.a, 0x80 / 255.0f);
}

using tavel::test::FakeSwapChain;

struct SemaphoreDevice : tavel::test::FakeDevice {
  int semaphores = 0;
  int failAt = -1;
  std::unique_ptr<plume::RenderFramebuffer> createFramebuffer(const plume::RenderFramebufferDesc&) override {
    return std::make_unique<tavel::test::FakeFramebuffer>();
  }
  std::unique_ptr<plume::RenderCommandSemaphore> createCommandSemaphore() override {
    struct Semaphore : plume::RenderCommandSemaphore {};
    return semaphores++ == failAt ? nullptr : std::make_unique<Semaphore>();
  }
};

TEST(GpuDeviceRules, SwapFramebuffersPerImageRebuiltAndAllOrNone) {
  VideoState video;
  auto device = std::make_unique<SemaphoreDevice>();
  SemaphoreDevice* d = device.get();
  video.device = std::move(device);
  video.swapChain = std::make_unique<FakeSwapChain>(3);
  ASSERT_TRUE(BuildSwapFramebuffers(video));
  EXPECT_EQ(video.swapFramebuffers.size(), 3u);
  EXPECT_EQ(video.presentSemaphores.size(), 3u);
  const plume::RenderFramebuffer* first = video.swapFramebuffers[0].get();
  ASSERT_TRUE(BuildSwapFramebuffers(video));  // after a resize: the same counts, new objects
  EXPECT_EQ(video.swapFramebuffers.size(), 3u);
  EXPECT_EQ(video.presentSemaphores.size(), 3u);
  EXPECT_NE(video.swapFramebuffers[0].get(), first);
  d->semaphores = 0;
  d->failAt = 1;
  tavel::test::LogCapture logs;
  EXPECT_FALSE(BuildSwapFramebuffers(video));
  EXPECT_TRUE(video.swapFramebuffers.empty());
  EXPECT_TRUE(logs.Contains("createCommandSemaphore failed for present semaphore 1"));
}

TEST(GpuDeviceRules, PinGuestVideoModeSetsTheDefaults) {
  // The engine platform layer declares these; here the test brings its own.
  static int32_t width = 1280, height = 720;
  kiln::cvar::RegisterFlag(kiln::cvar::MakeInt32Flag("video_mode_width", [] { return &width; }, 1280, "w", "T"));
  kiln::cvar::RegisterFlag(kiln::cvar::MakeInt32Flag("video_mode_height", [] { return &height; }, 720, "h", "T"));
  PinGuestVideoMode();
  EXPECT_EQ(kiln::cvar::GetRegistry().at("video_mode_width").default_value, "0");
  EXPECT_EQ(kiln::cvar::GetRegistry().at("video_mode_height").default_value, "0");
  EXPECT_NE(kiln::cvar::GetRegistry().at("vel_msaa").default_value, "0x");
}

TEST(GpuDeviceRules, NullWindowFails) {
  tavel::test::LogCapture logs;
  EXPECT_FALSE(Video::CreateHostDevice(nullptr));
  EXPECT_TRUE(logs.Contains("Video::CreateHostDevice: null window"));
  EXPECT_EQ(Video::OutputWidth(), 0u);
}

std::atomic<bool> g_render_thread_started{false};
std::atomic<bool> g_ready_when_started{false};
void RenderThreadDouble() {
  g_ready_when_started = state().ready.load();
  g_render_thread_started = true;
}

// A window on the X display, or a skip.
class GpuDeviceOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)";
    context_ = std::make_unique<kiln::ui::SDLWindowedAppContext>();
    if (!context_->Initialize()) GTEST_SKIP() << "SDL video could not start on this display";
    // The surface needs a window made for Vulkan; device creation presents to
    // the first SDL window, and the runtime's window is only the handle it is given.
    sdl_window_ = SDL_CreateWindow("gpu test", 0, 0, 320, 240, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    if (!sdl_window_) GTEST_SKIP() << "no Vulkan window could be opened: " << SDL_GetError();
    window_ = std::make_unique<kiln::ui::Window>(*context_, "gpu test", 320, 240);
    SetRenderInterfaceFactoryForTesting([] { return plume::CreateVulkanInterface(tavel::test::ValidatedOptions(true)); });
    SetRenderThreadStart(&RenderThreadDouble);
  }
  void TearDown() override {
    VideoState& v = state();
    if (v.device) v.device->waitIdle();
    v.swapFramebuffers.clear();
    v.presentSemaphores.clear();
    v.swapChain.reset();
    SetRenderInterfaceFactoryForTesting(nullptr);
  }
  SDL_Window* sdl_window_ = nullptr;
  std::unique_ptr<kiln::ui::SDLWindowedAppContext> context_;
  std::unique_ptr<kiln::ui::Window> window_;
};

TEST_F(GpuDeviceOnDisplay, CreatesOnceWithThreeImagesAndStartsTheRenderThreadWhenReady) {
  tavel::test::LogCapture logs;
  ASSERT_TRUE(Video::CreateHostDevice(window_.get())) << ::testing::PrintToString(logs.lines());
  VideoState& v = state();
  EXPECT_TRUE(v.ready.load());
  EXPECT_TRUE(g_render_thread_started.load());
  EXPECT_TRUE(g_ready_when_started.load());
  EXPECT_EQ(v.swapFramebuffers.size(), v.swapChain->getTextureCount());
  EXPECT_EQ(v.presentSemaphores.size(), v.swapChain->getTextureCount());
  EXPECT_GT(Video::OutputWidth(), 0u);
  EXPECT_NE(Video::HostDevice(), nullptr);
  EXPECT_EQ(v.backendName, "Vulkan");
  EXPECT_EQ(v.blitPipelines.size(), 1u);
  EXPECT_TRUE(logs.Contains("bindless texture slots (requested 32768)"));
  EXPECT_TRUE(logs.Contains("[gpu] internal render "));
  // Helper pipelines: 0 and 1 samples share "blit"; resolves only for 2, 4, 8.
  {
    std::lock_guard lock(v.mutex);
    EXPECT_EQ(GetBlitPipeline(v, plume::RenderFormat::R8G8B8A8_UNORM, 0),
              GetBlitPipeline(v, plume::RenderFormat::R8G8B8A8_UNORM, 1));
    EXPECT_EQ(GetResolveMsaaPipeline(v, plume::RenderFormat::R8G8B8A8_UNORM, 1, false), nullptr);
    EXPECT_EQ(GetResolveMsaaPipeline(v, plume::RenderFormat::R8G8B8A8_UNORM, 3, false), nullptr);
    EXPECT_EQ(GetDeriveDepthStencilPipeline(v, plume::RenderFormat::D32_FLOAT_S8_UINT, 4), nullptr);
    const size_t cached = v.resolvePipelines.size();
    EXPECT_NE(GetResolveMsaaPipeline(v, plume::RenderFormat::R8G8B8A8_UNORM, 4, false), nullptr);
    EXPECT_NE(GetResolveMsaaPipeline(v, plume::RenderFormat::D32_FLOAT, 4, true), nullptr);
    EXPECT_EQ(v.resolvePipelines.size(), cached + 2);
    EXPECT_NE(GetDepthCopyPipeline(v, plume::RenderFormat::D32_FLOAT, 1), nullptr);
  }
  // A second call with another window creates nothing.
  kiln::ui::Window other(*context_, "other", 100, 100);
  const plume::RenderDevice* device = Video::HostDevice();
  EXPECT_TRUE(Video::CreateHostDevice(&other));
  EXPECT_EQ(Video::HostDevice(), device);
}

TEST_F(GpuDeviceOnDisplay, ExclusiveFullscreenAsksForTheNearestMode) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("fullscreen", "true"));
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_fullscreen_mode", "exclusive"));
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_resolution", "1080p"));
  const vel::platform::Display display{2560, 1440, 0};
  SetDisplayForTesting(&display);
  ASSERT_TRUE(Video::CreateHostDevice(window_.get()));
  EXPECT_EQ(kiln::cvar::GetFlagByName("resolution"), "1920x1080");
  EXPECT_EQ(kiln::cvar::GetFlagByName("fullscreen_exclusive"), "true");
  EXPECT_EQ(state().frameCap, 60);  // no refresh rate reported
  SetDisplayForTesting(nullptr);
}

TEST_F(GpuDeviceOnDisplay, BorderlessStartResetsAnEarlierExclusiveMode) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("fullscreen_exclusive", "true"));
  ASSERT_TRUE(kiln::cvar::SetFlagByName("resolution", "1920x1080"));
  const vel::platform::Display display{1920, 1080, 75};
  SetDisplayForTesting(&display);
  ASSERT_TRUE(Video::CreateHostDevice(window_.get()));
  EXPECT_EQ(kiln::cvar::GetFlagByName("fullscreen_exclusive"), "false");
  EXPECT_EQ(kiln::cvar::GetFlagByName("resolution"), "");
  EXPECT_EQ(state().frameCap, 75);
  SetDisplayForTesting(nullptr);
}

TEST_F(GpuDeviceOnDisplay, UncheckedObjectsOfTheRenderLayerFailCreation) {
  SetRenderInterfaceFactoryForTesting([]() -> std::unique_ptr<plume::RenderInterface> {
    struct NoQueueInterface : plume::RenderInterface {
      std::unique_ptr<plume::RenderDevice> createDevice(const std::string&) override {
        return std::make_unique<tavel::test::FakeDevice>();  // gives no command queue
      }
      bool hasDevice() const override { return true; }
    };
    return std::make_unique<NoQueueInterface>();
  });
  tavel::test::LogCapture logs;
  EXPECT_FALSE(Video::CreateHostDevice(window_.get()));
  EXPECT_TRUE(logs.Contains("plume createCommandQueue failed"));
  EXPECT_FALSE(state().ready.load());
  EXPECT_FALSE(g_render_thread_started.load());
  // A later call starts again with a working render layer, releasing what the failed one left.
  SetRenderInterfaceFactoryForTesting([] { return plume::CreateVulkanInterface(tavel::test::ValidatedOptions(true)); });
  ASSERT_TRUE(Video::CreateHostDevice(window_.get()));
  EXPECT_TRUE(g_render_thread_started.load());
}

}  // namespace
