// The GPU memory sub-allocator against an independent model of its rules.
#include <plume/memory_allocator.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using plume::ResourceTiling;
using plume::SubAllocation;
using plume::SubAllocator;

// A block source that counts live blocks and hands out distinct handles.
struct FakeSource {
  std::set<uint64_t> live;
  uint64_t next = 1;
  uint64_t failAfter = UINT64_MAX;  // refuse once this many blocks are live
  plume::BlockSource source() {
    return {[this](uint64_t, bool, uint64_t* memory, void** mapped) {
              if (live.size() >= failAfter) return false;
              *memory = next++;
              *mapped = nullptr;
              live.insert(*memory);
              return true;
            },
            [this](uint64_t memory) { EXPECT_EQ(live.erase(memory), 1u) << "block freed twice"; }};
  }
};

constexpr uint64_t kBlock = 1 << 20;
constexpr uint64_t kGranularity = 1024;

TEST(SubAllocator, RespectsAlignmentAndMergesFreedRanges) {
  FakeSource src;
  SubAllocator a(src.source(), kBlock, kGranularity);
  SubAllocation x = a.allocate(100, 256, ResourceTiling::Linear);
  SubAllocation y = a.allocate(100, 256, ResourceTiling::Linear);
  SubAllocation z = a.allocate(100, 256, ResourceTiling::Linear);
  ASSERT_TRUE(x && y && z);
  EXPECT_EQ(x.offset, 0u);
  EXPECT_EQ(y.offset, 256u);
  EXPECT_EQ(z.offset, 512u);
  a.free(x);
  a.free(y);
  // x and y merged: a 512-byte request fits at 0 again.
  SubAllocation w = a.allocate(512, 256, ResourceTiling::Linear);
  ASSERT_TRUE(w);
  EXPECT_EQ(w.offset, 0u);
  EXPECT_EQ(src.live.size(), 1u);
  a.free(w);
  a.free(z);
  EXPECT_TRUE(src.live.empty()) << "an empty block goes back to the source";
  EXPECT_EQ(a.stats().blockCount, 0u);
}

TEST(SubAllocator, KeepsLinearAndOptimalResourcesOffOnePage) {
  FakeSource src;
  SubAllocator a(src.source(), kBlock, kGranularity);
  SubAllocation buffer = a.allocate(100, 16, ResourceTiling::Linear);
  SubAllocation image = a.allocate(100, 16, ResourceTiling::Optimal);
  SubAllocation buffer2 = a.allocate(100, 16, ResourceTiling::Linear);
  ASSERT_TRUE(buffer && image && buffer2);
  EXPECT_EQ(image.offset, kGranularity);  // pushed to the next page
  EXPECT_EQ(buffer2.offset, 112u);        // the gap before the image's page is fine for a linear one
  SubAllocation buffer3 = a.allocate(kGranularity, 16, ResourceTiling::Linear);
  ASSERT_TRUE(buffer3);
  EXPECT_EQ(buffer3.offset, 2 * kGranularity) << "not on the page where the image ends";
}

TEST(SubAllocator, KeepsLinearOffThePageWhereAnOptimalResourceStarts) {
  FakeSource src;
  SubAllocator a(src.source(), kBlock, kGranularity);
  SubAllocation first = a.allocate(100, 16, ResourceTiling::Optimal);
  SubAllocation second = a.allocate(100, 16, ResourceTiling::Optimal);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second.offset, 112u);  // same tiling: no page rule
  a.free(first);
  // [0, 112) is free, but a linear range there would end on the page where `second` starts.
  SubAllocation buffer = a.allocate(50, 16, ResourceTiling::Linear);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer.offset, kGranularity);
  // An optimal one still fits there.
  SubAllocation image = a.allocate(50, 16, ResourceTiling::Optimal);
  ASSERT_TRUE(image);
  EXPECT_EQ(image.offset, 0u);
}

