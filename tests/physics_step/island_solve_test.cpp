// Island reset and island solve: runs of contacts and constraints per
// island root, islands not marked still consumed, inactive constraints in
// no island, and the single-body solve holding the touching bodies still.
#include "physics/constraints/constraint_records.h"
#include "physics/islands/island_solve.h"
#include "physics/world/physics_world.h"
#include "solver_fixture.h"

namespace tavel::test {
namespace {

struct IslandPass {
  uint32_t contacts, g, constraints, q, heldFlags;
};
std::vector<IslandPass>* g_islandPasses = nullptr;
uint32_t g_islandWatched = 0;
void IslandSolveDouble(PPCContext& ctx, uint8_t* base) {
  uint32_t held = g_islandWatched != 0 ? kiln::memory::Load<uint32_t>(base, g_islandWatched + 304) : 0;
  g_islandPasses->push_back({ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32, held});
}

class IslandTest : public SolverTest {
 protected:
  void SetUp() override {
    SolverTest::SetUp();
    g_islandPasses = &passes_;
    g_islandWatched = 0;
    Double(0x821D4E28u, &IslandSolveDouble);
    W()->solvers.data = Alloc(4);
    W()->solvers.count = 1;
    Store<uint32_t>(W()->solvers.data, solver_);
  }
  void TearDown() override {
    g_islandPasses = nullptr;
    SolverTest::TearDown();
  }
  PhysicsWorld* W() { return vel::base::Rec<PhysicsWorld>(base(), vel::physics::world::kWorld); }
  std::vector<IslandPass> passes_;
};

TEST_F(IslandTest, ResetMakesEveryNodeItsOwnRoot) {
  const uint32_t counter = vel::physics::world::kWorld + uint32_t(offsetof(PhysicsWorld, islandNodeCount));
  W()->islandNodes.growStep = 16;
  W()->islandNodes.minCapacity = 16;
  Call(&vel_PhysicsWorld_ResetIslands, counter, 0x10003u);  // 16-bit count: 3
  EXPECT_EQ(uint32_t(W()->islandNodeCount), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Load<uint16_t>(W()->islandNodes.data + 4 * i), 1);
    EXPECT_EQ(Load<uint16_t>(W()->islandNodes.data + 4 * i + 2), i);
  }
  Call(&vel_PhysicsWorld_ResetIslands, counter, 0u);
  EXPECT_EQ(uint32_t(W()->islandNodeCount), 0u);
  EXPECT_EQ(uint32_t(W()->islandNodes.capacity), 16u);
}

TEST_F(IslandTest, SolvesMarkedIslandsRunByRun) {
  // Nodes sorted by root: 0,0 | 2 | 3; islands 0 and 3 marked, 2 not.
  W()->islandNodeCount = 4;
  W()->islandNodes.data = Alloc(16);
  const uint16_t roots[4] = {0, 0, 2, 3};
  for (uint32_t i = 0; i < 4; ++i) Store<uint16_t>(W()->islandNodes.data + 4 * i + 2, roots[i]);
  W()->islandFlags = Alloc(4);
  Store<uint8_t>(W()->islandFlags + 0, 1);
  Store<uint8_t>(W()->islandFlags + 2, 2);
  Store<uint8_t>(W()->islandFlags + 3, 1);
  // Contacts: two of island 0, one of island 2, none of island 3.
  W()->islandContacts.data = Alloc(24);
  W()->islandContacts.count = 3;
  const uint32_t contactRoots[3] = {0, 0, 2};
  for (uint32_t i = 0; i < 3; ++i) Store<uint32_t>(W()->islandContacts.data + 8 * i + 4, contactRoots[i]);
  // Constraints: island 2 (one), island 3 (one), then an inactive one (island 0xFFFF).
  auto constraint = [&](uint16_t group, bool active) {
    uint32_t body = OwnedBody(), c = Alloc(sizeof(PSConstraint));
    B(body)->groupIndexMirror = group;
    auto* k = vel::base::Rec<PSConstraint>(base(), c);
    k->bodyA = body;
    k->active = active ? 1 : 0;
    k->solvable = 1;
    return c;
  };
  W()->constraints.data = Alloc(12);
  W()->constraints.count = 3;
  Store<uint32_t>(W()->constraints.data, constraint(2, true));
  Store<uint32_t>(W()->constraints.data + 4, constraint(3, true));
  Store<uint32_t>(W()->constraints.data + 8, constraint(0, false));
  Call(&vel_PhysicsWorld_SolveIslands, 0.1f);
  ASSERT_EQ(passes_.size(), 2u);
  const uint32_t contacts = W()->islandContacts.data, cons = W()->constraints.data;
  EXPECT_EQ(passes_[0].contacts, contacts);
  EXPECT_EQ(passes_[0].g, 2u);
  EXPECT_EQ(passes_[0].constraints, 0u);
  EXPECT_EQ(passes_[0].q, 0u);
  // Island 2 was consumed unsolved: island 3 starts at its own constraint.
  EXPECT_EQ(passes_[1].contacts, 0u);
  EXPECT_EQ(passes_[1].g, 0u);
  EXPECT_EQ(passes_[1].constraints, cons + 4);
  EXPECT_EQ(passes_[1].q, 1u);
  EXPECT_EQ(uint32_t(S()->inUse), 0u);  // released
}

TEST_F(IslandTest, SingleBodySolveHoldsTheOthersStill) {
  uint32_t body = OwnedBody(), other = OwnedBody(), world = OwnedBody();
  auto manifold = [&](uint32_t a, uint32_t b) {
    uint32_t m = Alloc(sizeof(PSContactManifold));
    vel::base::Rec<PSContactManifold>(base(), m)->bodyA = a;
    vel::base::Rec<PSContactManifold>(base(), m)->bodyB = b;
    return m;
  };
  W()->islandContacts.data = Alloc(16);
  W()->islandContacts.count = 2;
  Store<uint32_t>(W()->islandContacts.data, manifold(body, world));
  Store<uint32_t>(W()->islandContacts.data + 8, manifold(other, body));
  g_islandWatched = world;
  Call(&vel_PhysicsWorld_SolveBodyIsland, body, 0.1f);
  ASSERT_EQ(passes_.size(), 1u);
  EXPECT_EQ(passes_[0].g, 2u);
  EXPECT_EQ(passes_[0].heldFlags & 0x08000000u, 0x08000000u);  // held during the pass
  for (uint32_t b : {body, other, world}) EXPECT_EQ(uint32_t(B(b)->bodyFlags) & 0x08000000u, 0u);
}

}  // namespace
}  // namespace tavel::test
