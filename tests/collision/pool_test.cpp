// The collision pools: first block, address order, growth, the block release
// rule, the shape pools' initialisation and a heap that gives nothing.
#include <vector>

#include "collision_fixture.h"

namespace tavel::test {
namespace {

namespace cp = vel::physics::pools;

TEST_F(CollisionTest, ContactPointPoolFillsInAddressOrderThenGrowsBySixtyFour) {
  auto* pool = Pool(cp::kContactPoint);
  uint32_t first = pool->firstPage;
  EXPECT_EQ(pool->capacity, 256u);
  EXPECT_EQ(pool->freshCount, 256u);
  EXPECT_EQ(pool->usedCount, 0u);
  EXPECT_EQ(pool->growCount, 64u);
  EXPECT_EQ(pool->flags & 0x80, 0x80);
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t p = Call<uint32_t>(&vel_PSContactPoint_Create);
    ASSERT_EQ(p, first + 32 + 128 * i);
    ASSERT_EQ(Load<uint32_t>(p + 116), first);  // the block pointer behind the 116-byte record
  }
  uint32_t p257 = Call<uint32_t>(&vel_PSContactPoint_Create);
  uint32_t second = pool->lastPage;
  EXPECT_NE(second, first);
  EXPECT_EQ(p257, second + 32);
  EXPECT_EQ(Page(second)->slotCount, 64u);
  EXPECT_EQ(pool->capacity, 320u);
  EXPECT_EQ(pool->freshCount, 63u);
  EXPECT_EQ(pool->usedCount, 257u);
}

// A later block is released only while another slot of the pool is free
// (used < capacity - block slots); the first block is never released.
TEST_F(CollisionTest, ContactPointBlockReleasedOnlyUnderTheCountRule) {
  auto* pool = Pool(cp::kContactPoint);
  uint32_t first = pool->firstPage;
  std::vector<uint32_t> s;
  for (int i = 0; i < 257; ++i) s.push_back(Call<uint32_t>(&vel_PSContactPoint_Create));
  uint32_t second = pool->lastPage;
  // used 256 after the free, capacity - 64 = 256: not below, the block stays
  Call(&vel_PSContactPoint_Free, s[256]);
  EXPECT_EQ(pool->lastPage, second);
  EXPECT_EQ(pool->capacity, 320u);
  EXPECT_EQ(Call<uint32_t>(&vel_PSContactPoint_Create), s[256]);  // its free list, after the first block's none
  Call(&vel_PSContactPoint_Free, s[5]);
  // after the free the search restarts at the first block: the freed slot comes first
  EXPECT_EQ(Call<uint32_t>(&vel_PSContactPoint_Create), s[5]);
  Call(&vel_PSContactPoint_Free, s[5]);
  Call(&vel_PSContactPoint_Free, s[256]);  // used 255 < 256: released with its fresh region
  EXPECT_EQ(pool->capacity, 256u);
  EXPECT_EQ(pool->lastPage, first);
  EXPECT_EQ(pool->freshCount, 0u);
  for (int i = 0; i < 256; ++i) {
    if (i != 5) Call(&vel_PSContactPoint_Free, s[i]);
  }
  EXPECT_EQ(pool->usedCount, 0u);
  EXPECT_EQ(pool->firstPage, first);  // empty, kept
  EXPECT_EQ(pool->capacity, 256u);
  auto before = *pool;
  Call(&vel_PSContactPoint_Free, 0u);  // nothing, no lock
  EXPECT_EQ(std::memcmp(&before, pool, sizeof(before)), 0);
}

struct ShapePoolCase {
  const char* name;
  PPCFunc* init;
  PPCFunc* create;
  PPCFunc* free;
  vel::memory::PoolRow row;
  uint32_t first, growth;
};
const ShapePoolCase kShapePools[] = {
    {"sphere", &vel_PSSphereShape_PoolInit, &vel_PSSphereShape_Create, &vel_PSSphereShape_PoolFree, cp::kSphere, 96, 32},
    {"capsule", &vel_PSCapsuleShape_PoolInit, &vel_PSCapsuleShape_Create, &vel_PSCapsuleShape_PoolFree, cp::kCapsule,
     24, 8},
    {"box", &vel_PSBoxShape_PoolInit, &vel_PSBoxShape_Create, &vel_PSBoxShape_PoolFree, cp::kBox, 64, 16},
    {"hull", &vel_PSConvexHullShape_PoolInit, &vel_PSConvexHullShape_Create, &vel_PSConvexHullShape_PoolFree, cp::kHull,
     24, 8},
    {"plane", &vel_PSPlaneShape_PoolInit, &vel_PSPlaneShape_Create, &vel_PSPlaneShape_PoolFree, cp::kPlane, 8, 4},
};

TEST_F(CollisionTest, ShapePoolsStartWithTheirFirstBlockAndGrowByTheirStep) {
  uint32_t depth = vel::base::Rec<MTStaticThreadData>(base(), vel::base::ThreadData(ctx(), base()))->tagCount;
  for (const auto& c : kShapePools) {
    SCOPED_TRACE(c.name);
    Call(c.init);
    auto* pool = Pool(c.row);
    uint32_t first = pool->firstPage;
    EXPECT_EQ(pool->capacity, c.first);
    EXPECT_EQ(pool->growCount, c.growth);
    EXPECT_EQ(pool->flags & 0x80, 0x80);
    std::vector<uint32_t> s;
    for (uint32_t i = 0; i <= c.first; ++i) s.push_back(Call<uint32_t>(c.create));
    EXPECT_EQ(s[1] - s[0], c.row.stride);
    EXPECT_EQ(Load<uint32_t>(s[0] + c.row.backLink), first);
    EXPECT_EQ(Page(pool->lastPage)->slotCount, c.growth);
    EXPECT_EQ(pool->capacity, c.first + c.growth);
    Call(c.free, s[3]);
    EXPECT_EQ(Call<uint32_t>(c.create), s[3]);
  }
  EXPECT_EQ(vel::base::Rec<MTStaticThreadData>(base(), vel::base::ThreadData(ctx(), base()))->tagCount, depth);
}

// A heap that gives no block: every pool stays as it was and its create
// operation answers 0.
TEST_F(CollisionTest, RefusingHeapLeavesEveryPoolUnchanged) {
  for (const auto& c : kShapePools) Call(c.init);
  std::vector<vel::memory::PoolRow> rows{cp::kContactPoint, cp::kManifold};
  for (const auto& c : kShapePools) rows.push_back(c.row);
  for (const auto& row : rows) {
    auto* pool = Pool(row);
    pool->freshCount = 0;  // the fresh run used up: the next take grows
    pool->growCount = 0x04000000;  // far more than the heap holds
  }
  Heap(General())->flags = 0;  // refuse without the fatal assertion
  std::vector<vel::memory::BUPool> before;
  for (const auto& row : rows) before.push_back(*Pool(row));
  uint32_t a = MakeBody(1, 1), b = MakeBody(1, 1);
  EXPECT_EQ(Call<uint32_t>(&vel_PSContactPoint_Create), 0u);
  EXPECT_EQ(NewManifold(a, b), 0u);
  EXPECT_EQ(Mgr()->first, 0u);
  EXPECT_EQ(Mgr()->count, 0);
  for (const auto& c : kShapePools) EXPECT_EQ(Call<uint32_t>(c.create), 0u) << c.name;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(std::memcmp(&before[i], Pool(rows[i]), sizeof(before[i])), 0) << i;
  }
}

}  // namespace
}  // namespace tavel::test
