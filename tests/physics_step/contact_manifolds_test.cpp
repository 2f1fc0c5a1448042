// A body's six environment manifolds: creation (and a pool that refuses),
// release, stripping by category, the wake test and the primitive marks.
#include "physics/body_services/body_services.h"
#include "physics/collision/pools.h"
#include "physics/pair_collision/primitive.h"
#include "solver_fixture.h"

namespace tavel::test {
namespace {

class ManifoldsTest : public SolverTest {
 protected:
  void StartContacts() {
    manager_ = Alloc(sizeof(PSContactMgr));
    Call(&vel_PSContactMgr_Init, manager_);
    Store<uint32_t>(vel::physics::kWorldContactMgr, manager_);
  }
  PSContactMgr* Mgr() { return vel::base::Rec<PSContactMgr>(base(), manager_); }
  // A point on an environment record with the given flags and categories.
  void AddEnvPoint(uint32_t manifold, uint32_t recordFlags, uint32_t categories) {
    auto* m = vel::base::Rec<PSContactManifold>(base(), manifold);
    uint32_t p = Call<uint32_t>(&vel_PSContactPoint_Create), record = Alloc(28);
    Store<uint32_t>(record + 4, recordFlags);
    Store<uint32_t>(record + 8, categories);
    vel::base::Rec<PSContactPoint>(base(), p)->envPrimitive = record;
    m->points[m->count] = p;
    m->count = m->count + 1;
  }
  uint32_t manager_ = 0;
};

// The manifold creation gives three manifolds and then none (its pool
// refuses): the three go back to the pool and all six pointers stay 0.
int g_manifoldsGiven = 0;
void ManifoldsRefusingCreate(PPCContext& ctx, uint8_t* base) {
  if (g_manifoldsGiven == 3) {
    ctx.r3.u64 = 0;
    return;
  }
  ++g_manifoldsGiven;
  vel_PSContactManifold_Create(ctx, base);
}

TEST_F(ManifoldsTest, PoolRefusingStopsTheCreation) {
  StartContacts();
  g_manifoldsGiven = 0;
  Double(vel::guest::AddressOf(&vel_PSContactManifold_Create), &ManifoldsRefusingCreate);
  uint32_t a = OwnedBody();
  Call(&vel_PSBody_CreateContactManifolds, a, a);
  EXPECT_EQ(g_manifoldsGiven, 3);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(uint32_t(B(a)->contactManifolds[i]), 0u) << i;
  EXPECT_EQ(int32_t(Mgr()->count), 0);
  EXPECT_EQ(uint32_t(Mgr()->first), 0u);
  EXPECT_EQ(logs_.Count("manifold pool gave no manifold"), 1u);
}

TEST_F(ManifoldsTest, CreateReleaseAndStrip) {
  StartContacts();
  uint32_t a = OwnedBody(), other = OwnedBody();
  Call(&vel_PSBody_CreateContactManifolds, a, other);
  EXPECT_EQ(int32_t(Mgr()->count), 6);
  const uint32_t first = B(a)->contactManifolds[0];
  Call(&vel_PSBody_CreateContactManifolds, a, other);  // already there: nothing new
  EXPECT_EQ(int32_t(Mgr()->count), 6);
  EXPECT_EQ(uint32_t(B(a)->contactManifolds[0]), first);

  const uint32_t m = B(a)->contactManifolds[2];
  AddEnvPoint(m, 0, 0x1);
  AddEnvPoint(m, 0, 0x6);
  AddEnvPoint(m, 0, 0x0);
  struct Case {
    uint32_t mask, left;
  } cases[] = {{0x0, 3}, {0x8, 3}, {0x4, 2}, {0xFFFFFFFFu, 1}};
  for (const auto& c : cases) {
    Call(&vel_PSBody_RemoveContactsByMask, a, c.mask);
    EXPECT_EQ(uint32_t(vel::base::Rec<PSContactManifold>(base(), m)->count), c.left) << c.mask;
  }
  Call(&vel_PSBody_ReleaseContactManifolds, a);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(uint32_t(B(a)->contactManifolds[i]), 0u) << i;
  EXPECT_EQ(int32_t(Mgr()->count), 0);
  EXPECT_EQ(uint32_t(Mgr()->first), 0u);
}

TEST_F(ManifoldsTest, WakeOnMovedPrimitive) {
  StartContacts();
  struct Case {
    int32_t state;
    bool marked;
    int32_t stateAfter;
    uint32_t stepFlagsAfter;
    float timerAfter;
  } cases[] = {
      {3, true, 3, 1, 5}, {4, true, 4, 1, 5}, {1, true, 0, 0, 0}, {2, true, 0, 0, 0}, {2, false, 2, 1, 5}, {0, true, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    uint32_t a = OwnedBody();
    Call(&vel_PSBody_WakeIfTouchingActive, a);  // no manifolds: untouched
    Call(&vel_PSBody_CreateContactManifolds, a, a);
    AddEnvPoint(B(a)->contactManifolds[4], 0, 0);
    AddEnvPoint(B(a)->contactManifolds[4], c.marked ? 0x10000000u : 0u, 0);
    B(a)->activationState = c.state;
    B(a)->stepFlags = 1;
    B(a)->sleepTimer = 5.0f;
    Call(&vel_PSBody_WakeIfTouchingActive, a);
    EXPECT_EQ(int32_t(B(a)->activationState), c.stateAfter);
    EXPECT_EQ(uint32_t(B(a)->stepFlags), c.stepFlagsAfter);
    EXPECT_EQ(float(B(a)->sleepTimer), c.timerAfter);
  }
}

TEST_F(ManifoldsTest, PrimitiveMarksCleared) {
  uint32_t a = OwnedBody();
  uint32_t prims = Alloc(236 * 2);
  for (uint32_t i = 0; i < 2; ++i) vel::base::Rec<vel::physics::PSColPrim>(base(), prims + 236 * i)->flags = 0x10000001u;
  B(a)->primitives.primitives = prims;
  B(a)->primitives.primitiveCount = 2;
  B(a)->bodyFlags = 0x00080000u;
  Call(&vel_PSBody_ClearPrimitiveMarks, a);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(uint32_t(vel::base::Rec<vel::physics::PSColPrim>(base(), prims + 236 * i)->flags), 1u);
  }
  EXPECT_EQ(uint32_t(B(a)->bodyFlags), 0u);
}

TEST_F(ManifoldsTest, MarginHandOver) {
  StartContacts();
  SetK(0x82067B8Cu - kConstantPool, 0.5f);
  SetK(0x82067AF8u - kConstantPool, 0.25f);
  Double(0x820957B0u, +[](PPCContext& ctx, uint8_t*) { ctx.f1 = std::min(float(ctx.f1), float(ctx.f2)); });
  uint32_t a = OwnedBody();
  Call(&vel_PSBody_SetManifoldParams, a, 1.0f);  // no manifolds: nothing
  Call(&vel_PSBody_CreateContactManifolds, a, a);
  B(a)->params.contactCoefficient = 0.75f;
  for (float radius : {0.3f, 0.5f, 0.7f}) {
    Call(&vel_PSBody_SetManifoldParams, a, radius);
    for (int i = 0; i < 6; ++i) {
      auto* m = vel::base::Rec<PSContactManifold>(base(), B(a)->contactManifolds[i]);
      EXPECT_EQ(float(m->threshold), std::min(radius * 0.5f, 0.25f)) << radius;
      EXPECT_EQ(float(m->pairParameter), 0.75f);
    }
  }
}

}  // namespace
}  // namespace tavel::test
