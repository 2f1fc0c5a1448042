#include <random>
#include <map>

#include "engine_fixture.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

using vel::memory::FreeClass;
using vel::memory::SearchClass;

TEST(SizeClasses, FollowPowerOfTwoTable) {
  struct Case { uint32_t size, free_class, search_class; };
  for (Case c : {Case{1, 0, 0}, {63, 0, 0}, {64, 0, 1}, {65, 1, 1}, {127, 1, 1}, {128, 1, 2}, {129, 2, 2},
                 {256, 2, 3}, {257, 3, 3}, {32768, 9, 10}, {32769, 10, 10}, {65535, 10, 10}, {65536, 10, 11},
                 {65537, 11, 11}, {1u << 24, 11, 11}}) {
    EXPECT_EQ(FreeClass(c.size), c.free_class) << c.size;
    EXPECT_EQ(SearchClass(c.size), c.search_class) << c.size;
  }
}

class HeapTest : public EngineTest {
 protected:
  // A lone heap over its own region.
  uint32_t NewHeap(uint32_t region, uint32_t flags = 0) {
    uint32_t h = Alloc(112 + region + 16, 4096);  // fixed alignment: gaps are predictable
    Call(&vel_MMHeap_Construct, h, 0u);
    Heap(h)->flags = flags;
    Call(&vel_MMHeap_Init, h, h + 112, region);
    return h;
  }
  uint32_t HAlloc(uint32_t h, uint32_t n, uint32_t a = 16, uint32_t o = 0) {
    return Call<uint32_t>(&vel_MMHeap_Alloc, h, n, a, o);
  }
  void HFree(uint32_t h, uint32_t header) { Call(&vel_MMMemoryMgr_Free, h, header); }
  uint32_t ListHead(uint32_t h, uint32_t c) { return Load<uint32_t>(Heap(h)->lists[c]); }
};

TEST_F(HeapTest, InitLaysOutSentinelsAndOneFreeBlock) {
  uint32_t h = NewHeap(0x10000);
  uint32_t r = h + 112;
  EXPECT_EQ(Heap(h)->regionStart, r);
  EXPECT_EQ(Heap(h)->used, 256u);
  EXPECT_EQ(Heap(h)->lists[3], r + 16 + 48);
  EXPECT_EQ(ListHead(h, 10), r + 224);  // 65280 bytes: class 10
  EXPECT_EQ(Load<uint32_t>(r + 224 + 12), 0x10000u - 256);
  EXPECT_EQ(Load<uint32_t>(r + 0x10000 - 16), 0u);  // end sentinel: next 0
  EXPECT_TRUE(Check(h));
}

TEST_F(HeapTest, SixtyFourByteRequestSkipsClassZero) {
  uint32_t h = NewHeap(0x4000);
  uint32_t a = HAlloc(h, 64), b = HAlloc(h, 16), c = HAlloc(h, 64);
  HFree(h, a);  // a 64-byte hole in class 0, between used blocks
  ASSERT_EQ(ListHead(h, 0), a);
  uint32_t d = HAlloc(h, 64);
  EXPECT_NE(d, a);       // class 0 is never searched for 64 bytes
  EXPECT_EQ(HAlloc(h, 48), a);  // but a 48-byte request takes it
  (void)b, (void)c;
  EXPECT_TRUE(Check(h));
}

// A 16-byte aligned request from a block at a 4-byte boundary: a gap under
// 16 payload bytes joins the previous used block; a larger one becomes free.
TEST_F(HeapTest, AlignmentGapJoinsPreviousOrBecomesFree) {
  uint32_t h = NewHeap(0x4000);
  uint32_t a = HAlloc(h, 4);  // next block starts at a + 16 + 4: 4 mod 16
  uint32_t used = Heap(h)->used;
  uint32_t b = HAlloc(h, 32, 16);
  EXPECT_EQ((b + 16) % 16, 0u);
  EXPECT_EQ(Load<uint32_t>(a), b);  // a's extent now runs to b
  EXPECT_EQ(Heap(h)->used, used + 32 + 16);  // only the new tail's header
  EXPECT_TRUE(Check(h));

  uint32_t h2 = NewHeap(0x4000);
  uint32_t a2 = HAlloc(h2, 4);
  used = Heap(h2)->used;
  uint32_t b2 = HAlloc(h2, 32, 256);  // a big gap: becomes a free block
  uint32_t gap = Load<uint32_t>(a2);
  EXPECT_NE(gap, b2);
  EXPECT_EQ(Load<uint32_t>(gap + 12) & 0x80000000u, 0u);
  EXPECT_EQ(Load<uint32_t>(gap + 12), b2 - gap - 16);
  EXPECT_EQ(Heap(h2)->used, used + 32 + 16 + 16);  // the gap's and the tail's headers
  EXPECT_TRUE(Check(h2));
}

