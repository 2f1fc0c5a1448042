// Growable arrays: capacity changes, resize for a count, push-back and
// swap-removal on fresh guest memory with a real memory manager.
#include "array/bu_array.h"
#include "../engine_base/engine_fixture.h"

namespace tavel::test {
namespace {

class ArrayTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
  }
  uint32_t Make(uint32_t cap, uint32_t count, uint32_t step, uint32_t min, uint8_t shrink, uint32_t data, uint8_t owns) {
    uint32_t a = Alloc(24);
    Store<uint32_t>(a, cap);
    Store<uint32_t>(a + 4, count);
    Store<uint32_t>(a + 8, step);
    Store<uint32_t>(a + 12, min);
    Store<uint8_t>(a + 16, shrink);
    Store<uint8_t>(a + 17, owns);
    Store<uint32_t>(a + 20, data);
    return a;
  }
  BUArray* A(uint32_t a) { return vel::base::Rec<BUArray>(base(), a); }
  uint32_t Push4(PPCFunc* fn, uint32_t a, uint32_t v) {
    uint32_t cell = Alloc(4);
    Store<uint32_t>(cell, v);
    Call(fn, a, cell);
    return A(a)->count;
  }
};

TEST_F(ArrayTest, SetCapacityCopiesTheOldCapacityFromAnInlineBufferAndOwnsTheNewBlock) {
  uint32_t inline_buf = Alloc(16);
  for (uint32_t i = 0; i < 4; ++i) Store<uint32_t>(inline_buf + 4 * i, 100 + i);
  uint32_t a = Make(4, 2, 0, 4, 0, inline_buf, 0);  // count 2, but all 4 slots are copied
  Call(&vel_BUArray_SetCapacity4, a, 6u);
  EXPECT_EQ(A(a)->capacity, 6u);
  EXPECT_EQ(A(a)->count, 2u);
  EXPECT_EQ(A(a)->ownsData, 1u);
  uint32_t d = A(a)->data;
  ASSERT_NE(d, inline_buf);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Load<uint32_t>(d + 4 * i), 100 + i);
  EXPECT_EQ(Load<uint32_t>(inline_buf), 100u);  // never freed: still readable as it was
  // Down to 3: only the first three elements come along; count not clamped.
  Store<uint32_t>(a + 4, 5);
  Call(&vel_BUArray_SetCapacity4, a, 3u);
  EXPECT_EQ(A(a)->capacity, 3u);
  EXPECT_EQ(A(a)->count, 5u);
  EXPECT_EQ(Load<uint32_t>(A(a)->data + 8), 102u);
  EXPECT_TRUE(Check(General()));
}

TEST_F(ArrayTest, CapacityZeroFreeAndAnOverflowingSizeThatTheAllocatorRefuses) {
  uint32_t a = Make(0, 0, 4, 0, 0, 0, 0);
  Call(&vel_BUArray_SetCapacity8, a, 0u);
  EXPECT_EQ(A(a)->capacity, 0u);
  EXPECT_EQ(A(a)->ownsData, 1u);
  uint32_t zero_block = A(a)->data;
  EXPECT_NE(zero_block, 0u);
  Call(&vel_BUArray_Free, a);
  EXPECT_EQ(A(a)->data, 0u);
  // 2^30 four-byte elements do not fit in 32 bits: asked as 0xFFFFFFFF and
  // refused (here without the heap's fatal assertion); the array stays.
  Heap(General())->flags = 0;
  Call(&vel_BUArray_SetCapacity4, a, 1u << 30);
  EXPECT_EQ(A(a)->capacity, 0u);
  EXPECT_EQ(A(a)->data, 0u);
  // A borrowed buffer keeps its pointer; only the counts go.
  uint32_t borrowed = Alloc(8);
  uint32_t b = Make(2, 2, 0, 2, 0, borrowed, 0);
  Call(&vel_BUArray_Free, b);
  EXPECT_EQ(A(b)->data, borrowed);
  EXPECT_EQ(A(b)->capacity, 0u);
  EXPECT_EQ(A(b)->count, 0u);
}

TEST_F(ArrayTest, PushBackGrowsByTheStepOnlyWhenFull) {
  for (PPCFunc* fn : {&vel_BUArray_PushBack4, &vel_BUArray_PushBack4Phys}) {
    uint32_t a = Make(0, 0, 3, 0, 0, 0, 0);
    EXPECT_EQ(Push4(fn, a, 7), 1u);
    EXPECT_EQ(A(a)->capacity, 3u);
    Push4(fn, a, 8);
    Push4(fn, a, 9);
    uint32_t full_block = A(a)->data;
    EXPECT_EQ(A(a)->capacity, 3u);  // n-1 -> n: no growth
    Push4(fn, a, 10);               // n + 1: one more step
    EXPECT_EQ(A(a)->capacity, 6u);
    EXPECT_NE(A(a)->data, full_block);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Load<uint32_t>(A(a)->data + 4 * i), 7 + i);
  }
  uint32_t b = Make(1, 0, 1, 0, 0, Alloc(8), 0);
  uint32_t e = Alloc(8);
  Store<uint32_t>(e, 0x11111111);
  Store<uint32_t>(e + 4, 0x22222222);
  Call(&vel_BUArray_PushBack8, b, e);
  Call(&vel_BUArray_PushBack8, b, e);
  EXPECT_EQ(A(b)->capacity, 2u);
  EXPECT_EQ(Load<uint32_t>(A(b)->data + 12), 0x22222222u);
}

