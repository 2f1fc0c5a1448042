// Body construction defaults, destruction of the head (constraints of the
// world, modules, arrays), copy between bodies, and the physics-object
// setters that keep the body's copies.
#include <cstring>

#include "body_fixture.h"
#include "physics/bodies/body_head.h"
#include "physics/objects/physics_object.h"
#include "physics/world/physics_world.h"

namespace tavel::test {
namespace {

constexpr uint32_t kWorld = 0x824A11B8u;

class LifecycleTest : public BodyTest {
 protected:
  void SetUp() override {
    BodyTest::SetUp();
    MakeManager();
    SetK(0x82067BD0u - kConstantPool, -9.81f);  // default gravity y
    SetK(0x82067B74u - kConstantPool, 0.3f);    // default sleep linear threshold
    SetK(0x82067B2Cu - kConstantPool, 0.6f);    // default friction
    SetK(0x82067E34u - kConstantPool, 1e9f);    // cache initial centre
  }
  PhysicsWorld* W() { return vel::base::Rec<PhysicsWorld>(base(), kWorld); }
  uint32_t Constructed() {
    uint32_t b = Alloc(1072);
    std::memset(base() + b, 0xCD, 1064);  // an unconstructed slot holds garbage
    Call(&vel_PSBody_Construct, b);
    return b;
  }
};

TEST_F(LifecycleTest, ConstructionDefaults) {
  uint32_t b = Constructed();
  PSBody* p = B(b);
  EXPECT_EQ(p->table, bd::kBodyClass);
  EXPECT_EQ(p->object.table, bd::kBodyObjectClass);
  EXPECT_EQ(p->activationState, 1);
  EXPECT_EQ(p->solverIndex, -1);
  EXPECT_EQ(Rows(p->transform), Eigen::Matrix3f::Identity());
  EXPECT_EQ(Rows(p->inverseTransform), Eigen::Matrix3f::Identity());
  EXPECT_EQ(float(p->inverseTransform[15]), 1.0f);
  EXPECT_EQ(p->bodyFlags, bd::kFlagMoved | bd::kFlagStatic);  // inverse mass zero: static
  EXPECT_EQ(float(p->mass), kTestMaxMass);
  EXPECT_EQ(float(p->inverseMass), 0.0f);
  EXPECT_EQ(p->keyPrimitive, -1);
  EXPECT_EQ(p->groupIndexMirror, 0xFFFF);
  EXPECT_EQ(float(p->primitives.boundRadius), 0.5f);
  EXPECT_EQ(p->primitives.descFlags, 1u);
  EXPECT_EQ(p->params.tag, 0x4E3F0009u);
  EXPECT_EQ(p->params.size, 56u);
  EXPECT_EQ(float(p->params.gravity[1]), -9.81f);
  EXPECT_EQ(float(p->params.restDelay), 2.0f);
  EXPECT_EQ(float(p->params.friction), 0.6f);
  EXPECT_EQ(float(p->params.sleepAngularThreshold), 1.0f);
  EXPECT_EQ(float(p->sleepLinearThresholdSq), 0.3f * 0.3f);
  EXPECT_EQ(float(p->sleepAngularThresholdSq), 1.0f);
  EXPECT_EQ(float(p->linearDampingFactor), 1.0f);
  EXPECT_EQ(float(p->impulseTorqueFactor), 1.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(float(p->axisScale[i]), 1.0f);
  EXPECT_EQ(GetVec(p->linearVelocity), Eigen::Vector3f::Zero());
  for (auto& x : p->invInertiaWorld) EXPECT_EQ(float(x), 0.0f);
  EXPECT_EQ(p->modules.capacity, 8u);
  EXPECT_EQ(p->modules.growStep, 2u);
  EXPECT_EQ(p->modules.data, b + 680);
  EXPECT_EQ(p->constraints.capacity, 16u);
  EXPECT_EQ(p->constraints.growStep, 8u);
  EXPECT_EQ(p->constraints.data, b + 712);
  for (auto& m : p->contactManifolds) EXPECT_EQ(m, 0u);
  EXPECT_EQ(p->object.islandIndex, 0xFFFF);
  EXPECT_EQ(p->object.kind, 0u);
  EXPECT_EQ(float(p->object.timeFactor), 1.0f);
  EXPECT_EQ(Rows(p->objectTransform), Eigen::Matrix3f::Identity());
  EXPECT_EQ(p->attachBone, -1);
  EXPECT_EQ(GetVec(p->attachVelocity), Eigen::Vector3f::Zero());
}

TEST_F(LifecycleTest, SetActivationStateRestartsTheTimerOnlyForState0) {
  uint32_t b = Constructed();
  for (uint32_t state : {3u, 0u}) {
    B(b)->sleepTimer = 5.0f;
    Call(&vel_PSBodyBase_SetActivationState, b, state);
    EXPECT_EQ(B(b)->activationState, int32_t(state));
    EXPECT_EQ(float(B(b)->sleepTimer), state == 0 ? 0.0f : 5.0f);
  }
}

// Two constraints of the body leave the world and are deleted; the third
// stays; three modules are deleted first entry first; both arrays end empty.
TEST_F(LifecycleTest, DestroyRemovesConstraintsAndDeletesModules) {
  uint32_t b = Constructed(), other = Constructed();
  // Constraints and modules share the recording table: slot 0 calls are told apart by r3.
  uint32_t ktable = table_, mtable = table_;
  uint32_t k[3];
  for (int i = 0; i < 3; ++i) {
    k[i] = Alloc(32);
    Store<uint32_t>(k[i], ktable);
  }
  Store<uint32_t>(k[0] + 12, b);
  Store<uint32_t>(k[0] + 16, other);
  Store<uint32_t>(k[1] + 12, other);
  Store<uint32_t>(k[1] + 16, other);
  Store<uint32_t>(k[2] + 12, other);
  Store<uint32_t>(k[2] + 16, b);
  uint32_t list = Alloc(16);
  for (int i = 0; i < 3; ++i) Store<uint32_t>(list + 4 * i, k[i]);
  W()->constraints.data = list;
  W()->constraints.count = 3;
  W()->constraints.capacity = 4;
  Double(bd::kRemoveConstraint, &RecordRoutine<bd::kRemoveConstraint>);
  recorder_.effects[bd::kRemoveConstraint] = [](PPCContext& c, uint8_t* m) {
    auto* a = vel::base::Rec<BUArray>(m, c.r3.u32 + 232);
    uint32_t n = a->count;
    for (uint32_t i = 0; i < n; ++i) {
      if (kiln::memory::Load<uint32_t>(m, a->data + 4 * i) == c.r4.u32) {
        kiln::memory::Store<uint32_t>(m, a->data + 4 * i, kiln::memory::Load<uint32_t>(m, a->data + 4 * (n - 1)));
        a->count = n - 1;
        return;
      }
    }
  };
  uint32_t mods[3];
  for (int i = 0; i < 3; ++i) {
    mods[i] = Alloc(16);
    Store<uint32_t>(mods[i], mtable);
    Store<uint32_t>(b + 680 + 4 * i, mods[i]);
  }
  B(b)->modules.count = 3;
  Call(&vel_PSBody_Destroy, b, 0u);
  auto removed = recorder_.To(bd::kRemoveConstraint);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].r[1], k[0]);
  EXPECT_EQ(removed[1].r[1], k[2]);
  auto deletes = recorder_.To(0, true);
  ASSERT_EQ(deletes.size(), 5u);  // two constraints, then three modules
  EXPECT_EQ(deletes[0].r[0], k[0]);
  EXPECT_EQ(deletes[0].r[1], 1u);
  EXPECT_EQ(deletes[1].r[0], k[2]);
  EXPECT_EQ(W()->constraints.count, 1u);
  EXPECT_EQ(Load<uint32_t>(list), k[1]);
  std::vector<RecordedCall> modules(deletes.begin() + 2, deletes.end());
  EXPECT_EQ(modules[0].r[0], mods[0]);
  EXPECT_EQ(modules[0].r[1], 1u);
  EXPECT_EQ(modules[1].r[0], mods[2]);  // the swap-removal moved the last entry first
  EXPECT_EQ(modules[2].r[0], mods[1]);
  EXPECT_EQ(B(b)->modules.count, 0u);
  EXPECT_EQ(B(b)->constraints.count, 0u);
  EXPECT_EQ(B(b)->table, bd::kBaseClass);
}

// Copy: bits, the copied tensor's inverse, explicit centre handling.
TEST_F(LifecycleTest, CopyToSetsTheCopiedBitAndInvertsTheTensor) {
  constexpr uint32_t kCopyPrims = bd::kCopyPrimitives;
  Double(kCopyPrims, &RecordRoutine<kCopyPrims>);
  uint32_t s = Constructed(), d = Constructed();
  B(d)->table = table_;  // the inertia slots 12 and 13 record
  B(s)->activationState = 0;
  B(s)->transform[12] = 4.0f;
  B(s)->mass = 2.0f;
  B(s)->impulseTorqueFactor = 0.5f;
  B(s)->keyPrimitive = 3;
  Set33(B(s)->inertiaLocal, Eigen::Vector3f(2, 4, 8).asDiagonal().toDenseMatrix());
  B(s)->bodyFlags = 0x1u;
  B(d)->bodyFlags = B(d)->bodyFlags | bd::kFlagExplicitCentre;
  Call(&vel_PSBody_CopyTo, s, d);
  EXPECT_EQ(B(d)->activationState, 0);
  EXPECT_EQ(float(B(d)->transform[12]), 4.0f);
  ASSERT_EQ(recorder_.To(kCopyPrims).size(), 1u);
  EXPECT_EQ(recorder_.To(kCopyPrims)[0].r[0], s + 168);
  EXPECT_EQ(recorder_.To(kCopyPrims)[0].r[1], d + 168);
  EXPECT_EQ(float(B(d)->mass), 2.0f);
  EXPECT_EQ(float(B(d)->inverseMass), 0.5f);
  EXPECT_EQ(float(B(d)->impulseTorqueFactor), 0.5f);
  EXPECT_EQ(B(d)->keyPrimitive, 3);
  EXPECT_NE(B(d)->bodyFlags & bd::kFlagCopied, 0u);
  EXPECT_NE(B(d)->bodyFlags & 0x1u, 0u);
  EXPECT_EQ(B(d)->bodyFlags & bd::kFlagExplicitCentre, 0u);
  EXPECT_EQ(B(d)->bodyFlags & bd::kFlagStatic, 0u);
  EXPECT_LT((Get33(B(d)->invInertiaLocal) - Eigen::Vector3f(0.5f, 0.25f, 0.125f).asDiagonal().toDenseMatrix())
                .cwiseAbs()
                .maxCoeff(),
            1e-7f);
}

TEST_F(LifecycleTest, ObjectSettersKeepTheBodysCopies) {
  uint32_t b = Constructed();
  uint32_t o = b + 776;
  Call(&vel_PSObject_AddFlags, o, 0x30u);
  EXPECT_EQ(B(b)->objectFlagsMirror, 0x30u);
  Call(&vel_PSObject_SetInWorld, o, 1u);
  EXPECT_EQ(B(b)->objectFlagsMirror, 0x80000030u);
  Call(&vel_PSObject_RemoveFlags, o, 0x10u);
  EXPECT_EQ(B(b)->object.flags, 0x80000020u);
  EXPECT_EQ(B(b)->objectFlagsMirror, 0x80000020u);
  Call(&vel_PSObject_SetIslandIndex, o, 7u);
  EXPECT_EQ(B(b)->groupIndexMirror, 7u);
  // Copying settings never carries the in-world bit; the copies follow the copied kind.
  uint32_t spring = Alloc(152);
  Store<uint32_t>(spring + 148, 1);
  Store<uint32_t>(spring + 124, 0x80000004u);
  uint32_t d = Constructed();
  Call(&vel_PSObject_CopySettings, spring, d + 776);
  EXPECT_EQ(B(d)->object.flags, 0x4u);
  EXPECT_EQ(B(d)->object.kind, 1u);
  EXPECT_EQ(B(d)->objectFlagsMirror, 0u);  // kind 1 keeps no copy
  // A compound with no sub-bodies: only the object changes.
  uint32_t compound = Alloc(200);
  Store<uint32_t>(compound + 148, 2);
  Call(&vel_PSObject_AddFlags, compound, 0x1u);
  EXPECT_EQ(Load<uint32_t>(compound + 124), 0x1u);
}

// Destroying an object that is not in the world's objects leaves the list.
TEST_F(LifecycleTest, ObjectDestructionRemovesOnlyItselfFromObjects) {
  uint32_t a = Constructed(), c = Constructed();
  uint32_t list = Alloc(16);
  Store<uint32_t>(list, a + 776);
  Store<uint32_t>(list + 4, c + 776);
  W()->objects.data = list;
  W()->objects.count = 2;
  W()->objects.capacity = 4;
  uint32_t stranger = Alloc(152);
  Call(&vel_PSObject_Destruct, stranger);
  EXPECT_EQ(W()->objects.count, 2u);
  Call(&vel_PSObject_Destruct, a + 776);
  EXPECT_EQ(W()->objects.count, 1u);
  EXPECT_EQ(Load<uint32_t>(list), c + 776);
}

// The environment cache refresh: a fixed body whose cache was filled once is
// refilled only when forced or flagged 0x800; a moving body always.
TEST_F(LifecycleTest, EnvironmentCacheRefresh) {
  constexpr uint32_t kFill = 0x821EE450u;
  Double(kFill, &RecordRoutine<kFill>);
  struct Case {
    float inverseMass;
    uint32_t count, flags, force;
    bool filled;
  } cases[] = {{0.0f, 3, 0, 0, false}, {0.0f, 3, 0, 1, true}, {0.0f, 3, 0x800, 0, true},
               {0.0f, 0xFFFFFFFFu, 0, 0, true}, {0.5f, 3, 0, 0, true}};
  for (const auto& c : cases) {
    recorder_.calls.clear();
    uint32_t b = Constructed();
    B(b)->inverseMass = c.inverseMass;
    Store<uint32_t>(b + 776 + 20, c.count);
    B(b)->object.flags = c.flags | 0x20;
    EXPECT_EQ(Call<uint32_t>(&vel_PSEnvPrimitiveCache_Update, b + 776, c.force), b + 776 + 12);
    auto fills = recorder_.To(kFill);
    ASSERT_EQ(fills.size(), c.filled ? 1u : 0u) << c.inverseMass << " " << c.count << " " << c.flags << " " << c.force;
    if (c.filled) {
      EXPECT_EQ(fills[0].r[1], b + 776 + 100);
      EXPECT_EQ(fills[0].r[2], b + 776 + 120);
      EXPECT_EQ(fills[0].r[3], 0xFFFFFFFFu);
    }
  }
}

}  // namespace
}  // namespace tavel::test
