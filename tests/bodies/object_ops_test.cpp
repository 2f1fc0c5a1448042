// The rigid body's physics-object operations: the rest decision, the
// activation setter, environment changes, the time factor, the key point,
// integration with the shown pose, and the pass order through the real table.
#include <random>

#include "body_fixture.h"
#include "physics/bodies/body_head.h"
#include "physics/bodies/body_object_ops.h"
#include "physics/bodies/body_pose.h"

namespace tavel::test {
namespace {

class ObjectOpsTest : public BodyTest {
 protected:
  // A body on the real tables: its own (0x8206A4F4) and its object's (0x8206A530).
  uint32_t RealBody() {
    uint32_t b = NewBody();
    B(b)->table = bd::kBodyClass;
    B(b)->object.table = bd::kBodyObjectClass;
    return b;
  }
};

// Slot 23: (state, timer vs delay, flag 0x2000) -> state; velocities zeroed at state 1 without 0x2000.
TEST_F(ObjectOpsTest, UpdateActivationTable) {
  struct Case {
    const char* name;
    int32_t state;
    float timer;
    uint32_t flags;
    int32_t after;
    bool zeroed;
  } cases[] = {
      {"awake, timer equal to the delay: stays", 0, 2.0f, 0, 0, false},
      {"awake, timer above: resting but simulated", 0, 2.5f, 0, 2, false},
      {"awake, timer above, 0x2000: straight to rest", 0, 2.5f, 0x2000, 1, false},
      {"state 1 without 0x2000: velocities cleared", 1, 0.0f, 0, 1, true},
      {"state 2 below the delay: woken", 2, 0.0f, 0, 2, false},
      {"held 3", 3, 9.0f, 0x2000, 3, false},
      {"held 4", 4, 9.0f, 0x2000, 4, false},
      {"state 5 below the delay: woken", 5, 0.0f, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t b = RealBody();
    B(b)->activationState = c.state;
    B(b)->sleepTimer = c.timer;
    B(b)->restDelay = 2.0f;
    B(b)->bodyFlags = c.flags;
    B(b)->stepFlags = 1;
    // The rest test sees the body as still (thresholds above zero velocity) and adds dt x k = 0.
    B(b)->sleepLinearThresholdSq = 100.0f;
    B(b)->sleepAngularThresholdSq = 100.0f;
    SetVec(B(b)->linearVelocity, {0.5f, 0, 0});
    Call(&vel_PSBody_UpdateActivation, b + 776, 0.0f, 1.0f);
    EXPECT_EQ(B(b)->activationState, c.after);
    EXPECT_EQ(float(B(b)->linearVelocity[0]), c.zeroed ? 0.0f : 0.5f);
    EXPECT_EQ(B(b)->stepFlags, c.after != c.state ? 0u : 1u);
  }
}

TEST_F(ObjectOpsTest, SetActivationStateKeepsHeldStates) {
  struct Case {
    int32_t from, to;
    uint32_t reset;
    int32_t after;
    uint32_t stepFlags;
    float timer;
  } cases[] = {{0, 0, 0, 0, 1, 5.0f}, {0, 2, 1, 2, 0, 0.0f}, {2, 0, 0x100, 0, 0, 5.0f}, {3, 0, 1, 3, 1, 5.0f},
               {4, 1, 1, 4, 1, 5.0f}};
  for (const auto& c : cases) {
    uint32_t b = RealBody();
    B(b)->activationState = c.from;
    B(b)->stepFlags = 1;
    B(b)->sleepTimer = 5.0f;
    Call(&vel_PSBody_SetActivationState, b + 776, uint32_t(c.to), c.reset);
    EXPECT_EQ(B(b)->activationState, c.after) << c.from << "->" << c.to;
    EXPECT_EQ(B(b)->stepFlags, c.stepFlags);
    EXPECT_EQ(float(B(b)->sleepTimer), c.timer);
  }
}

TEST_F(ObjectOpsTest, EnvironmentChange) {
  Double(bd::kWakeIfTouchingActive, &RecordRoutine<bd::kWakeIfTouchingActive>);
  Double(bd::kRemoveContactsByMask, &RecordRoutine<bd::kRemoveContactsByMask>);
  struct Case {
    const char* name;
    uint32_t worldFlags, categories;
    int32_t state;
    bool woken, removed, cacheReset;
    int32_t after;
  } cases[] = {
      {"without 0x8: only the touching test", 0x4, 0xFF, 2, true, false, false, 2},
      {"categories not collided", 0x8, 0x100, 2, false, false, false, 2},
      {"woken and contacts removed", 0x8, 0x1, 2, false, true, false, 0},
      {"held: contacts removed, state kept", 0x18, 0x1, 4, false, true, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.calls.clear();
    uint32_t b = RealBody();
    B(b)->primitives.envCollideMask = 0xF;
    B(b)->activationState = c.state;
    B(b)->sleepTimer = 3.0f;
    Call(&vel_PSBody_OnEnvironmentChange, b + 776, c.worldFlags, c.categories);
    EXPECT_EQ(recorder_.To(bd::kWakeIfTouchingActive).size(), c.woken ? 1u : 0u);
    auto removed = recorder_.To(bd::kRemoveContactsByMask);
    ASSERT_EQ(removed.size(), c.removed ? 1u : 0u);
    if (c.removed) {
      EXPECT_EQ(removed[0].r[1], c.categories);
    }
    EXPECT_EQ(Load<uint32_t>(b + 776 + 20), c.cacheReset ? 0xFFFFFFFFu : 0u);
    EXPECT_EQ(B(b)->activationState, c.after);
    EXPECT_EQ(float(B(b)->sleepTimer), c.after == 0 && c.state != 0 ? 0.0f : 3.0f);
  }
}

TEST_F(ObjectOpsTest, TimeFactorScalesAndRestoresVelocities) {
  uint32_t b = RealBody();
  SetVec(B(b)->linearVelocity, {1, -2, 4});
  SetVec(B(b)->angularVelocity, {0.5f, 3, -8});
  Call(&vel_PSBody_BeginTimeFactor, b + 776, 0.25f);
  EXPECT_EQ(GetVec(B(b)->linearVelocity), Eigen::Vector3f(0.25f, -0.5f, 1));
  EXPECT_EQ(float(B(b)->timeFactor), 0.25f);
  EXPECT_EQ(float(B(b)->object.timeFactorCopy), 0.25f);
  Call(&vel_PSBody_EndTimeFactor, b + 776, 0.25f);
  EXPECT_EQ(GetVec(B(b)->linearVelocity), Eigen::Vector3f(1, -2, 4));
  EXPECT_EQ(GetVec(B(b)->angularVelocity), Eigen::Vector3f(0.5f, 3, -8));
  EXPECT_EQ(float(B(b)->timeFactor), 1.0f);
}

TEST_F(ObjectOpsTest, SaveKeyPoint) {
  uint32_t b = RealBody();
  uint32_t prim = Alloc(236), shape = Alloc(80);
  Store<uint32_t>(prim + 4, 1);
  Store<uint32_t>(prim + 8, shape);
  for (uint32_t i = 0; i < 3; ++i) Store<float>(shape + 56 + 4 * i, 1.0f + float(i));
  B(b)->primitives.primitives = prim;
  SetVec(B(b)->keyPointStart, {9, 9, 9});
  B(b)->keyPrimitive = -1;
  Call(&vel_PSBody_SaveKeyPoint, b + 776);
  EXPECT_EQ(GetVec(B(b)->keyPointStart), Eigen::Vector3f(9, 9, 9));
  B(b)->keyPrimitive = 0;
  Call(&vel_PSBody_SaveKeyPoint, b + 776);
  EXPECT_EQ(GetVec(B(b)->keyPointStart), Eigen::Vector3f(1, 2, 3));
  B(b)->keyPrimitive = 1;  // out of range
  Call(&vel_PSBody_SaveKeyPoint, b + 776);
  EXPECT_EQ(GetVec(B(b)->keyPointStart), Eigen::Vector3f::Zero());
}

// Integration through the object table: the shown pose is the transform less
// the rotated centre-of-mass offset, and its rotation follows.
TEST_F(ObjectOpsTest, IntegrateRefreshesTheShownPose) {
  uint32_t b = RealBody();
  SetVec(B(b)->localCenterOfMass, {1, 0, 0});
  SetVec(B(b)->angularVelocity, {0, 0, 1.5707964f});
  SetVec(B(b)->linearVelocity, {0, 2, 0});
  Call(&vel_PSBody_ObjectIntegrate, b + 776, 1.0f);  // 90 degrees about z in one step (limit 0.8 rad)
  Eigen::Matrix3f rows = Rows(B(b)->transform);
  Eigen::Vector3f offset = Eigen::Vector3f(1, 0, 0).transpose() * rows;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(float(B(b)->objectTransform[12 + i]), float(B(b)->transform[12 + i]) - offset[i], 1e-6f);
  }
  EXPECT_EQ(Rows(B(b)->objectTransform), rows);
  Eigen::Quaternionf q(B(b)->objectRotation[3], B(b)->objectRotation[0], B(b)->objectRotation[1], B(b)->objectRotation[2]);
  EXPECT_LT((q.toRotationMatrix().transpose() - rows).cwiseAbs().maxCoeff(), 1e-5f);
  EXPECT_NEAR(std::atan2(float(rows(0, 1)), float(rows(0, 0))), kTestMaxRotationStep, 1e-5f);
}

TEST_F(ObjectOpsTest, QueriesOfTheTable) {
  uint32_t b = RealBody();
  B(b)->activationState = 4;
  B(b)->bodyFlags = 0x2000 | bd::kFlagStatic;
  B(b)->moduleList2 = 0x100;
  B(b)->primitives.collideMask = 0x11;
  auto slot = [&](uint32_t n) { return vel::guest::CallVirtual<uint32_t>(ctx(), base(), b + 776, n); };
  EXPECT_EQ(slot(17), 0u);
  EXPECT_EQ(slot(20), 4u);
  EXPECT_EQ(slot(9), 1u);
  EXPECT_EQ(slot(30), 0u);
  EXPECT_EQ(slot(31), 1u);
  EXPECT_EQ(slot(12), 0x11u);
  EXPECT_EQ(slot(34), 1u);
  EXPECT_EQ(slot(13) & 0xFF, 0u);  // held: no environment collision now
  B(b)->activationState = 0;
  B(b)->primitives.envCollideMask = 2;
  EXPECT_EQ(slot(13) & 0xFF, 1u);
}

}  // namespace
}  // namespace tavel::test