TEST_F(HeapTest, AlignmentOffsetAlignsUserPointerPlusOffset) {
  uint32_t h = NewHeap(0x8000);
  struct Case { uint32_t align, offset; };
  for (Case c : {Case{16, 4}, {64, 8}, {128, 100}, {4096, 16}, {32, 32}}) {
    uint32_t header = HAlloc(h, 40, c.align, c.offset);
    ASSERT_NE(header, 0u);
    EXPECT_EQ((header + 16 + c.offset) % c.align, 0u) << c.align << "/" << c.offset;
    EXPECT_TRUE(Check(h));
  }
}

// The fit rule at its boundary. The heap's one free block starts its payload
// at h + 352 (32 mod 64, 96 mod 128). u is that rounded up to the alignment,
// moved on by the offset rounded up to the alignment when the gap is below
// the offset; the result is u - offset. The block fits when its size covers
// the gap up to u plus n: need - 1 bytes fail, need and need + 1 fit.
TEST_F(HeapTest, AlignedFitNeedsTheGapAndTheSizeFromTheAlignedPoint) {
  struct Case {
    uint32_t n, align, offset;
    uint32_t result;  // result pointer - payload start
    uint32_t need;    // smallest block size that fits
  };
  const Case cases[] = {
      {100, 16, 4, 12, 116},    // gap 0 below 4: u moves on by 16
      {200, 64, 8, 24, 232},    // gap 32 not below 8: u stays
      {64, 32, 40, 24, 128},    // offset above the alignment: u moves on by 64
      {300, 128, 0, 32, 332},   // no offset
      {100, 128, 32, 0, 132},   // gap equal to the offset: u stays
      {100, 128, 36, 124, 260}, // gap 32 below 36: u moves on by 128
  };
  for (const Case& c : cases) {
    for (uint32_t size : {c.need - 1, c.need, c.need + 1}) {
      SCOPED_TRACE(testing::Message() << "n " << c.n << " align " << c.align << " offset " << c.offset
                                      << " block " << size);
      uint32_t h = NewHeap(256 + size);
      uint32_t start = h + 112 + 240;
      ASSERT_EQ(Load<uint32_t>(start - 4), size);
      uint32_t header = HAlloc(h, c.n, c.align, c.offset);
      if (size < c.need) {
        EXPECT_EQ(header, 0u);
      } else {
        EXPECT_EQ(header, start + c.result - 16);
        EXPECT_EQ((header + 16 + c.offset) % c.align, 0u);
      }
      EXPECT_TRUE(Check(h));
    }
  }
}

TEST_F(HeapTest, FreeBetweenTwoFreeBlocksMergesAll) {
  uint32_t h = NewHeap(0x4000);
  uint32_t a = HAlloc(h, 100), b = HAlloc(h, 100), c = HAlloc(h, 100);
  uint32_t d = HAlloc(h, 100);  // keeps c away from the large free block
  HFree(h, a);
  HFree(h, c);
  uint32_t used = Heap(h)->used;
  HFree(h, b);
  EXPECT_EQ(Heap(h)->used, used - 112 - 32);
  EXPECT_EQ(Load<uint32_t>(a + 12), d - a - 16);  // one block over all three, gaps included
  EXPECT_EQ(Load<uint32_t>(d + 4), a);
  EXPECT_TRUE(Check(h));
}

TEST_F(HeapTest, TailUnderSixteenBytesStaysAndComesBack) {
  uint32_t h = NewHeap(0x4000);
  uint32_t a = HAlloc(h, 200);
  uint32_t guard = HAlloc(h, 16);
  HFree(h, a);  // a free block between the first sentinel and guard
  uint32_t s = Load<uint32_t>(a + 12);
  ASSERT_EQ(s, guard - a - 16);
  uint32_t used = Heap(h)->used;
  uint32_t b = HAlloc(h, s - 12);  // a 12-byte tail stays inside
  EXPECT_EQ(b, a);
  EXPECT_EQ(Load<uint32_t>(b), guard);
  EXPECT_EQ(Heap(h)->used, used + ((s - 12 + 15) & ~15u));
  HFree(h, b);
  EXPECT_EQ(Load<uint32_t>(a + 12), s);
  EXPECT_EQ(Heap(h)->used, used);
  EXPECT_TRUE(Check(h));
}

