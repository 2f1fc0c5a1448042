// Draw bodies' pending flush, the immediate-vertex block and the ring,
// fences, viewport and scissor words, resources and their reference counts,
// the XGraphics headers and the call trace.
#include <bit>

#include "d3d_fixture.h"
#include "d3d/render_states.h"
#include "d3dx/d3dx_math.h"
#include "kiln/memory.h"
#include "kiln/system/kernel_state.h"
#include "xdk/support.h"

namespace tavel::test {
namespace {

using namespace xdk::d3d;
using Draws = D3DTest;

std::vector<uint64_t> g_commits;  // masks seen by the shader commit double, ~0 for misc

void ShaderCommitDouble(PPCContext& ctx, uint8_t*) { g_commits.push_back(ctx.r4.u64); }
void MiscCommitDouble(PPCContext&, uint8_t*) { g_commits.push_back(~0ull); }

TEST_F(Draws, DrawBodiesFlushPendingStateThroughTheCommitRoutines) {
  MakeTestDevice();
  Double(0x8223A738, &ShaderCommitDouble);
  Double(0x82232178, &MiscCommitDouble);
  struct Case {
    uint64_t shader, misc;
    uint8_t misc_state;
    std::vector<uint64_t> commits;
  } cases[] = {
      {0x80000, 0, 0, {0x80000}},                // bit 19: shader commit once
      {0x100, 0, 0, {}},                         // no bit 17-20: cleared only
      {0x20000, 0, 0, {0x20000}},                // bit 17
      {0x200000, 0, 0, {}},                      // bit 21
      {0, 1ull << 62, 0x3F, {}},                 // misc byte below 0x40
      {0, 1ull << 62, 0x40, {~0ull}},            // at 0x40
      {0, 1ull << 63, 0x41, {~0ull}},
      {0, 1ull << 56, 0x40, {}},                 // bit 56 alone commits nothing
  };
  for (PPCFunc* draw : {&xdk::D3DDevice_DrawVertices, &xdk::D3DDevice_DrawIndexedVertices}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.shader << " " << c.misc << " " << int(c.misc_state));
      g_commits.clear();
      Store<uint64_t>(device_ + 0x00, 0x8000000000000000ull);
      Store<uint64_t>(device_ + 0x08, 1);
      Store<uint64_t>(device_ + 0x10, c.shader);
      Store<uint64_t>(device_ + 0x18, 0xFF);
      Store<uint64_t>(device_ + 0x20, c.misc);
      Dev()->miscState = c.misc_state;
      Call(draw, device_, 4u, 0u, 3u);
      EXPECT_EQ(g_commits, c.commits);
      for (uint32_t o : {0x00u, 0x08u, 0x10u, 0x18u, 0x20u}) EXPECT_EQ(DevU64(o), 0u) << o;
    }
  }
}

TEST_F(Draws, BeginVerticesReservesOnlyWhatFitsBeforeTheEnd) {
  MakeTestDevice(0x20000);
  const uint32_t end = DevWord(0x38);
  const uint32_t room = end - ring_;
  EXPECT_EQ(room, 0x10000u);
  // count x stride at room - 1, room, room + 1 bytes (stride 1 tells them apart).
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DDevice_BeginVertices, device_, 4u, room - 1, 1u), ring_);
  EXPECT_EQ(DevWord(0x3604), ring_ + room - 1);
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DDevice_BeginVertices, device_, 4u, room, 1u), ring_);
  EXPECT_EQ(DevWord(0x3604), end);
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DDevice_BeginVertices, device_, 4u, room + 1, 1u), 0u);
  EXPECT_EQ(DevWord(0x3604), end);  // unchanged by the refusal
  // A product that overflows 32 bits is refused too.
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DDevice_BeginVertices, device_, 4u, 0x10000u, 0x10000u), 0u);
  // The caller's end moves the write position; KickOff rewinds it and raises
  // the fence.
  Store<uint32_t>(device_ + 0x30, DevWord(0x3604));
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DDevice_BeginVertices, device_, 4u, 1u, 1u), 0u);
  const uint32_t fence = Dev()->fence;
  Call(&xdk::D3D_CDevice_KickOff, device_);
  EXPECT_EQ(DevWord(0x30), ring_);
  EXPECT_EQ(DevWord(0x2B30), fence + 1);
  // Immediate indexed draws are refused with a non-zero result.
  EXPECT_NE(Call<uint32_t>(&xdk::D3DDevice_BeginIndexedVertices, device_, 4u), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DDevice_IsFencePending, 5u), 0u);
}

