// HostTexture's construction, destruction and move.
#include "gpu/host_texture.h"

#include <cassert>

namespace vel::gpu {

HostTexture::HostTexture() {
  description.dimension = plume::RenderTextureDimension::UNKNOWN;
  description.width = 0;
  description.height = 0;
  swizzled.max_load_factor(1.0f);
}

void HostTexture::DestroyOwnedNow() {
  auxiliaryView.reset();
  while (!ownFramebuffers.empty()) ownFramebuffers.pop_back();
  while (!extraViews.empty()) extraViews.pop_back();
  swizzled.clear();
  sampledView.reset();
  texture.reset();
}

HostTexture::~HostTexture() { DestroyOwnedNow(); }

HostTexture::HostTexture(HostTexture&& other) noexcept : HostTexture() { *this = std::move(other); }

HostTexture& HostTexture::operator=(HostTexture&& other) noexcept {
  if (this == &other) return *this;
  assert(!texture && "destroy a host texture through the frame ring before reusing its wrapper");
  DestroyOwnedNow();
  texture = std::move(other.texture);
  description = other.description;
  description.optimizedClearValue = nullptr;
  sampledView = std::move(other.sampledView);
  sampledSlot = other.sampledSlot;
  stencilSlot = other.stencilSlot;
  swizzled = std::move(other.swizzled);
  layout = other.layout;
  format = other.format;
  viewDimension = other.viewDimension;
  width = other.width;
  height = other.height;
  depth = other.depth;
  mipLevels = other.mipLevels;
  arraySize = other.arraySize;
  samples = other.samples;
  hasStencil = other.hasStencil;
  isDepth = other.isDepth;
  attachable = other.attachable;
  clearOnFirstBind = other.clearOnFirstBind;
  extraViews = std::move(other.extraViews);
  ownFramebuffers = std::move(other.ownFramebuffers);
  auxiliaryView = std::move(other.auxiliaryView);
  fromPool = other.fromPool;
  other.sampledSlot = kNoSlot;
  other.stencilSlot = kNoSlot;
  other.swizzled.clear();
  other.extraViews.clear();
  other.ownFramebuffers.clear();
  return *this;
}

}  // namespace vel::gpu
