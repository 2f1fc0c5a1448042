// The GPU frame scratch heap: page rounding, overflow buffers, merge on the
// advance back, the three shrink cases and a heap that cannot give memory.
#include "engine_fixture.h"
#include "renderer/frame_heap.h"

namespace tavel::test {
namespace {

using vel::renderer::GfxFrameHeap;
using vel::renderer::GfxFrameHeapBlock;

class FrameHeap : public EngineTest {
 protected:
  // A manager over `region` bytes of the virtual heap, and the frame heap
  // with one record of `capacity` per generation.
  void Build(uint32_t region, uint32_t capacity) {
    const uint32_t block = runtime().memory().virtual_heap().Alloc(280 + region);
    MakeManager(region, block);
    // An exhausted heap answers 0 instead of stopping the program.
    Heap(General())->flags = uint32_t(Heap(General())->flags) & ~uint32_t(vel::memory::kHeapFatalWhenExhausted);
    Call(&vel_LogicThread_QueueInit, vel::renderer::kFrameHeap + 0x10u, 4000u);
    for (uint32_t g = 0; g < 3; ++g) {
      H()->generation = g;
      Call(&vel_GfxFrameHeap_PushBlock, capacity);
    }
    H()->generation = 0u;
  }
  GfxFrameHeap* H() { return vel::mem::at<GfxFrameHeap>(vel::renderer::kFrameHeap); }
  GfxFrameHeapBlock* B(uint32_t record) { return vel::mem::at<GfxFrameHeapBlock>(record); }
  GfxFrameHeapBlock* Head(uint32_t g) { return B(H()->heads[g]); }
  uint32_t Alloc1(uint32_t size) { return Call<uint32_t>(&vel_GfxFrameHeap_Alloc, size); }
  void Advance(int n = 1) {
    for (int i = 0; i < n; ++i) Call(&vel_GfxFrameHeap_Advance);
  }
};

TEST_F(FrameHeap, BumpsInPagesAndChainsOverflowBuffers) {
  Build(40u << 20, 0x400000);
  const uint32_t buffer = Head(0)->buffer;
  EXPECT_EQ(buffer % 0x1000, 0u);
  EXPECT_EQ(Alloc1(1), buffer);
  EXPECT_EQ(uint32_t(Head(0)->used), 4096u);
  EXPECT_EQ(Alloc1(4096), buffer + 4096);
  EXPECT_EQ(Alloc1(4097), buffer + 8192);
  EXPECT_EQ(uint32_t(Head(0)->used), 16384u);
  // Fill to the end exactly: no push.
  EXPECT_EQ(Alloc1(0x400000 - 16384), buffer + 16384);
  EXPECT_EQ(uint32_t(Head(0)->next), 0u);
  // Below 252 KiB rounded: a 256 KiB buffer; from 252 KiB: rounded + 4 KiB.
  const struct {
    uint32_t size, capacity;
  } cases[] = {{1, 0x40000}, {0x3F000 - 4096, 0x40000}, {0x3F000, 0x40000}, {0x3F001, 0x41000}, {0x100000, 0x101000}};
  uint32_t sum = 0x400000;
  for (const auto& c : cases) {
    const uint32_t old_head = H()->heads[0];
    const uint32_t at = Alloc1(c.size);
    ASSERT_NE(uint32_t(H()->heads[0]), old_head) << c.size;
    EXPECT_EQ(uint32_t(Head(0)->capacity), c.capacity) << c.size;
    EXPECT_EQ(uint32_t(Head(0)->next), old_head);
    EXPECT_EQ(at, uint32_t(Head(0)->buffer));
    sum += c.capacity;
    // Fill it so the next case pushes again.
    const uint32_t rest = uint32_t(Head(0)->capacity) - uint32_t(Head(0)->used);
    if (rest >= 4096) Alloc1(rest & ~4095u);
  }
  // Three advances come back to generation 0: one buffer of the chain's sum.
  Advance(3);
  EXPECT_EQ(uint32_t(H()->generation), 0u);
  EXPECT_EQ(uint32_t(Head(0)->capacity), sum);
  EXPECT_EQ(uint32_t(Head(0)->next), 0u);
  EXPECT_EQ(uint32_t(Head(0)->used), 0u);
  EXPECT_EQ(Alloc1(16), uint32_t(Head(0)->buffer));
}

TEST_F(FrameHeap, AdvanceShrinksOnlyAGenerationMuchLargerThanItsUse) {
  const struct {
    uint32_t capacity, used, after;
  } cases[] = {
      {0x600000, 0x580000, 0x600000},  // 6 MiB, 5.5 MiB used: stays
      {0x600000, 0x500000, 0x600000},  // used exactly capacity - 1 MiB: stays
      {0x600000, 0x4FF000, 0x53F000},  // one page less: shrinks to used + 256 KiB
      {0x600000, 0x400000, 0x440000},  // 4 MiB used: 4.25 MiB
      {0x600000, 0x1000, 0x400000},    // never below 4 MiB
      {0x400000, 0, 0x400000},         // exactly 4 MiB never shrinks
  };
  Build(40u << 20, 0x400000);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.capacity << " used " << c.used);
    H()->generation = 1u;
    Call(&vel_GfxFrameHeap_FreeBlock, uint32_t(H()->heads[1]));
    H()->heads[1] = 0u;
    Call(&vel_GfxFrameHeap_PushBlock, c.capacity);
    Head(1)->used = c.used;
    H()->generation = 0u;
    Advance();
    EXPECT_EQ(uint32_t(H()->generation), 1u);
    EXPECT_EQ(uint32_t(Head(1)->capacity), c.after);
    EXPECT_EQ(uint32_t(Head(1)->used), 0u);
    EXPECT_EQ(uint32_t(Head(1)->next), 0u);
  }
}

TEST_F(FrameHeap, FailingHeapLeavesTheHeadZeroAndAllocationsAnswerZero) {
  // A region of 6 MiB + 192 KiB (2 MiB of it the small heap): the first
  // generation's 4 MiB fits, nothing else of 256 KiB does.
  Build((6u << 20) + 0x30000, 0x400000);
  const uint32_t first = H()->heads[0];
  EXPECT_NE(first, 0u);
  EXPECT_EQ(uint32_t(H()->heads[1]), 0u);
  EXPECT_EQ(uint32_t(H()->heads[2]), 0u);
  EXPECT_TRUE(logs_.Contains("frame heap: no memory for a buffer"));
  Advance();  // onto generation 1, which has no record: nothing to reset
  logs_.Clear();
  EXPECT_EQ(Alloc1(16), 0u);
  EXPECT_EQ(uint32_t(H()->heads[1]), 0u);
  EXPECT_TRUE(logs_.Contains("frame heap: no memory for 4096 bytes"));
  // Once memory is back, the next allocation pushes again.
  Call(&vel_GfxFrameHeap_FreeBlock, first);
  H()->heads[0] = 0u;
  const uint32_t at = Alloc1(16);
  ASSERT_NE(uint32_t(H()->heads[1]), 0u);
  EXPECT_EQ(at, uint32_t(Head(1)->buffer));
  EXPECT_EQ(uint32_t(Head(1)->capacity), 0x40000u);
  // A request no buffer can hold on a generation that has one: refused, the
  // chain kept.
  const uint32_t head = H()->heads[1];
  EXPECT_EQ(Alloc1(8u << 20), 0u);
  EXPECT_EQ(uint32_t(H()->heads[1]), head);
  EXPECT_TRUE(logs_.Contains("frame heap: no memory for 8388608 bytes"));
}

}  // namespace
}  // namespace tavel::test
