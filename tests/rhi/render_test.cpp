// Offscreen rendering through the render interface on the first Vulkan device
// (lavapipe here), with pixels read back and compared exactly.
#include "rhi_fixture.h"

#include "color_frag.h"
#include "position_vert.h"
#include "textured_frag.h"

namespace rhi_test {
namespace {

using namespace plume;

constexpr uint32_t kSize = 16;
constexpr RenderFormat kRgba8 = RenderFormat::R8G8B8A8_UNORM;

class RenderTest : public RhiTest {
 protected:
  void SetUp() override {
    RhiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    vs_ = Shader(k_position_vert, sizeof(k_position_vert));
    colorPs_ = Shader(k_color_frag, sizeof(k_color_frag));
  }

  // A layout with the given sets and the 32-byte push-constant block.
  std::unique_ptr<RenderPipelineLayout> Layout(std::initializer_list<const RenderDescriptorSetBuilder*> sets = {}) {
    RenderPipelineLayoutBuilder b;
    b.begin();
    for (auto* s : sets) b.addDescriptorSet(*s);
    b.addPushConstant(0, sizeof(Constants), RenderShaderStage::VERTEX | RenderShaderStage::PIXEL);
    b.end();
    auto layout = device_->createPipelineLayout(b.getPipelineLayoutDesc());
    EXPECT_TRUE(layout);
    return layout;
  }

