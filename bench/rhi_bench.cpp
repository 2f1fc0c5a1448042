// Render-interface overhead: recording draws through plume against the same
// draws recorded with raw Vulkan calls, and sub-allocations against one
// vkAllocateMemory each. Runs on the first Vulkan device (lavapipe here).
#include <plume/plume_vulkan.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kDraws = 1000;

struct Context {
  std::unique_ptr<plume::RenderInterface> interface;
  std::unique_ptr<plume::RenderDevice> device;
  std::unique_ptr<plume::RenderCommandQueue> queue;
  std::unique_ptr<plume::RenderCommandList> list;
  std::unique_ptr<plume::RenderBuffer> vertices;
  std::unique_ptr<plume::RenderPipelineLayout> layout;

  static Context* Get() {
    static Context* context = [] {
      auto* c = new Context;
      plume::RenderInterfaceOptions options;
      options.windowing = false;
      c->interface = plume::CreateVulkanInterface(options);
      if (!c->interface || !c->interface->hasDevice()) return c;
      c->device = c->interface->createDevice();
      c->queue = c->device->createCommandQueue(plume::RenderCommandListType::DIRECT);
      c->list = c->queue->createCommandList();
      c->vertices = c->device->createBuffer(plume::RenderBufferDesc::UploadBuffer(1 << 16, plume::RenderBufferFlag::VERTEX));
      plume::RenderPipelineLayoutBuilder b;
      b.begin();
      b.addPushConstant(0, 32, plume::RenderShaderStage::VERTEX | plume::RenderShaderStage::PIXEL);
      b.end();
      c->layout = c->device->createPipelineLayout(b.getPipelineLayoutDesc());
      return c;
    }();
    return context->device ? context : nullptr;
  }
};

// Per draw: push constants, one vertex buffer, viewport, draw.
void BM_RecordDrawsPlume(benchmark::State& state) {
  Context* c = Context::Get();
  if (!c) return state.SkipWithError("no Vulkan device");
  plume::RenderCommandList* list = c->list.get();
  const plume::RenderInputSlot slot{0, 8};
  float constants[8] = {};
  for (auto _ : state) {
    list->begin();
    list->setGraphicsPipelineLayout(c->layout.get());
    for (int i = 0; i < kDraws; ++i) {
      constants[0] = float(i);
      list->setGraphicsPushConstants(0, constants, 0, 32);
      const plume::RenderVertexBufferView view{{c->vertices.get(), uint64_t(i % 64) * 8}, 512};
      list->setVertexBuffers(0, &view, 1, &slot);
      list->setViewports(plume::RenderViewport{0, 0, 64, 64, 0, 1});
      list->drawInstanced(3, 1, 0, 0);
    }
    list->end();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_RecordDrawsPlume);

void BM_RecordDrawsRawVulkan(benchmark::State& state) {
  Context* c = Context::Get();
  if (!c) return state.SkipWithError("no Vulkan device");
  VkDevice device = plume::NativeDevice(c->device.get());
  VkCommandBuffer cb = plume::NativeCommandBuffer(c->list.get());
  VkCommandPool pool = plume::NativeCommandPool(c->list.get());
  VkPipelineLayout layout = plume::NativePipelineLayout(c->layout.get());
  VkBuffer buffer = plume::NativeBuffer(c->vertices.get());
  float constants[8] = {};
  for (auto _ : state) {
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    vkResetCommandPool(device, pool, 0);
    vkBeginCommandBuffer(cb, &begin);
    for (int i = 0; i < kDraws; ++i) {
      constants[0] = float(i);
      vkCmdPushConstants(cb, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 32, constants);
      const VkDeviceSize offset = uint64_t(i % 64) * 8;
      vkCmdBindVertexBuffers(cb, 0, 1, &buffer, &offset);
      const VkViewport viewport{0, 0, 64, 64, 0, 1};
      vkCmdSetViewport(cb, 0, 1, &viewport);
      vkCmdDraw(cb, 3, 1, 0, 0);
    }
    vkEndCommandBuffer(cb);
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_RecordDrawsRawVulkan);

// 256 buffers of 4 KiB: made and freed through plume (sub-allocated from blocks).
void BM_BuffersSubAllocated(benchmark::State& state) {
  Context* c = Context::Get();
  if (!c) return state.SkipWithError("no Vulkan device");
  std::vector<std::unique_ptr<plume::RenderBuffer>> buffers(256);
  for (auto _ : state) {
    for (auto& b : buffers) b = c->device->createBuffer(plume::RenderBufferDesc::DefaultBuffer(4096, plume::RenderBufferFlag::VERTEX));
    for (auto& b : buffers) b.reset();
  }
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_BuffersSubAllocated);

// The same 256 buffers with one vkAllocateMemory each.
void BM_BuffersOneAllocationEach(benchmark::State& state) {
  Context* c = Context::Get();
  if (!c) return state.SkipWithError("no Vulkan device");
  VkDevice device = plume::NativeDevice(c->device.get());
  auto* vd = static_cast<plume::VulkanDevice*>(c->device.get());
  std::vector<VkBuffer> buffers(256);
  std::vector<VkDeviceMemory> memory(256);
  for (auto _ : state) {
    for (int i = 0; i < 256; ++i) {
      VkBufferCreateInfo info{};
      info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
      info.size = 4096;
      info.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                   VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
      vkCreateBuffer(device, &info, nullptr, &buffers[i]);
      VkMemoryRequirements req;
      vkGetBufferMemoryRequirements(device, buffers[i], &req);
      uint32_t type = 0;
      while (!(req.memoryTypeBits & (1u << type)) ||
             !(vd->memoryProperties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT))
        ++type;
      VkMemoryAllocateFlagsInfo flags{};
      flags.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
      flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
      VkMemoryAllocateInfo alloc{};
      alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
      alloc.pNext = &flags;
      alloc.allocationSize = req.size;
      alloc.memoryTypeIndex = type;
      vkAllocateMemory(device, &alloc, nullptr, &memory[i]);
      vkBindBufferMemory(device, buffers[i], memory[i], 0);
    }
    for (int i = 0; i < 256; ++i) {
      vkDestroyBuffer(device, buffers[i], nullptr);
      vkFreeMemory(device, memory[i], nullptr);
    }
  }
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_BuffersOneAllocationEach);

}  // namespace

BENCHMARK_MAIN();
