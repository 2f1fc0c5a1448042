// The pipeline cache on the machine's Vulkan device with validation on:
// pipelines from fixture shaders with one and four samples.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "../gpu/validated_device.h"
#include "g_plain_spv15.h"
#include "g_precise_spv15.h"
#include "gpu/pipeline/pipeline_cache.h"
#include "gpu/pipeline/pipeline_state.h"
#include "gpu/shaders/guest_shaders.h"
#include "gpu/vertex_layout.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"
#include "log_capture.h"
#include "shader_cache_builder.h"

namespace {

using namespace vel::gpu;

template <size_t N>
std::vector<uint32_t> DeviceCacheWords(const uint32_t (&a)[N]) {
  return std::vector<uint32_t>(a, a + N);
}

// A guest declaration element as guest memory holds it.
void PutDeclElement(uint8_t* at, uint16_t offset, uint32_t type, uint8_t usage) {
  DeclElement e{};
  e.stream = 0;
  e.offset = offset;
  e.type = type;
  e.usage = usage;
  std::memcpy(at, &e, sizeof e);
}

class PipelineCacheDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    kiln::SetLogCategoryLevel("vel", 1);
    ResetPipelineCacheForTesting();
    ResetShaderCacheForTesting();
    if (!tavel::test::MakeValidatedDevice()) GTEST_SKIP() << "no Vulkan device on this machine";
    if (!state().pipelineLayout) {
      plume::RenderPipelineLayoutDesc empty;
      state().pipelineLayout = state().device->createPipelineLayout(empty);
      ownLayout_ = true;
    }
  }
  void TearDown() override {
    if (state().device) state().device->waitIdle();
    ResetPipelineCacheForTesting();
    ResetShaderCacheForTesting();
    if (ownLayout_) state().pipelineLayout.reset();
  }
  bool ownLayout_ = false;
};

TEST_F(PipelineCacheDevice, CreatesPipelinesWithOneAndFourSamples) {
  tavel::test::BuiltShaderCache cache = tavel::test::BuildShaderCache({
      {0x20, 0, 0x1, {}, {DeviceCacheWords(g_precise_spv15)}},
      {0x30, 0, 0x1, {0x00, 0x05}, {DeviceCacheWords(g_plain_spv15)}},
  });
  ASSERT_TRUE(ShaderCacheInitFrom(cache.view(), std::filesystem::temp_directory_path() / "pipeline_cache_dev"));
  tavel::test::LogCapture log;
  VideoState& video = state();
  plume::RenderShader* vs = GetHostShaderByHash(video, 0x30, 0, false, false, kVsBase);
  plume::RenderShader* ps = GetHostShaderByHash(video, 0x20, 0, true, false, kVsBase);
  ASSERT_NE(vs, nullptr);
  ASSERT_NE(ps, nullptr);
  // POSITION0 float4 at 0, TEXCOORD0 half2 at 16, both on stream 0.
  uint8_t decl[24];
  PutDeclElement(decl, 0, 38, 0);
  PutDeclElement(decl + 12, 16, 31, 5);
  std::vector<VertexInput> inputs;
  VertexInputsFromEntry(*FindShaderCacheEntry(0x30), inputs);
  InputLayout* layout = GetInputLayoutFromRaw(0x30, inputs, decl, 2);
  ASSERT_NE(layout, nullptr);

  plume::RenderPipeline* seen[2] = {};
  const uint32_t samples[2] = {1, 4};
  for (int i = 0; i < 2; ++i) {
    PipelineState k;
    ZeroPipelineState(k);
    k.vertexShader = vs;
    k.pixelShader = ps;
    k.inputLayout = layout;
    k.vsHash = 0x30;
    k.psHash = 0x20;
    k.layoutKey = layout->key;
    k.strides[0] = 20;
    k.topology = uint32_t(plume::RenderPrimitiveTopology::TRIANGLE_LIST);
    k.rtCount = 1;
    k.rtFormats[0] = uint32_t(plume::RenderFormat::R8G8B8A8_UNORM);
    k.blend[0].writeMask = 0xF;
    k.sampleCount = samples[i];
    k.depthClip = 1;
    CanonicalizePipelineState(k, 0, layout->streamMask);
    seen[i] = GetOrCreatePipeline(video, k, false, PsoSource::kDraw, kNoTemplate);
    ASSERT_NE(seen[i], nullptr) << samples[i];
  }
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(log.Count("[pso] creation failed"), 0u);
  uint32_t built = 0, used = 0;
  PipelineCacheCounts(&built, &used);
  EXPECT_EQ(built, 2u);
  EXPECT_EQ(used, 2u);
}

}  // namespace
