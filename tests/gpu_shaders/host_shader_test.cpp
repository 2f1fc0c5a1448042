// Host shaders from the embedded cache: the strict-math rewrite, stream and
// key choice, null caching, the guest record's memo, and creation on the
// machine's Vulkan device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "../gpu/validated_device.h"
#include "g_plain_spv15.h"
#include "g_precise_spv10.h"
#include "g_precise_spv15.h"
#include "gpu/shaders/guest_shaders.h"
#include "gpu/shaders/strict_math.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"
#include "log_capture.h"
#include "render_doubles.h"
#include "shader_cache_builder.h"

namespace {

using namespace vel::gpu;
using tavel::test::LogCapture;

template <size_t N>
std::vector<uint32_t> HostTestWords(const uint32_t (&a)[N]) {
  return std::vector<uint32_t>(a, a + N);
}

// Counts instructions with this opcode whose operand k equals value (k < 0: any).
size_t CountOps(const std::vector<uint32_t>& m, uint32_t op, int k = -1, uint32_t value = 0) {
  size_t n = 0;
  for (size_t i = 5; i < m.size() && (m[i] >> 16) != 0; i += m[i] >> 16)
    if ((m[i] & 0xFFFF) == op && (k < 0 || (size_t(k) < (m[i] >> 16) && m[i + k] == value))) ++n;
  return n;
}

bool SpirvValPasses(const std::vector<uint32_t>& m, const char* env) {
  char path[] = "/tmp/strict_math_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  bool wrote = write(fd, m.data(), m.size() * 4) == ssize_t(m.size() * 4);
  close(fd);
  std::string cmd = std::string("spirv-val --target-env ") + env + " " + path;
  bool ok = wrote && std::system(cmd.c_str()) == 0;
  unlink(path);
  return ok;
}

TEST(StrictMath, RewritesPreciseModulesOnSpirv10And15) {
  struct Row {
    std::vector<uint32_t> module;
    const char* env;
    size_t extensions;
  };
  const Row rows[] = {{HostTestWords(g_precise_spv10), "vulkan1.0", 1},
                      {HostTestWords(g_precise_spv15), "vulkan1.2", 0}};
  for (const Row& r : rows) {
    std::vector<uint32_t> m = r.module;
    ASSERT_GT(CountOps(m, 71, 2, 42), 0u);
    ASSERT_TRUE(StrictMathForMetal(m));
    EXPECT_EQ(CountOps(m, 71, 2, 42), 0u);
    EXPECT_EQ(CountOps(m, 17, 1, 4466), 1u);
    EXPECT_EQ(CountOps(m, 10), CountOps(r.module, 10) + r.extensions);
    EXPECT_EQ(CountOps(m, 16, 2, 4461), CountOps(m, 15));
    EXPECT_TRUE(SpirvValPasses(m, r.env)) << r.env;
    EXPECT_EQ(SpirvEntryPointName(m), "shaderMain");
    // A module that already declares the mode is left alone.
    std::vector<uint32_t> again = m;
    EXPECT_FALSE(StrictMathForMetal(again));
    EXPECT_EQ(again, m);
  }
  std::vector<uint32_t> plain = HostTestWords(g_plain_spv15);
  EXPECT_FALSE(StrictMathForMetal(plain));
  EXPECT_EQ(plain, HostTestWords(g_plain_spv15));
}

TEST(StrictMath, RefusesModulesItCannotRewrite) {
  // NoContraction but no entry point.
  std::vector<uint32_t> noEntry = {0x07230203, 0x00010000, 0, 10, 0, 2u << 16 | 17, 1, 3u << 16 | 71, 5, 42};
  std::vector<uint32_t> copy = noEntry;
  EXPECT_FALSE(StrictMathForMetal(copy));
  EXPECT_EQ(copy, noEntry);
  EXPECT_EQ(SpirvEntryPointName(noEntry), "shaderMain");
  // A zero word count or an instruction running off the end stops the scan.
  std::vector<uint32_t> broken = {0x07230203, 0x00010000, 0, 10, 0, 3u << 16 | 71, 5, 42, 0};
  EXPECT_FALSE(StrictMathForMetal(broken));
  broken.back() = 9u << 16 | 17;
  EXPECT_FALSE(StrictMathForMetal(broken));
  // Entry point named "main": the name comes from the module.
  std::vector<uint32_t> mainEntry = {0x07230203, 0x00010000, 0, 10, 0, 5u << 16 | 15, 4, 1, 0x6E69616D, 0};
  EXPECT_EQ(SpirvEntryPointName(mainEntry), "main");
}

struct RecordedShader : plume::RenderShader {
  std::string name;
  void setName(const std::string& n) override { name = n; }
};

class HostShaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kiln::SetLogCategoryLevel("vel", 1);
    ResetShaderCacheForTesting();
    auto fake = std::make_unique<tavel::test::FakeDevice>();
    fake_ = fake.get();
    fake_->capabilities.shaderSignedZeroInfNanPreserveFloat32 = true;
    fake_->makeShader = [this](const void* data, uint64_t size, const char* entry) {
      created_.emplace_back(static_cast<const uint32_t*>(data), static_cast<const uint32_t*>(data) + size / 4);
      entries_.push_back(entry);
      auto s = std::make_unique<RecordedShader>();
      shaders_.push_back(s.get());
      return s;
    };
    video_.device = std::move(fake);
    const std::vector<uint32_t> ps = HostTestWords(g_precise_spv15), vs = HostTestWords(g_plain_spv15);
    cache_ = tavel::test::BuildShaderCache({
        {0x100, 2, 0x1, {}, {ps, {}, {}, ps}},
        {0x200, 0, 0x1, {0x00}, {vs, vs, vs, vs}},
        {0x300, 2, 0x1, {}, {ps}},
    });
    // A corrupt stream for entry 0x300 (the table still matches the data).
    cache_.raw[cache_.entries[2].baseOffset + 40] ^= 0xFF;
    cache_.compressed.resize(ZSTD_compressBound(cache_.raw.size()));
    cache_.compressed.resize(
        ZSTD_compress(cache_.compressed.data(), cache_.compressed.size(), cache_.raw.data(), cache_.raw.size(), 1));
    ASSERT_TRUE(ShaderCacheInitFrom(cache_.view(), std::filesystem::temp_directory_path() / "host_shader_canon"));
  }
  void TearDown() override { ResetShaderCacheForTesting(); }
  VideoState video_;
  tavel::test::FakeDevice* fake_ = nullptr;
  tavel::test::BuiltShaderCache cache_;
  std::vector<std::vector<uint32_t>> created_;
  std::vector<std::string> entries_;
  std::vector<RecordedShader*> shaders_;
};