TEST_F(Draws, ViewportAndScissorWords) {
  MakeTestDevice();
  const uint32_t vp = Alloc(24);
  Store<uint32_t>(vp, 10);
  Store<uint32_t>(vp + 4, 20);
  Store<uint32_t>(vp + 8, 640);
  Store<uint32_t>(vp + 12, 360);
  Store<float>(vp + 16, 0.25f);
  Store<float>(vp + 20, 0.75f);
  CallAt(0x8222A698u, device_, vp);  // the address the render commands call
  const float want[6] = {320.0f, 330.0f, -180.0f, 200.0f, 0.5f, 0.25f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Load<float>(device_ + 0x2908 + 4 * i), want[i]) << i;
  const float kept[6] = {10, 20, 640, 360, 0.25f, 0.75f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Load<float>(device_ + 0x32C8 + 4 * i), kept[i]) << i;
  // Scissor: the whole target while the test is off, the rectangle while on.
  const uint32_t surface = Alloc(48);
  Call<uint32_t>(&xdk::XGSetSurfaceHeader, 1120u, 632u, 0x182801B6u, 0u, 0u, surface, 0u);
  Call(&xdk::D3DDevice_SetRenderTarget, device_, 0u, surface);
  EXPECT_EQ(DevWord(0x28C4), 0u);
  EXPECT_EQ(DevWord(0x28C8), 1120u | 632u << 16);
  const uint32_t rect = Alloc(16);
  for (uint32_t i = 0; i < 4; ++i) Store<uint32_t>(rect + 4 * i, 5 + i);
  Call(&xdk::D3DDevice_SetScissorRect, device_, rect);
  EXPECT_EQ(DevWord(0x28C8), 1120u | 632u << 16);
  CallAt(DevWord(0x40 + rs::kScissorTestEnable), device_, 1u);
  EXPECT_EQ(DevWord(0x28C4), 5u | 6u << 16);
  EXPECT_EQ(DevWord(0x28C8), 7u | 8u << 16);
}

TEST_F(Draws, ReleaseFreesOnlyWhatTheLayerAllocated) {
  MakeTestDevice();
  // A dynamic buffer header the caller built: counted, never freed.
  const uint32_t vb = Alloc(32);
  Call(&xdk::XGSetVertexBufferHeader, 64u, 0u, 0u, 0u, vb);
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DResource_AddRef, vb), 2u);
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DResource_Release, vb), 1u);
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DResource_Release, vb), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DResource_Release, vb), 0u);  // stays 0
  EXPECT_EQ(Load<uint32_t>(vb), 0x00100001u);                     // memory untouched
  // A surface the layer created: freed at 0.
  auto& heap = xdk::Kernel().memory().physical_heap();
  const uint32_t s = Call<uint32_t>(&xdk::D3DDevice_CreateSurface, 64u, 32u, 0x182801B6u, 0u, 0u);
  ASSERT_NE(s, 0u);
  EXPECT_NE(heap.AllocationSize(s), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DResource_AddRef, s), 2u);
  Call(&xdk::D3DResource_Release, s);
  EXPECT_NE(heap.AllocationSize(s), 0u);
  Call(&xdk::D3DResource_Release, s);
  EXPECT_EQ(heap.AllocationSize(s), 0u);
  // CPU locks count in units of 256.
  Call(&xdk::D3D_LockResource, vb, 0u);
  Call(&xdk::D3D_LockResource, vb, 0u);
  EXPECT_EQ(Load<uint32_t>(vb), 0x00100001u + 0x200u);
  Call(&xdk::D3D_UnlockResource, vb);
  Call(&xdk::D3D_UnlockResource, vb);
  Call(&xdk::D3D_UnlockResource, vb);
  EXPECT_EQ(Load<uint32_t>(vb), 0x00100001u);
}

TEST_F(Draws, BufferHeadersEqualTheHandBuiltWords) {
  const uint32_t vb = Alloc(32), ib = Alloc(32);
  Call(&xdk::XGSetVertexBufferHeader, 0x200000u, 0u, 0u, 0u, vb);
  Call(&xdk::XGOffsetResourceAddress, vb, 0xA1230000u);
  Call(&xdk::XGSetIndexBufferHeader, 0x10000u, 0u, 1u, 0u, 0u, ib);
  Call(&xdk::XGOffsetResourceAddress, ib, 0xA4560000u);
  const uint32_t want_vb[8] = {0x00100001, 1, 0, 0, 0, 0xFFFF0000, 0xA1230000 | 3, 0x10000002 | (0x200000 & 0x3FFFFF0)};
  const uint32_t want_ib[8] = {0x20100002, 1, 0, 0, 0, 0xFFFF0000, 0xA4560000, 0x10000};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Load<uint32_t>(vb + 4 * i), want_vb[i]) << i;
    EXPECT_EQ(Load<uint32_t>(ib + 4 * i), want_ib[i]) << i;
  }
  Call(&xdk::XGSetIndexBufferHeader, 0x10000u, 0u, 6u, 0u, 0u, ib);
  EXPECT_EQ(Load<uint32_t>(ib), 0xA0100002u);  // 32-bit indices
}

