// Bounding-volume tree insertion and box walk: invariants on random
// insertions, the descent and refit rules, and the walk against a brute-force
// overlap of the leaves.
#include <random>

#include "engine_fixture.h"
#include "kiln/function_registry.h"
#include "memory/shared_pool.h"
#include "physics/queries_modules/bvtree_records.h"

namespace tavel::test {
namespace {

// The navigation-mesh box union, as its Part gives it: per axis the smaller
// minimum and the larger maximum, box B's component on ties and NaN.
void BvtUnionDouble(PPCContext& c, uint8_t* base) {
  const uint32_t a = c.r3.u32, b = c.r4.u32, out = c.r5.u32;
  float r[6];
  for (int k = 0; k < 6; ++k) {
    const float x = kiln::memory::Load<float>(base, a + 4 * k), y = kiln::memory::Load<float>(base, b + 4 * k);
    r[k] = k < 3 ? (x < y ? x : y) : (x > y ? x : y);
  }
  for (int k = 0; k < 6; ++k) kiln::memory::Store<float>(base, out + 4 * k, r[k]);
}

std::vector<uint32_t> g_bvtVisited;
uint32_t g_bvtStopAfter = 0;
void BvtVisit(PPCContext& c, uint8_t*) {
  g_bvtVisited.push_back(c.r4.u32);
  c.r3.u64 = (g_bvtStopAfter != 0 && g_bvtVisited.size() >= g_bvtStopAfter) ? 0x100u : 1u;  // only the low byte counts
}

class BvTreeTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
    Call(&vel_SharedPool48_Init);
    Double(vel::physics::bvtree::kBoxUnion, &BvtUnionDouble);
    root_ = Alloc(4);
    visitor_ = Alloc(8);
    const uint32_t table = Alloc(8);
    Store<uint32_t>(table + 4, kiln::runtime::AssignSyntheticAddress("bvtree test visitor", &BvtVisit));
    Store<uint32_t>(visitor_, table);
    g_bvtVisited.clear();
    g_bvtStopAfter = 0;
  }
  PSBVNode* N(uint32_t a) { return vel::base::Rec<PSBVNode>(base(), a); }
  uint32_t Leaf(std::array<float, 3> lo, std::array<float, 3> hi, uint32_t user = 0x1234) {
    const uint32_t l = Call<uint32_t>(&vel_SharedPool48_Alloc);
    for (int k = 0; k < 3; ++k) {
      N(l)->boxMin[k] = lo[k];
      N(l)->boxMax[k] = hi[k];
    }
    N(l)->child0 = 0;
    N(l)->child1 = 0;
    N(l)->parent = 0xDEAD;  // ignored
    N(l)->user = user;
    return l;
  }
  uint32_t Insert(std::array<float, 3> lo, std::array<float, 3> hi) {
    const uint32_t l = Leaf(lo, hi);
    Call(&vel_PSBVTree_InsertLeaf, root_, l);
    return l;
  }
  std::vector<uint32_t> Walk(std::array<float, 6> q) {
    const uint32_t box = Alloc(24);
    for (int k = 0; k < 6; ++k) Store<float>(box + 4 * k, q[k]);
    g_bvtVisited.clear();
    Call(&vel_PSBVTree_QueryBox, root_, box, visitor_);
    return g_bvtVisited;
  }
  // Parent links, enclosing inner boxes; returns the leaves in walk order
  // (second child first).
  void CheckTree(uint32_t node, uint32_t parent, std::vector<uint32_t>& leaves) {
    EXPECT_EQ(uint32_t(N(node)->parent), parent);
    if (N(node)->child1 == 0) {
      leaves.push_back(node);
      return;
    }
    EXPECT_EQ(uint32_t(N(node)->user), 0u);
    for (uint32_t c : {uint32_t(N(node)->child1), uint32_t(N(node)->child0)}) {
      ASSERT_NE(c, 0u);
      for (int k = 0; k < 3; ++k) {
        EXPECT_LE(float(N(node)->boxMin[k]), float(N(c)->boxMin[k]));
        EXPECT_GE(float(N(node)->boxMax[k]), float(N(c)->boxMax[k]));
      }
      CheckTree(c, node, leaves);
    }
  }
  uint32_t Root() { return Load<uint32_t>(root_); }
  uint32_t root_ = 0, visitor_ = 0;
};

