// The render-state cache: cached sets reach the device only on a change,
// the states set together, the viewport truncation and the reset's defaults.
#include <bit>
#include <cmath>
#include <limits>
#include <map>

#include "math/math.h"
#include "renderer_fixture.h"

namespace tavel::test {
namespace {

using StateCache = RendererTest;
constexpr uint32_t kOneBits = 0x3F800000u, kTwoBits = 0x40000000u;  // K36 and K56 of the image; K48 is 0

// The engine's render-state defaults, state by state.
std::map<uint32_t, uint32_t> ExpectedRenderDefaults() {
  std::map<uint32_t, uint32_t> d;
  for (uint32_t s = 40; s <= 396; s += 4) d[s] = 0;
  const std::pair<uint32_t, uint32_t> rows[] = {
      {40, 1},   {44, 6},   {48, 1},        {56, 2},        {72, 1},     {76, 1},        {84, 1},
      {100, 1},  {104, 6},  {128, 6},       {132, 0xFF},    {136, 0xFF}, {140, 0xFF},    {156, 6},
      {160, 0xFF}, {164, 0xFF}, {168, 0xFF}, {176, kOneBits}, {180, kOneBits}, {188, kOneBits},
      {196, 0xFFFFFFFF}, {212, 7}, {216, 0xF}, {220, 0xF}, {224, 0xF}, {228, 1}, {232, kOneBits},
      {236, kOneBits}, {304, 1}, {324, 1},   {328, 1},       {332, 0xFFFF}, {340, 0x87}, {344, kTwoBits},
      {348, kTwoBits}, {352, kOneBits}, {356, kOneBits}, {372, 0xFF}, {376, 2}, {380, 8}, {384, 2},
      {388, 1},  {392, 1},  {396, kOneBits}};
  for (auto [s, v] : rows) d[s] = v;
  return d;
}

std::map<uint32_t, uint32_t> ExpectedSamplerDefaults() {
  std::map<uint32_t, uint32_t> d;
  for (uint32_t s = 0; s <= 76; s += 4) d[s] = 0;
  const std::pair<uint32_t, uint32_t> rows[] = {{0, 2},  {4, 2},  {8, 2},  {16, 1},  {20, 1},
                                                {24, 1}, {36, 1}, {40, 1}, {44, 1},  {52, 13}, {76, 1}};
  for (auto [s, v] : rows) d[s] = v;
  return d;
}

TEST_F(StateCache, ResetAppliesEveryDefaultToCacheAndDevice) {
  const uint32_t d = MakeRendererDevice();
  Cache()->renderStateMask = 0x1234u;
  Cache()->clearedByReset = 9u;
  Cache()->textures[3] = 0x1000u;
  for (auto& b : Cache()->texCoordTransformInUse) b = 1;
  Call(&vel_GfxDevice_ResetRenderStates);
  auto calls = xdk::d3d::CallTrace::Take();

  for (auto [s, v] : ExpectedRenderDefaults()) {
    EXPECT_EQ(uint32_t(Cache()->renderStates[s]), v) << "state " << s;
    EXPECT_EQ(uint32_t(Dev()->requestedRenderStates[s / 4]), v) << "device state " << s;
  }
  for (uint32_t w = 0; w < 40; ++w) EXPECT_EQ(uint32_t(Cache()->renderStates[w]), 0xFFFFFFFFu);
  for (uint32_t n = 0; n < 16; ++n) {
    for (auto [s, v] : ExpectedSamplerDefaults()) {
      ASSERT_EQ(uint32_t(Cache()->samplerStates[n * 80 + s]), v) << n << "/" << s;
      ASSERT_EQ(uint32_t(Dev()->requestedSamplerStates[n][s / 4]), v) << n << "/" << s;
    }
    EXPECT_EQ(uint32_t(Cache()->samplerStates[n * 80 + 77]), 0xFFFFFFFFu);
    EXPECT_EQ(uint32_t(Cache()->textures[n]), 0u);
  }
  EXPECT_EQ(uint32_t(Cache()->renderStateMask), 0u);
  EXPECT_EQ(Load<uint32_t>(0x824989DCu), 0u);
  for (auto b : Cache()->texCoordTransformInUse) EXPECT_EQ(b, 0);
  // Hierarchical-Z mode 2 reached the device's depth-control word.
  EXPECT_EQ((DevWord(0x2FE4) >> 20) & 7, 2u);

  // Call order: states 40..396 ascending with the scissor rectangle after
  // ScissorTestEnable, then 16 x 20 sampler states, six constant uploads,
  // predication last.
  ASSERT_EQ(calls.size(), 90u + 1 + 320 + 6 + 1);
  EXPECT_EQ(calls[0].name, "D3DDevice_SetRenderState_ZEnable");
  EXPECT_EQ(calls[40].name, "D3DDevice_SetRenderState_ScissorTestEnable");
  EXPECT_EQ(calls[41].name, "D3DDevice_SetScissorRect");
  EXPECT_EQ(uint32_t(calls[41].r[1]), d + 0x32E4);
  EXPECT_EQ(calls[90].name, "D3DDevice_SetRenderState_LineWidth");
  EXPECT_EQ(calls[91].name, "D3DDevice_SetSamplerState_AddressU");
  EXPECT_EQ(calls[410].name, "D3DDevice_SetSamplerState_PointBorderEnable");
  EXPECT_EQ(uint32_t(calls[410].r[1]), 15u);
  for (uint32_t k = 0; k < 6; ++k) {
    const auto& c = calls[411 + k];
    EXPECT_EQ(c.name, "D3DDevice_SetVertexShaderConstantFN");
    EXPECT_EQ(uint32_t(c.r[1]), 41 + 2 * k);
    EXPECT_EQ(uint32_t(c.r[3]), 2u);
    EXPECT_EQ(c.r[4], (1ull << (63 - (41 + 2 * k) / 4)) | (1ull << (63 - (42 + 2 * k) / 4))) << k;
    for (int col = 0; col < 4; ++col) {
      EXPECT_EQ(float(Dev()->vertexConstants[41 + 2 * k][col]), col == 0 ? 1.0f : 0.0f);
      EXPECT_EQ(float(Dev()->vertexConstants[42 + 2 * k][col]), col == 1 ? 1.0f : 0.0f);
    }
  }
  EXPECT_EQ(calls.back().name, "D3DDevice_SetPredication");
}

TEST_F(StateCache, CachedSetsReachTheDeviceOnlyOnChange) {
  MakeRendererDevice();
  Call(&vel_GfxDevice_ResetRenderStates);
  TakeNames();
  // A default value right after the reset is skipped, 0xFFFFFFFF included.
  Call(&vel_GfxDevice_SetCachedRenderState, 196u, 0xFFFFFFFFu);
  Call(&vel_GfxDevice_SetCachedRenderState, 56u, 2u);
  EXPECT_TRUE(TakeNames().empty());
  // Same value twice: one call; another value: a second call.
  Call(&vel_GfxDevice_SetCachedRenderState, 56u, 3u);
  Call(&vel_GfxDevice_SetCachedRenderState, 56u, 3u);
  EXPECT_EQ(TakeNames(), std::vector<std::string>{"D3DDevice_SetRenderState_CullMode"});
  Call(&vel_GfxDevice_SetCachedRenderState, 56u, 1u);
  EXPECT_EQ(TakeNames().size(), 1u);
  EXPECT_EQ(uint32_t(Cache()->renderStates[56]), 1u);
  EXPECT_EQ(uint32_t(Dev()->requestedRenderStates[56 / 4]), 1u);
  // Float states compare bit for bit: -0.0 differs from 0.0.
  Call(&vel_GfxDevice_SetCachedRenderState, 208u, 0x80000000u);
  EXPECT_EQ(TakeNames().size(), 1u);

  // The last sampler and state: cache word 15 x 80 + 76.
  Call(&vel_GfxDevice_SetCachedSamplerState, 15u, 76u, 0u);
  Call(&vel_GfxDevice_SetCachedSamplerState, 15u, 76u, 0u);
  auto calls = xdk::d3d::CallTrace::Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "D3DDevice_SetSamplerState_PointBorderEnable");
  EXPECT_EQ(uint32_t(calls[0].r[1]), 15u);
  EXPECT_EQ(uint32_t(Cache()->samplerStates[1276]), 0u);
  EXPECT_EQ(uint32_t(Dev()->requestedSamplerStates[15][19]), 0u);
}

TEST_F(StateCache, CachedTextureCarriesTheSamplersPendingBit) {
  MakeRendererDevice();
  Call(&vel_GfxDevice_ResetRenderStates);
  xdk::d3d::CallTrace::Take();
  const uint32_t tex = Alloc(52);
  for (uint32_t n : {0u, 5u, 15u}) {
    Call(&vel_GfxDevice_SetCachedTexture, n, tex);
    Call(&vel_GfxDevice_SetCachedTexture, n, tex);
    auto calls = xdk::d3d::CallTrace::Take();
    ASSERT_EQ(calls.size(), 1u) << n;
    EXPECT_EQ(calls[0].name, "D3DDevice_SetTexture");
    EXPECT_EQ(uint32_t(calls[0].r[1]), n);
    EXPECT_EQ(uint32_t(calls[0].r[2]), tex);
    EXPECT_EQ(calls[0].r[3], uint64_t(0x80000000u >> n));
    EXPECT_EQ(uint32_t(Cache()->textures[n]), tex);
  }
  Call(&vel_GfxDevice_SetCachedTexture, 5u, 0u);
  EXPECT_EQ(TakeNames().size(), 1u);
  EXPECT_EQ(uint32_t(Cache()->textures[5]), 0u);
}

TEST_F(StateCache, RenderStateMaskTable) {
  struct Case {
    uint32_t mask, alpha;
    uint32_t blend, hpBlend, blendOp, src, dst, alphaTest;
  };
  // Before each case: BlendOp 9, SrcBlend 8, DestBlend 8 so untouched values show.
  const Case cases[] = {
      {0x1, 0, 1, 1, 9, 1, 1, 0},              // neither op bit: BlendOp untouched
      {0x1 | 0x100 | 0x200, 5, 1, 1, 0, 1, 1, 1},  // both op bits: 0 wins
      {0x1 | 0x200 | 0x1000 | 0x2000, 300, 1, 1, 4, 6, 7, 1},
      {0x1 | 0x100 | 0x1000, 1, 1, 1, 0, 6, 1, 1},
      {0x0 | 0x100 | 0x1000 | 0x2000, 256, 0, 0, 9, 8, 8, 1},  // blend off keeps factors and op
  };
  MakeRendererDevice();
  Call(&vel_GfxDevice_ResetRenderStates);
  for (const auto& c : cases) {
    Call(&vel_GfxDevice_SetCachedRenderState, 80u, 9u);
    Call(&vel_GfxDevice_SetCachedRenderState, 72u, 8u);
    Call(&vel_GfxDevice_SetCachedRenderState, 76u, 8u);
    Call(&vel_GfxDevice_ApplyRenderStateMask, c.mask, c.alpha);
    const auto r = [&](uint32_t s) { return uint32_t(Dev()->requestedRenderStates[s / 4]); };
    EXPECT_EQ(uint32_t(Cache()->renderStateMask), c.mask);
    EXPECT_EQ(r(60), c.blend) << std::hex << c.mask;
    EXPECT_EQ(r(308), c.hpBlend) << std::hex << c.mask;
    EXPECT_EQ(r(80), c.blendOp) << std::hex << c.mask;
    EXPECT_EQ(r(72), c.src) << std::hex << c.mask;
    EXPECT_EQ(r(76), c.dst) << std::hex << c.mask;
    EXPECT_EQ(r(96), c.alphaTest) << std::hex << c.mask;
    EXPECT_EQ(r(100), c.alpha);
    for (uint32_t s : {60u, 308u, 80u, 72u, 76u, 96u, 100u}) EXPECT_EQ(uint32_t(Cache()->renderStates[s]), r(s)) << s;
  }
}

TEST_F(StateCache, RenderPassModeAlwaysRewritesHiZMode) {
  MakeRendererDevice();
  Call(&vel_GfxDevice_ResetRenderStates);
  TakeNames();
  ASSERT_EQ(uint32_t(Cache()->renderStates[384]), 2u);
  Dev()->hiZControl = 0u;
  Dev()->shaderPending = 0ull;
  // Only the low byte of each register counts: 0x100 is 0, 0x101 is 1.
  Call(&vel_GfxDevice_SetRenderPassMode, 0x100u, 0x100u);
  EXPECT_EQ((DevWord(0x2FE4) >> 20) & 7, 2u);
  EXPECT_EQ(DevU64(0x10) & 0x20000ull, 0x20000ull);
  EXPECT_EQ(TakeNames(), (std::vector<std::string>{"D3DDevice_SetRenderState_ZWriteEnable",
                                                   "D3DDevice_SetRenderState_ZEnable",
                                                   "D3DDevice_SetRenderState_HiZWriteEnable"}));
  EXPECT_EQ(uint32_t(Cache()->renderStates[40]), 0u);
  EXPECT_EQ(uint32_t(Cache()->renderStates[48]), 0u);
  EXPECT_EQ(uint32_t(Cache()->renderStates[388]), 0u);
  Dev()->hiZControl = 0u;
  Call(&vel_GfxDevice_SetRenderPassMode, 0x101u, 0u);
  EXPECT_EQ((DevWord(0x2FE4) >> 20) & 7, 2u);
  EXPECT_EQ(TakeNames(), std::vector<std::string>{"D3DDevice_SetRenderState_ZEnable"});
}

TEST_F(StateCache, DepthSurfaceStateReappliesCachedValuesWithoutChangingThem) {
  MakeRendererDevice();
  Call(&vel_GfxDevice_ResetRenderStates);
  Call(&vel_GfxDevice_SetCachedRenderState, 108u, 1u);  // StencilEnable
  ASSERT_EQ(DevWord(0x3208), 0u);                        // no depth surface bound
  // Something wrote the device behind the cache's back.
  Dev()->requestedRenderStates[40 / 4] = 0u;
  Dev()->requestedRenderStates[44 / 4] = 3u;
  TakeNames();
  Call(&vel_GfxDevice_ApplyDepthSurfaceState);
  EXPECT_EQ(TakeNames(),
            (std::vector<std::string>{
                "D3DDevice_SetRenderState_ZEnable", "D3DDevice_SetRenderState_ZFunc",
                "D3DDevice_SetRenderState_ZWriteEnable", "D3DDevice_SetRenderState_384",
                "D3DDevice_SetRenderState_HiZWriteEnable", "D3DDevice_SetRenderState_StencilEnable",
                "D3DDevice_SetRenderState_StencilFunc", "D3DDevice_SetRenderState_CCWStencilFunc",
                "D3DDevice_SetRenderState_HiStencilEnable", "D3DDevice_SetRenderState_HiStencilWriteEnable",
                "D3DDevice_SetRenderState_368"}));
  EXPECT_EQ(uint32_t(Dev()->requestedRenderStates[40 / 4]), 1u);
  EXPECT_EQ(uint32_t(Dev()->requestedRenderStates[44 / 4]), 6u);
  EXPECT_EQ(uint32_t(Cache()->renderStates[40]), 1u);
  EXPECT_EQ(uint32_t(Cache()->renderStates[108]), 1u);
}

TEST_F(StateCache, ViewportTruncatesSaturatesAndReversesDepth) {
  MakeRendererDevice();
  struct Case {
    float in[4];
    uint32_t out[4];
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{0.9f, 1.5f, 1279.99f, 719.5f}, {0, 1, 1279, 719}},
      {{-0.9f, -1.5f, nan, 3e9f}, {0, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu}},
      {{2147483520.0f, 2147483648.0f, -2147483648.0f, -3e9f}, {2147483520u, 0x7FFFFFFFu, 0x80000000u, 0x80000000u}},
  };
  const uint32_t in = Alloc(16);
  for (const auto& c : cases) {
    for (int i = 0; i < 4; ++i) Store<float>(in + 4 * i, c.in[i]);
    Call(&vel_GfxDevice_SetViewportReversedZ, in);
    auto calls = xdk::d3d::CallTrace::Take();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].name, "D3DDevice_SetViewport");
    const uint32_t record = uint32_t(calls[0].r[1]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Load<uint32_t>(record + 4 * i), c.out[i]) << i;
    EXPECT_EQ(Load<float>(record + 16), 1.0f);  // K36
    EXPECT_EQ(Load<float>(record + 20), 0.0f);  // K48
    EXPECT_EQ(float(Dev()->viewport[4]), 1.0f);
    EXPECT_EQ(float(Dev()->viewport[5]), 0.0f);
  }
}

