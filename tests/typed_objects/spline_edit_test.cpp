// Spline creation from a record, cloning and node editing.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "checksum/checksum.h"
#include "typed_fixture.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;
constexpr uint32_t kRecordPool = 0x824E703Cu;  // shared data records

class SplineEditTest : public TypedObjectTest {
 protected:
  void SetUp() override {
    TypedObjectTest::SetUp();
    std::memset(vel::mem::at<uint8_t>(kRecordPool), 0, 56);
    Store<uint32_t>(kRecordPool + 4, 4);
    vel::base::InitLock(ctx(), base(), kRecordPool + 0x18, 4000);
    Double(0x820DE8D0u, &vel_Object_DestroyType);  // the real release, over the logic fixture's double
    auto* t = Thread();  // the scratch stack the creation's node data is built on
    t->scratchBase = Alloc(1024);
    t->scratchCapacity = 1024;
    t->scratchUsed = 0;
    t->scratchNotOwned = 1;
  }
  GOSpline* S(uint32_t s) { return Rec<GOSpline>(s); }
  GOSplineNode* Node(uint32_t s, uint32_t k) { return Rec<GOSplineNode>(S(s)->nodes + 44 * k); }
  uint32_t InUse() { return Load<uint32_t>(kRecordPool + 0x30); }

  // A creation record over points (position, in, out per node: the handles
  // at the position itself, so the segments are straight).
  uint32_t Desc(const std::vector<std::array<float, 3>>& points, uint32_t per, uint32_t flags, uint32_t data_size,
                std::array<float, 3> translation = {0, 0, 0}) {
    uint32_t n = static_cast<uint32_t>(points.size());
    uint32_t src = Alloc(36 * n + 4);
    for (uint32_t k = 0; k < n; ++k)
      for (uint32_t h = 0; h < 3; ++h)
        for (uint32_t c = 0; c < 3; ++c) Store<float>(src + 36 * k + 12 * h + 4 * c, points[k][c]);
    uint32_t d = Alloc(68);
    Store<uint32_t>(d, src);
    Store<uint32_t>(d + 4, n);
    for (uint32_t r = 0; r < 3; ++r) Store<float>(d + 8 + 12 * r + 4 * r, 1.0f);
    for (uint32_t c = 0; c < 3; ++c) Store<float>(d + 8 + 36 + 4 * c, translation[c]);
    Store<uint32_t>(d + 0x38, per);
    Store<uint32_t>(d + 0x3C, flags);
    Store<uint32_t>(d + 0x40, data_size);
    return d;
  }
  uint32_t Create(uint32_t desc) {
    uint32_t s = Call<uint32_t>(&vel_GOSpline_New);
    Call(&vel_GOSpline_Init, s, 0x44u);
    Call(&vel_GOSpline_InitFromDesc, s, desc, 3u);
    return s;
  }
  uint32_t Source(float x, float y, float z) {
    uint32_t r = Alloc(36);
    for (uint32_t h = 0; h < 3; ++h) {
      Store<float>(r + 12 * h, x);
      Store<float>(r + 12 * h + 4, y);
      Store<float>(r + 12 * h + 8, z);
    }
    return r;
  }
};