TEST_F(HostShaderTest, KeysStreamsAndNullCaching) {
  LogCapture log;
  plume::RenderShader* ps = GetHostShaderByHash(video_, 0x100, 0, true, false, kVsBase);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(shaders_[0]->name, "0000000000000100");
  EXPECT_EQ(entries_[0], "shaderMain");
  EXPECT_EQ(CountOps(created_[0], 16, 2, 4461), 1u);  // rewritten
  // Pixel shaders: variants 1 and 2 are variant 0; spec does not matter.
  EXPECT_EQ(GetHostShaderByHash(video_, 0x100, 7, true, true, kVsInterpolators), ps);
  EXPECT_EQ(GetHostShaderByHash(video_, 0x100, 0, true, false, kVsNoPixelShader), ps);
  EXPECT_EQ(created_.size(), 1u);
  plume::RenderShader* psVel = GetHostShaderByHash(video_, 0x100, 0, true, false, kVsVelocity);
  EXPECT_NE(psVel, ps);
  // Vertex shaders: every variant is its own shader; the same hash as a
  // pixel shader is another key.
  std::set<plume::RenderShader*> seen{ps, psVel};
  for (VsVariant v : {kVsBase, kVsInterpolators, kVsNoPixelShader, kVsVelocity})
    EXPECT_TRUE(seen.insert(GetHostShaderByHash(video_, 0x200, 0, false, false, v)).second) << int(v);
  EXPECT_EQ(created_.back(), HostTestWords(g_plain_spv15));  // no precise result: unchanged
  // Unknown hash: null, nothing made, nothing cached.
  EXPECT_EQ(GetHostShaderByHash(video_, 0x999, 0, true, false, kVsBase), nullptr);
  // A corrupt stream logs once and stays null.
  const size_t before = created_.size();
  EXPECT_EQ(GetHostShaderByHash(video_, 0x300, 0, true, false, kVsBase), nullptr);
  EXPECT_EQ(GetHostShaderByHash(video_, 0x300, 0, true, false, kVsBase), nullptr);
  EXPECT_EQ(created_.size(), before);
  EXPECT_EQ(log.Count(fmt::format("[shaders] SMOL-V decode failed for 0000000000000300 ({} bytes)",
                                  cache_.entries[2].baseSize)),
            1u);
  // A failed creation is cached as null and logged once.
  fake_->makeShader = [](const void*, uint64_t, const char*) { return nullptr; };
  EXPECT_EQ(GetHostShaderByHash(video_, 0x100, 0, false, false, kVsBase), nullptr);
  EXPECT_EQ(GetHostShaderByHash(video_, 0x100, 0, false, false, kVsBase), nullptr);
  EXPECT_EQ(log.Count("[shaders] createShader failed for 0000000000000100"), 1u);
  // No device: null.
  VideoState bare;
  EXPECT_EQ(GetHostShaderByHash(bare, 0x100, 0, true, false, kVsBase), nullptr);
}