TEST_F(BvTreeTest, RandomInsertionsKeepInvariantsAndWalkMatchesBruteForce) {
  std::mt19937 rng(104);
  std::uniform_real_distribution<float> pos(-100.0f, 100.0f), half(0.1f, 8.0f);
  std::vector<uint32_t> leaves;
  for (int i = 0; i < 300; ++i) {
    const float c[3] = {pos(rng), pos(rng), pos(rng)}, h = half(rng);
    leaves.push_back(Insert({c[0] - h, c[1] - h, c[2] - h}, {c[0] + h, c[1] + h, c[2] + h}));
  }
  std::vector<uint32_t> order;
  CheckTree(Root(), 0, order);
  EXPECT_EQ(order.size(), leaves.size());
  for (int q = 0; q < 100; ++q) {
    const float c[3] = {pos(rng), pos(rng), pos(rng)}, h = q % 2 ? 5.0f : 40.0f;
    const std::array<float, 6> box{c[0] - h, c[1] - h, c[2] - h, c[0] + h, c[1] + h, c[2] + h};
    std::vector<uint32_t> expect;
    for (uint32_t l : order) {  // walk order: second child first
      bool apart = false;
      for (int k = 0; k < 3; ++k) apart |= box[3 + k] < float(N(l)->boxMin[k]) || float(N(l)->boxMax[k]) < box[k];
      if (!apart) expect.push_back(l);
    }
    EXPECT_EQ(Walk(box), expect) << "query " << q;
  }
}

TEST_F(BvTreeTest, RootLeafTiesAndRefitStops) {
  const uint32_t a = Insert({0, 0, 0}, {1, 1, 1});
  EXPECT_EQ(Root(), a);
  EXPECT_EQ(uint32_t(N(a)->parent), 0u);
  const uint32_t b = Insert({10, 0, 0}, {11, 1, 1});
  const uint32_t r = Root();
  EXPECT_EQ(uint32_t(N(r)->child0), a);
  EXPECT_EQ(uint32_t(N(r)->child1), b);
  EXPECT_EQ(float(N(r)->boxMax[0]), 11.0f);
  // Equally far from both children: the descent takes child 1 (b).
  const uint32_t c = Insert({5, 0, 0}, {6, 1, 1});
  EXPECT_EQ(uint32_t(N(b)->parent), uint32_t(N(c)->parent));
  EXPECT_EQ(uint32_t(N(N(c)->parent)->child0), b);
  // Inside every ancestor: only the new node's box is set; the root keeps its box.
  const uint32_t rootBefore = Root();
  Store<float>(rootBefore + 12, -0.5f);  // a wider root box the refit must not rewrite
  const uint32_t d = Insert({0.2f, 0.2f, 0.2f}, {0.4f, 0.4f, 0.4f});
  EXPECT_EQ(float(N(rootBefore)->boxMin[0]), -0.5f);
  EXPECT_EQ(float(N(N(d)->parent)->boxMin[0]), 0.0f);
  // Far outside: every ancestor grows up to the root.
  const uint32_t e = Insert({100, 100, 100}, {101, 101, 101});
  for (uint32_t at = N(e)->parent; at != 0; at = N(at)->parent) EXPECT_EQ(float(N(at)->boxMax[2]), 101.0f);
  std::vector<uint32_t> order;
  CheckTree(Root(), 0, order);
}

TEST_F(BvTreeTest, WalkEmptyTouchingStopAndSiblingOrder) {
  EXPECT_TRUE(Walk({0, 0, 0, 1, 1, 1}).empty());
  const uint32_t a = Insert({0, 0, 0}, {1, 1, 1});
  const uint32_t b = Insert({0.5f, 0.5f, 0.5f}, {2, 2, 2});
  // Touching on one face reaches the leaf.
  EXPECT_EQ(Walk({2, 0, 0, 3, 1, 1}), (std::vector<uint32_t>{b}));
  EXPECT_EQ(Walk({0, 0, 0, 2, 2, 2}), (std::vector<uint32_t>{b, a}));
  g_bvtStopAfter = 1;
  EXPECT_EQ(Walk({0, 0, 0, 2, 2, 2}), (std::vector<uint32_t>{b}));
}

// A tree built as a chain 100 levels deep: every overlapping leaf is visited,
// none dropped, second child first.
TEST_F(BvTreeTest, DeepChainLosesNoLeaf) {
  std::vector<uint32_t> leaves;
  for (int i = 0; i < 101; ++i) {
    // Each new leaf lies beyond the last, so the descent always follows child 1.
    const float x = float(1 << std::min(i, 20)) + float(i);
    leaves.push_back(Insert({x, 0, 0}, {x + 0.5f, 1, 1}));
  }
  std::vector<uint32_t> order;
  CheckTree(Root(), 0, order);
  uint32_t depth = 0;
  for (uint32_t at = leaves.back(); at != 0; at = N(at)->parent) ++depth;
  EXPECT_GE(depth, 100u);
  const std::vector<uint32_t> seen = Walk({-1, -1, -1, 1e9f, 2, 2});
  EXPECT_EQ(seen.size(), leaves.size());
  EXPECT_EQ(seen, order);
}

}  // namespace
}  // namespace tavel::test