  std::unique_ptr<RenderPipeline> Pipeline(RenderPipelineLayout* layout, RenderShader* ps, uint32_t samples = 1,
                                           const RenderSpecConstant* spec = nullptr, RenderFormat depth = RenderFormat::UNKNOWN) {
    RenderInputSlot slot{0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
    RenderInputElement element{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
    RenderGraphicsPipelineDesc d;
    d.pipelineLayout = layout;
    d.vertexShader = vs_.get();
    d.pixelShader = ps;
    d.inputSlots = &slot;
    d.inputSlotsCount = 1;
    d.inputElements = &element;
    d.inputElementsCount = 1;
    d.renderTargetCount = 1;
    d.renderTargetFormat[0] = kRgba8;
    d.multisampling.sampleCount = samples;
    d.specConstants = spec;
    d.specConstantsCount = spec ? 1 : 0;
    d.depthTargetFormat = depth;
    if (depth != RenderFormat::UNKNOWN) {
      d.depthEnabled = true;
      d.depthWriteEnabled = true;
      d.depthFunction = RenderComparisonFunction::LESS;
    }
    auto pipeline = device_->createGraphicsPipeline(d);
    EXPECT_TRUE(pipeline);
    return pipeline;
  }

  void BeginTarget(RenderTexture* target, RenderFramebuffer* fb) {
    list_->barriers(RenderBarrierStage::GRAPHICS, RenderTextureBarrier{target, RenderTextureLayout::COLOR_WRITE});
    list_->setFramebuffer(fb);
    list_->setViewports(RenderViewport{0, 0, float(kSize), float(kSize), 0, 1});
    list_->setScissors(RenderRect{0, 0, int(kSize), int(kSize)});
  }

  std::unique_ptr<RenderShader> vs_, colorPs_;
};

// Left half of clip space: x from -1 to 0, as one triangle pair.
const std::vector<float> kLeftHalf = {-1, -1, 0, -1, -1, 1, 0, -1, 0, 1, -1, 1};

TEST_F(RenderTest, ClearsAndDrawsIntoAnOffscreenTarget) {
  auto target = device_->createTexture(RenderTextureDesc::ColorTarget(kSize, kSize, kRgba8));
  const RenderTexture* colors[] = {target.get()};
  auto fb = device_->createFramebuffer({colors, 1, nullptr});
  auto layout = Layout();
  auto pipeline = Pipeline(layout.get(), colorPs_.get());
  auto vertices = Upload(kLeftHalf, RenderBufferFlag::VERTEX);
  ASSERT_TRUE(target && fb && pipeline && vertices);

  list_->begin();
  BeginTarget(target.get(), fb.get());
  list_->clearColor(0, RenderColor{0.0f, 0.0f, 1.0f, 1.0f});
  // A clear of one rectangle inside rendering.
  RenderRect corner{12, 12, 16, 16};
  list_->clearColor(0, RenderColor{0.0f, 1.0f, 0.0f, 1.0f}, &corner, 1);
  list_->setGraphicsPipelineLayout(layout.get());
  list_->setPipeline(pipeline.get());
  Constants c{{1.0f, 0.0f, 0.0f, 1.0f}, {0, 0}, 0, 0};
  list_->setGraphicsPushConstants(0, &c);
  RenderVertexBufferView view{{vertices.get(), 0}, uint32_t(kLeftHalf.size() * 4)};
  RenderInputSlot slot{0, 8};
  list_->setVertexBuffers(0, &view, 1, &slot);
  list_->beginDebugLabel("left half");
  list_->drawInstanced(6, 1, 0, 0);
  list_->endDebugLabel();
  list_->barriers(RenderBarrierStage::COPY, RenderTextureBarrier{target.get(), RenderTextureLayout::COPY_SOURCE});
  EXPECT_EQ(target->getLayout(), RenderTextureLayout::COPY_SOURCE);
  auto pixels = ReadBack(target.get(), kSize, kSize);
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const uint32_t expected = x < kSize / 2 ? 0xFF0000FF : (x >= 12 && y >= 12) ? 0x00FF00FF : 0x0000FFFF;
      ASSERT_EQ(Pixel(pixels, kSize, x, y), expected) << x << "," << y;
    }
  }
}

TEST_F(RenderTest, IndexedDrawWithPushConstantsAndASpecialisationConstant) {
  auto target = device_->createTexture(RenderTextureDesc::ColorTarget(kSize, kSize, kRgba8));
  const RenderTexture* colors[] = {target.get()};
  auto fb = device_->createFramebuffer({colors, 1, nullptr});
  auto layout = Layout();
  RenderSpecConstant swap{0, 1};
  auto pipeline = Pipeline(layout.get(), colorPs_.get(), 1, &swap);
  // A quad covering the top-left quarter before the offset moves it right by half the target.
  auto vertices = Upload(std::vector<float>{-1, -1, 0, -1, 0, 0, -1, 0}, RenderBufferFlag::VERTEX);
  auto indices = Upload(std::vector<uint16_t>{9, 9, 0, 1, 2, 0, 2, 3}, RenderBufferFlag::INDEX);
  ASSERT_TRUE(target && fb && pipeline && vertices && indices);

  list_->begin();
  BeginTarget(target.get(), fb.get());
  list_->clearColor(0, RenderColor{0, 0, 0, 0});
  list_->setGraphicsPipelineLayout(layout.get());
  list_->setPipeline(pipeline.get());
  Constants c{{0.25f, 128.0f / 255.0f, 1.0f, 1.0f}, {1.0f, 0.0f}, 0, 0};
  list_->setGraphicsPushConstants(0, &c);
  RenderVertexBufferView view{{vertices.get(), 0}, 32};
  RenderInputSlot slot{0, 8};
  list_->setVertexBuffers(0, &view, 1, &slot);
  RenderIndexBufferView ib{{indices.get(), 0}, 16, RenderFormat::R16_UINT};
  list_->setIndexBuffer(&ib);
  list_->drawIndexedInstanced(6, 1, 2, 0, 0);  // skips the two dummy indices
  list_->barriers(RenderBarrierStage::COPY, RenderTextureBarrier{target.get(), RenderTextureLayout::COPY_SOURCE});
  auto pixels = ReadBack(target.get(), kSize, kSize);
  // Colour (0.25, 128/255, 1, 1) with red and blue swapped: 255, 128, 64, 255.
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const bool inside = x >= kSize / 2 && y < kSize / 2;
      ASSERT_EQ(Pixel(pixels, kSize, x, y), inside ? 0xFF8040FFu : 0u) << x << "," << y;
    }
  }
}

