// Guest shader registration over containers laid out in guest memory, and
// the two analyses (float constant registers, texture fetch slots).
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <filesystem>

#include "gpu/shaders/guest_shaders.h"
#include "gpu/video_state.h"
#include "guest_fixture.h"
#include "kiln/cvar.h"
#include "kiln/logging.h"
#include "kiln/memory.h"
#include "log_capture.h"
#include "shader_cache_builder.h"
#include "shader_container_builder.h"

namespace {

using namespace vel::gpu;
using tavel::test::CfExec;
using tavel::test::FetchWord;
using tavel::test::LogCapture;
using tavel::test::ShaderConstantDescriptor;
using tavel::test::ShaderContainerBuilder;

// Runs TextureFetchMask over a builder's microcode and shader record.
uint32_t FetchMaskOf(const ShaderContainerBuilder& b) {
  std::vector<uint8_t> code = b.Microcode();
  std::vector<uint8_t> c = b.Container();
  return TextureFetchMask(code.data(), uint32_t(code.size()), reinterpret_cast<const ShaderRecord*>(c.data() + 32));
}

TEST(TextureFetchMask, Fixtures) {
  {  // slots 0 and 3 fetched by one exec over units 1 and 2
    ShaderContainerBuilder b;
    b.AddCfPair(CfExec(1, 1, 2, 0x5), 0);
    b.AddFetch(FetchWord(0));
    b.AddFetch(FetchWord(3, 19));
    EXPECT_EQ(FetchMaskOf(b), 0x9u);
  }
  {  // a fetch with its sequence bit clear (an ALU instruction) is not counted
    ShaderContainerBuilder b;
    b.AddCfPair(CfExec(13, 1, 2, 0x1), 0);
    b.AddFetch(FetchWord(2));
    b.AddFetch(FetchWord(5));
    EXPECT_EQ(FetchMaskOf(b), 0x4u);
  }
  {  // constant 16
    ShaderContainerBuilder b;
    b.AddCfPair(CfExec(1, 1, 1, 0x1), 0);
    b.AddFetch(FetchWord(16));
    EXPECT_EQ(FetchMaskOf(b), 0xFFFFu);
  }
  {  // no exec at all
    ShaderContainerBuilder b;
    b.AddCfPair(0, 0);
    b.AddCfPair(CfExec(7, 1, 1, 0), CfExec(15, 1, 1, 0));
    EXPECT_EQ(FetchMaskOf(b), 0xFFFFu);
  }
  {  // control flow shorter than one pair
    ShaderContainerBuilder b;
    b.AddCfPair(CfExec(1, 1, 1, 0x1), 0);
    b.AddFetch(FetchWord(1));
    b.cfLength = 11;
    EXPECT_EQ(FetchMaskOf(b), 0xFFFFu);
    b.cfLength = 24;
    EXPECT_EQ(FetchMaskOf(b), 0x2u);
  }
  {  // the region ends at the lowest exec address: unit 1, read as control
     // flow, would be an exec with an address out of range
    ShaderContainerBuilder b;
    b.AddCfPair(CfExec(1, 1, 1, 0x1), 0);
    b.AddFetch(0x00300FE1, 0x1000);
    EXPECT_EQ(FetchMaskOf(b), 0x8u);
  }
  {  // exec range beyond the control flow
    ShaderContainerBuilder b;
    b.AddCfPair(CfExec(1, 1, 2, 0x1), 0);
    b.AddFetch(FetchWord(1));
    EXPECT_EQ(FetchMaskOf(b), 0xFFFFu);
  }
  ShaderContainerBuilder none;
  none.AddCfPair(CfExec(1, 1, 1, 1), 0);
  none.AddFetch(FetchWord(1));
  std::vector<uint8_t> code = none.Microcode();
  EXPECT_EQ(TextureFetchMask(code.data(), uint32_t(code.size()), nullptr), 0xFFFFu);
  EXPECT_EQ(TextureFetchMask(nullptr, 0, nullptr), 0xFFFFu);
}

TEST(FloatConstantRegisters, Table) {
  struct Row {
    std::vector<ShaderConstantDescriptor> d;
    uint32_t want;
  };
  const Row rows[] = {
      {{{2, 300, 0}}, 256},                // first register beyond 255
      {{{2, 255, 0}}, 256},                // highest allowed register
      {{{2, 254, 1}}, 255},
      {{{2, 9, 0}}, 16},                   // raised to 16
      {{{2, 15, 0}, {2, 3, 1}}, 16},
      {{{2, 16, 0}}, 17},
      {{{2, 40, 2}}, 256},                 // bad descriptor kind
      {{{1, 300, 7}, {2, 20, 0}}, 21},     // other register sets are not checked
      {{}, 256},                           // n = 0
  };
  for (const Row& r : rows) {
    ShaderContainerBuilder b;
    b.constants = r.d;
    std::vector<uint8_t> c = b.Container();
    const uint32_t f = uint32_t(c[16]) << 24 | uint32_t(c[17]) << 16 | uint32_t(c[18]) << 8 | c[19];
    EXPECT_EQ(FloatConstantRegisters(c.data(), uint32_t(c.size()), f, true), r.want) << (&r - rows);
    // The same table cut one word short of its end is unreadable.
    EXPECT_EQ(FloatConstantRegisters(c.data(), uint32_t(c.size()) - 4, f, true), 256u) << (&r - rows);
  }
  ShaderContainerBuilder b;
  b.withConstants = false;
  std::vector<uint8_t> c = b.Container();
  EXPECT_EQ(FloatConstantRegisters(c.data(), uint32_t(c.size()), 0, true), 256u);
}

class GuestShaderTest : public tavel::test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kiln::SetLogCategoryLevel("vel", 1);
    ResetShaderCacheForTesting();
  }
  void TearDown() override {
    ResetShaderCacheForTesting();
    GuestTest::TearDown();
  }
  void StoreBytes(uint32_t a, const std::vector<uint8_t>& b) { std::memcpy(base() + a, b.data(), b.size()); }
  // Lays out a shader object for b; returns its address.
  uint32_t Place(const ShaderContainerBuilder& b, uint32_t microAt = 0) {
    std::vector<uint8_t> c = b.Container(), code = b.Microcode();
    const uint32_t object = Alloc(kVertexContainerOffset + uint32_t(c.size()) + 16);
    const uint32_t container = object + (b.isPixel ? kPixelContainerOffset : kVertexContainerOffset);
    StoreBytes(container, c);
    if (!code.empty()) {
      if (!microAt) microAt = Alloc(uint32_t(code.size()));
      StoreBytes(microAt, code);
      Store<uint32_t>(object + (b.isPixel ? kPixelMicrocodeWord : kVertexMicrocodeWord), microAt);
    }
    return object;
  }
  static uint64_t HashOf(const ShaderContainerBuilder& b) {
    std::vector<uint8_t> all = b.Container(), code = b.Microcode();
    all.insert(all.end(), code.begin(), code.end());
    return XXH3_64bits(all.data(), all.size());
  }
  static ShaderContainerBuilder Pixel() {
    ShaderContainerBuilder b;
    b.constants = {{2, 30, 0}};
    b.AddCfPair(CfExec(1, 1, 1, 1), 0);
    b.AddFetch(FetchWord(2));
    return b;
  }
  static ShaderContainerBuilder Vertex(std::vector<uint32_t> elements) {
    ShaderContainerBuilder b = Pixel();
    b.isPixel = false;
    b.elementWords = std::move(elements);
    return b;
  }
  VideoState video_;
};

