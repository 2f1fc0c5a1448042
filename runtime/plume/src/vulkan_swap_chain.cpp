// Swap chains on SDL2 windows.
#include "vulkan_internal.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>

namespace plume {

namespace {

struct VulkanSwapChain final : RenderSwapChain {
  VulkanDevice* device = nullptr;
  RenderWindow window;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSwapchainKHR vk = VK_NULL_HANDLE;
  RenderFormat format = RenderFormat::B8G8R8A8_UNORM;
  uint32_t requestedCount = 3;
  uint32_t maxFrameLatency = 2;
  bool presentWait = false;
  bool vsync = true;
  bool outOfDate = false;
  uint32_t width = 0, height = 0;
  uint64_t presentId = 0;
  std::vector<std::unique_ptr<VulkanTexture>> textures;

  ~VulkanSwapChain() override {
    {
      std::lock_guard lock(device->queueMutex);
      vkQueueWaitIdle(device->queue);
    }
    textures.clear();
    if (vk) vkDestroySwapchainKHR(device->vk, vk, nullptr);
    if (surface) vkDestroySurfaceKHR(device->instance, surface, nullptr);
  }

  void windowSize(uint32_t* w, uint32_t* h) const {
    int iw = 0, ih = 0;
    SDL_Vulkan_GetDrawableSize(static_cast<SDL_Window*>(window.sdlWindow), &iw, &ih);
    *w = static_cast<uint32_t>(std::max(iw, 0));
    *h = static_cast<uint32_t>(std::max(ih, 0));
  }

  bool resize() override {
    {
      std::lock_guard lock(device->queueMutex);
      vkQueueWaitIdle(device->queue);
    }
    textures.clear();
    VkSurfaceCapabilitiesKHR caps;
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physical, surface, &caps) != VK_SUCCESS) return false;
    uint32_t w, h;
    windowSize(&w, &h);
    if (caps.currentExtent.width != UINT32_MAX) {
      w = caps.currentExtent.width;
      h = caps.currentExtent.height;
    }
    w = std::clamp(w, caps.minImageExtent.width, caps.maxImageExtent.width);
    h = std::clamp(h, caps.minImageExtent.height, caps.maxImageExtent.height);
    if (w == 0 || h == 0) {  // minimised
      width = height = 0;
      return false;
    }
    uint32_t count = std::max(requestedCount, caps.minImageCount);
    if (caps.maxImageCount) count = std::min(count, caps.maxImageCount);

