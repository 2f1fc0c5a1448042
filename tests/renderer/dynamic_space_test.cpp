// Dynamic vertex and index space: the first lock, 128-byte steps, rotation
// to the lowest buffer whose fence passed, kicking off while all are busy,
// and the separate buffer for a request larger than a whole buffer.
#include <set>

#include "kiln/function_registry.h"
#include "renderer/dynamic_space.h"
#include "renderer/gfx_context.h"
#include "renderer_fixture.h"

namespace tavel::test {
namespace {

using vel::renderer::GfxContext;

// Fences the IsFencePending double reports as pending; after `g_pending_for`
// calls every fence passes.
std::set<uint32_t> g_pending;
int g_pending_calls = 0, g_pending_for = 1 << 30;

void FakeFencePending(PPCContext& ctx, uint8_t*) {
  ++g_pending_calls;
  ctx.r3.u64 = g_pending_calls <= g_pending_for && g_pending.count(ctx.r3.u32) ? 1 : 0;
}

class DynamicSpace : public RendererEngineTest {
 protected:
  void SetUp() override {
    RendererEngineTest::SetUp();
    g_pending.clear();
    g_pending_calls = 0;
    g_pending_for = 1 << 30;
    Double(kiln::runtime::GuestAddressOfName("D3DDevice_IsFencePending"), &FakeFencePending);
    // The context as construction leaves it: no buffers, both cursors full.
    G()->device = MakeRendererDevice();
    G()->vertexCursor = 0x200000u;
    G()->indexCursor = 0x10000u;
    out_ = Alloc(8);
  }
  GfxContext* G() { return vel::mem::at<GfxContext>(vel::renderer::kGfxContext); }
  uint32_t LockV(uint32_t size) { return Call<uint32_t>(&vel_GfxDevice_LockDynamicVertices, size, out_, out_ + 4); }
  uint32_t LockI(uint32_t size) { return Call<uint32_t>(&vel_GfxDevice_LockDynamicIndices, size, out_, out_ + 4); }
  uint32_t Header() { return Load<uint32_t>(out_); }
  uint32_t Offset() { return Load<uint32_t>(out_ + 4); }
  uint32_t DataOf(uint32_t header) { return Load<uint32_t>(header + 0x18) & ~3u; }
  uint32_t out_ = 0;
};

TEST_F(DynamicSpace, FirstLockCreatesBufferZeroAndLocksStepBy128) {
  const uint32_t p = LockV(100);
  const uint32_t h = G()->vertexHeaders[0];
  ASSERT_NE(h, 0u);
  EXPECT_EQ(Header(), h);
  EXPECT_EQ(Offset(), 0u);
  EXPECT_EQ(p, DataOf(h));
  EXPECT_EQ(p % 4096, 0u);
  EXPECT_EQ(Load<uint32_t>(h + 0x00) & ~0xFF00u, 0x00100001u);  // the lock count aside
  EXPECT_EQ(Load<uint32_t>(h + 0x04), 1u);
  EXPECT_EQ(Load<uint32_t>(h + 0x14), 0xFFFF0000u);
  EXPECT_EQ(Load<uint32_t>(h + 0x18) & 3u, 3u);
  EXPECT_EQ(Load<uint32_t>(h + 0x1C), 0x10000002u | 0x200000u);
  EXPECT_EQ(Load<uint32_t>(0x825515D8u), 1u);
  EXPECT_EQ(G()->vertexLocked, 1);
  Call(&vel_GfxDevice_UnlockDynamicVertices, 100u);
  EXPECT_EQ(G()->vertexLocked, 0);
  EXPECT_EQ(uint32_t(G()->vertexCursor), 128u);
  for (uint32_t k = 1; k <= 3; ++k) {
    EXPECT_EQ(LockV(100), DataOf(h) + 128 * k);
    EXPECT_EQ(Offset(), 128 * k);
    Call(&vel_GfxDevice_UnlockDynamicVertices, 100u);
  }
  // Written bytes round up to 32: 0 stays, 1 and 32 give 32.
  LockV(0);
  Call(&vel_GfxDevice_UnlockDynamicVertices, 0u);
  EXPECT_EQ(uint32_t(G()->vertexCursor), 512u);
  LockV(1);
  Call(&vel_GfxDevice_UnlockDynamicVertices, 1u);
  EXPECT_EQ(uint32_t(G()->vertexCursor), 544u);
  // The index space builds its own kind of header.
  LockI(6);
  const uint32_t ih = G()->indexHeaders[0];
  EXPECT_EQ(Load<uint32_t>(ih) & ~0xFF00u, 0x20100002u);
  EXPECT_EQ(Load<uint32_t>(ih + 0x1C), 0x10000u);
  EXPECT_EQ(Load<uint32_t>(0x825515DCu), 1u);
  Call(&vel_GfxDevice_UnlockDynamicIndices, 6u);
  EXPECT_EQ(uint32_t(G()->indexCursor), 32u);
}

TEST_F(DynamicSpace, ExactFitStaysAndOverflowRotatesToTheLowestPassedBuffer) {
  LockV(0x200000 - 64);
  Call(&vel_GfxDevice_UnlockDynamicVertices, 0x200000u - 64);
  const uint32_t b0 = G()->vertexHeaders[0];
  EXPECT_EQ(LockV(64), DataOf(b0) + 0x200000 - 64);  // exactly fits
  Call(&vel_GfxDevice_UnlockDynamicVertices, 64u);
  // No room: buffer 0's fence passed, so it is taken again from offset 0.
  EXPECT_EQ(LockV(16), DataOf(b0));
  EXPECT_EQ(uint32_t(G()->vertexHeaders[1]), 0u);
  Call(&vel_GfxDevice_UnlockDynamicVertices, 0x200000u);
  // Buffer 0 still in use by the GPU: a new buffer 1.
  Store<uint32_t>(b0 + 8, 5u);
  g_pending = {5u};
  LockV(16);
  const uint32_t b1 = G()->vertexHeaders[1];
  ASSERT_NE(b1, 0u);
  EXPECT_EQ(Header(), b1);
  EXPECT_EQ(uint32_t(G()->vertexBuffer), 1u);
  Call(&vel_GfxDevice_UnlockDynamicVertices, 0x200000u);
  // Buffer 1 busy, buffer 0 passed again: back to 0, the lowest passed.
  Store<uint32_t>(b1 + 8, 6u);
  g_pending = {6u};
  LockV(16);
  EXPECT_EQ(Header(), b0);
  EXPECT_EQ(Load<uint32_t>(0x825515D8u), 2u);
}

TEST_F(DynamicSpace, AllSixteenBusyKicksOffUntilOnePasses) {
  for (uint32_t i = 0; i < 16; ++i) {
    LockV(16);
    Call(&vel_GfxDevice_UnlockDynamicVertices, 0x200000u);
    Store<uint32_t>(uint32_t(G()->vertexHeaders[i]) + 8, 100 + i);
    g_pending.insert(100 + i);
  }
  ASSERT_NE(uint32_t(G()->vertexHeaders[15]), 0u);
  Store<uint32_t>(device_ + 0x2B1C, 77u);
  g_pending_calls = 0;
  // The first check and the one after the first kick find all sixteen busy;
  // in the third, buffers 0 and 1 are still busy and buffer 2 has passed.
  g_pending_for = 16 + 16 + 2;
  xdk::d3d::CallTrace::Take();
  LockV(16);
  int kicks = 0;
  for (const auto& c : xdk::d3d::CallTrace::Take()) kicks += c.name == "D3D_CDevice_KickOff";
  EXPECT_EQ(kicks, 2);
  EXPECT_EQ(Header(), uint32_t(G()->vertexHeaders[2]));
  EXPECT_EQ(Load<uint32_t>(0x825515D8u), 16u);
}

TEST_F(DynamicSpace, RequestLargerThanABufferUsesASeparateBuffer) {
  LockV(64);
  Call(&vel_GfxDevice_UnlockDynamicVertices, 64u);
  const uint32_t ring0 = G()->vertexHeaders[0];
  logs_.Clear();
  const uint32_t p = LockV(3u << 20);
  ASSERT_NE(p, 0u);
  const uint32_t big = Header();
  EXPECT_NE(big, ring0);
  EXPECT_EQ(Offset(), 0u);
  EXPECT_EQ(p, DataOf(big));
  EXPECT_GE(Load<uint32_t>(p - 4) & 0x3FFFFFFFu, 3u << 20);
  EXPECT_TRUE(logs_.Contains("exceeds a 2097152-byte buffer"));
  Store<uint32_t>(p + (3u << 20) - 4, 0xABCDu);  // the whole range is writable memory of the buffer
  Call(&vel_GfxDevice_UnlockDynamicVertices, 3u << 20);
  EXPECT_EQ(uint32_t(G()->vertexCursor), 64u);  // the ring is untouched
  EXPECT_EQ(uint32_t(G()->vertexHeaders[1]), 0u);
  // The same size again reuses it; a larger one grows it.
  EXPECT_EQ(LockV(3u << 20), p);
  Call(&vel_GfxDevice_UnlockDynamicVertices, 0u);
  const uint32_t q = LockV(4u << 20);
  EXPECT_GE(Load<uint32_t>(q - 4) & 0x3FFFFFFFu, 4u << 20);
  Call(&vel_GfxDevice_UnlockDynamicVertices, 0u);
  // The index space: more than 64 KiB.
  const uint32_t r = LockI(0x10001);
  ASSERT_NE(r, 0u);
  EXPECT_GE(Load<uint32_t>(r - 4) & 0x3FFFFFFFu, 0x10001u);
  Call(&vel_GfxDevice_UnlockDynamicIndices, 0u);
  EXPECT_EQ(uint32_t(G()->indexHeaders[0]), 0u);
}

}  // namespace
}  // namespace tavel::test
