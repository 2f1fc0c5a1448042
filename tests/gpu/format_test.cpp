// Format and state conversion against the console tables.
#include <gtest/gtest.h>

#include "gpu/format.h"
#include "log_capture.h"

namespace {

using namespace vel::gpu;
using F = plume::RenderFormat;

uint32_t N(F f) { return static_cast<uint32_t>(f); }

TEST(GpuFormat, ColorRenderTargets) {
  const uint32_t table[][2] = {{0, 20}, {1, 20}, {2, 11}, {3, 10}, {4, 26},  {5, 10},
                               {6, 26}, {7, 10}, {10, 11}, {12, 10}, {14, 34}, {15, 16}};
  tavel::test::LogCapture logs;
  for (const auto& r : table) EXPECT_EQ(N(ConvertColorRenderTargetFormat(r[0])), r[1]) << r[0];
  EXPECT_EQ(logs.Count("no plume mapping"), 0u);
  EXPECT_EQ(N(ConvertColorRenderTargetFormat(8)), 20u);
  EXPECT_TRUE(logs.Contains("ConvertColorRenderTargetFormat: no plume mapping for value 8, using the neutral default"));
}

TEST(GpuFormat, TextureFormats) {
  struct Row {
    uint32_t guest, host, srgb;
    bool compressed, conversion;
  } rows[] = {{2, 50, 0, false, false},  {3, 20, 0, false, true},  {4, 20, 0, false, true},  {6, 20, 0, false, false},
              {7, 11, 0, false, true},   {8, 50, 0, false, false}, {9, 50, 0, false, false}, {10, 38, 0, false, false},
              {14, 20, 0, false, false}, {15, 20, 0, false, true}, {18, 55, 56, true, false}, {19, 58, 59, true, false},
              {20, 61, 62, true, false}, {21, 11, 0, false, false}, {22, 34, 0, false, false}, {23, 34, 0, false, false},
              {24, 45, 0, false, false}, {25, 27, 0, false, false}, {26, 11, 0, false, false}, {30, 43, 0, false, false},
              {31, 26, 0, false, false}, {32, 10, 0, false, false}, {36, 34, 0, false, false}, {37, 16, 0, false, false},
              {38, 2, 0, false, false},  {49, 67, 0, true, false},  {50, 20, 0, false, false}, {51, 55, 56, true, false},
              {52, 58, 59, true, false}, {53, 61, 62, true, false}, {54, 11, 0, false, true}, {58, 58, 0, true, true},
              {59, 64, 0, true, false},  {60, 38, 0, false, true},  {61, 58, 0, true, true},  {62, 20, 0, false, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.guest);
    const HostTextureFormat f = MapTextureFormat(r.guest);
    EXPECT_TRUE(f.mapped);
    EXPECT_EQ(N(f.format), r.host);
    EXPECT_EQ(N(f.srgbFormat), r.srgb);
    EXPECT_EQ(f.blockCompressed, r.compressed);
    EXPECT_EQ(f.needsConversion, r.conversion);
  }
  for (uint32_t v : {0u, 1u, 5u, 13u, 63u, 64u, 1000u}) {
    EXPECT_FALSE(MapTextureFormat(v).mapped) << v;
    EXPECT_EQ(N(MapTextureFormat(v).format), 0u) << v;
  }
}

TEST(GpuFormat, ResolveDestinationsAndSampledViews) {
  const uint32_t table[][2] = {{2, 50}, {8, 50}, {9, 50},  {6, 20},  {14, 20}, {50, 20}, {62, 20}, {7, 11},
                               {54, 11}, {10, 38}, {13, 26}, {25, 26}, {31, 26}, {36, 34}, {37, 16}, {18, 10}};
  for (const auto& r : table) EXPECT_EQ(N(ResolveDestinationFormat(r[0], false)), r[1]) << r[0];
  EXPECT_EQ(N(ResolveDestinationFormat(6, true)), 33u);
  EXPECT_EQ(SampledViewFormat(F::D32_FLOAT), F::R32_FLOAT);
  EXPECT_EQ(SampledViewFormat(F::D32_FLOAT_S8_UINT), F::D32_FLOAT_S8_UINT);
  EXPECT_EQ(SampledViewFormat(F::R8G8B8A8_UNORM), F::R8G8B8A8_UNORM);
}

TEST(GpuFormat, BlendAndDepthState) {
  const uint32_t factors[][2] = {{0, 1},  {1, 2},  {4, 3},   {5, 4},   {6, 5},   {7, 6},   {8, 9},  {9, 10},
                                 {10, 7}, {11, 8}, {12, 12}, {13, 13}, {14, 12}, {15, 13}, {16, 11}};
  for (const auto& r : factors) EXPECT_EQ(static_cast<uint32_t>(ConvertBlendFactor(r[0])), r[1]) << r[0];
  const uint32_t ops[][2] = {{0, 1}, {1, 2}, {2, 4}, {3, 5}, {4, 3}};
  for (const auto& r : ops) EXPECT_EQ(static_cast<uint32_t>(ConvertBlendOp(r[0])), r[1]) << r[0];
  for (uint32_t g = 0; g < 16; ++g) {
    EXPECT_EQ(static_cast<uint32_t>(ConvertCompareFunc(g)), (g & 7) + 1);
    EXPECT_EQ(static_cast<uint32_t>(ConvertStencilOp(g)), (g & 7) + 1);
  }
  EXPECT_EQ(ConvertCompareFunc(15), plume::RenderComparisonFunction::ALWAYS);
  tavel::test::LogCapture logs;
  EXPECT_EQ(ConvertBlendFactor(2), plume::RenderBlend::ZERO);
  EXPECT_EQ(ConvertBlendFactor(3), plume::RenderBlend::ZERO);
  EXPECT_EQ(ConvertBlendFactor(17), plume::RenderBlend::ZERO);
  EXPECT_EQ(ConvertBlendOp(5), plume::RenderBlendOperation::ADD);
  EXPECT_EQ(logs.Count("no plume mapping"), 4u);
}

TEST(GpuFormat, PrimitiveTypes) {
  using T = plume::RenderPrimitiveTopology;
  struct Row {
    uint32_t guest;
    T host;
    bool expand;
  } rows[] = {{1, T::POINT_LIST, false},    {2, T::LINE_LIST, false},     {3, T::LINE_STRIP, false},
              {4, T::TRIANGLE_LIST, false}, {6, T::TRIANGLE_STRIP, false}, {5, T::TRIANGLE_LIST, true},
              {8, T::TRIANGLE_LIST, true},  {13, T::TRIANGLE_LIST, true},  {7, T::TRIANGLE_LIST, false}};
  for (const Row& r : rows) {
    bool expand = !r.expand;
    EXPECT_EQ(ConvertPrimitiveType(r.guest, &expand), r.host) << r.guest;
    EXPECT_EQ(expand, r.expand) << r.guest;
  }
}

TEST(GpuFormat, SixteenWarningsPerProcessAcrossConverters) {
  tavel::test::LogCapture logs;
  for (uint32_t i = 0; i < 8; ++i) ConvertBlendOp(100 + i);
  for (uint32_t i = 0; i < 8; ++i) ConvertPrimitiveType(100 + i, nullptr);
  EXPECT_EQ(logs.Count("no plume mapping"), 16u);
  EXPECT_EQ(N(ConvertColorRenderTargetFormat(99)), 20u);  // the 17th: converted, not logged
  EXPECT_EQ(logs.Count("no plume mapping"), 16u);
}

TEST(GpuFormat, DeclarationTypes) {
  struct Row {
    uint32_t type, host, size;
  } rows[] = {
      {2, 50, 1},          {2 | 0x100, 52, 1},  {2 | 0x200, 51, 1},  {2 | 0x300, 53, 1},
      {6, 20, 4},          {6 | 0x100, 22, 4},  {6 | (24u << 16), 24, 4}, {6 | 0x200 | (24u << 16), 21, 4},
      {6 | 0x300, 23, 4},  {7, 35, 4},          {10, 38, 2},         {10 | 0x300, 41, 2},
      {16, 35, 4},         {17, 35, 4},         {24, 45, 2},         {24 | 0x100, 47, 2},
      {24 | 0x200, 45, 2}, {25, 27, 4},         {25 | 0x100, 29, 4}, {26, 11, 8},
      {26 | 0x100, 13, 8}, {30, 43, 2},         {31, 26, 4},         {32, 10, 8},
      {33, 35, 4},         {33 | 0x100, 36, 4}, {34, 17, 8},         {34 | 0x100, 18, 8},
      {36, 34, 4},         {37, 16, 8},         {38, 2, 16},         {57, 6, 12},
      {3, 0, 0},           {63, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    const DecodedDeclType d = DecodeDeclType(r.type);
    EXPECT_EQ(N(d.hostFormat), r.host);
    EXPECT_EQ(d.size, r.size);
    EXPECT_EQ(d.gpuFormat, r.type & 0x3F);
  }
  EXPECT_TRUE(DecodeDeclType(7).packed1010102);
  EXPECT_TRUE(DecodeDeclType(17).packed1011);
  EXPECT_TRUE(DecodeDeclType(31).sixteenBit);
  EXPECT_FALSE(DecodeDeclType(36).sixteenBit);
  EXPECT_TRUE(DecodeDeclType(0x300 | 33).isSigned);
  EXPECT_TRUE(DecodeDeclType(0x300 | 33).isInteger);
}

TEST(GpuFormat, UsageNames) {
  EXPECT_STREQ(DeclUsageSemantic(0), "POSITION");
  EXPECT_STREQ(DeclUsageSemantic(5), "TEXCOORD");
  EXPECT_STREQ(DeclUsageSemantic(10), "COLOR");
  EXPECT_STREQ(DeclUsageSemantic(13), "SAMPLE");
  EXPECT_STREQ(DeclUsageSemantic(14), "UNKNOWN");
}

}  // namespace