TEST_F(ArrayTest, RecordPushBacksReturnTheNewSlot) {
  struct Case {
    PPCFunc* push;
    PPCFunc* set;
    uint32_t w;
  };
  for (Case c : {Case{&vel_BUArray_PushBack116, &vel_BUArray_SetCapacity116, 116},
                 Case{&vel_BUArray_PushBack64, &vel_BUArray_SetCapacity64, 64}}) {
    uint32_t a = Make(0, 0, 2, 0, 0, 0, 0);
    Call(c.set, a, 1u);
    uint32_t s0 = Call<uint32_t>(c.push, a);
    EXPECT_EQ(s0, A(a)->data);
    Store<uint32_t>(s0 + c.w - 4, 0xABCD0000u + c.w);  // the element's last word
    uint32_t s1 = Call<uint32_t>(c.push, a);  // full at 1: grows to 3
    EXPECT_EQ(A(a)->capacity, 3u);
    EXPECT_EQ(s1, A(a)->data + c.w);
    EXPECT_EQ(Load<uint32_t>(A(a)->data + c.w - 4), 0xABCD0000u + c.w);  // copied whole
    EXPECT_EQ(A(a)->count, 2u);
  }
}

TEST_F(ArrayTest, SwapRemoveValue) {
  struct Case {
    std::vector<uint32_t> in;
    uint32_t value;
    std::vector<uint32_t> out;  // the first count elements, then the removed one past the end
    uint32_t count;
  };
  const Case cases[] = {
      {{5, 6, 7, 8}, 6, {5, 8, 7, 6}, 3},  // middle: the last moves in
      {{5, 6, 7, 8}, 8, {5, 6, 7, 8}, 3},  // last: only the count drops
      {{5, 6, 6, 8}, 6, {5, 8, 6, 6}, 3},  // the first match only
      {{5, 6}, 9, {5, 6}, 2},              // absent
      {{}, 9, {}, 0},                      // empty
  };
  for (const Case& c : cases) {
    uint32_t data = Alloc(16);
    for (size_t i = 0; i < c.in.size(); ++i) Store<uint32_t>(data + 4 * i, c.in[i]);
    uint32_t a = Make(4, uint32_t(c.in.size()), 0, 4, 0, data, 0);
    uint32_t v = Alloc(4);
    Store<uint32_t>(v, c.value);
    Call(&vel_BUArray_SwapRemoveValue4, a, v);
    EXPECT_EQ(A(a)->count, c.count);
    for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(Load<uint32_t>(data + 4 * i), c.out[i]) << i;
  }
}

TEST_F(ArrayTest, ReserveRoundsToMinimumPlusWholeStepsAndShrinksOnlyWhenAllowed) {
  struct Case {
    uint32_t cap, step, min;
    uint8_t shrink;
    uint32_t n;
    uint32_t cap_after, count_after;
  };
  const Case cases[] = {
      {4, 4, 4, 0, 4, 4, 4},     // n = min: kept
      {4, 4, 4, 0, 5, 8, 5},     // one over: one step
      {4, 4, 4, 0, 8, 8, 8},     // exactly one step
      {4, 4, 4, 0, 9, 12, 9},    // one over a step
      {12, 4, 4, 0, 1, 12, 1},   // above the target, shrinking not allowed
      {12, 4, 4, 1, 1, 4, 1},    // shrinks to the minimum, never below
      {12, 4, 4, 1, 6, 8, 6},    // shrinks to min + one step
      {3, 0, 0, 0, 3, 3, 3},     // step 0: no reallocation, count when it fits
      {3, 0, 0, 0, 4, 3, 2},     // step 0 and too small: count left
  };
  for (const Case& c : cases) {
    uint32_t a = Make(c.cap, 2, c.step, c.min, c.shrink, Alloc(c.cap * 4 + 16), 0);
    uint32_t data = A(a)->data;
    Call(&vel_BUArray_Reserve4, a, c.n);
    EXPECT_EQ(A(a)->capacity, c.cap_after) << c.cap << " " << c.n;
    EXPECT_EQ(A(a)->count, c.count_after) << c.cap << " " << c.n;
    EXPECT_EQ(A(a)->data == data, c.cap_after == c.cap);
  }
  // 116-byte elements follow the same rule.
  uint32_t r = Make(0, 0, 2, 1, 0, 0, 0);
  Call(&vel_BUArray_Reserve116, r, 4u);
  EXPECT_EQ(A(r)->capacity, 5u);
  EXPECT_EQ(A(r)->count, 4u);
}

TEST_F(ArrayTest, ClearEmptiesAndReturnsToTheMinimumOnlyWhenShrinkingIsAllowed) {
  for (uint8_t shrink : {0, 1}) {
    uint32_t a = Make(0, 0, 8, 2, shrink, 0, 0);
    Call(&vel_BUArray_SetCapacity8, a, 10u);
    Store<uint32_t>(a + 4, 9);
    Call(&vel_BUArray_Clear8, a);
    EXPECT_EQ(A(a)->count, 0u);
    EXPECT_EQ(A(a)->capacity, shrink ? 2u : 10u);
  }
  uint32_t fixed = Make(3, 3, 0, 0, 1, Alloc(12), 0);
  Call(&vel_BUArray_Clear4, fixed);
  EXPECT_EQ(A(fixed)->count, 0u);
  EXPECT_EQ(A(fixed)->capacity, 3u);
}

}  // namespace
}  // namespace tavel::test
