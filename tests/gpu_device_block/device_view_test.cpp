// Device-block views over guest memory: live reads, snapshots, packet
// windows with their page table and miss counter, dirty masks and surface
// header words. The block is laid out through the development-kit layer's
// one declaration of it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "d3d/d3d_device.h"
#include "gpu/draw/device_view.h"
#include "guest_fixture.h"

namespace {

using namespace vel::gpu;
using xdk::d3d::D3DDeviceBlock;

class DeviceBlockView : public tavel::test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    device_ = Alloc(kDeviceBlockBytes, 128);
    g_device_block_misses = 0;
    g_device_block_miss_offset = 0;
  }
  D3DDeviceBlock* Block() { return vel::mem::at<D3DDeviceBlock>(device_); }
  uint32_t device_ = 0;
};

TEST(DeviceWindowPages, TableHoldsTheFourRanges) {
  const uint8_t* pages = DeviceWindow::PageTable();
  uint32_t valid = 0;
  for (uint32_t line = 0; line < kDeviceWindowLines; ++line) valid += pages[line];
  EXPECT_EQ(kDeviceWindowLines, 416u);
  EXPECT_EQ(valid, 34u);
  EXPECT_EQ(valid * kDeviceWindowLineBytes, 1088u);
  // Each range's first and last line, and the lines just outside it.
  struct Edge {
    uint32_t offset;
    uint8_t valid;
  };
  const Edge edges[] = {{0x0460, 0}, {0x0480, 1}, {0x05E0, 1}, {0x0600, 0}, {0x2760, 0}, {0x2780, 1},
                        {0x2800, 1}, {0x2820, 0}, {0x2860, 0}, {0x2880, 1}, {0x2A40, 1}, {0x2A60, 0},
                        {0x3240, 0}, {0x3260, 1}, {0x3280, 1}, {0x32A0, 0}};
  for (const Edge& e : edges) EXPECT_EQ(pages[e.offset / 32], e.valid) << std::hex << e.offset;
}

TEST_F(DeviceBlockView, LayoutOffsetsTheBackendReads) {
  EXPECT_EQ(offsetof(D3DDeviceBlock, fetch), 0x0480u);
  EXPECT_EQ(offsetof(D3DDeviceBlock, vertexConstants), 0x0780u);
  EXPECT_EQ(offsetof(D3DDeviceBlock, shadow), 0x2880u);
  EXPECT_EQ(offsetof(D3DDeviceBlock, textures), 0x3260u);
  EXPECT_EQ(offsetof(D3DDeviceBlock, vertexShader), 0x32F8u);
  // Stream i's fetch pair from the top down.
  EXPECT_EQ(VertexFetchOffset(0), 0x0778u);
  EXPECT_EQ(VertexFetchOffset(15), 0x0700u);
  Block()->fetch[31][4] = 0x11223343;  // 0x0480 + 31*24 + 16 = 0x0778: stream 0 word 0
  Block()->fetch[26][4] = 0x55667787;  // 0x0700: stream 15 word 0
  const DeviceView live = DeviceView::Live(device_);
  EXPECT_EQ(live.U32(VertexFetchOffset(0)), 0x11223343u);
  EXPECT_EQ(live.U32(VertexFetchOffset(15)), 0x55667787u);
}

TEST_F(DeviceBlockView, SnapshotServesItsRangeAndReadsBeyondLive) {
  Block()->textures[0] = 0x40001000;
  Block()->immediateEnd = 0xABCD0000;  // 0x3604: beyond a snapshot
  std::vector<uint8_t> snapshot(kDeviceWindowBytes);
  std::memcpy(snapshot.data(), vel::mem::at(device_), snapshot.size());
  Block()->textures[0] = 0x40002000;  // the live block moves on
  const DeviceView v{device_, snapshot.data(), kDeviceWindowBytes, nullptr};
  EXPECT_EQ(v.U32(0x3260), 0x40001000u);
  EXPECT_EQ(v.U32(0x3604), 0xABCD0000u);
  EXPECT_EQ(g_device_block_misses.load(), 0u);
}

