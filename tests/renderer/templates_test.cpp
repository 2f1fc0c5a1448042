// Texture and surface templates: the template's own header, copies for its
// own size and for fixed-size templates, fresh headers for smaller sizes,
// shared memory, the zero divisor and the oversize fatal assertion.
#include <cstring>
#include <vector>

#include "d3d/d3d_device.h"
#include "kiln/function_registry.h"
#include "renderer/templates.h"
#include "renderer_fixture.h"

namespace tavel::test {
namespace {

using vel::renderer::SurfaceTemplate;
using vel::renderer::TextureTemplate;

// What the XGSetTextureHeaderEx double was called with: its 13 arguments.
std::vector<std::vector<uint32_t>> g_header_calls;

void FakeSetTextureHeaderEx(PPCContext& ctx, uint8_t* base) {
  std::vector<uint32_t> args;
  for (int r = 3; r <= 10; ++r) args.push_back(ctx.gpr(r).u32);
  for (int p = 8; p < 13; ++p) args.push_back(kiln::memory::Load<uint32_t>(base, ctx.r1.u32 + 0x50 + 8 * (p - 8) + 4));
  g_header_calls.push_back(args);
  const uint32_t header = args[10];
  for (uint32_t i = 0; i < 52; i += 4) kiln::memory::Store<uint32_t>(base, header + i, 0xA0000000u + args[0] * 0x10000 + args[1]);
  if (args[11] != 0) kiln::memory::Store<uint32_t>(base, args[11], args[0] * args[1] * 4);
  if (args[12] != 0) kiln::memory::Store<uint32_t>(base, args[12], 0x77);
  ctx.r3.u64 = args[0] * args[1] * 4 + 0x1000;
}

class Templates : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    Double(kiln::runtime::GuestAddressOfName("XGSetTextureHeaderEx"), &FakeSetTextureHeaderEx);
    g_header_calls.clear();
    MakeRendererDevice();
  }
  // Builds a template through the guest function; `fixed` is the ninth,
  // stack-passed argument.
  uint32_t MakeTexture(uint32_t divisor, uint32_t w, uint32_t h, bool shared, bool fixed) {
    const uint32_t t = Alloc(96);
    Call(&vel_TexturePool_InitTextureTemplate, t, 0x1A200186u, int32_t(-2), divisor, w, h, uint32_t(shared ? 0x101 : 0x100),
         3u, uint64_t(fixed ? 0xFFFFFF01u : 0xFFFFFF00u));
    return t;
  }
  TextureTemplate* Tex(uint32_t t) { return vel::mem::at<TextureTemplate>(t); }
};

TEST_F(Templates, InitDividesAndBuildsTheTemplatesOwnHeader) {
  const uint32_t t = MakeTexture(2, 1280, 720, true, false);
  ASSERT_EQ(g_header_calls.size(), 1u);
  const std::vector<uint32_t> want = {640, 360, 3, 0, 0x1A200186u, 0xFFFFFFFEu, 1, 0, 0xFFFFFFFFu, 0,
                                      t + 32, t + 84, t + 88};
  EXPECT_EQ(g_header_calls[0], want);
  EXPECT_EQ(uint32_t(Tex(t)->format), 0x1A200186u);
  EXPECT_EQ(int32_t(Tex(t)->expBias), -2);
  EXPECT_EQ(uint32_t(Tex(t)->width), 640u);
  EXPECT_EQ(uint32_t(Tex(t)->height), 360u);
  EXPECT_EQ(uint32_t(Tex(t)->memorySize), 640u * 360 * 4 + 0x1000);
  EXPECT_EQ(uint32_t(Tex(t)->baseSize), 640u * 360 * 4);
  EXPECT_EQ(uint32_t(Tex(t)->mipSize), 0x77u);
  EXPECT_EQ(Tex(t)->fixedSize, 0);
  EXPECT_EQ(Tex(t)->sharedMemory, 1);  // the low byte of r9
  EXPECT_EQ(uint32_t(Tex(t)->mipLevels), 3u);
  EXPECT_EQ(uint32_t(Tex(t)->sharedBase), 0u);
}

