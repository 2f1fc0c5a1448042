// Fixture for descriptor-heap tests: the pool set up as the image's start
// does, a type-3 heap built over a fresh region, and a check of a heap's
// descriptors made independently of the heap's code.
#pragma once

#include <map>
#include <vector>

#include "engine_fixture.h"
#include "memory/desc_heap.h"

namespace tavel::test {

class DescHeapTest : public EngineTest {
 protected:
  static constexpr uint32_t kUsed = 0x10000000u;

  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
    // What the pool's static constructor and the image's data provide.
    vel::base::InitLock(ctx(), base(), vel::memory::kBUPool48 + offsetof(BUPool48, lock));
    Store<uint32_t>(vel::memory::kBUPool48GrowCount, 8);
  }

  BUPool48* Pool() { return vel::base::Rec<BUPool48>(base(), vel::memory::kBUPool48); }
  MMBlockDesc* D(uint32_t d) { return vel::base::Rec<MMBlockDesc>(base(), d); }
  MMDescHeap* H(uint32_t h) { return vel::base::Rec<MMDescHeap>(base(), h); }
  uint32_t Take() { return Call<uint32_t>(&vel_BUPool48_Alloc); }
  void Give(uint32_t item) { Call(&vel_BUPool48_Free, item); }

  // A type-3 heap over a fresh region: twelve head descriptors and one free
  // descriptor for the whole region.
  uint32_t NewHeap(uint32_t region) {
    uint32_t h = Alloc(sizeof(MMDescHeap), 16);
    Call(&vel_MMHeap_Construct, h, 0u);
    MMHeap& heap = H(h)->heap;
    heap.type = 3;
    heap.regionStart = Alloc(region, 4096);
    heap.totalSize = region;
    for (uint32_t k = 0; k < 12; ++k) heap.lists[k] = Alloc(48, 16);
    uint32_t first = Take();
    D(first)->address = static_cast<uint32_t>(heap.regionStart);
    D(first)->size = region;
    D(first)->heap = h;
    D(first)->classTable = vel::memory::kBlockDescClass;
    uint32_t head = heap.lists[vel::memory::FreeClass(region)];
    D(head)->listNext = first;
    D(first)->listPrev = head;
    heap.firstBlock = first;
    return h;
  }
  uint32_t Request(uint32_t h, uint32_t n, uint32_t align = 16, uint32_t offset = 0, uint32_t req = 0x1234) {
    return Call<uint32_t>(&vel_MMDescHeap_AllocRequest, h, req, n, align, offset);
  }
  void Release(uint32_t h, uint32_t d) { Call(&vel_MMDescHeap_Free, h, d); }

  // Walks the address order and the class lists independently of the code:
  // contiguous extents covering the region, back links, no two free
  // neighbours, every free descriptor listed once in its class, and used
  // bytes equal to the used sizes rounded up to 16. Returns the descriptors.
  std::vector<uint32_t> Verify(uint32_t h) {
    std::vector<uint32_t> chain;
    MMHeap& heap = H(h)->heap;
    uint32_t start = heap.regionStart, end = start + heap.totalSize;
    uint64_t used = 0;
    std::map<uint32_t, uint32_t> free_class;
    uint32_t prev = 0, expect = start;
    bool prev_free = false;
    for (uint32_t d = heap.firstBlock; d != 0; d = D(d)->next) {
      chain.push_back(d);
      EXPECT_EQ(D(d)->prev, prev);
      EXPECT_EQ(D(d)->heap, h);
      bool free = (D(d)->flags & kUsed) == 0;
      uint32_t a = D(d)->address, s = D(d)->size;
      // A free block covers its extent exactly; a used one may leave up to 3
      // rounding bytes before the next block.
      EXPECT_GE(a, expect);
      EXPECT_LE(a - expect, prev_free ? 0u : 3u) << std::hex << a;
      if (free) {
        EXPECT_FALSE(prev_free) << "two free neighbours at " << std::hex << a;
        free_class[d] = vel::memory::FreeClass(s);
      } else {
        used += (s + 15) & ~15u;
      }
      expect = a + s;
      prev_free = free;
      prev = d;
      if (chain.size() > 10000) break;
    }
    EXPECT_LE(expect, end);
    uint32_t last_end = prev_free ? expect : end;
    EXPECT_EQ(last_end, end);
    EXPECT_EQ(heap.used, used);
    size_t listed = 0;
    for (uint32_t c = 0; c < 12; ++c) {
      uint32_t link = heap.lists[c];
      for (uint32_t d = D(link)->listNext; d != 0 && listed <= free_class.size(); d = D(d)->listNext) {
        EXPECT_EQ(D(d)->listPrev, link);
        auto it = free_class.find(d);
        EXPECT_TRUE(it != free_class.end() && it->second == c) << "descriptor listed in the wrong class";
        ++listed;
        link = d;
      }
    }
    EXPECT_EQ(listed, free_class.size());
    return chain;
  }
};

}  // namespace tavel::test