uint32_t Ceil(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

TEST_F(Draws, SurfaceHeadersAndTheirEdramSizes) {
  const uint32_t h = Alloc(48), p = Alloc(16);
  EXPECT_EQ(Call<uint32_t>(&xdk::XGSetSurfaceHeader, 1120u, 632u, 0x182801B6u, 0u, 0u, h, 0u), 560u);
  // Tile rounding on both axes (80 x 16 samples), 64-bit formats twice,
  // multisampling times the sample count.
  struct Case { uint32_t w, h, format, ms, tiles; } cases[] = {
      {80, 16, 0x182801B6, 0, 1}, {81, 16, 0x182801B6, 0, 2}, {80, 17, 0x182801B6, 0, 2},
      {79, 15, 0x182801B6, 0, 1}, {640, 480, 0x00000006, 0, 8 * 30},
      {640, 480, 0x00000020, 0, 2 * 8 * 30},  // 16:16:16:16 float
      {640, 480, 0x00000006, 1, 2 * 8 * 30}, {640, 480, 0x00000006, 2, 4 * 8 * 30},
      {1120, 632, 0x1A220197, 0, 560},  // depth
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << std::hex << c.format << " ms " << c.ms);
    EXPECT_EQ(Call<uint32_t>(&xdk::XGSetSurfaceHeader, c.w, c.h, c.format, c.ms, 0u, h, 0u), c.tiles);
  }
  // The words the GPU backend decodes.
  Store<uint32_t>(p, 0x123);
  Store<uint32_t>(p + 4, 0x45);
  Store<uint32_t>(p + 8, 0x3F);  // exponent bias -1
  Call(&xdk::XGSetSurfaceHeader, 1120u, 632u, 0x182801B6u, 2u, p, h, 0u);
  EXPECT_EQ(Load<uint32_t>(h + 24), 2u << 16);
  EXPECT_EQ(Load<uint32_t>(h + 28), 0x123u | 10u << 16 | 0x3Fu << 20);
  EXPECT_EQ(Load<uint32_t>(h + 32), 0x45u);
  EXPECT_EQ(Load<uint32_t>(h + 36), 631u << 3 | 1119u << 18);
  EXPECT_NE(Load<uint32_t>(h + 40) & 0x3E, 0x16u);
  Call(&xdk::XGSetSurfaceHeader, 1120u, 632u, 0x1A220197u, 0u, 0u, h, 0u);
  EXPECT_EQ(Load<uint32_t>(h + 40) & 0x3E, 0x16u);
  EXPECT_EQ(Load<uint32_t>(h + 28), 1u << 16);  // 24:8 float
  // Its description: the format code it was built with and the size.
  const uint32_t desc = Alloc(32);
  Call(&xdk::D3DSurface_GetDesc, h, desc);
  EXPECT_EQ(Load<uint32_t>(desc), 0x1A220197u);
  EXPECT_EQ(Load<uint32_t>(desc + 24), 1120u);
  EXPECT_EQ(Load<uint32_t>(desc + 28), 632u);
}

// The renderer's hand layout of its surface templates: S2 (0x1A20AB55) at
// 0, S3 (0x1A220197) at 2t, S8 (0x18287F86, half size) after S2 and S3,
// S10 (0x1A220197, half size) after S8. Its two checks: S10 must not
// overlap S3 and S8 must not overlap S2 (ranges base .. base + size).
TEST_F(Draws, SurfaceSizesPassTheRendererHandLayoutChecks) {
  const uint32_t h = Alloc(48);
  auto size = [&](uint32_t w, uint32_t ht, uint32_t format) {
    return Call<uint32_t>(&xdk::XGSetSurfaceHeader, w, ht, format, 0u, 0u, h, 0u);
  };
  auto overlap = [](uint32_t a, uint32_t as, uint32_t b, uint32_t bs) { return a < b + bs && b < a + as; };
  for (auto [w, ht] : {std::pair{640u, 480u}, {960u, 720u}, {1024u, 768u}, {1120u, 632u}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << ht);
    const uint32_t t = Ceil(w, 80) * Ceil(ht, 16);
    const uint32_t s2 = size(w, ht, 0x1A20AB55u);
    const uint32_t s3 = size(w, ht, 0x1A220197u);
    const uint32_t s8 = size(w / 2, ht / 2, 0x18287F86u);
    const uint32_t s10 = size(w / 2, ht / 2, 0x1A220197u);
    EXPECT_EQ(s2, 2 * t);  // 16:16:16:16: 64 bits per sample
    EXPECT_EQ(s3, t);
    const uint32_t b2 = 0, b3 = 2 * t, b8 = s2 + s3, b10 = s2 + s3 + s8;
    EXPECT_FALSE(overlap(b10, s10, b3, s3));
    EXPECT_FALSE(overlap(b8, s8, b2, s2));
  }
}