TEST_F(RenderTest, SamplesThroughPrefilledDescriptorRanges) {
  // Small ranges: this machine's driver allows 128 sampled images and 32 samplers per stage.
  RenderDescriptorSetBuilder textures, samplers;
  textures.begin();
  textures.addTexture(0, 16);
  textures.end();
  samplers.begin();
  samplers.addSampler(0, 4);
  samplers.end();
  auto textureSet = device_->createDescriptorSet(textures.getDescriptorSetDesc());
  auto samplerSet = device_->createDescriptorSet(samplers.getDescriptorSetDesc());
  ASSERT_TRUE(textureSet && samplerSet);
  EXPECT_EQ(textureSet->getDescriptorCount(), 16u);
  auto layout = Layout({&textures, &samplers});
  auto ps = Shader(k_textured_frag, sizeof(k_textured_frag));
  auto pipeline = Pipeline(layout.get(), ps.get());

  // Two 1x1 textures (red and green). lavapipe 22.3 takes the texel size of a
  // dynamically indexed texture from element 0 of the array, so the test keeps
  // every texture at 1x1 and checks which slot each band of rows samples.
  auto red = device_->createTexture(RenderTextureDesc::Texture2D(1, 1, 1, kRgba8));
  auto green = device_->createTexture(RenderTextureDesc::Texture2D(1, 1, 1, kRgba8));
  auto staging = Upload(std::vector<uint32_t>{0xFF0000FFu, 0xFF00FF00u}, RenderBufferFlag::NONE);
  RenderTextureViewDesc viewDesc;
  viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
  auto redView = red->createTextureView(viewDesc);
  // Green seen with blue forced to one and alpha to zero.
  viewDesc.componentMapping = {RenderSwizzle::R, RenderSwizzle::G, RenderSwizzle::ONE, RenderSwizzle::ZERO};
  auto greenSwizzled = green->createTextureView(viewDesc);
  RenderSamplerDesc pointDesc;
  pointDesc.minFilter = pointDesc.magFilter = RenderFilter::NEAREST;
  pointDesc.addressU = pointDesc.addressV = RenderTextureAddressMode::CLAMP;
  auto point = device_->createSampler(pointDesc);
  ASSERT_TRUE(red && green && redView && greenSwizzled && point && pipeline);
  textureSet->setTexture(5, red.get(), RenderTextureLayout::SHADER_READ, redView.get());
  textureSet->setTexture(6, green.get(), RenderTextureLayout::SHADER_READ, greenSwizzled.get());
  textureSet->setTexture(7, green.get(), RenderTextureLayout::SHADER_READ, greenSwizzled.get());
  textureSet->setTexture(7, nullptr, RenderTextureLayout::SHADER_READ);  // back to the null view
  samplerSet->setSampler(2, point.get());

  auto target = device_->createTexture(RenderTextureDesc::ColorTarget(kSize, kSize, kRgba8));
  const RenderTexture* colors[] = {target.get()};
  auto fb = device_->createFramebuffer({colors, 1, nullptr});
  auto vertices = Upload(std::vector<float>{-1, -1, 3, -1, -1, 3}, RenderBufferFlag::VERTEX);

  list_->begin();
  RenderTextureBarrier toCopy[] = {{red.get(), RenderTextureLayout::COPY_DEST}, {green.get(), RenderTextureLayout::COPY_DEST}};
  list_->barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
  list_->copyTextureRegion(RenderTextureCopyLocation::Subresource(red.get()),
                           RenderTextureCopyLocation::PlacedFootprint(staging.get(), kRgba8, 1, 1, 1, 1, 0));
  list_->copyTextureRegion(RenderTextureCopyLocation::Subresource(green.get()),
                           RenderTextureCopyLocation::PlacedFootprint(staging.get(), kRgba8, 1, 1, 1, 1, 4));
  RenderTextureBarrier toRead[] = {{red.get(), RenderTextureLayout::SHADER_READ}, {green.get(), RenderTextureLayout::SHADER_READ}};
  list_->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toRead, 2);
  BeginTarget(target.get(), fb.get());
  list_->setGraphicsPipelineLayout(layout.get());
  list_->setGraphicsDescriptorSet(textureSet.get(), 0);
  list_->setGraphicsDescriptorSet(samplerSet.get(), 1);
  list_->setPipeline(pipeline.get());
  RenderVertexBufferView vb{{vertices.get(), 0}, 24};
  RenderInputSlot slot{0, 8};
  list_->setVertexBuffers(0, &vb, 1, &slot);
  // Four bands of rows: slot 5 (red), 6 (green swizzled), 7 (reset to null), 9 (never written).
  const uint32_t slots[] = {5, 6, 7, 9};
  for (uint32_t band = 0; band < 4; ++band) {
    RenderRect scissor{0, int(band * 4), int(kSize), int(band * 4 + 4)};
    list_->setScissors(scissor);
    Constants c{{0, 0, 0, 0}, {0, 0}, slots[band], 2};
    list_->setGraphicsPushConstants(0, &c);
    list_->drawInstanced(3, 1, 0, 0);
  }
  list_->barriers(RenderBarrierStage::COPY, RenderTextureBarrier{target.get(), RenderTextureLayout::COPY_SOURCE});
  auto pixels = ReadBack(target.get(), kSize, kSize);
  const uint32_t expected[] = {0xFF0000FFu, 0x00FFFF00u, 0x000000FFu, 0x000000FFu};  // null view: opaque black
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) ASSERT_EQ(Pixel(pixels, kSize, x, y), expected[y / 4]) << x << "," << y;
  }
}

