// Host texture life: creation or reuse from the recycle pool, parking,
// deferred destruction and release of heap slots through the frame ring.
#include <algorithm>
#include <cassert>

#include "gpu/device_objects.h"
#include "gpu/memory_report.h"
#include "gpu/video_state.h"

namespace vel::gpu {
namespace {

constexpr uint64_t kPoolByteLimit = 268'435'456;
constexpr size_t kPoolEntryLimit = 192;

bool SameTextureDesc(const plume::RenderTextureDesc& a, const plume::RenderTextureDesc& b) {
  return a.dimension == b.dimension && a.width == b.width && a.height == b.height && a.depth == b.depth &&
         a.mipLevels == b.mipLevels && a.arraySize == b.arraySize &&
         a.multisampling.sampleCount == b.multisampling.sampleCount && a.format == b.format && a.flags == b.flags;
}

bool WantsFirstClear(const plume::RenderTextureDesc& desc) {
  return desc.flags & (plume::RenderTextureFlag::RENDER_TARGET | plume::RenderTextureFlag::DEPTH_TARGET);
}

void SubtractPoolBytes(VideoState& video, uint64_t bytes) {
  video.texturePoolBytes = video.texturePoolBytes > bytes ? video.texturePoolBytes - bytes : 0;
}

// Destroys one pool entry through the frame ring and removes it.
std::deque<PooledHostTexture>::iterator EvictPoolEntry(VideoState& video, std::deque<PooledHostTexture>::iterator it) {
  SubtractPoolBytes(video, it->bytes);
  DestroyHostTexture(video, it->texture);
  return video.texturePoolEntries.erase(it);
}

}  // namespace

uint32_t HeapSlotKind(const HostTexture& texture) {
  if (texture.viewDimension == plume::RenderTextureViewDimension::TEXTURE_CUBE) return kHeapCube;
  if (texture.viewDimension == plume::RenderTextureViewDimension::TEXTURE_3D) return kHeap3D;
  if (texture.samples > 1) return kHeap2DMultisample;
  return kHeap2D;
}

void ReleaseTextureSRVLocked(VideoState& video, HostTexture& texture) {
  video.viewReleaseGeneration.fetch_add(1, std::memory_order_acq_rel);
  const uint32_t kind = HeapSlotKind(texture);
  std::vector<HeapSlotRelease>& releases = video.parking[video.currentSlot].heapSlots;
  if (texture.sampledSlot != kNoSlot) {
    releases.push_back({texture.sampledSlot, kind});
    texture.sampledSlot = kNoSlot;
  }
  if (texture.stencilSlot != kNoSlot) {
    releases.push_back({texture.stencilSlot, kind});
    texture.stencilSlot = kNoSlot;
  }
  for (auto& [code, entry] : texture.swizzled) {
    if (entry.slot != kNoSlot) releases.push_back({entry.slot, kind});
    ParkView(video, std::move(entry.view));
  }
  texture.swizzled.clear();
}

void DestroyHostTexture(VideoState& video, HostTexture& texture) {
  ReleaseTextureSRVLocked(video, texture);
  if (texture.texture) {
    const plume::RenderTexture* object = texture.texture.get();
    for (auto it = video.framebuffers.begin(); it != video.framebuffers.end();) {
      CachedFramebuffer& cached = it->second;
      const bool uses = std::find(cached.attachments, cached.attachments + cached.attachmentCount, object) !=
                        cached.attachments + cached.attachmentCount;
      if (!uses) {
        ++it;
        continue;
      }
      if (video.bindings.framebuffer == cached.framebuffer.get()) video.bindings.framebuffer = nullptr;
      ParkFramebuffer(video, std::move(cached.framebuffer));
      it = video.framebuffers.erase(it);
    }
  }
  for (auto& framebuffer : texture.ownFramebuffers) ParkFramebuffer(video, std::move(framebuffer));
  texture.ownFramebuffers.clear();
  for (auto& view : texture.extraViews) ParkView(video, std::move(view));
  texture.extraViews.clear();
  ParkView(video, std::move(texture.auxiliaryView));
  ParkView(video, std::move(texture.sampledView));
  ParkTexture(video, std::move(texture.texture));
  texture.layout = plume::RenderTextureLayout::UNKNOWN;
}

bool CreateOrRecycleHostTexture(VideoState& video, HostTexture& texture, const plume::RenderTextureDesc& desc,
                                const char* name, plume::RenderPool* pool) {
  // The caller's wrapper is empty; anything it still holds goes through the
  // frame ring rather than at once.
  assert(!texture.texture && "recycle into an empty host texture");
  if (texture.texture) DestroyHostTexture(video, texture);
  const bool want_pool = pool != nullptr;
  for (auto it = video.texturePoolEntries.begin(); it != video.texturePoolEntries.end(); ++it) {
    HostTexture& pooled = it->texture;
    if (video.guestFrame < it->parkedAt + 2 || pooled.fromPool != want_pool ||
        !SameTextureDesc(pooled.texture->getDesc(), desc) || pooled.viewDimension != texture.viewDimension ||
        pooled.hasStencil != texture.hasStencil) {
      continue;
    }
    SubtractPoolBytes(video, it->bytes);
    texture = std::move(pooled);
    video.texturePoolEntries.erase(it);
    if (WantsFirstClear(desc)) texture.clearOnFirstBind = true;
    ++video.perf.recycledTextures;
    RetagHostAllocation(texture.texture.get(), name, desc);
    return true;
  }
  std::unique_ptr<plume::RenderTexture> object;
  bool from_pool = false;
  if (pool) {
    object = CreateHostTexture(video.device.get(), desc, name, pool);
    from_pool = object != nullptr;
  }
  if (!object) object = CreateHostTexture(video.device.get(), desc, name, nullptr);
  texture.texture = std::move(object);
  texture.fromPool = from_pool;
  texture.description = desc;
  texture.description.optimizedClearValue = nullptr;
  texture.layout = plume::RenderTextureLayout::UNKNOWN;
  if (texture.texture && WantsFirstClear(desc)) texture.clearOnFirstBind = true;
  return texture.texture != nullptr;
}

void ParkHostTexture(VideoState& video, HostTexture& texture) {
  if (!texture.texture) {
    DestroyHostTexture(video, texture);
    return;
  }
  const uint64_t bytes = HostTextureBytes(texture);
  if (video.texturePoolEntries.size() < kPoolEntryLimit && bytes <= kPoolByteLimit) {
    PooledHostTexture& entry = video.texturePoolEntries.emplace_back();
    entry.texture = std::move(texture);
    entry.parkedAt = video.guestFrame;
    entry.bytes = bytes;
    video.texturePoolBytes += bytes;
    texture = HostTexture();
    while (video.texturePoolBytes > kPoolByteLimit && !video.texturePoolEntries.empty()) {
      EvictPoolEntry(video, video.texturePoolEntries.begin());
    }
    return;
  }
  DestroyHostTexture(video, texture);
}

void EvictHostTexturePool(VideoState& video) {
  for (auto it = video.texturePoolEntries.begin(); it != video.texturePoolEntries.end();) {
    const size_t n = video.texturePoolEntries.size();
    const bool over = n > kPoolEntryLimit || video.texturePoolBytes > kPoolByteLimit;
    const int64_t age = static_cast<int64_t>(video.guestFrame) - static_cast<int64_t>(it->parkedAt);
    bool evict;
    if (age >= static_cast<int64_t>(kFrameTimeRingSize)) {
      evict = true;
    } else if (age > 0) {
      const double now = video.frameTimes[video.guestFrame % kFrameTimeRingSize];
      const double then = video.frameTimes[it->parkedAt % kFrameTimeRingSize];
      evict = now - then > 10.0 || over;
    } else {
      evict = over;
    }
    it = evict ? EvictPoolEntry(video, it) : std::next(it);
  }
  video.perf.poolTextures = static_cast<uint32_t>(video.texturePoolEntries.size());
}

}  // namespace vel::gpu
