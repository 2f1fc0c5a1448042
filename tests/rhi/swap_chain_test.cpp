// Presenting to an SDL2 window (under Xvfb when there is no display) and
// checking what the X server shows.
#include "rhi_fixture.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace rhi_test {
namespace {

using namespace plume;

class SwapChainTest : public RhiTest {
 protected:
  void SetUp() override {
    // The test reads the window's pixels back from the X server: without one
    // (plain ctest with no DISPLAY) there is nothing to present to.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      GTEST_SKIP() << "no X display can be opened (DISPLAY=\"" << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "")
                   << "\"); run under xvfb-run for the swap-chain test";
    }
    XCloseDisplay(display);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_FAIL() << "SDL video: " << SDL_GetError();
    window_ = SDL_CreateWindow("plume swap chain", 0, 0, 64, 48, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    windowing_ = true;
    RhiTest::SetUp();
  }
  void TearDown() override {
    RhiTest::TearDown();
    swapChain_.reset();
    list_.reset();
    fence_.reset();
    queue_.reset();
    device_.reset();
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  SDL_Window* window_ = nullptr;
  std::unique_ptr<RenderSwapChain> swapChain_;
};

TEST_F(SwapChainTest, PresentsFramesThatTheScreenShows) {
  swapChain_ = queue_->createSwapChain(RenderWindow{window_}, 3, RenderFormat::B8G8R8A8_UNORM, 2,
                                       device_->getCapabilities().presentWait);
  ASSERT_TRUE(swapChain_);
  ASSERT_FALSE(swapChain_->isEmpty());
  EXPECT_EQ(swapChain_->getWidth(), 64u);
  EXPECT_EQ(swapChain_->getHeight(), 48u);
  swapChain_->setVsyncEnabled(false);
  ASSERT_TRUE(swapChain_->resize());
  const uint32_t count = swapChain_->getTextureCount();
  ASSERT_GE(count, 2u);
  std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
  std::vector<std::unique_ptr<RenderCommandSemaphore>> presentSemaphores;
  for (uint32_t i = 0; i < count; ++i) {
    const RenderTexture* colors[] = {swapChain_->getTexture(i)};
    framebuffers.push_back(device_->createFramebuffer({colors, 1, nullptr}));
    presentSemaphores.push_back(device_->createCommandSemaphore());
    ASSERT_TRUE(framebuffers.back() && presentSemaphores.back());
  }
  auto acquire = device_->createCommandSemaphore();
  // One frame: cleared to orange (red 255, green 128, blue 0) or to blue.
  auto present_frame = [&](bool orange) {
    swapChain_->wait();
    uint32_t index = 0;
    ASSERT_TRUE(swapChain_->acquireTexture(acquire.get(), &index));
    RenderTexture* image = swapChain_->getTexture(index);
    list_->begin();
    list_->barriers(RenderBarrierStage::GRAPHICS, RenderTextureBarrier{image, RenderTextureLayout::COLOR_WRITE});
    list_->setFramebuffer(framebuffers[index].get());
    list_->clearColor(0, orange ? RenderColor{1.0f, 128.0f / 255.0f, 0.0f, 1.0f} : RenderColor{0.0f, 0.0f, 1.0f, 1.0f});
    list_->barriers(RenderBarrierStage::NONE, RenderTextureBarrier{image, RenderTextureLayout::PRESENT});
    list_->end();
    RenderCommandSemaphore* wait = acquire.get();
    RenderCommandSemaphore* signal = presentSemaphores[index].get();
    const RenderCommandList* lists[] = {list_.get()};
    queue_->executeCommandLists(lists, 1, &wait, 1, &signal, 1, fence_.get());
    ASSERT_TRUE(swapChain_->present(index, &signal, 1));
    queue_->waitForCommandFence(fence_.get());
  };
  // Frames end on orange.
  for (int frame = 0; frame < 5; ++frame) {
    present_frame(frame == 4);
    if (HasFatalFailure()) return;
  }
  device_->waitIdle();

  // The screenshot: the window's pixels as the X server holds them.
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info));
  ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
  uint32_t pixel = 0;
  // The X server shows the presented image some time after the present; on
  // a loaded machine that can take seconds, so poll for up to 10 s.
  for (int attempt = 0; attempt < 500; ++attempt) {
    XImage* shot = XGetImage(info.info.x11.display, info.info.x11.window, 32, 24, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(shot, nullptr);
    pixel = static_cast<uint32_t>(XGetPixel(shot, 0, 0)) & 0xFFFFFF;
    XDestroyImage(shot);
    if (pixel == 0xFF8000) break;
    SDL_Delay(20);
    // On a loaded machine the X server may not have mapped the window when
    // the last frame came: show the orange frame again now and then.
    if (attempt % 25 == 24) {
      present_frame(true);
      if (HasFatalFailure()) return;
      device_->waitIdle();
    }
  }
  EXPECT_EQ(pixel, 0xFF8000u) << std::hex << pixel;
}

}  // namespace
}  // namespace rhi_test