TEST_F(GuestShaderTest, RegistersOnceAndRetiresReplacedShaders) {
  ShaderContainerBuilder b = Pixel();
  const uint32_t a = Place(b);
  LogCapture log;
  GuestShader* s = RegisterGuestShader(video_, a, true);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->hash, HashOf(b));
  EXPECT_TRUE(s->isPixel);
  EXPECT_EQ(s->entry, nullptr);
  EXPECT_TRUE(s->vertexInputs.empty());
  EXPECT_EQ(s->floatConstantRegisters, 31u);
  EXPECT_EQ(s->textureFetchMask, 0x4u);
  EXPECT_EQ(s->lastSpec, -1);
  EXPECT_TRUE(log.Contains(fmt::format("[shaders] ps {:#x} hash {:016x} MISS inputs=0 spec=0x0 regs=31 texmask=0x0004",
                                       a, s->hash)));
  EXPECT_EQ(video_.guestShaders.shaderRegistrations.load(), 1u);
  EXPECT_EQ(RegisterGuestShader(video_, a, true), s);
  EXPECT_EQ(video_.guestShaders.shaderRegistrations.load(), 1u);
  EXPECT_EQ(FindGuestShader(video_, a), s);

  // The game reuses the address for another shader: the old record lives on
  // in the graveyard until the next present drains it.
  b.AddFetch(FetchWord(7));
  Place(b);  // fresh microcode elsewhere
  std::vector<uint8_t> code = b.Microcode();
  const uint32_t micro = Alloc(uint32_t(code.size()));
  StoreBytes(micro, code);
  StoreBytes(a + kPixelContainerOffset, b.Container());
  Store<uint32_t>(a + kPixelMicrocodeWord, micro);
  GuestShader* t = RegisterGuestShader(video_, a, true);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t->hash, HashOf(Pixel()));
  EXPECT_EQ(video_.guestShaders.graveyard.size(), 1u);
  EXPECT_EQ(video_.guestShaders.graveyard[0].get(), s);
  EXPECT_EQ(s->textureFetchMask, 0x4u);  // still readable
  EXPECT_EQ(video_.guestShaders.shaderRegistrations.load(), 2u);
  DrainShaderGraveyardLocked(video_);
  EXPECT_TRUE(video_.guestShaders.graveyard.empty());
  EXPECT_EQ(FindGuestShader(video_, a), t);
}

