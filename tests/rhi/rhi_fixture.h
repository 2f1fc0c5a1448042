// A render device on the first Vulkan device with the validation layer on;
// every validation error fails the running test.
#pragma once

#include <plume/plume.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace rhi_test {

// The push-constant block of the test shaders.
struct Constants {
  float color[4];
  float offset[2];
  uint32_t textureSlot;
  uint32_t samplerSlot;
};

class RhiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plume::RenderInterfaceOptions options;
    options.validation = true;
    options.windowing = windowing_;
    options.onValidationMessage = [](bool error, const char* message) {
      if (error) ADD_FAILURE() << "validation error: " << message;
    };
    interface_ = plume::CreateVulkanInterface(options);
    if (!interface_ || !interface_->hasDevice()) GTEST_SKIP() << "no Vulkan device on this machine";
    device_ = interface_->createDevice();
    ASSERT_TRUE(device_);
    queue_ = device_->createCommandQueue(plume::RenderCommandListType::DIRECT);
    ASSERT_TRUE(queue_);
    list_ = queue_->createCommandList();
    fence_ = device_->createCommandFence();
    ASSERT_TRUE(list_ && fence_);
  }

  void TearDown() override {
    if (device_) device_->waitIdle();
  }

  // Submits the list and waits for it.
  void Submit() {
    queue_->executeCommandLists(list_.get(), fence_.get());
    queue_->waitForCommandFence(fence_.get());
  }

  std::unique_ptr<plume::RenderShader> Shader(const uint32_t* words, size_t bytes) {
    auto shader = device_->createShader(words, bytes, "main", plume::RenderShaderFormat::SPIRV);
    EXPECT_TRUE(shader);
    return shader;
  }

  template <typename T>
  std::unique_ptr<plume::RenderBuffer> Upload(const std::vector<T>& data, plume::RenderBufferFlags flags) {
    auto buffer = device_->createBuffer(plume::RenderBufferDesc::UploadBuffer(data.size() * sizeof(T), flags));
    EXPECT_TRUE(buffer);
    std::memcpy(buffer->map(), data.data(), data.size() * sizeof(T));
    return buffer;
  }

  // Copies a single-sample 2D texture (4 bytes per texel, in COPY_SOURCE) into a readback buffer.
  std::vector<uint8_t> ReadBack(plume::RenderTexture* texture, uint32_t width, uint32_t height) {
    auto readback = device_->createBuffer(plume::RenderBufferDesc::ReadbackBuffer(uint64_t{width} * height * 4));
    list_->copyTextureRegion(plume::RenderTextureCopyLocation::PlacedFootprint(readback.get(), plume::RenderFormat::R8G8B8A8_UNORM,
                                                                              width, height, 1, width),
                             plume::RenderTextureCopyLocation::Subresource(texture));
    list_->end();
    Submit();
    const auto* bytes = static_cast<const uint8_t*>(readback->map());
    return std::vector<uint8_t>(bytes, bytes + width * height * 4);
  }

  bool windowing_ = false;
  std::unique_ptr<plume::RenderInterface> interface_;
  std::unique_ptr<plume::RenderDevice> device_;
  std::unique_ptr<plume::RenderCommandQueue> queue_;
  std::unique_ptr<plume::RenderCommandList> list_;
  std::unique_ptr<plume::RenderCommandFence> fence_;
};

inline uint32_t Pixel(const std::vector<uint8_t>& p, uint32_t width, uint32_t x, uint32_t y) {
  const uint8_t* t = &p[(y * width + x) * 4];
  return uint32_t{t[0]} << 24 | uint32_t{t[1]} << 16 | uint32_t{t[2]} << 8 | t[3];
}

}  // namespace rhi_test
