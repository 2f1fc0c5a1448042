// Test doubles of plume objects: a command list that records every call, a
// query pool with set timestamps, and a device that hands those out (its other
// factories answer null unless a test sets them).
#pragma once

#include <plume/plume.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavel::test {

struct RecordedBarrier {
  plume::RenderBarrierStages stages;
  std::vector<std::pair<const plume::RenderTexture*, plume::RenderTextureLayout>> textures;
};

class RecordingCommandList : public plume::RenderCommandList {
 public:
  std::vector<std::string> calls;
  std::vector<RecordedBarrier> barrierCalls;
  std::vector<uint32_t> timestamps;  // query indices written
  std::vector<std::pair<const plume::RenderDescriptorSet*, uint32_t>> setBindings;

  size_t Count(const std::string& name) const {
    size_t n = 0;
    for (const auto& c : calls) n += c == name;
    return n;
  }

  void begin() override { calls.push_back("begin"); }
  void end() override { calls.push_back("end"); }
  void barriers(plume::RenderBarrierStages stages, const plume::RenderBufferBarrier*, uint32_t,
                const plume::RenderTextureBarrier* textureBarriers, uint32_t count) override {
    calls.push_back("barriers");
    RecordedBarrier b{stages, {}};
    for (uint32_t i = 0; i < count; ++i) b.textures.emplace_back(textureBarriers[i].texture, textureBarriers[i].layout);
    barrierCalls.push_back(std::move(b));
  }
  void setPipeline(const plume::RenderPipeline*) override { calls.push_back("setPipeline"); }
  void setGraphicsPipelineLayout(const plume::RenderPipelineLayout*) override {
    calls.push_back("setGraphicsPipelineLayout");
  }
  void setGraphicsDescriptorSet(plume::RenderDescriptorSet* set, uint32_t index) override {
    calls.push_back("setGraphicsDescriptorSet");
    setBindings.emplace_back(set, index);
  }
  void setGraphicsPushConstants(uint32_t, const void*, uint32_t, uint32_t) override {
    calls.push_back("setGraphicsPushConstants");
  }
  void setGraphicsRootDescriptor(plume::RenderBufferReference, uint32_t) override {
    calls.push_back("setGraphicsRootDescriptor");
  }
  void setViewports(const plume::RenderViewport*, uint32_t) override { calls.push_back("setViewports"); }
  void setScissors(const plume::RenderRect*, uint32_t) override { calls.push_back("setScissors"); }
  void setVertexBuffers(uint32_t, const plume::RenderVertexBufferView*, uint32_t,
                        const plume::RenderInputSlot*) override {
    calls.push_back("setVertexBuffers");
  }
  void setIndexBuffer(const plume::RenderIndexBufferView*) override { calls.push_back("setIndexBuffer"); }
  void setFramebuffer(const plume::RenderFramebuffer*) override { calls.push_back("setFramebuffer"); }
  void clearColor(uint32_t, plume::RenderColor, const plume::RenderRect*, uint32_t) override {
    calls.push_back("clearColor");
  }
  void clearDepthStencil(bool, bool, float, uint32_t, const plume::RenderRect*, uint32_t) override {
    calls.push_back("clearDepthStencil");
  }
  void drawInstanced(uint32_t, uint32_t, uint32_t, uint32_t) override { calls.push_back("drawInstanced"); }
  void drawIndexedInstanced(uint32_t, uint32_t, uint32_t, int32_t, uint32_t) override {
    calls.push_back("drawIndexedInstanced");
  }
  void copyTextureRegion(const plume::RenderTextureCopyLocation&, const plume::RenderTextureCopyLocation&, uint32_t,
                         uint32_t, uint32_t, const plume::RenderBox*) override {
    calls.push_back("copyTextureRegion");
  }
  void copyBufferRegion(plume::RenderBufferReference, plume::RenderBufferReference, uint64_t) override {
    calls.push_back("copyBufferRegion");
  }
  void copyTexture(const plume::RenderTexture*, const plume::RenderTexture*) override {
    calls.push_back("copyTexture");
  }
  void resolveTexture(const plume::RenderTexture*, const plume::RenderTexture*) override {
    calls.push_back("resolveTexture");
  }
  void resetQueryPool(const plume::RenderQueryPool*, uint32_t, uint32_t) override {
    calls.push_back("resetQueryPool");
  }
  void writeTimestamp(const plume::RenderQueryPool*, uint32_t index) override {
    calls.push_back("writeTimestamp");
    timestamps.push_back(index);
  }
  void beginDebugLabel(const char*, plume::RenderColor) override { calls.push_back("beginDebugLabel"); }
  void endDebugLabel() override { calls.push_back("endDebugLabel"); }
};