TEST_F(RenderTest, UploadsAndReadsBackBlockCompressedLevels) {
  // 6x6 BC1 with two levels: level 0 is 2x2 blocks (the last row and column
  // only partly inside the image), level 1 (3x3) one block.
  auto texture = device_->createTexture(RenderTextureDesc::Texture2D(6, 6, 2, RenderFormat::BC1_UNORM));
  ASSERT_TRUE(texture);
  std::vector<uint8_t> blocks(5 * 8);
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(i * 37 + 11);
  auto staging = Upload(blocks, RenderBufferFlag::NONE);
  auto readback = device_->createBuffer(RenderBufferDesc::ReadbackBuffer(blocks.size()));
  list_->begin();
  list_->barriers(RenderBarrierStage::COPY, RenderTextureBarrier{texture.get(), RenderTextureLayout::COPY_DEST});
  list_->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get(), 0),
                           RenderTextureCopyLocation::PlacedFootprint(staging.get(), RenderFormat::BC1_UNORM, 6, 6, 1, 8, 0));
  list_->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get(), 1),
                           RenderTextureCopyLocation::PlacedFootprint(staging.get(), RenderFormat::BC1_UNORM, 3, 3, 1, 4, 32));
  list_->barriers(RenderBarrierStage::COPY, RenderTextureBarrier{texture.get(), RenderTextureLayout::COPY_SOURCE});
  list_->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::BC1_UNORM, 8, 8, 1, 8, 0),
                           RenderTextureCopyLocation::Subresource(texture.get(), 0));
  list_->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::BC1_UNORM, 4, 4, 1, 4, 32),
                           RenderTextureCopyLocation::Subresource(texture.get(), 1));
  list_->end();
  Submit();
  const auto* bytes = static_cast<const uint8_t*>(readback->map());
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + blocks.size()), blocks);
  EXPECT_EQ(RenderFormatSize(RenderFormat::BC1_UNORM), 8u);
  EXPECT_EQ(RenderFormatSize(RenderFormat::BC3_UNORM), 16u);
}