TEST_F(HeapTest, ExhaustedSmallHeapReturnsNullAndMarksFailure) {
  uint32_t h = NewHeap(0x1000);
  HAlloc(h, 1000);
  uint32_t used = Heap(h)->used;
  EXPECT_EQ(HAlloc(h, 0x2000), 0u);
  EXPECT_EQ(Heap(h)->failMark, used);
}

TEST_F(HeapTest, CheckDetectsBrokenLink) {
  uint32_t h = NewHeap(0x4000);
  uint32_t a = HAlloc(h, 64);
  HAlloc(h, 64);
  Store<uint32_t>(Load<uint32_t>(a) + 4, 0x1000);  // next block's previous no longer points back
  EXPECT_DEATH(Check(h), "");
}

class ManagerTest : public EngineTest {};

TEST_F(ManagerTest, HeapSelectionByTagAndSize) {
  MakeManager();
  struct Case { int tag; uint32_t id, size, kind; };
  for (Case c : {Case{-1, 0xFFFFFFFFu, 256, 1}, {-1, 0xFFFFFFFFu, 257, 0}, {-1, 0, 16, 1}, {-1, 3, 16, 3},
                 {2, 0xFFFFFFFFu, 16, 2}, {4, 0xFFFFFFFFu, 100000, 4}, {0, 0xFFFFFFFFu, 1000, 0}}) {
    if (c.tag >= 0) Call(&vel_MMMemoryMgr_PushHeapTag, uint32_t(c.tag));
    EXPECT_EQ(Call<uint32_t>(&vel_MMMemoryMgr_SelectHeap, c.size, c.id), c.kind) << c.tag << " " << c.size;
    if (c.tag >= 0) Call(&vel_MMMemoryMgr_PopHeapTag);
  }
}

TEST_F(ManagerTest, KindFourYieldsNullWithoutTouchingHeaps) {
  MakeManager();
  uint32_t a = Heap(General())->used, b = Heap(Small())->used;
  Call(&vel_MMMemoryMgr_PushHeapTag, 4u);
  EXPECT_EQ(MMAlloc(100), 0u);
  EXPECT_EQ(MMAlloc(100000), 0u);
  Call(&vel_MMMemoryMgr_PopHeapTag);
  EXPECT_EQ(Heap(General())->used, a);
  EXPECT_EQ(Heap(Small())->used, b);
}

TEST_F(ManagerTest, SmallAndLargeRequestsGoToTheirHeaps) {
  MakeManager();
  uint32_t s = MMAlloc(256), l = MMAlloc(257);
  EXPECT_EQ(Header(s)->heap, Small());
  EXPECT_EQ(Header(l)->heap, General());
  EXPECT_EQ(Header(s)->sizeWord, 0x80000000u | 256);
  MMFree(s);
  MMFree(l);
  EXPECT_EQ(Heap(Small())->used, 256u);
  EXPECT_EQ(Heap(General())->used, 256u);
}

TEST_F(ManagerTest, MissingHeapKindStops) {
  MakeManager();
  EXPECT_DEATH(MMAlloc(16, 16, 2), "");
  EXPECT_DEATH(MMAlloc(16, 16, 9), "");  // beyond the table
}

TEST_F(ManagerTest, OverflowSmallHeapIsBornAndLaterFreed) {
  MakeManager();
  std::vector<uint32_t> blocks;
  // Fill heap B until a request goes to a new overflow heap.
  while (Mgr()->chainHead == Mgr()->currentSmall) {
    uint32_t p = MMAlloc(240);
    ASSERT_NE(p, 0u);
    blocks.push_back(p);
  }
  uint32_t overflow = Mgr()->currentSmall;
  EXPECT_EQ(Mgr()->small.chainNext, overflow);
  EXPECT_EQ(Heap(overflow)->flags, 2u);
  EXPECT_EQ(Heap(overflow)->tag, 0xFFFFFFFFu);
  EXPECT_EQ(Header(blocks.back())->heap, overflow);
  uint32_t general_used = Heap(General())->used;
  // Free everything: heap B gets room again and becomes current; the empty
  // overflow heap goes back to the general heap.
  for (uint32_t p : blocks) MMFree(p);
  EXPECT_EQ(Heap(overflow)->used, 256u);
  Call(&vel_Engine_WaitLogicThreads);
  EXPECT_EQ(Mgr()->currentSmall, Small());
  EXPECT_EQ(Mgr()->small.chainNext, 0u);
  EXPECT_EQ(Heap(General())->used, general_used - 65648 - 16);
  EXPECT_TRUE(Check(General()));
  EXPECT_TRUE(Check(Small()));
}

