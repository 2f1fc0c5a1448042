// The pipeline layout and its bindless heaps: null descriptors in slots 0 to
// 2 (and the multisampled kind's), the two reserved samplers, one 88-byte
// push-constant range.
#include <algorithm>
#include <atomic>
#include <limits>

#include "gpu/bindless.h"
#include "gpu/device_objects.h"
#include "gpu/format.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"

namespace vel::gpu {
namespace {

std::atomic<uint32_t> g_test_heap_capacity{0};

constexpr plume::RenderTextureViewDimension kKindViewDimension[kHeapKindCount] = {
    plume::RenderTextureViewDimension::TEXTURE_2D, plume::RenderTextureViewDimension::TEXTURE_3D,
    plume::RenderTextureViewDimension::TEXTURE_CUBE, plume::RenderTextureViewDimension::TEXTURE_2D};

uint32_t KindCount(const VideoState& video) { return video.heapUpdateAfterBind ? 1 : kHeapKindCount; }

// The set that holds slots of this kind.
TextureHeapSet& KindSet(VideoState& video, uint32_t kind) {
  return video.textureHeaps[video.heapUpdateAfterBind ? 0 : kind];
}

// Fills a fresh set of one kind from the slot entries.
void FillKindSet(VideoState& video, plume::RenderDescriptorSet& set, uint32_t kind) {
  for (uint32_t slot = 0; slot < video.textureSlotCapacity; ++slot) {
    const HeapSlotEntry& e = video.heapEntries[slot];
    if (e.view && (video.heapUpdateAfterBind || e.kind == kind)) {
      set.setTexture(slot, e.texture, plume::RenderTextureLayout::SHADER_READ, e.view);
    } else {
      const uint32_t null_kind = video.heapUpdateAfterBind ? (slot < 3 ? slot : 0u) : kind;
      set.setTexture(slot, video.nullTextures[null_kind].get(), plume::RenderTextureLayout::SHADER_READ,
                     video.nullViews[null_kind].get());
    }
  }
}

std::unique_ptr<plume::RenderDescriptorSet> MakeTextureSet(VideoState& video) {
  plume::RenderDescriptorSetBuilder builder;
  builder.begin();
  builder.addTexture(0, video.textureSlotCapacity);
  builder.end(true, video.textureSlotCapacity);
  return video.device->createDescriptorSet(builder.getDescriptorSetDesc());
}

// The frame slots whose recorded work may still read a set: the open list's
// and every submitted list whose fence was not waited for.
bool SetInUse(const VideoState& video, const TextureHeapSet& heap) {
  for (uint32_t s = 0; s < kFrameSlotCount; ++s) {
    if (!(heap.boundIn & (1u << s))) continue;
    if (s == video.currentSlot && video.listOpen.load(std::memory_order_relaxed) == 1) return true;
    if (video.fencePending[s].load(std::memory_order_relaxed) == 1) return true;
  }
  return false;
}

bool BuildNullTextureDescriptors(VideoState& video) {
  uint32_t ms_samples = 0;
  const uint32_t supported = video.device->getSampleCountsSupported(plume::RenderFormat::R8G8B8A8_UNORM);
  for (uint32_t bit = 1; bit < 7 && ms_samples == 0; ++bit) {
    if (supported & (1u << bit)) ms_samples = 1u << bit;
  }
  for (uint32_t kind = 0; kind < kHeapKindCount; ++kind) {
    plume::RenderTextureDesc desc = plume::RenderTextureDesc::Texture2D(1, 1, 1, plume::RenderFormat::R8G8B8A8_UNORM);
    if (kind == kHeap3D) desc.dimension = plume::RenderTextureDimension::TEXTURE_3D;
    if (kind == kHeapCube) {
      desc.arraySize = 6;
      desc.flags = plume::RenderTextureFlag::CUBE;
    }
    if (kind == kHeap2DMultisample) {
      // Multisampled images must be attachable; only the view is read.
      desc.multisampling.sampleCount = ms_samples ? ms_samples : 1;
      desc.flags = plume::RenderTextureFlag::RENDER_TARGET;
    }
    video.nullTextures[kind] = CreateHostTexture(video.device.get(), desc, "null-descriptor", nullptr);
    if (!video.nullTextures[kind]) {
      KILN_LOG_ERROR(vel, "Create null texture descriptor {} failed", kind);
      return false;
    }
    plume::RenderTextureViewDesc view;
    view.format = plume::RenderFormat::R8G8B8A8_UNORM;
    view.dimension = kKindViewDimension[kind];
    view.mipLevels = 1;
    view.componentMapping = {plume::RenderSwizzle::ZERO, plume::RenderSwizzle::ZERO, plume::RenderSwizzle::ZERO,
                             plume::RenderSwizzle::ONE};
    video.nullViews[kind] = video.nullTextures[kind]->createTextureView(view);
    if (!video.nullViews[kind]) {
      KILN_LOG_ERROR(vel, "Create null texture view {} failed", kind);
      return false;
    }
  }
  return true;
}

}  // namespace

uint32_t TextureHeapCapacityFor(uint32_t perStage, uint32_t perLayout, uint32_t perStageResources,
                                uint32_t samplers) {
  uint32_t capacity = kBindlessTextureCount;
  if (perStage) capacity = std::min(capacity, perStage / 4);
  if (perLayout) capacity = std::min(capacity, perLayout / 4);
  if (perStageResources) capacity = std::min(capacity, perStageResources > samplers ? (perStageResources - samplers) / 4 : 0);
  return capacity;
}

uint32_t SamplerHeapCapacityFor(uint32_t perStage) {
  return perStage ? std::min(kBindlessSamplerRequest, perStage) : kBindlessSamplerRequest;
}

void SetTextureHeapCapacityForTesting(uint32_t capacity) { g_test_heap_capacity.store(capacity); }

bool BuildPipelineLayout(VideoState& video) {
  const plume::RenderDeviceCapabilities& caps = video.device->getCapabilities();
  video.heapUpdateAfterBind = caps.descriptorIndexing;
  video.samplerSlotCapacity = SamplerHeapCapacityFor(caps.maxSamplerDescriptors);
  video.textureSlotCapacity = TextureHeapCapacityFor(caps.maxTextureDescriptors, caps.maxTextureDescriptorsPerSet,
                                                     caps.maxPerStageResources, video.samplerSlotCapacity);
  if (const uint32_t forced = g_test_heap_capacity.load()) video.textureSlotCapacity = forced;

  video.textureSlotBits.assign((video.textureSlotCapacity + 63) / 64, 0);
  video.textureSlotBits[0] = 7;  // slots 0 to 2: the null 2D, 3D and cube descriptors
  video.heapEntries.assign(video.textureSlotCapacity, HeapSlotEntry{});
  if (!BuildNullTextureDescriptors(video)) return false;
  for (uint32_t kind = 0; kind < 3; ++kind) {
    video.heapEntries[kind] = {video.nullTextures[kind].get(), video.nullViews[kind].get(), kind};
  }
  for (uint32_t k = 0; k < KindCount(video); ++k) {
    TextureHeapSet& heap = video.textureHeaps[k];
    heap.set = MakeTextureSet(video);
    heap.boundIn = 0;
    if (!heap.set) {
      KILN_LOG_ERROR(vel, "createDescriptorSet for the bindless texture heap failed");
      return false;
    }
    FillKindSet(video, *heap.set, k);
  }

  plume::RenderDescriptorSetBuilder samplers;
  samplers.begin();
  samplers.addSampler(0, video.samplerSlotCapacity);
  samplers.end(true, video.samplerSlotCapacity);
  video.samplerHeap = video.device->createDescriptorSet(samplers.getDescriptorSetDesc());
  if (!video.samplerHeap) {
    KILN_LOG_ERROR(vel, "createDescriptorSet for the bindless sampler heap failed");
    return false;
  }
  video.samplerSlotBits.assign((video.samplerSlotCapacity + 63) / 64, 0);

  plume::RenderSamplerDesc linear;
  linear.minFilter = plume::RenderFilter::LINEAR;
  linear.magFilter = plume::RenderFilter::LINEAR;
  linear.mipmapMode = plume::RenderMipmapMode::LINEAR;
  linear.addressU = linear.addressV = linear.addressW = plume::RenderTextureAddressMode::CLAMP;
  linear.mipLODBias = 0;
  linear.maxAnisotropy = 16;
  linear.anisotropyEnabled = false;
  linear.comparisonEnabled = false;
  linear.comparisonFunction = plume::RenderComparisonFunction::NEVER;
  linear.borderColor = plume::RenderBorderColor::OPAQUE_BLACK;
  linear.minLOD = 0;
  linear.maxLOD = std::numeric_limits<float>::max();
  plume::RenderSamplerDesc point = linear;
  point.minFilter = point.magFilter = plume::RenderFilter::NEAREST;
  point.mipmapMode = plume::RenderMipmapMode::NEAREST;
  video.linearClampSampler = video.device->createSampler(linear);
  video.pointClampSampler = video.device->createSampler(point);
  if (!video.linearClampSampler || !video.pointClampSampler) {
    KILN_LOG_ERROR(vel, "createSampler for the reserved samplers failed");
    return false;
  }
  video.samplerHeap->setSampler(0, video.linearClampSampler.get());
  video.samplerHeap->setSampler(1, video.pointClampSampler.get());
  video.samplerSlotBits[0] |= 3;

  plume::RenderDescriptorSetBuilder texture_set;
  texture_set.begin();
  texture_set.addTexture(0, video.textureSlotCapacity);
  texture_set.end(true, video.textureSlotCapacity);
  plume::RenderPipelineLayoutBuilder layout;
  layout.begin();
  layout.addDescriptorSet(texture_set);
  layout.addDescriptorSet(texture_set);
  layout.addDescriptorSet(texture_set);
  layout.addDescriptorSet(samplers);
  layout.addDescriptorSet(texture_set);
  layout.addPushConstant(0, 88, plume::RenderShaderStage::VERTEX | plume::RenderShaderStage::PIXEL);
  layout.end();
  video.pipelineLayout = video.device->createPipelineLayout(layout.getPipelineLayoutDesc());
  if (!video.pipelineLayout) {
    KILN_LOG_ERROR(vel, "createPipelineLayout failed");
    return false;
  }
  return true;
}

void BindHeapsOnList(VideoState& video, plume::RenderCommandList* list) {
  list->setGraphicsPipelineLayout(video.pipelineLayout.get());
  const uint8_t bit = static_cast<uint8_t>(1u << video.currentSlot);
  for (uint32_t kind = 0; kind < 3; ++kind) {
    TextureHeapSet& heap = KindSet(video, kind);
    list->setGraphicsDescriptorSet(heap.set.get(), kind);
    heap.boundIn |= bit;
  }
  list->setGraphicsDescriptorSet(video.samplerHeap.get(), 3);
  TextureHeapSet& multisampled = KindSet(video, kHeap2DMultisample);
  list->setGraphicsDescriptorSet(multisampled.set.get(), 4);
  multisampled.boundIn |= bit;
}

void WriteTextureHeapSlot(VideoState& video, uint32_t slot, uint32_t kind, const plume::RenderTexture* texture,
                          const plume::RenderTextureView* view) {
  if (slot >= video.textureSlotCapacity || kind >= kHeapKindCount) return;
  video.heapEntries[slot] = view ? HeapSlotEntry{texture, view, kind} : HeapSlotEntry{};
  TextureHeapSet& heap = KindSet(video, kind);
  if (!heap.set) return;
  if (!video.heapUpdateAfterBind && SetInUse(video, heap)) {
    // A recorded list binds this set: write a fresh copy and bind that next.
    std::unique_ptr<plume::RenderDescriptorSet> copy = MakeTextureSet(video);
    if (!copy) {
      KILN_LOG_ERROR(vel, "createDescriptorSet for the bindless texture heap failed");
      return;
    }
    FillKindSet(video, *copy, video.heapUpdateAfterBind ? 0 : kind);
    video.parking[video.currentSlot].descriptorSets.push_back(std::move(heap.set));
    heap.set = std::move(copy);
    heap.boundIn = 0;
    if (video.listOpen.load(std::memory_order_relaxed) == 1 && video.commandList) {
      static constexpr uint32_t kSetOfKind[kHeapKindCount] = {0, 1, 2, 4};
      if (video.heapUpdateAfterBind) {
        for (uint32_t s : {0u, 1u, 2u, 4u}) video.commandList->setGraphicsDescriptorSet(heap.set.get(), s);
      } else {
        video.commandList->setGraphicsDescriptorSet(heap.set.get(), kSetOfKind[kind]);
      }
      heap.boundIn |= 1u << video.currentSlot;
    }
    return;
  }
  if (view) {
    heap.set->setTexture(slot, texture, plume::RenderTextureLayout::SHADER_READ, view);
  } else {
    const uint32_t null_kind = video.heapUpdateAfterBind && kind == kHeap2DMultisample ? 0u : kind;
    heap.set->setTexture(slot, video.nullTextures[null_kind].get(), plume::RenderTextureLayout::SHADER_READ,
                         video.nullViews[null_kind].get());
  }
}

uint32_t AllocateDescriptorSlot(VideoState& video) {
  const uint32_t count = video.textureSlotCapacity;
  if (count <= 3) return kNoSlot;
  for (uint32_t slot = 3; slot < count; ++slot) {
    uint64_t& word = video.textureSlotBits[slot / 64];
    const uint64_t bit = uint64_t{1} << (slot % 64);
    if (!(word & bit)) {
      word |= bit;
      return slot;
    }
  }
  return kNoSlot;
}

namespace {

uint32_t PublishView(VideoState& video, HostTexture& texture, const plume::RenderTextureView* view) {
  const uint32_t slot = AllocateDescriptorSlot(video);
  if (slot == kNoSlot) {
    KILN_LOG_ERROR(vel, "bindless texture heap full at {} slots (requested {})", video.textureSlotCapacity,
                   kBindlessTextureCount);
    return kNoSlot;
  }
  WriteTextureHeapSlot(video, slot, HeapSlotKind(texture), texture.texture.get(), view);
  return slot;
}

std::unique_ptr<plume::RenderTextureView> MakeSampledView(HostTexture& texture, plume::RenderComponentMapping map) {
  plume::RenderTextureViewDesc desc;
  desc.format = SampledViewFormat(texture.format);
  desc.dimension = texture.viewDimension;
  desc.mipSlice = 0;
  desc.mipLevels = std::max(texture.mipLevels, 1u);
  desc.arrayIndex = 0;
  desc.arraySize = 0;  // every layer
  desc.componentMapping = map;
  return texture.texture->createTextureView(desc);
}

plume::RenderSwizzle SwizzleOfCode(uint32_t field) {
  switch (field) {
    case 0: return plume::RenderSwizzle::R;
    case 1: return plume::RenderSwizzle::G;
    case 2: return plume::RenderSwizzle::B;
    case 3: return plume::RenderSwizzle::A;
    case 5: return plume::RenderSwizzle::ONE;
    default: return plume::RenderSwizzle::ZERO;  // 4, 6 and 7
  }
}

}  // namespace

uint32_t BindTextureSRVLocked(VideoState& video, HostTexture& texture) {
  if (!texture.texture || !KindSet(video, 0).set) return kNoSlot;
  if (texture.sampledSlot != kNoSlot) return texture.sampledSlot;
  if (!texture.sampledView) {
    ++video.perf.newViews;
    texture.sampledView = MakeSampledView(texture, {});
    if (!texture.sampledView) return kNoSlot;
  }
  texture.sampledSlot = PublishView(video, texture, texture.sampledView.get());
  return texture.sampledSlot;
}

uint32_t BindTextureSRVSwizzledLocked(VideoState& video, HostTexture& texture, uint32_t swizzle) {
  const uint32_t code = swizzle & 0xFFF;
  if (code == 0x688) return BindTextureSRVLocked(video, texture);
  if (!texture.texture || !KindSet(video, 0).set) return kNoSlot;
  HostTexture::SwizzledSrv& entry = texture.swizzled[code];
  if (entry.slot != kNoSlot) return entry.slot;
  if (!entry.view) {
    const plume::RenderComponentMapping map{SwizzleOfCode(code & 7), SwizzleOfCode((code >> 3) & 7),
                                            SwizzleOfCode((code >> 6) & 7), SwizzleOfCode((code >> 9) & 7)};
    ++video.perf.newViews;
    entry.view = MakeSampledView(texture, map);
    if (!entry.view) return kNoSlot;
  }
  entry.slot = PublishView(video, texture, entry.view.get());
  return entry.slot;
}

uint32_t BindStencilSRVLocked(VideoState& video, HostTexture& texture) {
  if (!KindSet(video, 0).set || !texture.texture || !texture.isDepth) return kNoSlot;
  return texture.stencilSlot;
}

}  // namespace vel::gpu