TEST_F(Templates, TextureHeaderForAScreenSize) {
  const uint32_t own = MakeTexture(2, 1280, 720, false, false);
  const uint32_t shared = MakeTexture(1, 1280, 720, true, false);
  const uint32_t fixed = MakeTexture(1, 2048, 2048, false, true);
  Tex(shared)->sharedBase = 0x00100000u;
  const uint32_t dest = Alloc(52);
  g_header_calls.clear();
  xdk::d3d::CallTrace::Take();

  // The template's own size (requests are divided first): a copy, its size.
  EXPECT_EQ(Call<uint32_t>(&vel_TextureMgr_BuildPhysicalTextureHeader, own, 1280u, 720u, dest),
            uint32_t(Tex(own)->memorySize));
  EXPECT_EQ(std::memcmp(vel::mem::at<uint8_t>(dest), Tex(own)->header, 52), 0);
  EXPECT_EQ(Call<uint32_t>(&vel_TextureMgr_BuildPhysicalTextureHeader, shared, 1280u, 720u, dest), 0u);
  // Fixed size: a copy for any size, larger ones included.
  EXPECT_EQ(Call<uint32_t>(&vel_TextureMgr_BuildPhysicalTextureHeader, fixed, 4096u, 4096u, dest),
            uint32_t(Tex(fixed)->memorySize));
  EXPECT_EQ(std::memcmp(vel::mem::at<uint8_t>(dest), Tex(fixed)->header, 52), 0);
  EXPECT_TRUE(g_header_calls.empty());

  // Smaller: a fresh header with no size outputs.
  EXPECT_EQ(Call<uint32_t>(&vel_TextureMgr_BuildPhysicalTextureHeader, own, 1280u, 360u, dest), 640u * 180 * 4 + 0x1000);
  ASSERT_EQ(g_header_calls.size(), 1u);
  const std::vector<uint32_t> want = {640, 180, 3, 0, 0x1A200186u, 0xFFFFFFFEu, 1, 0, 0xFFFFFFFFu, 0, dest, 0, 0};
  EXPECT_EQ(g_header_calls[0], want);
  EXPECT_TRUE(xdk::d3d::CallTrace::Take().empty());
  // Shared memory: moved onto the template's base, result 0.
  EXPECT_EQ(Call<uint32_t>(&vel_TextureMgr_BuildPhysicalTextureHeader, shared, 640u, 720u, dest), 0u);
  auto calls = xdk::d3d::CallTrace::Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "XGOffsetResourceAddress");
  EXPECT_EQ(uint32_t(calls[0].r[0]), dest);
  EXPECT_EQ(uint32_t(calls[0].r[1]), 0x00100000u);
}

TEST_F(Templates, SurfaceHeaderForAScreenSize) {
  const uint32_t t = Alloc(92), dest = Alloc(48);
  auto* s = vel::mem::at<SurfaceTemplate>(t);
  s->format = 0x2A1A0186u;
  s->expBias = -1;
  s->divisor = 1;
  s->width = 1280;
  s->height = 720;
  s->edramBase = 100;
  s->hiZBase = 7;
  s->multisample = 0;
  for (int i = 0; i < 48; ++i) s->header[i] = uint8_t(i + 1);
  Call(&vel_SurfacePool_BuildHeader, t, 1280u, 720u, dest);
  EXPECT_EQ(std::memcmp(vel::mem::at<uint8_t>(dest), s->header, 48), 0);
  EXPECT_TRUE(xdk::d3d::CallTrace::Take().empty());
  Call(&vel_SurfacePool_BuildHeader, t, 640u, 360u, dest);
  auto calls = xdk::d3d::CallTrace::Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "XGSetSurfaceHeader");
  EXPECT_EQ(uint32_t(calls[0].r[0]), 640u);
  EXPECT_EQ(uint32_t(calls[0].r[1]), 360u);
  EXPECT_EQ(uint32_t(calls[0].r[2]), 0x2A1A0186u);
  EXPECT_EQ(uint32_t(calls[0].r[5]), dest);
  EXPECT_EQ(uint32_t(calls[0].r[6]), 0u);
  const uint32_t params = uint32_t(calls[0].r[4]);
  EXPECT_EQ(Load<uint32_t>(params), 100u);
  EXPECT_EQ(Load<uint32_t>(params + 4), 7u);
  EXPECT_EQ(Load<int32_t>(params + 8), -1);
  EXPECT_EQ(Load<uint32_t>(params + 12), 0u);
  // Fixed size: a copy even for a larger request.
  s->fixedSize = 1;
  Call(&vel_SurfacePool_BuildHeader, t, 4096u, 4096u, dest);
  EXPECT_EQ(std::memcmp(vel::mem::at<uint8_t>(dest), s->header, 48), 0);
}

TEST_F(Templates, ZeroDivisorTrapsAndGivesZeroSize) {
  const uint32_t t = MakeTexture(0, 1280, 720, false, false);
  EXPECT_TRUE(logs_.Contains("tw/td trap hit (type 0)"));
  EXPECT_EQ(uint32_t(Tex(t)->width), 0u);
  EXPECT_EQ(uint32_t(Tex(t)->height), 0u);
}

using TemplatesDeathTest = Templates;
TEST_F(TemplatesDeathTest, LargerRequestThanANonFixedTemplateIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint32_t t = MakeTexture(1, 1280, 720, false, false);
  const uint32_t dest = Alloc(52);
  // One pixel more in area is fatal; equal area in another shape is not.
  EXPECT_EQ(Call<uint32_t>(&vel_TextureMgr_BuildPhysicalTextureHeader, t, 720u, 1280u, dest), 720u * 1280 * 4 + 0x1000);
  EXPECT_DEATH(Call<uint32_t>(&vel_TextureMgr_BuildPhysicalTextureHeader, t, 1281u, 720u, dest), "exceeds its template");
  const uint32_t s = Alloc(92);
  vel::mem::at<SurfaceTemplate>(s)->divisor = 1;
  vel::mem::at<SurfaceTemplate>(s)->width = 64;
  vel::mem::at<SurfaceTemplate>(s)->height = 64;
  EXPECT_DEATH(Call(&vel_SurfacePool_BuildHeader, s, 64u, 65u, Alloc(48)), "exceeds its template");
}

}  // namespace
}  // namespace tavel::test
