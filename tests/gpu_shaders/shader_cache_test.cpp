// Start-up of the embedded shader cache: lookups, canonical hashes and their
// table file, and exactly one error line for every kind of bad cache.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gpu/g_blit_ps_spirv.h"
#include "gpu/g_copy_vs_spirv.h"
#include "gpu/shaders/shader_cache.h"
#include "kiln/logging.h"
#include "log_capture.h"
#include "shader_cache_builder.h"

namespace {

using namespace vel::gpu;
using tavel::test::BuildShaderCache;
using tavel::test::BuiltShaderCache;
using tavel::test::CacheEntrySpec;
using tavel::test::LogCapture;

std::vector<uint32_t> CacheTestModule(const uint32_t* words, size_t n) { return {words, words + n}; }

class ShaderCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kiln::SetLogCategoryLevel("vel", 1);
    ResetShaderCacheForTesting();
    dir_ = std::filesystem::temp_directory_path() /
           ("shader_cache_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override {
    ResetShaderCacheForTesting();
    std::filesystem::remove_all(dir_);
  }
  std::vector<CacheEntrySpec> Specs() {
    auto vs = CacheTestModule(g_copy_vs_spirv, std::size(g_copy_vs_spirv));
    auto ps = CacheTestModule(g_blit_ps_spirv, std::size(g_blit_ps_spirv));
    return {
        {0x1000, 2, 0x3, {}, {ps, {}, {}, ps}},
        {0x2000, 1, 0x1, {0x00, 0x05}, {vs, vs, vs, {}}},
        {0x3000, 2, 0x7, {}, {ps}},  // same base stream as 0x1000
    };
  }
  size_t ErrorLines(const LogCapture& log) { return log.Count(" error "); }
  std::filesystem::path dir_;
};

TEST_F(ShaderCacheTest, UnpacksLooksUpAndWritesTheCanonicalTable) {
  BuiltShaderCache b = BuildShaderCache(Specs());
  LogCapture log;
  ASSERT_TRUE(ShaderCacheInitFrom(b.view(), dir_));
  EXPECT_EQ(GuestShaderCacheCount(), 3u);
  ASSERT_NE(FindShaderCacheEntry(0x2000), nullptr);
  EXPECT_EQ(FindShaderCacheEntry(0x2000)->spec, 1u);
  EXPECT_EQ(FindShaderCacheEntry(0x2500), nullptr);
  EXPECT_EQ(CanonicalShaderHash(0x3000), 0x1000u);
  EXPECT_EQ(CanonicalShaderHash(0x2000), 0x2000u);
  EXPECT_EQ(CanonicalShaderHash(0x4444), 0x4444u);
  EXPECT_TRUE(log.Contains("[shaders] 3 entries, 2 unique DXIL: 1 streamed duplicates share a host shader"));
  EXPECT_TRUE(log.Contains("[shaders] cache ready: 3 shaders, 0 MB decompressed"));
  std::ifstream f(dir_ / "shader_canon.csv", std::ios::binary);
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(text.str(),
            "hash,canonical\n0000000000001000,0000000000001000\n0000000000002000,0000000000002000\n"
            "0000000000003000,0000000000001000\n");
  // Inputs from the layout table: usage in the low byte, index in the high byte.
  std::vector<VertexInput> inputs = {0x7777};
  VertexInputsFromEntry(*FindShaderCacheEntry(0x2000), inputs);
  EXPECT_EQ(inputs, (std::vector<VertexInput>{0x0000, 0x0005}));
  VertexInputsFromEntry(*FindShaderCacheEntry(0x1000), inputs);
  EXPECT_TRUE(inputs.empty());
  // Streams by variant: the velocity stream when asked and present, else the base.
  const ShaderCacheEntry& ps = *FindShaderCacheEntry(0x1000);
  EXPECT_EQ(ShaderCacheStream(ps, kVsVelocity).data(), ShaderCacheStream(ps, kVsBase).data() + ps.baseSize);
  EXPECT_EQ(ShaderCacheStream(ps, kVsNoPixelShader).data(), ShaderCacheStream(ps, kVsBase).data());
  EXPECT_TRUE(EntryHasVelocity(&ps));
  EXPECT_FALSE(EntryHasVelocity(FindShaderCacheEntry(0x2000)));
  EXPECT_FALSE(EntryHasVelocity(nullptr));
  // A second start-up does nothing and reports the data.
  log.Clear();
  EXPECT_TRUE(ShaderCacheInitFrom(b.view(), dir_));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ShaderCacheTest, ProductCacheIsEmptyAndSaysSoOnce) {
  LogCapture log;
  EXPECT_FALSE(GuestShadersInit());
  EXPECT_FALSE(GuestShadersInit());
  EXPECT_EQ(log.Count("[shaders] the embedded shader cache is empty: build tavel_shader_cache_regen and rebuild; "
                      "no guest shader will run"),
            1u);
  EXPECT_EQ(GuestShaderCacheCount(), 0u);
}

