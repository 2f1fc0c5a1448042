// Resolve, clear, depth/stencil binding and the full-screen rect lists.
#include <cmath>

#include "kiln/function_registry.h"
#include "renderer/device_helpers.h"
#include "renderer/gfx_context.h"
#include "renderer_fixture.h"

namespace tavel::test {
namespace {

using vel::renderer::GfxContext;

// The format word of the resolve destination as the Resolve double saw it.
uint32_t g_helper_resolve_texture = 0, g_helper_format_seen = 0;
uint64_t g_helper_resolve_regs[8];
double g_helper_resolve_f1 = 0;

void FakeHelperResolve(PPCContext& ctx, uint8_t* base) {
  const uint64_t r[8] = {ctx.r3.u64, ctx.r4.u64, ctx.r5.u64, ctx.r6.u64,
                         ctx.r7.u64, ctx.r8.u64, ctx.r9.u64, ctx.r10.u64};
  for (int i = 0; i < 8; ++i) g_helper_resolve_regs[i] = r[i];
  g_helper_resolve_f1 = ctx.f1;
  if (g_helper_resolve_texture != 0) g_helper_format_seen = kiln::memory::Load<uint32_t>(base, g_helper_resolve_texture + 0x20);
}
// The depth surface state re-applied: its hierarchical-Z write setter is
// called directly, once per re-application.
int DepthReapplied(const std::vector<xdk::d3d::TracedCall>& calls) {
  int n = 0;
  for (const auto& c : calls) n += c.name == "D3DDevice_SetRenderState_HiZWriteEnable";
  return n;
}
std::vector<xdk::d3d::TracedCall> TracedNamed(const std::vector<xdk::d3d::TracedCall>& calls, const std::string& name) {
  std::vector<xdk::d3d::TracedCall> out;
  for (const auto& c : calls)
    if (c.name == name) out.push_back(c);
  return out;
}

class DeviceHelpers : public RendererEngineTest {
 protected:
  void SetUp() override {
    RendererEngineTest::SetUp();
    g_helper_resolve_texture = g_helper_format_seen = 0;
    Double(kiln::runtime::GuestAddressOfName("D3DDevice_Resolve"), &FakeHelperResolve);
    G()->device = MakeRendererDevice();
    // The strip constants: a = -1, b = 1, z = 0, s = 2 (a full-screen quad).
    SetK(32, -1.0f);
    SetK(36, 1.0f);
    SetK(48, 0.0f);
    SetK(56, 2.0f);
  }
  GfxContext* G() { return vel::mem::at<GfxContext>(vel::renderer::kGfxContext); }
  std::vector<uint32_t> Counts() {
    std::vector<uint32_t> c;
    for (auto& w : G()->rectListCounts) c.push_back(w);
    return c;
  }
  uint32_t Surface(uint32_t width) {
    const uint32_t s = Alloc(48);
    Store<uint32_t>(s + 0x24, width << 18 | 0x123u);
    return s;
  }
};

TEST_F(DeviceHelpers, RectListCountsHalveWhileAtLeastThree) {
  const struct {
    uint32_t width;
    uint8_t single;
    std::vector<uint32_t> counts;
  } cases[] = {
      {1120, 0, {7, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {1280, 0, {8, 4, 2, 1, 1, 1, 1, 1, 1, 1, 1}},
      {161, 0, {2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},   // ceiling
      {160, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {1280, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},  // the single-rectangle byte
  };
  for (const auto& c : cases) {
    G()->displayWidth = c.width;
    Store<uint8_t>(vel::renderer::kSingleRectangleByte, c.single);
    Call(&vel_GfxDevice_BuildRectListGeometry);
    EXPECT_EQ(Counts(), c.counts) << c.width;
    for (uint32_t k = 0; k < 11; ++k) EXPECT_NE(uint32_t(G()->rectListBuffers[k]), 0u);
  }
}

TEST_F(DeviceHelpers, RectListStripsCoverTheScreen) {
  G()->displayWidth = 1280;
  const uint32_t before = Load<uint32_t>(0x824E61F4u);
  Call(&vel_GfxDevice_BuildRectListGeometry);
  EXPECT_GE(Load<uint32_t>(0x824E61F4u) - before, 11u);  // at least one allocation per variant
  const uint32_t h = G()->rectListBuffers[0];
  EXPECT_EQ(Load<uint32_t>(h + 0x00) & ~0xFF00u, 0x00100001u);
  EXPECT_EQ(Load<uint32_t>(h + 0x14), 0xFFFF0000u);
  EXPECT_EQ(Load<uint32_t>(h + 0x1C) & 0x3FFFFF0u, 8u * 48);
  const uint32_t data = Load<uint32_t>(h + 0x18) & ~3u;
  // Eight strips of width 2/8 in x and 1/8 in u: all values exact in binary.
  for (uint32_t j = 0; j < 8; ++j) {
    const float x0 = -1.0f + 0.25f * j, x1 = x0 + 0.25f, u0 = 0.125f * j, u1 = u0 + 0.125f;
    const float want[12] = {x0, 1, u0, 0, x1, 1, u1, 0, x0, -1, u0, 1};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Load<float>(data + 48 * j + 4 * i), want[i]) << j << "/" << i;
  }
  // Seven strips: the edges are rounded sums and the last one reaches 1
  // within rounding.
  G()->displayWidth = 1120;
  Call(&vel_GfxDevice_BuildRectListGeometry);
  const uint32_t d7 = Load<uint32_t>(uint32_t(G()->rectListBuffers[0]) + 0x18) & ~3u;
  float x = -1.0f;
  const float dx = (1.0f / 7.0f) * 2.0f;
  for (uint32_t j = 0; j < 7; ++j) {
    EXPECT_EQ(Load<float>(d7 + 48 * j), x);
    x = float(double(x) + double(dx));
  }
  EXPECT_NEAR(Load<float>(d7 + 48 * 6 + 16), 1.0f, 1e-6f);
}

TEST_F(DeviceHelpers, SelectRectListVariantByNaturalLogarithmOfTheRatio) {
  G()->displayWidth = 1280;
  G()->backBufferWidth = 1280;
  Call(&vel_GfxDevice_BuildRectListGeometry);
  const uint32_t out = Alloc(4);
  const struct {
    uint32_t back, width, variant;
    bool warns;
  } cases[] = {
      {1280, 1280, 0, false},  // ln 1 = 0
      {1280, 640, 0, false},   // ln 2 = 0.69: a half-size target draws with variant 0
      {1280, 160, 2, false},   // ln 8 = 2.08
      {1280, 1, 7, false},     // ln 1280 = 7.15
      {1280, 2560, 0, true},   // ratio 0: ln 0 is -infinity
      {100000, 1, 10, true},   // ln 100000 = 11.5: clamped
  };
  for (const auto& c : cases) {
    logs_.Clear();
    G()->backBufferWidth = c.back;
    const uint32_t b = Call<uint32_t>(&vel_GfxDevice_SelectRectListGeometry, c.width, out);
    EXPECT_EQ(b, uint32_t(G()->rectListBuffers[c.variant])) << c.width;
    EXPECT_EQ(Load<uint32_t>(out), uint32_t(G()->rectListCounts[c.variant])) << c.width;
    EXPECT_EQ(logs_.Contains("has no variant"), c.warns) << c.width;
  }
  // Both sides of the last variant: e^10 = 22026.47, e^11 = 59874.14.
  const struct {
    uint32_t ratio, variant;
  } edges[] = {{22026, 9}, {22027, 10}, {59874, 10}, {59875, 10}};
  for (const auto& e : edges) {
    G()->backBufferWidth = e.ratio;
    EXPECT_EQ(Call<uint32_t>(&vel_GfxDevice_SelectRectListGeometry, 1u, out),
              uint32_t(G()->rectListBuffers[e.variant]))
        << e.ratio;
  }
  // Width 0 reaches the guest's divide trap.
  logs_.Clear();
  G()->backBufferWidth = 1280;
  EXPECT_EQ(Call<uint32_t>(&vel_GfxDevice_SelectRectListGeometry, 0u, out), uint32_t(G()->rectListBuffers[0]));
  EXPECT_TRUE(logs_.Contains("tw/td trap hit (type 0)"));
}

TEST_F(DeviceHelpers, DrawRectListUsesTheBoundSurfaceWidth) {
  G()->displayWidth = 1280;
  G()->backBufferWidth = 1280;
  Call(&vel_GfxDevice_BuildRectListGeometry);
  const struct {
    uint32_t colour, depth, variant, rectangles;
  } cases[] = {
      {0, 0, 0, 8},                        // the display width
      {Surface(160), Surface(1280), 2, 2},  // the colour surface wins
      {0, Surface(160), 2, 2},              // else the depth surface
  };
  for (const auto& c : cases) {
    G()->boundColour[0] = c.colour;
    G()->boundDepth = c.depth;
    TakeNames();
    Call(&vel_GfxDevice_DrawRectListForCurrentTarget);
    const auto all = xdk::d3d::CallTrace::Take();
    const auto streams = TracedNamed(all, "D3DDevice_SetStreamSource");
    const auto draws = TracedNamed(all, "D3DDevice_DrawVertices");
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(uint32_t(streams[0].r[0]), device_);
    EXPECT_EQ(uint32_t(streams[0].r[1]), 0u);
    EXPECT_EQ(uint32_t(streams[0].r[2]), uint32_t(G()->rectListBuffers[c.variant]));
    EXPECT_EQ(uint32_t(streams[0].r[4]), 16u);
    EXPECT_EQ(uint32_t(draws[0].r[1]), 8u);
    EXPECT_EQ(uint32_t(draws[0].r[2]), 0u);
    EXPECT_EQ(uint32_t(draws[0].r[3]), 3 * c.rectangles);
  }
  // A variant whose buffer failed to allocate is not drawn.
  G()->boundColour[0] = 0u;
  G()->boundDepth = 0u;
  G()->rectListBuffers[0] = 0u;
  TakeNames();
  Call(&vel_GfxDevice_DrawRectListForCurrentTarget);
  Call(&vel_GfxDevice_DrawRectListForCurrentTarget);
  const auto none = xdk::d3d::CallTrace::Take();
  EXPECT_TRUE(TracedNamed(none, "D3DDevice_SetStreamSource").empty());
  EXPECT_TRUE(TracedNamed(none, "D3DDevice_DrawVertices").empty());
  EXPECT_EQ(logs_.Count("has no buffer: not drawn"), 1u);
}

TEST_F(DeviceHelpers, ResolveRetypesFormat50AndReappliesDepthOnlyWithBit0x200) {
  const uint32_t texture = Alloc(64);
  g_helper_resolve_texture = texture;
  const struct {
    uint32_t format, flags, depth;
    uint32_t seen;
    int reapplied;
  } cases[] = {
      {0x12345632u, 0x200, 0x1000, 0x12345606u, 1},  // 0x32 -> 6 during the resolve
      {0x123456F3u, 0x200, 0, 0x123456F3u, 0},       // format 0x33: untouched
      {0x00000032u, 0x1FF, 0x1000, 0x00000006u, 0},  // no bit 0x200
  };
  for (const auto& c : cases) {
    Store<uint32_t>(texture + 0x20, c.format);
    G()->boundDepth = c.depth;
    TakeNames();
    CallAt(vel::guest::AddressOf(&GfxDevice_ResolveTexture), c.flags, 0x1111u, texture, 0x2222u, 3u, 0x4444u,
           0x5555u);
    const int reapplied = DepthReapplied(xdk::d3d::CallTrace::Take());
    EXPECT_EQ(g_helper_format_seen, c.seen);
    EXPECT_EQ(Load<uint32_t>(texture + 0x20), c.format);  // restored
    EXPECT_EQ(reapplied, c.reapplied);
    const uint64_t want[8] = {device_, c.flags, 0x1111u, texture, 0x2222u, 3u, 0x4444u, 0x5555u};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(uint32_t(g_helper_resolve_regs[i]), want[i]) << i;
  }
}

TEST_F(DeviceHelpers, ClearConvertsPackedColourAndReappliesDepthForDepthOrStencil) {
  // Scale 2^23 and offset -2^23 + lane turn 1 + c/2^23 into exactly c + lane.
  for (uint32_t lane = 0; lane < 4; ++lane) {
    Store<float>(0x8206AAD0u + 4 * lane, 8388608.0f);
    Store<float>(0x8206AAC0u + 4 * lane, -8388608.0f + float(lane));
  }
  G()->boundDepth = 0x1000u;
  const struct {
    uint32_t flags;
    int reapplied;
  } cases[] = {{0x1, 0}, {0x10, 1}, {0x20, 1}, {0x30, 1}, {0xFFFFFFCFu, 0}};
  for (const auto& c : cases) {
    TakeNames();
    CallAt(vel::guest::AddressOf(&vel_GfxDevice_ClearPackedColor), c.flags, 0x80FF4000u, 0.25, 7u);
    const auto all = xdk::d3d::CallTrace::Take();
    const auto calls = TracedNamed(all, "D3DDevice_ClearF");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(uint32_t(calls[0].r[0]), device_);
    EXPECT_EQ(uint32_t(calls[0].r[1]), c.flags);
    EXPECT_EQ(uint32_t(calls[0].r[2]), 0u);
    EXPECT_EQ(calls[0].f[0], 0.25);
    EXPECT_EQ(uint32_t(calls[0].r[5]), 7u);
    const uint32_t v = uint32_t(calls[0].r[3]);
    const float want[4] = {255.0f, 64.0f + 1, 0.0f + 2, 128.0f + 3};  // R, G, B, A of 0x80FF4000
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Load<float>(v + 4 * i), want[i]) << i;
    EXPECT_EQ(DepthReapplied(all), c.reapplied) << c.flags;
  }
  // No depth surface cached: nothing re-applied.
  G()->boundDepth = 0u;
  TakeNames();
  CallAt(vel::guest::AddressOf(&vel_GfxDevice_ClearPackedColor), 0x30u, 0u, 1.0, 0u);
  EXPECT_EQ(DepthReapplied(xdk::d3d::CallTrace::Take()), 0);
}

TEST_F(DeviceHelpers, CachedDepthStencilSurfaceBindsOnlyOnChange) {
  const uint32_t a = Surface(1280), b = Surface(640);
  const struct {
    uint32_t surface;
    bool calls;
    int reapplied;
  } steps[] = {{a, true, 1}, {a, false, 0}, {b, true, 1}, {0, true, 0}, {0, false, 0}};
  for (const auto& s : steps) {
    TakeNames();
    Call(&vel_GfxDevice_SetCachedDepthStencilSurface, s.surface);
    const auto all = xdk::d3d::CallTrace::Take();
    const auto calls = TracedNamed(all, "D3DDevice_SetDepthStencilSurface");
    ASSERT_EQ(calls.size(), s.calls ? 1u : 0u) << s.surface;
    EXPECT_EQ(DepthReapplied(all), s.reapplied);
    if (s.calls) {
      EXPECT_EQ(uint32_t(calls[0].r[1]), s.surface);
    }
    EXPECT_EQ(uint32_t(G()->boundDepth), s.surface);
  }
}

}  // namespace
}  // namespace tavel::test