TEST(SubAllocator, DedicatedAndLargeRequestsGetTheirOwnBlock) {
  FakeSource src;
  SubAllocator a(src.source(), kBlock, kGranularity);
  SubAllocation d = a.allocate(4096, 256, ResourceTiling::Optimal, true);
  SubAllocation big = a.allocate(kBlock, 256, ResourceTiling::Linear);
  ASSERT_TRUE(d && big);
  EXPECT_TRUE(d.dedicated && big.dedicated);
  EXPECT_NE(d.memory, big.memory);
  auto s = a.stats();
  EXPECT_EQ(s.dedicatedCount, 2u);
  EXPECT_EQ(s.dedicatedBytes, 4096u + kBlock);
  a.free(d);
  a.free(big);
  EXPECT_TRUE(src.live.empty());
}

TEST(SubAllocator, RefusesBadRequestsAndReportsExhaustion) {
  FakeSource src;
  src.failAfter = 1;
  SubAllocator a(src.source(), kBlock, kGranularity);
  EXPECT_FALSE(a.allocate(0, 16, ResourceTiling::Linear));
  EXPECT_FALSE(a.allocate(16, 24, ResourceTiling::Linear));  // alignment not a power of two
  SubAllocation first = a.allocate(kBlock / 2, 16, ResourceTiling::Linear);
  SubAllocation second = a.allocate(kBlock / 2, 16, ResourceTiling::Linear);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(a.allocate(16, 16, ResourceTiling::Linear)) << "the block is full and no second block may be made";
  a.free(first);
  a.free(first);  // a second free of the same range is ignored
  EXPECT_EQ(a.stats().allocationCount, 1u);
}

// Random allocate/free run checked after every step against a model that
// knows only the rules, not the allocator's data structures.
TEST(SubAllocator, RandomRunKeepsEveryRule) {
  FakeSource src;
  SubAllocator a(src.source(), kBlock, kGranularity);
  struct Live {
    SubAllocation allocation;
    ResourceTiling tiling;
    uint64_t alignment;
  };
  std::vector<Live> live;
  std::mt19937_64 rng(20240611);
  uint64_t expectedBytes = 0;
  for (int step = 0; step < 4000; ++step) {
    const bool doFree = !live.empty() && (rng() % 100) < 45;
    if (doFree) {
      const size_t i = rng() % live.size();
      a.free(live[i].allocation);
      expectedBytes -= live[i].allocation.size;
      live.erase(live.begin() + static_cast<long>(i));
    } else {
      const uint64_t size = 1 + rng() % (rng() % 8 == 0 ? kBlock / 3 : 20000);
      const uint64_t alignment = uint64_t{1} << (rng() % 13);
      const auto tiling = (rng() & 1) ? ResourceTiling::Optimal : ResourceTiling::Linear;
      SubAllocation s = a.allocate(size, alignment, tiling, rng() % 50 == 0);
      ASSERT_TRUE(s) << "step " << step;
      live.push_back({s, tiling, alignment});
      expectedBytes += size;
    }
    // Model: per block, sorted ranges; check alignment, bounds, overlap and pages.
    std::map<uint64_t, std::map<uint64_t, const Live*>> byBlock;
    for (const Live& l : live) {
      ASSERT_EQ(l.allocation.offset % l.alignment, 0u);
      ASSERT_LE(l.allocation.offset + l.allocation.size, l.allocation.dedicated ? l.allocation.size : kBlock);
      auto& ranges = byBlock[l.allocation.memory];
      ASSERT_TRUE(ranges.emplace(l.allocation.offset, &l).second) << "two allocations at one offset";
    }
    for (const auto& [memory, ranges] : byBlock) {
      const Live* prev = nullptr;
      for (const auto& [offset, l] : ranges) {
        if (prev) {
          const uint64_t prevEnd = prev->allocation.offset + prev->allocation.size;
          ASSERT_LE(prevEnd, offset) << "overlap at step " << step;
          if (prev->tiling != l->tiling) {
            ASSERT_NE((prevEnd - 1) / kGranularity, offset / kGranularity) << "linear and optimal share a page at step " << step;
          }
        }
        prev = l;
      }
    }
    ASSERT_EQ(src.live.size(), byBlock.size()) << "every live block holds something, no block is leaked";
    const auto stats = a.stats();
    ASSERT_EQ(stats.allocationCount, live.size());
    ASSERT_EQ(stats.allocationBytes, expectedBytes);
  }
  for (const Live& l : live) a.free(l.allocation);
  EXPECT_TRUE(src.live.empty());
}

}  // namespace