TEST_F(ShaderCacheTest, EveryBadCacheGivesOneErrorLineAndNoEntries) {
  struct Case {
    const char* what;
    std::function<void(BuiltShaderCache&, EmbeddedShaderCache&)> spoil;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"count 0", [](BuiltShaderCache&, EmbeddedShaderCache& v) { v.entryCount = 0; }, "cache is empty"},
      {"truncated frame",
       [](BuiltShaderCache& b, EmbeddedShaderCache& v) { v.compressedSize = b.compressed.size() / 2; },
       "decompression failed: "},
      {"frame shorter than declared",
       [](BuiltShaderCache& b, EmbeddedShaderCache& v) {
         // The last entry's velocity stream claims bytes the frame does not hold.
         b.entries.back().velocitySize = 8;
         v.decompressedSize += 8;
       },
       "decompression failed: short read"},
      {"stream beyond the data",
       [](BuiltShaderCache& b, EmbeddedShaderCache&) { b.entries.back().baseSize += 4; }, "table is invalid"},
      {"gap between streams",
       [](BuiltShaderCache& b, EmbeddedShaderCache&) { b.entries[1].variant1Offset += 1; }, "table is invalid"},
      {"layout beyond the table",
       [](BuiltShaderCache& b, EmbeddedShaderCache&) { b.entries[1].layoutCount = 3; }, "table is invalid"},
      {"unsorted hashes", [](BuiltShaderCache& b, EmbeddedShaderCache&) { b.entries[1].hash = 0x0800; },
       "is below the one before"},
      {"duplicate hashes", [](BuiltShaderCache& b, EmbeddedShaderCache&) { b.entries[2].hash = 0x2000; },
       "is a duplicate of the one before"},
  };
  for (const Case& c : cases) {
    ResetShaderCacheForTesting();
    BuiltShaderCache b = BuildShaderCache(Specs());
    EmbeddedShaderCache v = b.view();
    c.spoil(b, v);
    LogCapture log;
    EXPECT_FALSE(ShaderCacheInitFrom(v, dir_)) << c.what;
    EXPECT_EQ(ErrorLines(log), 1u) << c.what;
    EXPECT_TRUE(log.Contains(c.line)) << c.what;
    EXPECT_EQ(FindShaderCacheEntry(0x1000), nullptr) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "shader_canon.csv")) << c.what;
  }
}

TEST(VsVariant, ChoiceTable) {
  ShaderCacheEntry vs{}, ps{}, psExtra{}, vsNoVel{};
  vs.ioMask = 0x3, vs.velocitySize = 10;
  ps.ioMask = 0x1, ps.velocitySize = 10;
  psExtra.ioMask = 0x5, psExtra.velocitySize = 10;
  vsNoVel.ioMask = 0x3;
  struct Row {
    const ShaderCacheEntry* v;
    const ShaderCacheEntry* p;
    bool noPs, vel;
    VsVariant want;
  };
  const Row rows[] = {
      {&vs, &ps, true, true, kVsNoPixelShader},   {nullptr, nullptr, true, false, kVsNoPixelShader},
      {nullptr, &ps, false, true, kVsBase},       {&vs, nullptr, false, true, kVsBase},
      {&vs, &ps, false, true, kVsVelocity},       {&vs, &ps, false, false, kVsBase},
      {&vs, &psExtra, false, true, kVsInterpolators}, {&vs, &psExtra, false, false, kVsInterpolators},
      {&vsNoVel, &ps, false, true, kVsBase},
  };
  for (const Row& r : rows)
    EXPECT_EQ(VsVariantFor(r.v, r.p, r.noPs, r.vel), r.want) << (&r - rows);
}

}  // namespace
