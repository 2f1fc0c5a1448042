// Quicksort over guest arrays, float clamp, colour packing, the notified flag
// pair and the empty functions.
#include <algorithm>
#include <vector>

#include "math_fixture.h"

namespace tavel::test {
namespace {

using SortHelpers = MathTest;

constexpr uint32_t kScratchAlloc = 0x820D9768u;
constexpr uint32_t kScratchRelease = 0x820D90E8u;
constexpr uint32_t kCompare = 0x8238E000u;  // a free slot of the code range

// A scratch stack double: bump pieces rounded to 16 from a test area, popped
// in reverse order only.
struct Scratch {
  uint32_t area = 0, used = 0, pieces = 0, max_pieces = 0;
  std::vector<uint32_t> handed;
} g_scratch;

void ScratchAllocDouble(PPCContext& ctx, uint8_t* base) {
  uint32_t record = ctx.r3.u32, size = ctx.r4.u32;
  uint32_t address = g_scratch.area + g_scratch.used;
  kiln::memory::Store<uint32_t>(base, record + 4, address);
  kiln::memory::Store<uint32_t>(base, record + 8, size);
  g_scratch.used += (size + 15) & ~15u;
  g_scratch.max_pieces = std::max(g_scratch.max_pieces, ++g_scratch.pieces);
  g_scratch.handed.push_back(address);
}

void ScratchReleaseDouble(PPCContext& ctx, uint8_t* base) {
  uint32_t record = ctx.r3.u32;
  uint32_t address = kiln::memory::Load<uint32_t>(base, record + 4);
  uint32_t size = (kiln::memory::Load<uint32_t>(base, record + 8) + 15) & ~15u;
  ASSERT_EQ(address, g_scratch.area + g_scratch.used - size) << "released out of order";
  g_scratch.used -= size;
  --g_scratch.pieces;
}

// Compares the first big-endian word of two elements (a < b); records calls.
struct Compares {
  uint32_t calls = 0;
  std::vector<std::pair<uint32_t, uint32_t>> args;
} g_compares;

void LessDouble(PPCContext& ctx, uint8_t* base) {
  ++g_compares.calls;
  g_compares.args.emplace_back(ctx.r3.u32, ctx.r4.u32);
  int32_t a = kiln::memory::Load<int32_t>(base, ctx.r3.u32);
  int32_t b = kiln::memory::Load<int32_t>(base, ctx.r4.u32);
  ctx.r3.u64 = a < b ? 0xFFFFFF01u : 0xFFFFFF00u;  // only the low byte counts
}

class Sorting : public SortHelpers {
 protected:
  void SetUp() override {
    SortHelpers::SetUp();
    g_scratch = {};
    g_compares = {};
    g_scratch.area = Alloc(1 << 16);
    Double(kScratchAlloc, &ScratchAllocDouble);
    Double(kScratchRelease, &ScratchReleaseDouble);
    Double(kCompare, &LessDouble);
  }

  // Sorts `keys` as elements of `size` bytes (key first, then its original
  // index) and returns the sorted elements.
  std::vector<std::pair<int32_t, uint32_t>> Sort(const std::vector<int32_t>& keys, uint32_t size = 8) {
    const uint32_t count = static_cast<uint32_t>(keys.size());
    uint32_t array = Alloc(count * size + 4);
    uint32_t swap = Alloc(size);
    for (uint32_t i = 0; i < count; ++i) {
      Store<int32_t>(array + i * size, keys[i]);
      Store<uint32_t>(array + i * size + 4, i);
    }
    Call(&vel_BUSort_QuickSortRange, kCompare, array, swap, size, 0, int32_t(count) - 1);
    std::vector<std::pair<int32_t, uint32_t>> out;
    for (uint32_t i = 0; i < count; ++i) out.emplace_back(Load<int32_t>(array + i * size), Load<uint32_t>(array + i * size + 4));
    return out;
  }
};

TEST_F(Sorting, SortsRandomArraysAndKeepsEveryElement) {
  for (int n = 0; n < 200; ++n) {
    std::vector<int32_t> keys(2 + n % 60);
    for (int32_t& k : keys) k = static_cast<int32_t>(rng_() % 50) - 25;
    auto sorted = Sort(keys, n % 2 ? 8 : 20);
    ASSERT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first < b.first; }));
    std::vector<bool> seen(keys.size());
    for (auto& [key, index] : sorted) {
      ASSERT_EQ(keys[index], key);
      seen[index] = true;
    }
    ASSERT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
    ASSERT_EQ(g_scratch.pieces, 0u);
    ASSERT_EQ(g_scratch.used, 0u);
  }
}