TEST_F(Draws, VertexDeclarationAsTheGpuBackendReadsIt) {
  const uint32_t elements = Alloc(12 * 4), decl = Alloc(52 + 12 * 32);
  const uint8_t e[3][12] = {{0, 0, 0, 0, 0, 0x2A, 0x23, 0xB9, 0, 0, 0, 0},
                            {0, 1, 0, 12, 0x00, 0x2C, 0x23, 0xA5, 0, 3, 2, 0},
                            {0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 12; ++b) Store<uint8_t>(elements + 12 * i + b, e[i][b]);
  Store<uint16_t>(elements + 24, 0xFF);  // the end element's stream
  Call(&xdk::XGSetVertexDeclaration, elements, decl);
  EXPECT_EQ(Load<uint32_t>(decl + 24), 2u);
  for (int i = 0; i < 2; ++i)
    for (int b = 0; b < 12; ++b) EXPECT_EQ(Load<uint8_t>(decl + 52 + 12 * i + b), e[i][b]);
  EXPECT_EQ(Load<uint32_t>(decl + 4), 1u);
}

TEST_F(Draws, CallTraceRecordsNameArgumentsAndResult) {
  MakeTestDevice();
  xdk::d3d::CallTrace::Take();
  Call<uint32_t>(&xdk::D3DDevice_BeginVertices, device_, 4u, 3u, 12u);
  CallAt(DevWord(0x40 + rs::kCullMode), device_, 6u);
  auto calls = xdk::d3d::CallTrace::Take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "D3DDevice_BeginVertices");
  EXPECT_EQ(uint32_t(calls[0].r[0]), device_);
  EXPECT_EQ(uint32_t(calls[0].r[2]), 3u);
  EXPECT_EQ(uint32_t(calls[0].r[3]), 12u);
  EXPECT_EQ(uint32_t(calls[0].result), ring_);
  EXPECT_EQ(calls[1].name, "D3DDevice_SetRenderState_CullMode");
  EXPECT_EQ(uint32_t(calls[1].r[1]), 6u);
  xdk::d3d::CallTrace::SetEnabled(false);
  CallAt(DevWord(0x40 + rs::kCullMode), device_, 2u);
  EXPECT_TRUE(xdk::d3d::CallTrace::Take().empty());
}

TEST_F(Draws, CallTraceRecordsTheMatrixAndQuaternionRoutines) {
  const uint32_t a = Alloc(64), b = Alloc(64), out = Alloc(64), axis = Alloc(16), q = Alloc(16);
  for (int i = 0; i < 16; ++i) {
    Store<float>(a + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
    Store<float>(b + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
  }
  Store<float>(axis, 0.0f);
  Store<float>(axis + 4, 0.0f);
  Store<float>(axis + 8, 1.0f);
  xdk::d3d::CallTrace::SetEnabled(true);
  xdk::d3d::CallTrace::Take();
  Call(&xdk::D3DXMatrixMultiply, out, a, b);
  Call(&xdk::D3DXMatrixRotationAxis, out, axis, 0.5f);
  Call(&xdk::D3DXQuaternionRotationMatrix, q, out);
  auto calls = xdk::d3d::CallTrace::Take();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "D3DXMatrixMultiply");
  EXPECT_EQ(uint32_t(calls[0].r[2]), b);
  EXPECT_EQ(calls[1].name, "D3DXMatrixRotationAxis");
  EXPECT_EQ(uint32_t(calls[1].r[1]), axis);
  EXPECT_EQ(calls[2].name, "D3DXQuaternionRotationMatrix");
  EXPECT_EQ(uint32_t(calls[2].r[0]), q);
}

TEST_F(Draws, GammaTablesAreCopiedIntoTheDevice) {
  MakeTestDevice();
  const uint32_t ramp = Alloc(1536);
  for (uint32_t i = 0; i < 768; ++i) Store<uint16_t>(ramp + 2 * i, uint16_t(i * 85));
  Call(&xdk::D3DDevice_SetGammaRamp, device_, ramp);
  EXPECT_EQ(Load<uint16_t>(device_ + 0x3C20), 0u);
  EXPECT_EQ(Load<uint16_t>(device_ + 0x3E20 + 2), uint16_t(257 * 85));
  EXPECT_EQ(Load<uint16_t>(device_ + 0x4020 + 510), uint16_t(767 * 85));
}

}  // namespace
}  // namespace tavel::test
