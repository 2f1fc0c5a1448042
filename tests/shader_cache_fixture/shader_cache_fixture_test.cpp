// The cache made by the generator, linked in place of the product's empty
// one: start-up count, canonical map and canon file, stream round trips
// against the compiled modules, registration of the fixture containers
// (table hit, MISS, inputs from the container or the table), and the edge
// modules' rewrite and entry-point names.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iterator>
#include <map>

#include "fixture_shaders.h"
#include "gpu/pipeline/pso_dir.h"
#include "gpu/shaders/guest_shaders.h"
#include "gpu/shaders/shader_cache.h"
#include "gpu/shaders/smolv.h"
#include "gpu/shaders/strict_math.h"
#include "gpu/video_state.h"
#include "guest_shader_objects.h"
#include "kiln/logging.h"
#include "log_capture.h"
#include "scoped_home.h"

namespace {

using namespace vel::gpu;
using tavel::shader_cache_gen::FixtureHashedBytes;
using tavel::shader_cache_gen::FixtureShader;
using tavel::shader_cache_gen::FixtureShaders;
namespace fs = std::filesystem;

uint64_t FixtureHash(const FixtureShader& f) {
  const std::vector<uint8_t> b = FixtureHashedBytes(f);
  return XXH3_64bits(b.data(), b.size());
}

std::vector<uint8_t> ModuleBytes(const std::string& module) {
  std::ifstream f(fs::path(TAVEL_SHADER_FIXTURE_DIR) / "spv" / (module + ".spv"), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<uint32_t> ModuleWords(const std::string& module) {
  const std::vector<uint8_t> b = ModuleBytes(module);
  std::vector<uint32_t> w(b.size() / 4);
  std::memcpy(w.data(), b.data(), w.size() * 4);
  return w;
}

const FixtureShader& Fixture(const std::string& name) {
  static const std::vector<FixtureShader> all = FixtureShaders();
  return *std::find_if(all.begin(), all.end(), [&](const FixtureShader& f) { return f.name == name; });
}

class LinkedShaderCacheTest : public tavel::test::ShaderObjectTest {
 protected:
  void SetUp() override {
    ShaderObjectTest::SetUp();
    kiln::SetLogCategoryLevel("vel", 1);
    home_.emplace("shader_cache_fixture");
    ResetShaderCacheForTesting();
  }
  void TearDown() override {
    ResetShaderCacheForTesting();
    home_.reset();
    ShaderObjectTest::TearDown();
  }
  uint32_t Place(const FixtureShader& f) { return PlaceShaderObject(f.container); }
  std::optional<tavel::test::ScopedHome> home_;
  VideoState video_;
};

TEST_F(LinkedShaderCacheTest, StartsWithEveryFixtureAndTheCanonicalTable) {
  ASSERT_TRUE(GuestShadersInit());
  std::map<uint64_t, std::string> byHash;
  for (const FixtureShader& f : FixtureShaders())
    if (f.inTable) byHash.emplace(FixtureHash(f), f.name);
  EXPECT_EQ(GuestShaderCacheCount(), byHash.size());
  EXPECT_EQ(byHash.size(), 11u);
  EXPECT_EQ(FindShaderCacheEntry(FixtureHash(Fixture("ps_miss"))), nullptr);

  // The two shaders with one base stream share the first one's host shader.
  const uint64_t a = FixtureHash(Fixture("vs_dup_a")), b = FixtureHash(Fixture("vs_dup_b"));
  const uint64_t first = std::min(a, b);
  EXPECT_EQ(CanonicalShaderHash(a), first);
  EXPECT_EQ(CanonicalShaderHash(b), first);
  std::string expected = "hash,canonical\n";
  for (const auto& [hash, name] : byHash) {
    const uint64_t canonical = name == "vs_dup_a" || name == "vs_dup_b" ? first : hash;
    EXPECT_EQ(CanonicalShaderHash(hash), canonical) << name;
    expected += fmt::format("{:016x},{:016x}\n", hash, canonical);
  }
  std::ifstream canon(fs::path(PsoDir()) / "shader_canon.csv");
  const std::string written((std::istreambuf_iterator<char>(canon)), {});
  EXPECT_EQ(written, expected);
}

TEST_F(LinkedShaderCacheTest, EveryStreamDecodesToItsModule) {
  ASSERT_TRUE(GuestShadersInit());
  for (const FixtureShader& f : FixtureShaders()) {
    if (!f.inTable) continue;
    const ShaderCacheEntry* e = FindShaderCacheEntry(FixtureHash(f));
    ASSERT_NE(e, nullptr) << f.name;
    const uint32_t sizes[4] = {e->baseSize, e->variant1Size, e->variant2Size, e->velocitySize};
    const uint32_t offsets[4] = {e->baseOffset, e->variant1Offset, e->variant2Offset, e->velocityOffset};
    for (uint32_t k = 0; k < 4; ++k) {
      const std::string module = k < f.streams.size() ? f.streams[k] : "";
      EXPECT_EQ(sizes[k] == 0, module.empty()) << f.name << " stream " << k;
      if (module.empty()) continue;
      const std::span<const uint8_t> stream = ShaderCacheStream(*e, k);
      ASSERT_FALSE(stream.empty()) << f.name;
      EXPECT_EQ(stream.size(), sizes[k]);
      const std::vector<uint8_t> want = ModuleBytes(module);
      ASSERT_EQ(SmolvDecodedSize(stream.data(), stream.size()), want.size()) << f.name << " stream " << k;
      std::vector<uint8_t> got(want.size());
      ASSERT_TRUE(SmolvDecode(stream.data(), stream.size(), got.data(), got.size()));
      EXPECT_EQ(got, want) << f.name << " stream " << k << " at " << offsets[k];
    }
    EXPECT_EQ(e->spec, f.spec);
    EXPECT_EQ(e->motionVectors, f.motion);
    EXPECT_EQ(e->reserved36, 64u);
  }
}

TEST_F(LinkedShaderCacheTest, RegistersFixtureContainers) {
  ASSERT_TRUE(GuestShadersInit());
  tavel::test::LogCapture logs;
  GuestShader* miss = RegisterGuestShader(video_, Place(Fixture("ps_miss")), true);
  ASSERT_NE(miss, nullptr);
  EXPECT_EQ(miss->entry, nullptr);
  EXPECT_TRUE(logs.Contains(fmt::format("hash {:016x} MISS", FixtureHash(Fixture("ps_miss")))));

  GuestShader* basic = RegisterGuestShader(video_, Place(Fixture("vs_basic")), false);
  ASSERT_NE(basic, nullptr);
  ASSERT_NE(basic->entry, nullptr);
  EXPECT_EQ(basic->hash, FixtureHash(Fixture("vs_basic")));
  const std::vector<VertexInput> posTex = {VertexInput(0x0000), VertexInput(0x0005)};
  EXPECT_EQ(basic->vertexInputs, posTex);  // from the container's element words
  GuestShader* table = RegisterGuestShader(video_, Place(Fixture("vs_table")), false);
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(Fixture("vs_table").container.elementWords.empty());
  EXPECT_EQ(table->vertexInputs, posTex);  // from the entry's layout words
  GuestShader* packed = RegisterGuestShader(video_, Place(Fixture("vs_packed")), false);
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(packed->vertexInputs, (std::vector<VertexInput>{VertexInput(0x0000), VertexInput(0x0003)}));
  EXPECT_TRUE(EntryHasVelocity(basic->entry));
  EXPECT_FALSE(EntryHasVelocity(packed->entry));
}

TEST(ShaderCacheEdgeModules, RewriteAndEntryPointNames) {
  std::vector<uint32_t> noEntry = ModuleWords("edge_noentry");
  ASSERT_FALSE(noEntry.empty());
  EXPECT_FALSE(StrictMathForMetal(noEntry));
  EXPECT_EQ(SpirvEntryPointName(noEntry), "shaderMain");
  std::vector<uint32_t> main = ModuleWords("edge_main");
  EXPECT_EQ(SpirvEntryPointName(main), "main");
  EXPECT_TRUE(StrictMathForMetal(main));
  std::vector<uint32_t> preserve = ModuleWords("edge_preserve");
  const std::vector<uint32_t> before = preserve;
  EXPECT_FALSE(StrictMathForMetal(preserve));
  EXPECT_EQ(preserve, before);
  std::vector<uint32_t> precise = ModuleWords("ps_precise10");
  EXPECT_EQ(precise[1], 0x00010000u);  // SPIR-V 1.0
  EXPECT_EQ(SpirvEntryPointName(precise), "shaderMain");
  EXPECT_TRUE(StrictMathForMetal(precise));
  const std::string text(reinterpret_cast<const char*>(precise.data()), precise.size() * 4);
  EXPECT_NE(text.find(kExtension), std::string::npos);
}

}  // namespace
