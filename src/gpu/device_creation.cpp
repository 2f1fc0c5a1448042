// Creation of the host device on the application window: interface, device,
// queue, frame slots, display, swap chain, heaps, helper pipelines, upload
// ring, quality preset and multisample check; then the render thread.
#include "gpu/device_creation.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <optional>

#include "gpu/bindless.h"
#include "gpu/device_objects.h"
#include "gpu/diagnostics.h"
#include "gpu/helper_pipelines.h"
#include "gpu/quality.h"
#include "gpu/settings.h"
#include "gpu/upload_ring.h"
#include "gpu/video.h"
#include "gpu/video_state.h"
#include "kiln/cvar.h"
#include "kiln/logging.h"
#include "kiln/ui/window.h"
#include "platform/display.h"
#include "platform/moltenvk.h"

namespace vel::gpu {
namespace {

std::function<std::unique_ptr<plume::RenderInterface>()>& InterfaceFactory() {
  static std::function<std::unique_ptr<plume::RenderInterface>()> factory;
  return factory;
}

std::optional<vel::platform::Display>& DisplayOverride() {
  static std::optional<vel::platform::Display> display;
  return display;
}

// Creates the two frame slots' lists, fences and semaphores; each is checked.
bool CreateFrameSlots(VideoState& video) {
  video.queue = video.device->createCommandQueue(plume::RenderCommandListType::DIRECT);
  if (!video.queue) {
    KILN_LOG_ERROR(vel, "plume createCommandQueue failed");
    return false;
  }
  for (uint32_t s = 0; s < kFrameSlotCount; ++s) {
    video.commandLists[s] = video.queue->createCommandList();
    video.commandFences[s] = video.device->createCommandFence();
    video.acquireSemaphore[s] = video.device->createCommandSemaphore();
    if (!video.commandLists[s] || !video.commandFences[s] || !video.acquireSemaphore[s]) {
      KILN_LOG_ERROR(vel, "plume could not make the command list, fence or semaphore of frame slot {}", s);
      return false;
    }
  }
  video.commandList = video.commandLists[0].get();
  return true;
}

void ChooseFullscreenMode(const vel::platform::Display& display) {
  if (Settings::Fullscreen() && Settings::FullscreenMode() == "exclusive") {
    const uint32_t height = InternalRenderHeight();
    const uint32_t width = ExclusiveModeWidth(height, display.width, display.height);
    PinGuestVideoMode();
    kiln::cvar::SetFlagByName("resolution", fmt::format("{}x{}", width, height));
    kiln::cvar::SetFlagByName("fullscreen_exclusive", "true");
    KILN_LOG_INFO(vel, "[gpu] exclusive fullscreen at the display mode nearest {}x{} for the {}x{} internal render",
                  width, height, InternalRenderWidth(), height);
  } else if (kiln::cvar::GetFlagByName("fullscreen_exclusive") == "true" ||
             !kiln::cvar::GetFlagByName("resolution").empty()) {
    kiln::cvar::SetFlagByName("fullscreen_exclusive", "false");
    kiln::cvar::SetFlagByName("resolution", "");
  }
}

// What an earlier, failed creation left, released children first so that no
// object outlives the device or interface it was made from.
void ReleaseEarlierAttempt(VideoState& video) {
  if (!video.renderInterface && !video.device) return;
  if (video.device) video.device->waitIdle();
  UploadRingRelease();
  video.blitPipelines.clear();
  video.depthCopyPipelines.clear();
  video.resolvePipelines.clear();
  video.deriveDepthStencilPipelines.clear();
  for (auto& shader : video.resolveColorShaders) shader.reset();
  for (auto& shader : video.resolveDepthShaders) shader.reset();
  video.copyDepthPixelShader.reset();
  video.blitPixelShader.reset();
  video.copyVertexShader.reset();
  video.linearClampSampler.reset();
  video.pointClampSampler.reset();
  video.samplerHeap.reset();
  for (auto& heap : video.textureHeaps) heap = TextureHeapSet{};
  for (auto& view : video.nullViews) view.reset();
  for (auto& texture : video.nullTextures) texture.reset();
  video.pipelineLayout.reset();
  video.swapFramebuffers.clear();
  video.presentSemaphores.clear();
  video.swapChain.reset();
  video.texturePool.reset();
  for (auto& s : video.acquireSemaphore) s.reset();
  for (auto& f : video.commandFences) f.reset();
  for (auto& l : video.commandLists) l.reset();
  video.commandList = nullptr;
  video.queue.reset();
  video.device.reset();
  video.renderInterface.reset();
}

bool CreateSwapChain(VideoState& video, const plume::RenderWindow& window) {
  video.swapChain = video.queue->createSwapChain(window, 3, plume::RenderFormat::B8G8R8A8_UNORM, 2,
                                                 video.presentWaitSupported);
  if (video.swapChain) {
    video.swapChain->setVsyncEnabled(Settings::Vsync());
    video.swapChain->resize();
    if (video.swapChain->isEmpty()) video.swapChain.reset();
  }
  if (!video.swapChain) {
    KILN_LOG_ERROR(vel, "plume createSwapChain failed");
    return false;
  }
  return true;
}

}  // namespace

void SetRenderInterfaceFactoryForTesting(std::function<std::unique_ptr<plume::RenderInterface>()> factory) {
  InterfaceFactory() = std::move(factory);
}

void SetDisplayForTesting(const vel::platform::Display* display) {
  if (display) DisplayOverride() = *display;
  else DisplayOverride().reset();
}

plume::RenderColor ArgbToRenderColor(uint32_t argb) {
  return plume::RenderColor{((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
                            ((argb >> 24) & 0xFF) / 255.0f};
}

uint32_t ExclusiveModeWidth(uint32_t height, uint32_t display_width, uint32_t display_height) {
  if (display_width == 0 || display_height == 0) return InternalRenderWidth();
  return static_cast<uint32_t>(std::lround(static_cast<double>(height) * display_width / display_height));
}

void PinGuestVideoMode() {
  for (auto& [name, entry] : kiln::cvar::GetRegistry()) {
    if ((name == "video_mode_width" || name == "video_mode_height") && entry.default_value != "0") {
      entry.default_value = "0";
    }
  }
}

uint32_t ChooseSceneSamples(int32_t requested, const plume::RenderDevice& device) {
  uint32_t n = requested == 2 || requested == 4 || requested == 8 ? static_cast<uint32_t>(requested) : 1;
  if (n < 2) return 1;
  uint32_t mask = ~0u;
  for (plume::RenderFormat f : {plume::RenderFormat::R16G16B16A16_FLOAT, plume::RenderFormat::R8G8B8A8_UNORM,
                                plume::RenderFormat::R16G16B16A16_UNORM, plume::RenderFormat::D32_FLOAT_S8_UINT}) {
    mask &= device.getSampleCountsSupported(f);
  }
  while (n >= 2 && (n & mask) == 0) n /= 2;
  if (n < 2) n = 1;
  if (static_cast<int32_t>(n) != requested) {
    KILN_LOG_WARN(vel, "[gpu] vel_msaa {} is not supported for every scene format (mask {:#x}); using {}x", requested,
                  mask, n);
  }
  return n;
}

bool BuildSwapFramebuffers(VideoState& video) {
  video.swapFramebuffers.clear();
  video.presentSemaphores.clear();
  const uint32_t n = video.swapChain->getTextureCount();
  video.swapFramebuffers.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const plume::RenderTexture* image = video.swapChain->getTexture(i);
    plume::RenderFramebufferDesc desc;
    desc.colorAttachments = &image;
    desc.colorAttachmentsCount = 1;
    std::unique_ptr<plume::RenderFramebuffer> framebuffer = video.device->createFramebuffer(desc);
    if (!framebuffer) {
      KILN_LOG_ERROR(vel, "createFramebuffer failed for back buffer {}", i);
      video.swapFramebuffers.clear();
      return false;
    }
    video.swapFramebuffers.push_back(std::move(framebuffer));
    std::unique_ptr<plume::RenderCommandSemaphore> semaphore = video.device->createCommandSemaphore();
    if (!semaphore) {
      KILN_LOG_ERROR(vel, "createCommandSemaphore failed for present semaphore {}", i);
      video.swapFramebuffers.clear();
      return false;
    }
    video.presentSemaphores.push_back(std::move(semaphore));
  }
  return true;
}

namespace Video {

bool CreateHostDevice(kiln::ui::Window* window) {
  if (!window) {
    KILN_LOG_ERROR(vel, "Video::CreateHostDevice: null window");
    return false;
  }
  VideoState& video = state();
  std::lock_guard lock(video.mutex);
  if (video.ready.load(std::memory_order_acquire)) return true;
  RenderDocInit();
  plume::RenderWindow render_window;
  if (!vel::platform::PrepareMoltenVK() || !vel::platform::GetMetalRenderWindow(render_window)) return false;
  ReleaseEarlierAttempt(video);
  video.renderInterface = InterfaceFactory() ? InterfaceFactory()() : plume::CreateVulkanInterface();
  if (!video.renderInterface) {
    KILN_LOG_ERROR(vel, "plume CreateInterface failed");
    return false;
  }
  video.device = video.renderInterface->createDevice(std::string());
  if (!video.device) {
    KILN_LOG_ERROR(vel, "plume createDevice failed");
    return false;
  }
  video.backendName = "Vulkan";
  if (!CreateFrameSlots(video)) return false;

  const vel::platform::Display display =
      DisplayOverride() ? *DisplayOverride() : vel::platform::DisplayFor(window->sdl_window());
  const unsigned suggested = vel::platform::AutoRenderHeight(display);
  SetAutoRenderHeight(suggested);
  SetDisplayHeight(display.height);
  if (display.refresh != 0) video.frameCap = static_cast<int32_t>(display.refresh);
  KILN_LOG_INFO(vel, "[gpu] display {}x{} at {} Hz, {} (the display suggests {}p)", display.width, display.height,
                display.refresh, Settings::Fullscreen() ? "fullscreen" : "windowed", suggested);
  ChooseFullscreenMode(display);

  video.presentWaitSupported = video.device->getCapabilities().presentWait;
  if (!video.presentWaitSupported) {
    KILN_LOG_INFO(vel, "[gpu] no present wait on this driver; the frame's fence paces the presents");
  }
  if (!CreateSwapChain(video, render_window)) return false;
  if (!BuildSwapFramebuffers(video) || !BuildPipelineLayout(video) || !BuildHelperPipelines(video)) return false;
  if (!UploadRingInit()) {
    KILN_LOG_ERROR(vel, "upload ring init failed");
    return false;
  }
  video.texturePool = video.device->createPool();
  if (!video.texturePool) KILN_LOG_ERROR(vel, "[gpu] no memory pool for large textures; they come from the device");
  ApplyQualityPresetAtBoot();
  video.msaaSamples = ChooseSceneSamples(Settings::Msaa(), *video.device);
  video.msaaAllPasses = video.msaaSamples >= 2 && Settings::MsaaAllPasses();

  video.ready.store(true, std::memory_order_release);
  RenderThreadStart();

  const char* suffix = video.msaaAllPasses ? " (every pass)" : video.msaaSamples > 1 ? " (opaque geometry)" : "";
  KILN_LOG_INFO(vel,
                "[gpu] {} on {} ready: swapchain {}x{}, {} bindless texture slots (requested {}), msaa {}x on the "
                "full-frame surfaces{}",
                video.backendName, video.device->getDescription().name, video.swapChain->getWidth(),
                video.swapChain->getHeight(), video.textureSlotCapacity, kBindlessTextureCount, video.msaaSamples,
                suffix);
  const int32_t cap = Settings::FpsLimit();
  KILN_LOG_INFO(vel,
                "[gpu] internal render {}x{} ({} = {:.3f}x the guest's {}x{}), fitted to the window at present; "
                "vsync {}, fps cap {}",
                InternalRenderWidth(), InternalRenderHeight(), Settings::Resolution(), RenderScaleFactor(),
                kGuestRenderWidth, kGuestRenderHeight, Settings::Vsync() ? "on" : "off",
                cap < 1 ? std::string("none") : std::to_string(cap));
  return true;
}

}  // namespace Video
}  // namespace vel::gpu