TEST_F(ManagerTest, XMemAllocKinds) {
  MakeManager();
  Store<uint32_t>(vel::memory::kProtectTable, 0);
  Store<uint32_t>(vel::memory::kProtectTable + 4, 0);
  Store<uint32_t>(vel::memory::kProtectTable + 8, 0);
  Store<uint32_t>(vel::memory::kProtectTable + 12, 0x40);
  struct Case { uint32_t size, attributes, requested, align; };
  for (Case c : {Case{100, 0x20000000u, 100, 16},          // kind 2: size kept
                 Case{100, 0x00000000u, 4096, 4096},        // kind 0: whole pages
                 Case{5000, 0x10000000u, 8192, 4096},       // kind 1
                 Case{100, 0xA8000000u, 100, 256},          // physical, 2^8 alignment
                 Case{100, 0xA1000000u, 100, 4096}}) {      // physical, field 1: 4096
    uint32_t p = Call<uint32_t>(&vel_MMMemoryMgr_XMemAlloc, c.size, c.attributes);
    ASSERT_NE(p, 0u);
    EXPECT_EQ(Header(p)->sizeWord & 0x3FFFFFFFu, c.requested) << std::hex << c.attributes;
    EXPECT_EQ(p % c.align, 0u) << std::hex << c.attributes;
    Call(&vel_MMMemoryMgr_XMemFree, p, c.attributes);
  }
  EXPECT_EQ(Load<uint32_t>(vel::memory::kXMemAllocCount), 5u);
  // Zero fill on bit 30.
  uint32_t p = Call<uint32_t>(&vel_MMMemoryMgr_XMemAlloc, 64u, 0x60000000u);
  for (uint32_t i = 0; i < 64; i += 4) EXPECT_EQ(Load<uint32_t>(p + i), 0u);
  Call(&vel_MMMemoryMgr_XMemFree, p, 0u);
  EXPECT_TRUE(Check(General()));
  EXPECT_TRUE(Check(Small()));
}