TEST_F(DeviceBlockView, WindowServesItsLinesAndCountsMisses) {
  Block()->fetch[0][0] = 0x12345672;
  Block()->vertexConstants[0][0] = 1.5f;
  Block()->shadow[1] = 0xC0FFEE;  // 0x2884: colour info of target 0
  DeviceWindow window;
  std::memset(window.bytes, 0xEE, sizeof(window.bytes));
  FillDeviceWindow(DeviceView::Live(device_), window);
  Block()->fetch[0][0] = 0;  // the live block changes after capture
  const DeviceView v = DeviceView::Window(device_, window);
  EXPECT_EQ(v.U32(0x0480), 0x12345672u);
  EXPECT_EQ(v.U32(0x2884), 0xC0FFEEu);
  EXPECT_EQ(g_device_block_misses.load(), 0u);
  // A float constant is not in the window: live, and a miss.
  float c0;
  const uint32_t raw = v.U32(0x0780);
  std::memcpy(&c0, &raw, 4);
  EXPECT_EQ(c0, 1.5f);
  EXPECT_EQ(g_device_block_misses.load(), 1u);
  EXPECT_EQ(g_device_block_miss_offset.load(), 0x0780u);
  v.U32(0x1000);
  EXPECT_EQ(g_device_block_misses.load(), 2u);
  EXPECT_EQ(g_device_block_miss_offset.load(), 0x0780u);  // the first miss stays
  // Unfilled window bytes never reach a reader: outside the ranges the window was not written.
  EXPECT_EQ(window.bytes[0x0780], 0xEE);
}

TEST_F(DeviceBlockView, StraddlingReadNeedsBothLines) {
  DeviceWindow window{};
  FillDeviceWindow(DeviceView::Live(device_), window);
  const DeviceView v = DeviceView::Window(device_, window);
  // 0x05FC..0x0603 straddles the last valid line and the first invalid one.
  EXPECT_NE(v.Bytes(0x05FC, 8), window.bytes + 0x05FC);
  EXPECT_EQ(g_device_block_misses.load(), 1u);
  // 0x05DC..0x05E3 straddles two valid lines.
  EXPECT_EQ(v.Bytes(0x05DC, 8), window.bytes + 0x05DC);
  // 0x047C..0x0483 starts on an invalid line.
  EXPECT_NE(v.Bytes(0x047C, 8), window.bytes + 0x047C);
  EXPECT_EQ(g_device_block_misses.load(), 2u);
}

TEST_F(DeviceBlockView, DeviceZeroReadsZeros) {
  const DeviceView v = DeviceView::Live(0);
  EXPECT_EQ(v.U32(0x3260), 0u);
  EXPECT_EQ(v.Bytes(0x0480, 16), nullptr);
  const FloatConstantDirty dirty = ReadFloatConstantDirty(0);
  EXPECT_EQ(dirty.vertex, ~0ull);
  EXPECT_EQ(dirty.pixel, ~0ull);
}

TEST_F(DeviceBlockView, DirtyMasksPutBlockZeroInBitZero) {
  Block()->vertexConstantPending = (1ull << 63) | (1ull << 0);  // blocks 0 and 63
  Block()->pixelConstantPending = 1ull << 62;                    // block 1
  const FloatConstantDirty dirty = ReadFloatConstantDirty(device_);
  EXPECT_EQ(dirty.vertex, (1ull << 0) | (1ull << 63));
  EXPECT_EQ(dirty.pixel, 1ull << 1);
}

TEST_F(DeviceBlockView, SurfaceHeaderWords) {
  const uint32_t surface = Alloc(0x40);
  for (uint32_t i = 0; i < 5; ++i) Store<uint32_t>(surface + 0x18 + 4 * i, 0xA0 + i);
  uint32_t words[5] = {};
  ASSERT_TRUE(ReadSurfaceHeaderWords(surface, words));
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(words[i], 0xA0 + i);
  EXPECT_FALSE(ReadSurfaceHeaderWords(0xFFF, words));
  EXPECT_FALSE(ReadSurfaceHeaderWords(0x30000000, words));  // not mapped
}

}  // namespace