TEST_F(GuestShaderTest, RefusesUnreadableContainers) {
  LogCapture log;
  EXPECT_EQ(RegisterGuestShader(video_, 0, true), nullptr);
  EXPECT_EQ(RegisterGuestShader(video_, 0x800, true), nullptr);
  EXPECT_TRUE(log.Contains("[shaders] register 0x800: container unreadable"));

  ShaderContainerBuilder bad = Pixel();
  const uint32_t a = Place(bad);
  Store<uint32_t>(a + kPixelContainerOffset, 0x102A1200);
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_diag", "0"));
  log.Clear();
  EXPECT_EQ(RegisterGuestShader(video_, a, true), nullptr);
  EXPECT_TRUE(log.lines().empty());
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_diag", "1"));
  EXPECT_EQ(RegisterGuestShader(video_, a, true), nullptr);
  EXPECT_TRUE(log.Contains(fmt::format("[shaders] register {:#x}: bad container magic 0x102a1200", a)));
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_diag", "0"));

  // The low byte of the magic is free.
  Store<uint32_t>(a + kPixelContainerOffset, 0x102A11FF);
  EXPECT_NE(RegisterGuestShader(video_, a, true), nullptr);

  // virt 35 and 36.
  const uint32_t small = Place(Pixel());
  Store<uint32_t>(small + kPixelContainerOffset + 4, 35);
  log.Clear();
  EXPECT_EQ(RegisterGuestShader(video_, small, true), nullptr);
  EXPECT_TRUE(log.Contains(fmt::format("[shaders] register {:#x}: parts unreadable (virt 35 phys", small)));
  Store<uint32_t>(small + kPixelContainerOffset + 4, 36);
  EXPECT_NE(RegisterGuestShader(video_, small, true), nullptr);
}

TEST_F(GuestShaderTest, MicrocodeCrossingAnUncommittedPageIsUnreadable) {
  ShaderContainerBuilder b = Pixel();
  const uint32_t pages = Alloc(3 * 4096, 4096);
  const uint32_t size = uint32_t(b.Microcode().size());
  const uint32_t micro = pages + 2 * 4096 - size;  // ends exactly at the page end
  const uint32_t a = Place(b, micro);
  EXPECT_NE(RegisterGuestShader(video_, a, true), nullptr);
  ASSERT_TRUE(runtime().memory().Decommit(pages + 2 * 4096, 4096));
  const uint32_t shifted = micro + 4;  // its last word now lies on the uncommitted page
  std::vector<uint8_t> code = b.Microcode();
  std::memmove(base() + shifted, base() + micro, code.size() - 4);
  Store<uint32_t>(a + kPixelMicrocodeWord, shifted);
  LogCapture log;
  EXPECT_EQ(RegisterGuestShader(video_, a, true), nullptr);
  EXPECT_TRUE(log.Contains(fmt::format("parts unreadable (virt {} phys {} @ {:#x})", b.Container().size(), size,
                                       shifted)));
}

TEST_F(GuestShaderTest, VertexInputsFromTheContainerOrTheTable) {
  // usage 5 index 1 and usage 0 index 0, plus unrelated bits elsewhere.
  ShaderContainerBuilder withElements = Vertex({0x0001'5003, 0x0000'0FFF});
  ShaderContainerBuilder bare = Vertex({});
  tavel::test::BuiltShaderCache cache = tavel::test::BuildShaderCache(
      {{std::min(HashOf(withElements), HashOf(bare)), 1, 0x3, {0x03, 0x1A}, {{0x07230203, 0x10000, 0, 1, 0}}},
       {std::max(HashOf(withElements), HashOf(bare)), 1, 0x3, {0x03, 0x1A}, {{0x07230203, 0x10000, 0, 1, 0}}}});
  ASSERT_TRUE(ShaderCacheInitFrom(cache.view(), std::filesystem::temp_directory_path() / "guest_shader_canon"));
  GuestShader* a = RegisterGuestShader(video_, Place(withElements), false);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->entry, nullptr);
  EXPECT_EQ(a->vertexInputs, (std::vector<VertexInput>{0x0105, 0x0000}));
  GuestShader* b = RegisterGuestShader(video_, Place(bare), false);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->vertexInputs, (std::vector<VertexInput>{0x0003, 0x010A}));
  ShaderContainerBuilder ps = Pixel();
  ps.elementWords = {0x5000};
  GuestShader* p = RegisterGuestShader(video_, Place(ps), true);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->vertexInputs.empty());
}

}  // namespace