// Timestamps a test sets; getResults answers them (ticks) or fails.
class FakeQueryPool : public plume::RenderQueryPool {
 public:
  explicit FakeQueryPool(uint32_t count) : count_(count) {}
  std::vector<uint64_t> ticks;
  bool fail = false;
  int32_t getLastResult() const override { return fail ? -4 : 0; }
  uint32_t getCount() const override { return count_; }
  bool getResults(uint32_t first, uint32_t count, uint64_t* results) override {
    if (fail) return false;
    for (uint32_t i = 0; i < count; ++i) results[i] = first + i < ticks.size() ? ticks[first + i] : 0;
    return true;
  }

 private:
  uint32_t count_;
};

class FakeDevice : public plume::RenderDevice {
 public:
  plume::RenderDeviceCapabilities capabilities;
  plume::RenderDeviceDescription description;
  std::vector<FakeQueryPool*> queryPools;  // every pool made, still owned by the caller
  bool failQueryPools = false;
  uint32_t sampleCounts = 1;
  std::function<std::unique_ptr<plume::RenderTexture>(const plume::RenderTextureDesc&)> makeTexture;
  std::function<std::unique_ptr<plume::RenderBuffer>(const plume::RenderBufferDesc&)> makeBuffer;
  std::function<std::unique_ptr<plume::RenderPipeline>(const plume::RenderGraphicsPipelineDesc&)> makePipeline;

  std::unique_ptr<plume::RenderCommandQueue> createCommandQueue(plume::RenderCommandListType) override {
    return nullptr;
  }
  bool makeDescriptorSets = false;
  std::unique_ptr<plume::RenderDescriptorSet> createDescriptorSet(const plume::RenderDescriptorSetDesc& d) override;
  // Shader creation: null unless a test installs makeShader.
  std::function<std::unique_ptr<plume::RenderShader>(const void*, uint64_t, const char*)> makeShader;
  std::unique_ptr<plume::RenderShader> createShader(const void* data, uint64_t size, const char* entry,
                                                    plume::RenderShaderFormat) override {
    return makeShader ? makeShader(data, size, entry) : nullptr;
  }
  std::unique_ptr<plume::RenderSampler> createSampler(const plume::RenderSamplerDesc&) override { return nullptr; }
  std::unique_ptr<plume::RenderPipeline> createGraphicsPipeline(const plume::RenderGraphicsPipelineDesc& d) override {
    return makePipeline ? makePipeline(d) : nullptr;
  }
  std::unique_ptr<plume::RenderPipelineLayout> createPipelineLayout(const plume::RenderPipelineLayoutDesc&) override {
    return nullptr;
  }
  std::unique_ptr<plume::RenderCommandFence> createCommandFence() override { return nullptr; }
  std::unique_ptr<plume::RenderCommandSemaphore> createCommandSemaphore() override { return nullptr; }
  std::unique_ptr<plume::RenderBuffer> createBuffer(const plume::RenderBufferDesc& d) override {
    return makeBuffer ? makeBuffer(d) : nullptr;
  }
  std::unique_ptr<plume::RenderTexture> createTexture(const plume::RenderTextureDesc& d) override {
    return makeTexture ? makeTexture(d) : nullptr;
  }
  std::unique_ptr<plume::RenderFramebuffer> createFramebuffer(const plume::RenderFramebufferDesc&) override {
    return nullptr;
  }
  std::unique_ptr<plume::RenderQueryPool> createQueryPool(uint32_t count) override {
    if (failQueryPools) return nullptr;
    auto pool = std::make_unique<FakeQueryPool>(count);
    queryPools.push_back(pool.get());
    return pool;
  }
  std::unique_ptr<plume::RenderPool> createPool() override { return nullptr; }
  const plume::RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
  const plume::RenderDeviceDescription& getDescription() const override { return description; }
  uint32_t getSampleCountsSupported(plume::RenderFormat) const override { return sampleCounts; }
  plume::RenderMemoryStats getMemoryStats() const override { return {}; }
  void waitIdle() override {}
};

// Counts destructions of the objects below.
inline int& DestroyedObjects() {
  static int count = 0;
  return count;
}

struct FakeTexture : plume::RenderTexture {
  plume::RenderTextureDesc desc;
  std::string name;
  explicit FakeTexture(const plume::RenderTextureDesc& d = {}) : desc(d) {}
  ~FakeTexture() override { ++DestroyedObjects(); }
  std::unique_ptr<plume::RenderTextureView> createTextureView(const plume::RenderTextureViewDesc&) override;
  const plume::RenderTextureDesc& getDesc() const override { return desc; }
  plume::RenderTextureLayout getLayout() const override { return plume::RenderTextureLayout::UNKNOWN; }
  void setName(const std::string& n) override { name = n; }
};

