// The owning wrapper of one GPU image with the views, heap slots and
// framebuffers made for it.
#pragma once

#include <plume/plume.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vel::gpu {

// A texture-heap slot that holds nothing of the wrapper.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

struct HostTexture {
  // A view made for one 12-bit component-swizzle code and its heap slot.
  struct SwizzledSrv {
    std::unique_ptr<plume::RenderTextureView> view;
    uint32_t slot = kNoSlot;
  };

  HostTexture();
  ~HostTexture();
  HostTexture(HostTexture&& other) noexcept;
  // Takes every field of the source. The target must be empty (its texture
  // may still be in use by the GPU: owners destroy it through the frame ring
  // first); what it still holds is destroyed at once.
  HostTexture& operator=(HostTexture&& other) noexcept;
  HostTexture(const HostTexture&) = delete;
  HostTexture& operator=(const HostTexture&) = delete;

  std::unique_ptr<plume::RenderTexture> texture;
  plume::RenderTextureDesc description;  // its clear-value pointer is always null
  std::unique_ptr<plume::RenderTextureView> sampledView;
  uint32_t sampledSlot = kNoSlot;
  uint32_t stencilSlot = kNoSlot;
  std::unordered_map<uint32_t, SwizzledSrv> swizzled;
  plume::RenderTextureLayout layout = plume::RenderTextureLayout::UNKNOWN;
  plume::RenderFormat format = plume::RenderFormat::UNKNOWN;
  plume::RenderTextureViewDimension viewDimension = plume::RenderTextureViewDimension::TEXTURE_2D;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 1;
  uint32_t mipLevels = 1;
  uint32_t arraySize = 1;
  uint32_t samples = 1;
  bool hasStencil = false;
  bool isDepth = false;
  // Set by the owner from its own description.
  bool attachable = false;
  // Set when a render-target or depth-target texture is created or recycled;
  // the draw path clears the image before its first use.
  bool clearOnFirstBind = false;
  // Further views and framebuffers, indexed by mip level (null entries allowed).
  std::vector<std::unique_ptr<plume::RenderTextureView>> extraViews;
  std::vector<std::unique_ptr<plume::RenderFramebuffer>> ownFramebuffers;
  // The stencil view.
  std::unique_ptr<plume::RenderTextureView> auxiliaryView;
  bool fromPool = false;

 private:
  void DestroyOwnedNow();
};

}  // namespace vel::gpu