TEST_F(RenderTest, ResolvesAMultisampledTarget) {
  ASSERT_NE(device_->getSampleCountsSupported(kRgba8) & 4u, 0u);
  auto msaa = device_->createTexture(RenderTextureDesc::ColorTarget(kSize, kSize, kRgba8, 4));
  auto resolved = device_->createTexture(RenderTextureDesc::ColorTarget(kSize, kSize, kRgba8));
  const RenderTexture* colors[] = {msaa.get()};
  auto fb = device_->createFramebuffer({colors, 1, nullptr});
  auto layout = Layout();
  auto pipeline = Pipeline(layout.get(), colorPs_.get(), 4);
  // The left half plus a diagonal edge through the right half.
  auto vertices = Upload(std::vector<float>{-1, -1, 1, -1, -1, 1}, RenderBufferFlag::VERTEX);
  ASSERT_TRUE(msaa && resolved && fb && pipeline);
  list_->begin();
  BeginTarget(msaa.get(), fb.get());
  list_->clearColor(0, RenderColor{0, 0, 0, 1});
  list_->setGraphicsPipelineLayout(layout.get());
  list_->setPipeline(pipeline.get());
  Constants c{{1, 1, 1, 1}, {0, 0}, 0, 0};
  list_->setGraphicsPushConstants(0, &c);
  RenderVertexBufferView vb{{vertices.get(), 0}, 24};
  RenderInputSlot slot{0, 8};
  list_->setVertexBuffers(0, &vb, 1, &slot);
  list_->drawInstanced(3, 1, 0, 0);
  RenderTextureBarrier toResolve[] = {{msaa.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                      {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
  list_->barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
  list_->resolveTexture(resolved.get(), msaa.get());
  list_->barriers(RenderBarrierStage::COPY, RenderTextureBarrier{resolved.get(), RenderTextureLayout::COPY_SOURCE});
  auto pixels = ReadBack(resolved.get(), kSize, kSize);
  EXPECT_EQ(Pixel(pixels, kSize, 0, 0), 0xFFFFFFFFu);    // fully inside
  EXPECT_EQ(Pixel(pixels, kSize, 15, 15), 0x000000FFu);  // fully outside
  // Pixels on the diagonal x + y = 15 are partly covered: a blend, neither end.
  const uint32_t edge = Pixel(pixels, kSize, 8, 7) >> 24;
  EXPECT_GT(edge, 0u);
  EXPECT_LT(edge, 255u);
}

TEST_F(RenderTest, TimestampsIncrease) {
  ASSERT_TRUE(device_->getCapabilities().timestampQuery);
  auto pool = device_->createQueryPool(4);
  ASSERT_TRUE(pool);
  auto target = device_->createTexture(RenderTextureDesc::ColorTarget(256, 256, kRgba8));
  const RenderTexture* colors[] = {target.get()};
  auto fb = device_->createFramebuffer({colors, 1, nullptr});
  list_->begin();
  list_->resetQueryPool(pool.get(), 0, 4);
  list_->writeTimestamp(pool.get(), 0);
  list_->barriers(RenderBarrierStage::GRAPHICS, RenderTextureBarrier{target.get(), RenderTextureLayout::COLOR_WRITE});
  list_->setFramebuffer(fb.get());
  for (int i = 0; i < 20; ++i) list_->clearColor(0, RenderColor{float(i) / 20, 0, 0, 1});
  list_->setFramebuffer(nullptr);
  list_->writeTimestamp(pool.get(), 1);
  list_->end();
  Submit();
  uint64_t ticks[2] = {};
  ASSERT_TRUE(pool->getResults(0, 2, ticks));
  EXPECT_GT(ticks[0], 0u);
  EXPECT_GT(ticks[1], ticks[0]);
  EXPECT_FALSE(pool->getResults(3, 2, ticks)) << "a range past the pool's end is refused";
}

TEST_F(RenderTest, BuffersMapPersistentlyAndHaveDeviceAddresses) {
  auto upload = device_->createBuffer(RenderBufferDesc::UploadBuffer(4096, 0xB));
  auto local = device_->createBuffer(RenderBufferDesc::DefaultBuffer(4096, RenderBufferFlag::VERTEX));
  auto readback = device_->createBuffer(RenderBufferDesc::ReadbackBuffer(4096));
  ASSERT_TRUE(upload && local && readback);
  EXPECT_EQ(upload->getDesc().flags, RenderBufferFlag::VERTEX | RenderBufferFlag::INDEX | RenderBufferFlag::CONSTANT);
  if (device_->getCapabilities().bufferDeviceAddress) {
    EXPECT_NE(upload->getDeviceAddress(), 0u);
    EXPECT_NE(local->getDeviceAddress(), upload->getDeviceAddress());
  }
  auto* p = static_cast<uint32_t*>(upload->map());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(upload->map(), p) << "the mapping stays at one address";
  for (uint32_t i = 0; i < 1024; ++i) p[i] = i * 2654435761u;
  list_->begin();
  list_->copyBufferRegion({local.get(), 0}, {upload.get(), 0}, 4096);
  list_->barriers(RenderBarrierStage::COPY, RenderBufferBarrier{local.get(), RenderBufferAccess::READ});
  list_->copyBufferRegion({readback.get(), 16}, {local.get(), 0}, 4080);
  list_->end();
  Submit();
  const auto* r = static_cast<const uint32_t*>(readback->map());
  for (uint32_t i = 0; i < 1020; ++i) ASSERT_EQ(r[i + 4], i * 2654435761u);
  const RenderMemoryStats stats = device_->getMemoryStats();
  EXPECT_GE(stats.allocationCount, 4u);  // three buffers and the null texture
  EXPECT_GE(stats.blockBytes, stats.allocationBytes);
}

}  // namespace
}  // namespace rhi_test