struct FakeView : plume::RenderTextureView {
  ~FakeView() override { ++DestroyedObjects(); }
};
inline std::unique_ptr<plume::RenderTextureView> FakeTexture::createTextureView(const plume::RenderTextureViewDesc&) {
  return std::make_unique<FakeView>();
}

struct FakeFramebuffer : plume::RenderFramebuffer {
  ~FakeFramebuffer() override { ++DestroyedObjects(); }
  uint32_t getWidth() const override { return 1; }
  uint32_t getHeight() const override { return 1; }
};

struct FakeBuffer : plume::RenderBuffer {
  plume::RenderBufferDesc desc;
  std::vector<uint8_t> memory;
  uint64_t address = 0x10000;
  bool failMap = false;
  int maps = 0;
  std::string name;
  explicit FakeBuffer(const plume::RenderBufferDesc& d) : desc(d) {}
  ~FakeBuffer() override { ++DestroyedObjects(); }
  void* map(uint32_t, const void*) override {
    if (failMap) return nullptr;
    ++maps;
    memory.resize(desc.size);
    return memory.data();
  }
  void unmap(uint32_t, const void*) override { --maps; }
  uint64_t getDeviceAddress() const override { return address; }
  const plume::RenderBufferDesc& getDesc() const override { return desc; }
  void setName(const std::string& n) override { name = n; }
};

// Records every slot write.
struct FakeDescriptorSet : plume::RenderDescriptorSet {
  std::vector<std::pair<uint32_t, const plume::RenderTextureView*>> writes;
  uint32_t count = 0;
  explicit FakeDescriptorSet(uint32_t n = 0) : count(n) {}
  void setTexture(uint32_t index, const plume::RenderTexture*, plume::RenderTextureLayout,
                  const plume::RenderTextureView* view) override {
    writes.emplace_back(index, view);
  }
  void setSampler(uint32_t, const plume::RenderSampler*) override {}
  uint32_t getDescriptorCount() const override { return count; }
};

struct FakeQueue : plume::RenderCommandQueue {
  int submissions = 0;
  int fenceWaits = 0;
  std::unique_ptr<plume::RenderCommandList> createCommandList() override {
    return std::make_unique<RecordingCommandList>();
  }
  std::unique_ptr<plume::RenderSwapChain> createSwapChain(plume::RenderWindow, uint32_t, plume::RenderFormat,
                                                          uint32_t, bool) override {
    return nullptr;
  }
  void executeCommandLists(const plume::RenderCommandList* const*, uint32_t, plume::RenderCommandSemaphore* const*,
                           uint32_t, plume::RenderCommandSemaphore* const*, uint32_t,
                           plume::RenderCommandFence*) override {
    ++submissions;
  }
  void waitForCommandFence(plume::RenderCommandFence*) override { ++fenceWaits; }
};

inline std::unique_ptr<plume::RenderDescriptorSet> FakeDevice::createDescriptorSet(
    const plume::RenderDescriptorSetDesc& d) {
  if (!makeDescriptorSets) return nullptr;
  return std::make_unique<FakeDescriptorSet>(d.descriptorRangesCount ? d.descriptorRanges[0].count : 0);
}

// A swap chain of n fake images, 64 x 32.
struct FakeSwapChain : plume::RenderSwapChain {
  std::vector<std::unique_ptr<FakeTexture>> images;
  explicit FakeSwapChain(int n) {
    for (int i = 0; i < n; ++i) images.push_back(std::make_unique<FakeTexture>());
  }
  bool present(uint32_t, plume::RenderCommandSemaphore**, uint32_t) override { return true; }
  void wait() override {}
  bool resize() override { return true; }
  bool needsResize() const override { return false; }
  void setVsyncEnabled(bool) override {}
  bool isVsyncEnabled() const override { return true; }
  uint32_t getWidth() const override { return 64; }
  uint32_t getHeight() const override { return 32; }
  plume::RenderTexture* getTexture(uint32_t i) override { return images[i].get(); }
  uint32_t getTextureCount() const override { return static_cast<uint32_t>(images.size()); }
  bool acquireTexture(plume::RenderCommandSemaphore*, uint32_t*) override { return true; }
  bool isEmpty() const override { return images.empty(); }
  plume::RenderWindow getWindow() const override { return {}; }
};

struct FakeLayout : plume::RenderPipelineLayout {};
struct FakeFence : plume::RenderCommandFence {};

}  // namespace tavel::test