TEST_F(SplineEditTest, CreationFromARecordWithAndWithoutNodeData) {
  uint32_t s = Create(Desc({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, 1, 0x3 & ~0x2u, 0));
  EXPECT_EQ(Go(s)->package, 3u);
  EXPECT_EQ(Go(s)->nameCrc, 0u);
  EXPECT_EQ(S(s)->splineFlags & vel::logic::spline::kClosed, 1u);
  EXPECT_EQ(S(s)->nodeCount, 3u);
  EXPECT_EQ(S(s)->sampleCount, 6u);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(Node(s, k)->data, 0u);
  EXPECT_EQ(Node(s, 2)->pos[1], 4.0f);
  EXPECT_EQ(S(s)->splineFlags & vel::logic::spline::kWorldCacheStale, 0u);
  // With node data: one private record per node, each holding size then zeros.
  uint32_t before = InUse();
  uint32_t d = Create(Desc({{0, 0, 0}, {4, 0, 0}}, 0, 0, 20));
  EXPECT_EQ(InUse(), before + 2);
  for (uint32_t k = 0; k < 2; ++k) {
    uint32_t ref = Node(d, k)->data;
    ASSERT_NE(ref, 0u);
    uint32_t block = Load<uint32_t>(ref);
    EXPECT_EQ(Load<uint32_t>(block), 20u);
    EXPECT_EQ(Load<uint32_t>(block + 16), 0u);
  }
  EXPECT_NE(Load<uint32_t>(Node(d, 0)->data), Load<uint32_t>(Node(d, 1)->data));
  EXPECT_EQ(Thread()->scratchUsed, 0u);
}

TEST_F(SplineEditTest, WorldSpaceRecordIsTakenIntoLocalSpace) {
  uint32_t s = Create(Desc({{10, 0, 0}, {14, 0, 0}}, 0, 0x2, 0, {10, 0, 0}));
  EXPECT_EQ(Node(s, 0)->pos[0], 0.0f);
  EXPECT_EQ(Node(s, 1)->pos[0], 4.0f);
  EXPECT_EQ(Go(s)->world[3][0], 10.0f);
  uint32_t out = Alloc(16);
  Call(&vel_GOSpline_GetPos, s, 4.0f, out, 0u, 0u);
  EXPECT_EQ(Load<float>(out), 14.0f);  // the record's own point again
}

TEST_F(SplineEditTest, AddNodeAppendsAndInsertsAndRefusesBeyondTheEnd) {
  uint32_t s = Create(Desc({{0, 0, 0}, {4, 0, 0}}, 0, 0, 0));
  Call(&vel_GOSpline_AddNode, s, 2u, Source(4, 4, 0), 0u);  // append
  ASSERT_EQ(S(s)->nodeCount, 3u);
  EXPECT_EQ(Node(s, 2)->pos[1], 4.0f);
  EXPECT_EQ(S(s)->length, 8.0f);
  Call(&vel_GOSpline_AddNode, s, 0u, Source(0, -4, 0), 0u);  // insert at 0
  ASSERT_EQ(S(s)->nodeCount, 4u);
  EXPECT_EQ(Node(s, 0)->pos[1], -4.0f);
  EXPECT_EQ(Node(s, 1)->pos[0], 0.0f);
  EXPECT_EQ(Node(s, 3)->pos[1], 4.0f);
  EXPECT_EQ(S(s)->length, 12.0f);
  uint32_t nodes = S(s)->nodes, stamp = S(s)->stamp;
  Call(&vel_GOSpline_AddNode, s, 6u, Source(1, 1, 1), 0u);
  EXPECT_EQ(S(s)->nodes, nodes);
  EXPECT_EQ(S(s)->stamp, stamp);
  // An empty closed spline takes its first node.
  uint32_t e = Call<uint32_t>(&vel_GOSpline_New);
  Call(&vel_GOSpline_Init, e, 0u);
  S(e)->splineFlags = vel::logic::spline::kClosed;
  Call(&vel_GOSpline_AddNode, e, 0u, Source(1, 2, 3), 0u);
  EXPECT_EQ(S(e)->nodeCount, 1u);
  EXPECT_EQ(S(e)->sampleCount, 1u);
}

TEST_F(SplineEditTest, RemoveNodeKeepsTwoNodesAndEditsReleaseOldData) {
  uint32_t s = Create(Desc({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, 0, 0, 12));
  uint32_t in_use = InUse();
  Call(&vel_GOSpline_AddNode, s, 1u, Source(2, 0, 0), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_GOSpline_RemoveNode, s, 1u), 1u);
  EXPECT_EQ(InUse(), in_use);  // every old reference released, the removed one too
  EXPECT_EQ(Call<uint32_t>(&vel_GOSpline_RemoveNode, s, 0u), 1u);
  EXPECT_EQ(S(s)->nodeCount, 2u);
  EXPECT_EQ(Node(s, 0)->pos[0], 4.0f);
  EXPECT_EQ(InUse(), in_use - 1);
  EXPECT_EQ(Call<uint32_t>(&vel_GOSpline_RemoveNode, s, 0u), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_GOSpline_RemoveNode, s, 5u), 0u);
  EXPECT_EQ(S(s)->nodeCount, 2u);
}

TEST_F(SplineEditTest, SetNodeWithoutRebuildLeavesTheSamples) {
  uint32_t s = Create(Desc({{0, 0, 0}, {4, 0, 0}}, 1, 0, 0));
  uint32_t stamp = S(s)->stamp;
  uint32_t p = Alloc(16);
  Store<float>(p, 8.0f);
  Call(&vel_GOSpline_SetNode, s, 1u, p, p, p, 0u, 0u);
  EXPECT_EQ(Node(s, 1)->pos[0], 8.0f);
  EXPECT_EQ(S(s)->length, 4.0f);
  EXPECT_EQ(S(s)->stamp, stamp);
  Call(&vel_GOSpline_SetNode, s, 1u, p, p, p, 0u, 1u);
  EXPECT_EQ(S(s)->length, 8.0f);
  Call(&vel_GOSpline_SetNode, s, 2u, p, p, p, 0u, 1u);  // out of range
  EXPECT_EQ(S(s)->stamp, stamp + 1);
}

TEST_F(SplineEditTest, CloneIsIndependentAndAnEmptyPoolGivesNoCopy) {
  uint32_t s = Create(Desc({{0, 0, 0}, {4, 0, 0}}, 1, 0, 8));
  uint32_t c = Call<uint32_t>(&vel_GOSpline_Clone, s, 0u, 0u, 0xFFFFu, 0u);
  ASSERT_NE(c, 0u);
  EXPECT_NE(S(c)->nodes, S(s)->nodes);
  EXPECT_EQ(S(c)->length, 4.0f);
  EXPECT_EQ(S(c)->sampleCount, 3u);
  uint32_t src_block = Load<uint32_t>(Node(s, 0)->data), copy_block = Load<uint32_t>(Node(c, 0)->data);
  ASSERT_NE(copy_block, 0u);
  EXPECT_NE(copy_block, src_block);
  Store<uint32_t>(copy_block + 4, 0xBEEF);
  EXPECT_EQ(Load<uint32_t>(src_block + 4), 0u);
  // The pool's two slots are taken and the block it adds holds none: no copy.
  Store<uint32_t>(vel::logic::pools::kSpline.descriptor + 4, 0);
  uint32_t used = Pool(vel::logic::pools::kSpline)->usedCount, in_use = InUse();
  EXPECT_EQ(Call<uint32_t>(&vel_GOSpline_Clone, s, 0u, 0u, 0xFFFFu, 0u), 0u);
  EXPECT_EQ(Pool(vel::logic::pools::kSpline)->usedCount, used);
  EXPECT_EQ(InUse(), in_use);
}

}  // namespace
}  // namespace tavel::test