TEST_F(Sorting, ThePivotIsACopyOnTheScratchStack) {
  Sort({3, 1, 2});
  ASSERT_FALSE(g_scratch.handed.empty());
  const uint32_t pivot = g_scratch.handed.front();
  // The first comparison is element 0 against the pivot copy, outside the array.
  ASSERT_FALSE(g_compares.args.empty());
  EXPECT_EQ(g_compares.args.front().second, pivot);
  EXPECT_GE(g_scratch.max_pieces, 2u);  // one pivot block per recursion level
}

TEST_F(Sorting, EqualElementsSwapPairwiseFromBothEnds) {
  auto sorted = Sort({7, 7, 7, 7, 7, 7});
  std::vector<uint32_t> order;
  for (auto& e : sorted) order.push_back(e.second);
  // The top level exchanges (0,5), (1,4), (2,3) and i and j cross in the
  // middle (5 4 3 | 2 1 0); each half of three then exchanges its ends.
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 4, 5, 0, 1, 2}));
}

TEST_F(SortHelpers, FloatClampOrdersItsComparisons) {
  struct Case {
    double v, lo, hi, want;
  } cases[] = {{0.5, 0, 1, 0.5}, {-2, 0, 1, 0}, {3, 0, 1, 1}, {0.5, 1, 0, 1}, {2, 1, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(Call<double>(&FloatClamp, c.v, c.lo, c.hi), c.want);
  EXPECT_TRUE(std::isnan(Call<double>(&FloatClamp, double(NAN), 0.0, 1.0)));
}

TEST_F(SortHelpers, ColourPackingTakesTheBitFieldOfOnePlusTheChannel) {
  auto pack = [&](float r, float g, float b, float a) {
    return Call<uint32_t>(&vel_BUColor_PackRGBA8FromFloats, Floats({r, g, b, a}));
  };
  EXPECT_EQ(pack(0, 0.5f, 1, -0.25f), 0x0080FF80u);  // 1 is at the limit: 255
  EXPECT_EQ(pack(NAN, 0.999f, 2, 0.25f), 0xFFFFFF40u);
  for (int i = 0; i < 256; ++i) {
    const float c = i / 256.0f;
    ASSERT_EQ(pack(c, 0, 0, 0) >> 24, uint32_t(i));
  }
  SetF(vel::math::k::kColorLimit, 0.5f);  // the limit is the image's
  EXPECT_EQ(pack(0.5f, 0.49f, 0, 0) >> 16, 0xFF7Du);
}

// The object's slot 13 records the flags word it sees.
std::vector<uint32_t> g_notified;
void FlagsChangedDouble(PPCContext& ctx, uint8_t* base) {
  g_notified.push_back(kiln::memory::Load<uint32_t>(base, ctx.r3.u32 + 304));
  kiln::memory::Store<uint32_t>(base, ctx.r3.u32 + 304, g_notified.back() | 0x1000);  // kept
}

TEST_F(SortHelpers, FlagPairNotifiesOnlyWhenBitTwoChanges) {
  g_notified.clear();
  const uint32_t slot = 0x8238E010u;
  Double(slot, &FlagsChangedDouble);
  uint32_t table = Alloc(64);
  Store<uint32_t>(table + 52, slot);
  uint32_t object = Alloc(308);
  Store<uint32_t>(object, table);

  Store<uint32_t>(object + 304, 0x2);
  Call(&vel_BUObject_AddFlags, object, 0x40u);
  EXPECT_EQ(Load<uint32_t>(object + 304), 0x42u);
  EXPECT_TRUE(g_notified.empty());

  Store<uint32_t>(object + 304, 0x1);
  Call(&vel_BUObject_AddFlags, object, 0x40u);
  ASSERT_EQ(g_notified, (std::vector<uint32_t>{0x3}));
  EXPECT_EQ(Load<uint32_t>(object + 304), 0x1043u);

  Store<uint32_t>(object + 304, 0x41);
  Call(&vel_BUObject_RemoveFlags, object, 0x40u);
  EXPECT_EQ(Load<uint32_t>(object + 304), 0x1u);
  ASSERT_EQ(g_notified.size(), 1u);

  Store<uint32_t>(object + 304, 0x43);
  Call(&vel_BUObject_RemoveFlags, object, 0x40u);
  ASSERT_EQ(g_notified.size(), 2u);
  EXPECT_EQ(g_notified[1], 0x41u);
  EXPECT_EQ(Load<uint32_t>(object + 304), 0x1001u);
}

TEST_F(SortHelpers, EmptyFunctionsChangeNoRegister) {
  for (PPCFunc* fn : {&vel_BUNoOp, &vel_BUNoOp2}) {
    ctx().r3.u64 = 0x1234;
    ctx().r4.u64 = 0x5678;
    ctx().f1 = 2.5;
    PPCContext before = ctx();
    fn(ctx(), base());
    EXPECT_EQ(std::memcmp(&before, &ctx(), sizeof(PPCContext)), 0);
  }
  EXPECT_EQ(CallAt<uint32_t>(0x820C0B38u, 99u), 99u);
}

}  // namespace
}  // namespace tavel::test