    uint32_t modeCount = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physical, surface, &modeCount, nullptr);
    std::vector<VkPresentModeKHR> modes(modeCount);
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physical, surface, &modeCount, modes.data());
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    if (!vsync) {
      for (VkPresentModeKHR m : {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}) {
        if (std::find(modes.begin(), modes.end(), m) != modes.end()) {
          mode = m;
          break;
        }
      }
    }
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface;
    info.minImageCount = count;
    info.imageFormat = ToVk(format);
    info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    info.imageExtent = {w, h};
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | (caps.supportedUsageFlags & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                                                                                            : VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    info.presentMode = mode;
    info.clipped = VK_TRUE;
    info.oldSwapchain = vk;
    VkSwapchainKHR next = VK_NULL_HANDLE;
    VkResult r = vkCreateSwapchainKHR(device->vk, &info, nullptr, &next);
    if (vk) vkDestroySwapchainKHR(device->vk, vk, nullptr);
    vk = next;
    if (r != VK_SUCCESS) {
      PLUME_LOG(error, "vkCreateSwapchainKHR {}x{} failed ({})", w, h, static_cast<int>(r));
      vk = VK_NULL_HANDLE;
      return false;
    }
    width = w;
    height = h;
    outOfDate = false;
    uint32_t imageCount = 0;
    vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, nullptr);
    std::vector<VkImage> images(imageCount);
    vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, images.data());
    for (VkImage image : images) {
      auto t = std::make_unique<VulkanTexture>();
      t->device = device;
      t->vk = image;
      t->ownsImage = false;
      t->desc = RenderTextureDesc::ColorTarget(w, h, format);
      t->format = ToVk(format);
      t->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
      VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      view.image = image;
      view.viewType = VK_IMAGE_VIEW_TYPE_2D;
      view.format = t->format;
      view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      if (vkCreateImageView(device->vk, &view, nullptr, &t->attachmentView) != VK_SUCCESS) return false;
      textures.push_back(std::move(t));
    }
    return true;
  }

  bool present(uint32_t index, RenderCommandSemaphore** waits, uint32_t waitCount) override {
    if (!vk || index >= textures.size()) return false;
    std::vector<VkSemaphore> semaphores(waitCount);
    for (uint32_t i = 0; i < waitCount; ++i) semaphores[i] = static_cast<VulkanCommandSemaphore*>(waits[i])->vk;
    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = waitCount;
    info.pWaitSemaphores = semaphores.data();
    info.swapchainCount = 1;
    info.pSwapchains = &vk;
    info.pImageIndices = &index;
    VkPresentIdKHR id{VK_STRUCTURE_TYPE_PRESENT_ID_KHR};
    const uint64_t nextId = presentId + 1;
    if (presentWait) {
      id.swapchainCount = 1;
      id.pPresentIds = &nextId;
      info.pNext = &id;
    }
    VkResult r;
    {
      std::lock_guard lock(device->queueMutex);
      r = vkQueuePresentKHR(device->queue, &info);
    }
    if (presentWait) presentId = nextId;
    textures[index]->layout = RenderTextureLayout::UNKNOWN;  // contents are the presentation engine's now
    if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) outOfDate = true;
    return r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR;
  }

  void wait() override {
    if (!presentWait || !vk || presentId <= maxFrameLatency) return;
    vkWaitForPresentKHR(device->vk, vk, presentId - maxFrameLatency, 100'000'000ull);
  }

  bool needsResize() const override {
    if (outOfDate || !vk) return true;
    uint32_t w, h;
    windowSize(&w, &h);
    return w != width || h != height;
  }

  void setVsyncEnabled(bool enabled) override {
    if (enabled != vsync) {
      vsync = enabled;
      outOfDate = true;
    }
  }
  bool isVsyncEnabled() const override { return vsync; }
  uint32_t getWidth() const override { return width; }
  uint32_t getHeight() const override { return height; }
  RenderTexture* getTexture(uint32_t index) override { return index < textures.size() ? textures[index].get() : nullptr; }
  uint32_t getTextureCount() const override { return static_cast<uint32_t>(textures.size()); }
  bool isEmpty() const override { return !vk || textures.empty(); }
  RenderWindow getWindow() const override { return window; }

  bool acquireTexture(RenderCommandSemaphore* signal, uint32_t* index) override {
    if (!vk) return false;
    VkResult r = vkAcquireNextImageKHR(device->vk, vk, UINT64_MAX,
                                       signal ? static_cast<VulkanCommandSemaphore*>(signal)->vk : VK_NULL_HANDLE, VK_NULL_HANDLE, index);
    if (r == VK_SUBOPTIMAL_KHR) outOfDate = true;
    if (r == VK_ERROR_OUT_OF_DATE_KHR) outOfDate = true;
    if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
      textures[*index]->layout = RenderTextureLayout::UNKNOWN;
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(RenderWindow window, uint32_t textureCount, RenderFormat format,
                                                                     uint32_t maxFrameLatency, bool presentWait) {
  if (!device->swapchainExtension || !window.sdlWindow) {
    PLUME_LOG(error, "createSwapChain: no window or no swap-chain support");
    return nullptr;
  }
  auto chain = std::make_unique<VulkanSwapChain>();
  chain->device = device;
  chain->window = window;
  chain->format = format;
  chain->requestedCount = textureCount;
  chain->maxFrameLatency = maxFrameLatency;
  chain->presentWait = presentWait && device->capabilities.presentWait;
  if (!SDL_Vulkan_CreateSurface(static_cast<SDL_Window*>(window.sdlWindow), device->instance, &chain->surface)) {
    PLUME_LOG(error, "SDL_Vulkan_CreateSurface failed: {}", SDL_GetError());
    return nullptr;
  }
  VkBool32 supported = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(device->physical, device->queueFamily, chain->surface, &supported);
  if (!supported) {
    PLUME_LOG(error, "the graphics queue cannot present to this window");
    return nullptr;
  }
  chain->resize();
  return chain;
}

}  // namespace plume