// Randomized run against an independent host model: every live block keeps
// its bytes to itself, is aligned as asked, and each heap's used bytes are
// 240 + 16 per non-sentinel header + the live requests rounded up to 16.
TEST_F(ManagerTest, RandomizedAgainstHostModel) {
  MakeManager();
  struct Live { uint32_t size, heap; uint8_t fill; };
  std::map<uint32_t, Live> live;  // user pointer -> block
  std::mt19937 rng(20240611);
  auto headers = [&](uint32_t heap) {  // non-sentinel headers, walked here
    uint32_t start = Heap(heap)->regionStart, end = start + Heap(heap)->totalSize - 16;
    uint32_t count = 0;
    // From the used sentinel at +208 (an alignment gap may extend it past +224).
    for (uint32_t b = Load<uint32_t>(start + 208); b != end;) {
      ++count;
      uint32_t w = Load<uint32_t>(b + 12);
      b = (w & 0x80000000u) ? Load<uint32_t>(b) : b + 16 + (w & 0x3FFFFFFFu);
    }
    return count;
  };
  auto verify_used = [&]() {
    std::map<uint32_t, uint64_t> requested;
    for (auto& [p, l] : live) requested[l.heap] += (l.size + 15) & ~15u;
    for (uint32_t heap = Mgr()->chainHead; heap; heap = Load<uint32_t>(heap + 108)) {
      if (heap != Small()) requested[General()] += 112 + 0x10000;  // an overflow heap's own block
      ASSERT_EQ(Heap(heap)->used, 240 + 16 * headers(heap) + requested[heap]);
    }
    ASSERT_EQ(Heap(General())->used, 240 + 16 * headers(General()) + requested[General()]);
  };
  constexpr int kOps = 100000;
  for (int op = 0; op < kOps; ++op) {
    bool allocate = live.empty() || (live.size() < 600 && rng() % 100 < 55);
    if (allocate) {
      uint32_t r = rng() % 100;
      uint32_t size = r < 80 ? 1 + rng() % 256 : r < 97 ? 257 + rng() % 4000 : 4096 + rng() % 70000;
      uint32_t align = 4u << (rng() % 7);  // 4 .. 256
      uint32_t offset = (rng() % 4 == 0) ? (rng() % (align / 4)) * 4 : 0;
      int tag = rng() % 10 == 0 ? int(rng() % 2) : -1;
      if (tag >= 0) Call(&vel_MMMemoryMgr_PushHeapTag, uint32_t(tag));
      uint32_t p = MMAlloc(size, align, 0xFFFFFFFFu, offset);
      if (tag >= 0) Call(&vel_MMMemoryMgr_PopHeapTag);
      ASSERT_NE(p, 0u) << "op " << op;
      ASSERT_EQ((p + offset) % align, 0u) << "op " << op;
      auto next = live.lower_bound(p);
      if (next != live.end()) {
        ASSERT_LE(p + size, next->first - 16) << "overlaps the next block, op " << op;
      }
      if (next != live.begin()) {
        auto prev = std::prev(next);
        ASSERT_LE(prev->first + prev->second.size, p - 16) << "overlaps the previous block, op " << op;
      }
      auto fill = static_cast<uint8_t>(op);
      std::memset(kiln::memory::Translate(base(), p), fill, size);
      live[p] = {size, Header(p)->heap, fill};
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      uint8_t* bytes = kiln::memory::Translate(base(), it->first);
      for (uint32_t i = 0; i < it->second.size; i += 61) ASSERT_EQ(bytes[i], it->second.fill) << "op " << op;
      MMFree(it->first);
      live.erase(it);
    }
    ASSERT_TRUE(Check(General()));
    for (uint32_t heap = Mgr()->chainHead; heap; heap = Load<uint32_t>(heap + 108)) ASSERT_TRUE(Check(heap));
    if (op % 16 == 0) {
      verify_used();
      if (HasFatalFailure()) return;
    }
    if (op % 5000 == 4999) Call(&vel_Engine_WaitLogicThreads);
  }
  verify_used();
}


// Classes 7-11 take the best fit: the 8000-byte block freed last heads the
// list (first fit would take it), yet a 4500-byte request gets the 5000-byte one.
TEST_F(HeapTest, LargeClassesTakeTheBestFit) {
  uint32_t h = NewHeap(0x10000);
  uint32_t a = HAlloc(h, 5000), g1 = HAlloc(h, 16), b = HAlloc(h, 8000), g2 = HAlloc(h, 16);
  HFree(h, a);
  HFree(h, b);
  ASSERT_EQ(ListHead(h, 7), b);
  ASSERT_EQ(Load<uint32_t>(b), a);  // both in class 7, nothing else there
  EXPECT_EQ(HAlloc(h, 4500), a);
  EXPECT_EQ(ListHead(h, 7), b);
  (void)g1, (void)g2;
  EXPECT_TRUE(Check(h));
}

// The tail behind a fitted block becomes a free block only when it holds 16
// payload bytes or more: 8 and 12 stay inside the block, 16 splits exactly one.
TEST_F(HeapTest, TailSplitsFromSixteenPayloadBytes) {
  for (uint32_t left : {8u, 12u, 16u}) {
    uint32_t h = NewHeap(0x4000);
    uint32_t a = HAlloc(h, 200), guard = HAlloc(h, 16);
    HFree(h, a);
    uint32_t s = Load<uint32_t>(a + 12);
    uint32_t used = Heap(h)->used;
    uint32_t n = s - 16 - left;  // a multiple of 4: the tail starts right behind it
    ASSERT_EQ(HAlloc(h, n), a) << left;
    uint32_t tail = a + 16 + n;
    if (left < 16) {
      EXPECT_EQ(Load<uint32_t>(a), guard) << left;
      EXPECT_EQ(Load<uint32_t>(guard + 4), a) << left;
      EXPECT_EQ(Heap(h)->used, used + ((n + 15) & ~15u)) << left;
    } else {
      EXPECT_EQ(Load<uint32_t>(a), tail);
      EXPECT_EQ(Load<uint32_t>(tail + 12), 16u);  // free, 16 payload bytes
      EXPECT_EQ(Load<uint32_t>(tail + 4), a);
      EXPECT_EQ(Load<uint32_t>(guard + 4), tail);
      EXPECT_EQ(ListHead(h, 0), tail);
      EXPECT_EQ(Heap(h)->used, used + ((n + 15) & ~15u) + 16);
    }
    EXPECT_TRUE(Check(h));
  }
}