TEST_F(HostShaderTest, WithoutTheDevicePropertyModulesStayUnchanged) {
  fake_->capabilities.shaderSignedZeroInfNanPreserveFloat32 = false;
  LogCapture log;
  ASSERT_NE(GetHostShaderByHash(video_, 0x100, 0, true, false, kVsBase), nullptr);
  ASSERT_NE(GetHostShaderByHash(video_, 0x100, 0, true, false, kVsVelocity), nullptr);
  EXPECT_EQ(created_[0], HostTestWords(g_precise_spv15));
  EXPECT_EQ(created_[1], HostTestWords(g_precise_spv15));
  EXPECT_EQ(log.Count("without the strict-math rewrite"), 1u);
}

TEST_F(HostShaderTest, ResolveKeepsAMemoAndLogsAMissOnce) {
  GuestShader ps;
  ps.address = 0x5000;
  ps.hash = 0x100;
  ps.isPixel = true;
  ps.entry = FindShaderCacheEntry(0x100);
  plume::RenderShader* first = ResolveHostShader(video_, ps, 2, kVsInterpolators);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ps.lastVariant, kVsBase);
  EXPECT_EQ(ps.lastSpec, 2);
  EXPECT_EQ(ResolveHostShader(video_, ps, 2, kVsBase), first);
  EXPECT_NE(ResolveHostShader(video_, ps, 2, kVsVelocity), first);
  EXPECT_EQ(ps.lastVariant, kVsVelocity);

  GuestShader miss;
  miss.address = 0x6000;
  miss.hash = 0xABC;
  LogCapture log;
  EXPECT_EQ(ResolveHostShader(video_, miss, 0, kVsBase), nullptr);
  EXPECT_EQ(ResolveHostShader(video_, miss, 0, kVsBase), nullptr);
  EXPECT_EQ(log.Count("[shaders] vs 0x6000 hash 0000000000000abc is not in the shader cache"), 1u);
}

class HostShaderDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    kiln::SetLogCategoryLevel("vel", 1);
    ResetShaderCacheForTesting();
    if (!tavel::test::MakeValidatedDevice()) GTEST_SKIP() << "no Vulkan device on this machine";
  }
  void TearDown() override {
    ResetShaderCacheForTesting();
    if (state().device) state().device->waitIdle();
  }
};

TEST_F(HostShaderDevice, CreatesRewrittenModulesOnTheDevice) {
  EXPECT_TRUE(state().device->getCapabilities().shaderSignedZeroInfNanPreserveFloat32);
  tavel::test::BuiltShaderCache cache = tavel::test::BuildShaderCache({
      {0x10, 2, 0x1, {}, {HostTestWords(g_precise_spv10)}},
      {0x20, 2, 0x1, {}, {HostTestWords(g_precise_spv15)}},
      {0x30, 0, 0x1, {0x00, 0x05}, {HostTestWords(g_plain_spv15)}},
  });
  ASSERT_TRUE(ShaderCacheInitFrom(cache.view(), std::filesystem::temp_directory_path() / "host_shader_dev"));
  LogCapture log;
  EXPECT_NE(GetHostShaderByHash(state(), 0x10, 0, true, false, kVsBase), nullptr);
  EXPECT_NE(GetHostShaderByHash(state(), 0x20, 0, true, false, kVsBase), nullptr);
  EXPECT_NE(GetHostShaderByHash(state(), 0x30, 0, false, false, kVsBase), nullptr);
  EXPECT_EQ(log.Count(" error "), 0u);
}

}  // namespace