TEST_F(StateCache, OutOfRangeStatesAndSamplersAreRefused) {
  MakeRendererDevice();
  Call(&vel_GfxDevice_ResetRenderStates);
  TakeNames();
  logs_.Clear();
  Call(&vel_GfxDevice_SetCachedRenderState, 36u, 1u);
  Call(&vel_GfxDevice_SetCachedRenderState, 400u, 1u);
  Call(&vel_GfxDevice_SetCachedRenderState, 42u, 1u);
  Call(&vel_GfxDevice_SetCachedSamplerState, 16u, 0u, 5u);
  Call(&vel_GfxDevice_SetCachedSamplerState, 0u, 80u, 5u);
  Call(&vel_GfxDevice_SetCachedTexture, 16u, 0x1000u);
  EXPECT_TRUE(TakeNames().empty());
  EXPECT_EQ(logs_.Count("refused"), 6u);
  EXPECT_EQ(uint32_t(Cache()->renderStates[36]), 0xFFFFFFFFu);
  EXPECT_EQ(uint32_t(Cache()->renderStates[400]), 0xFFFFFFFFu);
  // Word 16 x 80 would be past the sampler cache; the word after it is the
  // cleared word at 0x824989DC.
  EXPECT_EQ(Load<uint32_t>(0x824989DCu), 0u);
  // The edges themselves are accepted.
  Call(&vel_GfxDevice_SetCachedRenderState, 396u, 0u);
  Call(&vel_GfxDevice_SetCachedRenderState, 40u, 0u);
  Call(&vel_GfxDevice_SetCachedSamplerState, 15u, 0u, 3u);
  EXPECT_EQ(TakeNames().size(), 3u);
}

}  // namespace
}  // namespace tavel::test