// The per-frame pass moves a fuller overflow heap in front of an emptier one,
// and leaves them so on the next frame.
TEST_F(ManagerTest, FullerOverflowHeapMovesForward) {
  MakeManager();
  std::vector<uint32_t> first;  // blocks of the first overflow heap
  while (Mgr()->chainHead == Mgr()->currentSmall) ASSERT_NE(MMAlloc(240), 0u);
  uint32_t o1 = Mgr()->currentSmall;
  for (uint32_t p = 0; Mgr()->currentSmall == o1; first.push_back(p)) ASSERT_NE(p = MMAlloc(240), 0u);
  uint32_t o2 = Mgr()->currentSmall;
  ASSERT_NE(o2, o1);
  first.pop_back();         // that block lies in o2
  ASSERT_NE(MMAlloc(240), 0u);  // o2: two blocks
  for (uint32_t p : first) MMFree(p);  // o1 keeps only the block that made it
  ASSERT_LT(Heap(o1)->used, Heap(o2)->used);
  ASSERT_GT(Heap(o1)->used, 256u);
  ASSERT_EQ(Mgr()->small.chainNext, o1);
  Call(&vel_Engine_WaitLogicThreads);
  EXPECT_EQ(Mgr()->small.chainNext, o2);
  EXPECT_EQ(Load<uint32_t>(o2 + 108), o1);
  EXPECT_EQ(Load<uint32_t>(o1 + 108), 0u);
  Call(&vel_Engine_WaitLogicThreads);
  EXPECT_EQ(Mgr()->small.chainNext, o2);
  EXPECT_EQ(Load<uint32_t>(o2 + 108), o1);
  EXPECT_EQ(Mgr()->currentSmall, o2);
}

// Protection kind 3 with a protection value in the image's table: the pages
// get it (here no access) and the block is marked; the free gives them
// read-write access back before the block returns to its heap.
TEST_F(ManagerTest, XMemAllocProtectsKindThreeAndFreeRestores) {
  constexpr uint32_t kRegionBytes = 4u << 20;
  uint32_t block = Call<uint32_t>(&xdk::XPhysicalAlloc, 280u + kRegionBytes, 0xFFFFFFFFu, 0u, 4u);
  ASSERT_NE(block, 0u);
  MakeManager(kRegionBytes, block);
  for (uint32_t k = 0; k < 3; ++k) Store<uint32_t>(vel::memory::kProtectTable + 4 * k, 0);
  Store<uint32_t>(vel::memory::kProtectTable + 12, 0x01u);  // no access
  uint32_t p = Call<uint32_t>(&vel_MMMemoryMgr_XMemAlloc, 100u, 0x30000000u);
  ASSERT_NE(p, 0u);
  EXPECT_EQ(p % 4096, 0u);
  EXPECT_EQ(Header(p)->sizeWord, 0xC0000000u | 4096);
  EXPECT_FALSE(runtime().memory().IsCommitted(p, 1));
  EXPECT_FALSE(runtime().memory().IsCommitted(p + 4095, 1));
  EXPECT_TRUE(runtime().memory().IsCommitted(p + 4096, 1));
  Call(&vel_MMMemoryMgr_XMemFree, p, 0x30000000u);
  ASSERT_TRUE(runtime().memory().IsCommitted(p, 4096));
  Store<uint32_t>(p + 4092, 0x5A5A5A5Au);
  EXPECT_EQ(Load<uint32_t>(p + 4092), 0x5A5A5A5Au);
  EXPECT_TRUE(Check(General()));
  // Kind 2 reads its own entry (0): no protection, no mark.
  uint32_t q = Call<uint32_t>(&vel_MMMemoryMgr_XMemAlloc, 100u, 0x20000000u);
  EXPECT_EQ(Header(q)->sizeWord, 0x80000000u | 100);
  EXPECT_TRUE(runtime().memory().IsCommitted(q, 100));
}

}  // namespace
}  // namespace tavel::test
