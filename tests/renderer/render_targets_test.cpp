// The render-target manager: construction, the texture and surface pools
// for standard and high definition with the shared-block overlays, the
// operation ring (draining at the 64th operation, frame gating), records
// created, refreshed and destroyed, shutdown, and its fatal assertions.
#include <bit>

#include "checksum/checksum.h"
#include "globals/globals.h"
#include "renderer/render_targets.h"
#include "renderer/templates.h"
#include "renderer_fixture.h"

KILN_GUEST_DECLARE(vel_StaticInit_RTRecordNode);

namespace tavel::test {
namespace {

using namespace vel::renderer;

constexpr uint32_t kTargetsFrameCounter = 0x824E5A90u;

class RenderTargets : public RendererEngineTest {
 protected:
  void SetUp() override {
    RendererEngineTest::SetUp();
    Double(vel::globals::kAtexit, +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0; });
    Call(&vel_StaticInit_RTRecordNode);
    ASSERT_EQ(Call<uint32_t>(&vel_RenderTargetMgr_Construct, kRenderTargetMgr), kRenderTargetMgr);
  }
  RenderTargetMgr* M() { return vel::mem::at<RenderTargetMgr>(kRenderTargetMgr); }
  TextureTemplate* T(uint32_t k) { return vel::mem::at<TextureTemplate>(kTextureTemplates + 96 * k); }
  SurfaceTemplate* S(uint32_t k) { return vel::mem::at<SurfaceTemplate>(kSurfaceTemplates + 92 * k); }
  void Enqueue(uint32_t op, uint32_t id, float w, float h, uint32_t p0 = 0x11, uint32_t p1 = 0x22,
               uint32_t memory = 0, uint32_t memory_size = 0) {
    const uint64_t params = uint64_t(p0) << 32 | p1;
    const uint64_t size = uint64_t(std::bit_cast<uint32_t>(w)) << 32 | std::bit_cast<uint32_t>(h);
    Call(&vel_RenderTargetMgr_EnqueueOp, op, id, params, size, memory, memory_size);
  }
  // The record of an id, or 0.
  uint32_t Record(uint32_t id) {
    const uint32_t iter = Alloc(8), key = Alloc(4);
    Store<uint32_t>(key, id);
    Call(&vel_BUHashTable_Find, iter, kRenderTargetMgr + 0x930u, key);
    const uint32_t node = Load<uint32_t>(iter);
    return node != 0 ? Load<uint32_t>(node + 12) : 0u;
  }
  // The base address a texture header's fetch constant holds.
  uint32_t BaseAddressOf(uint32_t header) {
    return uint32_t(vel::mem::at<xdk::d3d::D3DTextureHeader>(header)->fetch[1]) & ~0xFFFu;
  }
  void Pools(uint32_t w, uint32_t h, bool hd) {
    Store<uint8_t>(kHighDefinitionByte, hd ? 1 : 0);
    Call(&vel_RenderTargetMgr_InitializePools, w, h);
  }
};

TEST_F(RenderTargets, ConstructionGivesLocksAndSelfLinkedBuckets) {
  EXPECT_EQ(uint32_t(M()->enqueueLock.spinCount), 4000u);
  EXPECT_EQ(uint32_t(M()->executionLock.spinCount), 4000u);
  EXPECT_EQ(uint32_t(M()->table.bucketCount), 109u);
  EXPECT_EQ(uint32_t(M()->table.entries), 0u);
  EXPECT_EQ(uint32_t(M()->table.nextId), 0u);
  const uint32_t buckets = M()->table.buckets;
  for (uint32_t b : {0u, 54u, 108u}) {
    EXPECT_EQ(Load<uint32_t>(buckets + 20 * b), buckets + 20 * b);
    EXPECT_EQ(Load<uint32_t>(buckets + 20 * b + 4), buckets + 20 * b);
  }
}

TEST_F(RenderTargets, PoolsForStandardAndHighDefinition) {
  const struct {
    bool hd;
    uint32_t t8, t20;  // widths of T8 and T20 for 640
  } cases[] = {{false, 320, 640}, {true, 160, 320}};
  for (const auto& c : cases) {
    Pools(640, 360, c.hd);
    EXPECT_EQ(Load<uint32_t>(kPoolWidth), 640u);
    EXPECT_EQ(Load<uint32_t>(kPoolHeight), 360u);
    EXPECT_EQ(uint32_t(T(8)->width), c.t8);
    EXPECT_EQ(uint32_t(T(16)->width), c.t8);
    EXPECT_EQ(uint32_t(T(17)->width), c.t8);
    EXPECT_EQ(uint32_t(T(20)->width), c.t20);
    EXPECT_EQ(uint32_t(T(22)->width), c.t20);
    EXPECT_EQ(uint32_t(T(23)->height), c.t20 == 640 ? 360u : 180u);
    EXPECT_EQ(uint32_t(T(3)->width), 2048u);  // the fixed-size kind
    EXPECT_EQ(T(3)->fixedSize, 1);
    EXPECT_EQ(uint32_t(T(34)->width), 80u);
    EXPECT_EQ(uint32_t(T(28)->mipLevels), 0u);
    EXPECT_EQ(uint32_t(T(33)->mipLevels), 0u);
    EXPECT_EQ(uint32_t(T(27)->mipLevels), 1u);
    EXPECT_EQ(int32_t(T(4)->expBias), -15);
    // Only T19 takes per-resource memory.
    EXPECT_EQ(T(19)->sharedMemory, 0);
    EXPECT_EQ(Load<uint32_t>(kResourceMemoryBudget), uint32_t(T(19)->memorySize));
    EXPECT_EQ(uint32_t(T(19)->sharedBase), 0u);
    vel::memory::FreeUser(ctx(), base(), Load<uint32_t>(kSharedTemplateBlock));
  }
}

TEST_F(RenderTargets, SharedBlockOverlaysKindsNeverUsedTogether) {
  Pools(1280, 720, false);
  const uint32_t block = Load<uint32_t>(kSharedTemplateBlock);
  ASSERT_NE(block, 0u);
  EXPECT_EQ(block % 4096, 0u);
  auto off = [&](uint32_t k) { return uint32_t(T(k)->sharedBase) - block; };
  auto size = [&](uint32_t k) { return uint32_t(T(k)->memorySize); };
  const uint32_t x = size(0), e = x + size(2);
  EXPECT_EQ(off(0), 0u);
  EXPECT_EQ(off(1), x);  // T1 overlays T2
  EXPECT_EQ(off(2), x);
  EXPECT_EQ(off(3), e);  // chain A
  EXPECT_EQ(off(4), e + size(3));
  EXPECT_EQ(off(5), off(4) + size(4));
  EXPECT_EQ(off(6), off(5) + size(5));
  EXPECT_EQ(off(7), off(4) + size(4));  // T7 overlays T5
  EXPECT_EQ(off(8), e + size(3));       // chain B overlays T4
  EXPECT_EQ(off(9), off(8) + size(8));
  EXPECT_EQ(off(10), off(9) + size(9));
  EXPECT_EQ(off(11), e);                // chain C from e again
  EXPECT_EQ(off(20), off(18) + size(18));  // T19 skipped
  EXPECT_EQ(off(34), off(33) + size(33));
  // The headers point into the block.
  EXPECT_EQ(BaseAddressOf(kTextureTemplates + 96 * 7 + 32), block + off(7));
}

TEST_F(RenderTargets, SurfacesArePlacedInEdram) {
  Pools(1280, 720, false);
  const uint32_t t = ((1280 + 79) / 80) * ((720 + 15) / 16);
  auto size = [&](uint32_t k) { return uint32_t(S(k)->managerWord); };
  EXPECT_EQ(uint32_t(S(3)->edramBase), 2 * t);
  EXPECT_EQ(uint32_t(S(8)->edramBase), size(2) + size(3));
  EXPECT_EQ(uint32_t(S(10)->edramBase), size(2) + size(3) + size(8));
  EXPECT_EQ(uint32_t(S(10)->hiZBase), ((1280 + 31) / 32) * ((720 + 15) / 16));
  EXPECT_EQ(uint32_t(S(21)->edramBase), size(0));
  EXPECT_EQ(uint32_t(S(4)->width), 1024u);
  EXPECT_EQ(uint32_t(S(19)->width), 160u);
  EXPECT_EQ(uint32_t(S(22)->multisample), 2u);
  for (uint32_t k = 0; k < 25; ++k) EXPECT_NE(size(k), 0u) << k;
}

TEST_F(RenderTargets, RecordsAreCreatedRefreshedAndDestroyedInFrameOrder) {
  Pools(640, 360, false);
  Store<uint32_t>(kTargetsFrameCounter, 10);
  const uint32_t budget = Load<uint32_t>(kResourceMemoryBudget);
  const uint32_t memory = Alloc(budget, 4096);
  Enqueue(kRTCreate, 5, 320.0f, 180.0f, 0xA, 0xB, memory, budget);
  EXPECT_EQ(uint32_t(M()->ops[0].frame), 10u);
  // The render thread still executes frame 9: not yet.
  Store<uint32_t>(kRenderFrameWord, 9);
  Call(&vel_RenderTargetMgr_HandleOp, 0u);
  EXPECT_EQ(Record(5), 0u);
  EXPECT_EQ(uint32_t(M()->readIndex), 0u);
  // A frame word far past the queued one (wrapped round) is "before" too.
  Store<uint32_t>(kRenderFrameWord, 10 + 0x80000001u);
  Call(&vel_RenderTargetMgr_HandleOp, 0u);
  EXPECT_EQ(Record(5), 0u);
  Store<uint32_t>(kRenderFrameWord, 10 + 0x80000000u);
  Call(&vel_RenderTargetMgr_HandleOp, 0u);
  const uint32_t record = Record(5);
  ASSERT_NE(record, 0u);
  EXPECT_EQ(uint32_t(M()->table.entries), 1u);
  EXPECT_EQ(Load<uint32_t>(record), 0xAu);
  EXPECT_EQ(Load<uint32_t>(record + 4), 0xBu);
  EXPECT_EQ(Load<float>(record + 8), 320.0f);
  // T19's header takes the resource's own memory; shared kinds address the block.
  const uint32_t t19 = record + 0x10 + 52 * 19;
  EXPECT_EQ(BaseAddressOf(t19), memory);
  // Refresh with a new size and new parameters: every header rebuilt.
  Enqueue(kRTRefresh, 5, 160.0f, 90.0f, 0xC, 0xD, memory, budget);
  Call(&vel_RenderTargetMgr_HandleOp, 1u);
  EXPECT_EQ(Record(5), record);
  EXPECT_EQ(Load<uint32_t>(record), 0xCu);
  EXPECT_EQ(Load<float>(record + 12), 90.0f);
  // Destroy: gone, count back to 0.
  Enqueue(kRTDestroy, 5, 0, 0);
  Call(&vel_RenderTargetMgr_HandleOp, 1u);
  EXPECT_EQ(Record(5), 0u);
  EXPECT_EQ(uint32_t(M()->table.entries), 0u);
  EXPECT_EQ(uint32_t(M()->readIndex), 3u);
}

TEST_F(RenderTargets, FullRingDrainsBeforeThe64thOperation) {
  Pools(320, 180, false);
  Store<uint32_t>(kTargetsFrameCounter, 100);
  Store<uint32_t>(kRenderFrameWord, 0);  // the render thread is far behind
  M()->readIndex = 0u;
  M()->writeIndex = 0u;
  for (uint32_t i = 0; i < 62; ++i) Enqueue(kRTCreate, 1000 + i, 64.0f, 36.0f);
  EXPECT_EQ(uint32_t(M()->writeIndex), 62u);
  Enqueue(kRTCreate, 2000, 64.0f, 36.0f);  // write 62, read 0: the 63rd pending
  EXPECT_EQ(uint32_t(M()->writeIndex), 63u);
  EXPECT_EQ(uint32_t(M()->readIndex), 0u);
  EXPECT_EQ(uint32_t(M()->table.entries), 0u);
  Enqueue(kRTCreate, 2001, 64.0f, 36.0f);  // write 63, read 0: full, drained first
  EXPECT_EQ(uint32_t(M()->table.entries), 63u);
  EXPECT_EQ(uint32_t(M()->readIndex), 63u);
  EXPECT_EQ(uint32_t(M()->writeIndex), 0u);  // 63 wraps to 0
  EXPECT_EQ(uint32_t(M()->ops[63].id), 2001u);
  EXPECT_NE(Record(2000), 0u);
  EXPECT_EQ(Record(2001), 0u);
  // Shutdown frees every record and leaves an empty table.
  Call(&vel_RenderTargetMgr_Shutdown);
  EXPECT_EQ(uint32_t(M()->table.entries), 0u);
  EXPECT_EQ(uint32_t(M()->table.buckets), 0u);
}

TEST_F(RenderTargets, IteratorVisitsEveryNodeOnce) {
  const uint32_t table = kRenderTargetMgr + 0x930u;
  const uint32_t key = Alloc(4), value = Alloc(4);
  for (uint32_t id : {3u, 112u, 5u, 221u}) {  // 3, 112 and 221 share bucket 3
    Store<uint32_t>(key, id);
    Store<uint32_t>(value, id * 10);
    Call(&vel_RTRecordTable_Insert, table, key, value);
  }
  Store<uint32_t>(key, 112);
  Store<uint32_t>(value, 7);
  Call(&vel_RTRecordTable_Insert, table, key, value);  // replaces the value
  EXPECT_EQ(uint32_t(M()->table.entries), 4u);
  const uint32_t iter = Alloc(8);
  std::vector<uint32_t> seen;
  Call(&vel_RTRecordTable_Begin, iter, table);
  for (uint32_t n = Load<uint32_t>(iter); n != 0; n = Load<uint32_t>(iter)) {
    seen.push_back(Load<uint32_t>(n + 8));
    Call(&vel_RTRecordTable_Next, iter);
  }
  // Bucket order, newest first within a bucket.
  EXPECT_EQ(seen, (std::vector<uint32_t>{221, 112, 3, 5}));
  EXPECT_EQ(Record(112), 7u);
  Call(&vel_RTRecordTable_Clear, table);
  EXPECT_EQ(uint32_t(M()->table.entries), 0u);
  Call(&vel_RTRecordTable_Begin, iter, table);
  EXPECT_EQ(Load<uint32_t>(iter), 0u);
}

using RenderTargetsDeathTest = RenderTargets;
TEST_F(RenderTargetsDeathTest, BadOperationsAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Pools(320, 180, false);
  Enqueue(kRTCreate, 1, 64.0f, 36.0f);
  Call(&vel_RenderTargetMgr_HandleOp, 1u);
  Enqueue(kRTCreate, 1, 64.0f, 36.0f);
  EXPECT_DEATH(Call(&vel_RenderTargetMgr_HandleOp, 1u), "create of a record id that exists");
  M()->readIndex = M()->writeIndex;
  Enqueue(kRTRefresh, 2, 64.0f, 36.0f);
  EXPECT_DEATH(Call(&vel_RenderTargetMgr_HandleOp, 1u), "refresh of a record id that does not exist");
  M()->readIndex = M()->writeIndex;
  Enqueue(kRTDestroy, 2, 0, 0);
  EXPECT_DEATH(Call(&vel_RenderTargetMgr_HandleOp, 1u), "destroy of a record id that does not exist");
  M()->readIndex = M()->writeIndex;
  Enqueue(3, 1, 0, 0);
  EXPECT_DEATH(Call(&vel_RenderTargetMgr_HandleOp, 1u), "operation above 2");
  // A texture that needs more memory than the resource supplied.
  M()->readIndex = M()->writeIndex;
  Enqueue(kRTCreate, 9, 320.0f, 180.0f, 0, 0, Alloc(4096, 4096), 16);
  EXPECT_DEATH(Call(&vel_RenderTargetMgr_HandleOp, 1u), "more memory than the resource supplied");
}

}  // namespace
}  // namespace tavel::test
