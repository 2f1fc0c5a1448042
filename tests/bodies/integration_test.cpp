// Step forces, velocity integration, transform integration and the rest test
// of a rigid body, against hand values and against Eigen's rotations.
#include <cmath>
#include <cstring>
#include <random>

#include "body_fixture.h"

namespace tavel::test {
namespace {

class IntegrationTest : public BodyTest {
 protected:
  // Integrates the body's own transform in place; returns the routine's result.
  uint32_t IntegrateOwn(uint32_t b, float dt) {
    uint32_t m = b + uint32_t(offsetof(PSBody, transform));
    return Call<uint32_t>(&vel_PSBody_IntegrateTransform, b, m, b + uint32_t(offsetof(PSBody, linearVelocity)),
                          b + uint32_t(offsetof(PSBody, angularVelocity)), 0u, m, dt);
  }
  // One step of a body as the step runs it: forces and velocities, the
  // transform, then the accumulators cleared.
  void Step(uint32_t b, float dt) {
    Call(&vel_PSBody_ApplyStepForces, b, dt);
    Call(&vel_PSBody_IntegrateStep, b, dt);
    Call(&vel_PSBody_ClearForceAccumulators, b);
  }
  static Eigen::Quaternionf RandomRotation(std::mt19937& rng) {
    std::normal_distribution<float> n;
    Eigen::Quaternionf q(n(rng), n(rng), n(rng), n(rng));
    q.normalize();
    return q;
  }
};

// The force part runs only for a dynamic, awake body with primitives that its
// owner does not drive; the velocities are integrated in every case.
TEST_F(IntegrationTest, ForcePartGateKeepsPendingForcesButStillIntegrates) {
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t primitives;
    int32_t state;
    uint32_t drives;  // owner word +228; ~0 = no owner
    bool forces;
  } cases[] = {
      {"awake dynamic", 0, 1, 0, ~0u, true},
      {"owner not driving", 0, 1, 0, 0, true},
      {"state 3", 0, 1, 3, ~0u, true},
      {"static", bd::kFlagStatic, 1, 0, ~0u, false},
      {"no primitives", 0, 0, 0, ~0u, false},
      {"state 1", 0, 1, 1, ~0u, false},
      {"state 4", 0, 1, 4, ~0u, false},
      {"owner drives", 0, 1, 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t b = NewBody();
    B(b)->bodyFlags = c.flags;
    B(b)->primitives.primitiveCount = c.primitives;
    B(b)->activationState = c.state;
    if (c.drives != ~0u) {
      B(b)->owner = Alloc(256);
      Store<uint32_t>(B(b)->owner + 228, c.drives);
    }
    B(b)->mass = 2.0f;
    B(b)->inverseMass = 0.5f;
    SetVec(B(b)->params.gravity, {0, -10, 0});
    SetVec(B(b)->pendingForce, {4, 0, 0});
    SetVec(B(b)->pendingTorque, {0, 0, 8});
    SetVec(B(b)->forceAccumulator, {0, 0, 2});
    B(b)->invInertiaWorld[8] = 0.25f;
    Call(&vel_PSBody_ApplyStepForces, b, 0.5f);
    if (c.forces) {
      EXPECT_EQ(GetVec(B(b)->forceAccumulator), Eigen::Vector3f(4, -20, 2));
      EXPECT_EQ(GetVec(B(b)->torqueAccumulator), Eigen::Vector3f(0, 0, 8));
      EXPECT_EQ(GetVec(B(b)->pendingForce), Eigen::Vector3f::Zero());
      EXPECT_EQ(GetVec(B(b)->pendingTorque), Eigen::Vector3f::Zero());
      // v = F / m dt, w = I^-1 T dt.
      EXPECT_EQ(GetVec(B(b)->linearVelocity), Eigen::Vector3f(1, -5, 0.5f));
      EXPECT_EQ(GetVec(B(b)->angularVelocity), Eigen::Vector3f(0, 0, 1));
    } else {
      EXPECT_EQ(GetVec(B(b)->pendingForce), Eigen::Vector3f(4, 0, 0));
      EXPECT_EQ(GetVec(B(b)->pendingTorque), Eigen::Vector3f(0, 0, 8));
      EXPECT_EQ(GetVec(B(b)->linearVelocity), Eigen::Vector3f(0, 0, 0.5f));
      EXPECT_EQ(GetVec(B(b)->angularVelocity), Eigen::Vector3f::Zero());
    }
  }
}

// Mode 1 caps the angular speed at maxAngularStep / dt (limit 0.5, dt 0.5:
// speed 1); a step of exactly the limit and other modes are not capped.
TEST_F(IntegrationTest, ModeOneCapsAngularSpeedAtTheLimitOnly) {
  struct Case {
    uint32_t mode;
    float speed;
    float expected;
  } cases[] = {{1, 4.0f, 1.0f}, {1, 1.0f, 1.0f}, {1, 0.5f, 0.5f}, {1, 1.0000001f, 1.0f}, {0, 4.0f, 4.0f}, {2, 4.0f, 4.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " speed " << c.speed);
    uint32_t b = NewBody();
    B(b)->bodyMode = c.mode;
    SetVec(B(b)->angularVelocity, Eigen::Vector3f(0.6f, 0, 0.8f) * c.speed);
    Call(&vel_PSBody_IntegrateVelocities, b, 0.5f);
    EXPECT_NEAR(GetVec(B(b)->angularVelocity).norm(), c.expected, 1e-6f);
    EXPECT_NEAR(float(B(b)->angularVelocity[0]) / float(B(b)->angularVelocity[2]), 0.75f, 1e-6f);
  }
}

TEST_F(IntegrationTest, DampingFactorsScaleTheIntegratedVelocities) {
  uint32_t b = NewBody();
  B(b)->linearDampingFactor = 0.5f;
  B(b)->angularDampingFactor = 0.25f;
  SetVec(B(b)->linearVelocity, {2, 4, 6});
  SetVec(B(b)->angularVelocity, {4, 8, 12});
  SetVec(B(b)->forceAccumulator, {2, 0, 0});
  Call(&vel_PSBody_IntegrateVelocities, b, 1.0f);
  EXPECT_EQ(GetVec(B(b)->linearVelocity), Eigen::Vector3f(2, 2, 3));
  EXPECT_EQ(GetVec(B(b)->angularVelocity), Eigen::Vector3f(1, 2, 3));
  // The accumulators are left for the body's step to clear.
  EXPECT_EQ(GetVec(B(b)->forceAccumulator), Eigen::Vector3f(2, 0, 0));
}

// Free fall without damping: v = n g dt and x = x0 + g dt^2 n (n + 1) / 2.
TEST_F(IntegrationTest, FreeFallMatchesTheClosedFormOverManySteps) {
  uint32_t b = NewBody();
  B(b)->mass = 3.0f;
  B(b)->inverseMass = 1.0f / 3.0f;
  const Eigen::Vector3f g(0.5f, -9.81f, 0.0f), x0(1, 20, -3);
  SetVec(B(b)->params.gravity, g);
  for (int i = 0; i < 3; ++i) B(b)->transform[12 + i] = x0[i];
  const float dt = 1.0f / 60.0f;
  const int n = 240;
  for (int i = 0; i < n; ++i) Step(b, dt);
  Eigen::Vector3f v = GetVec(B(b)->linearVelocity);
  Eigen::Vector3f x(B(b)->transform[12], B(b)->transform[13], B(b)->transform[14]);
  Eigen::Vector3d ev = g.cast<double>() * n * dt;
  Eigen::Vector3d ex = x0.cast<double>() + g.cast<double>() * double(dt) * dt * n * (n + 1) / 2.0;
  EXPECT_LT((v.cast<double>() - ev).norm(), 1e-3 * ev.norm());
  EXPECT_LT((x.cast<double>() - ex).norm(), 1e-3 * (ex - x0.cast<double>()).norm());
  EXPECT_EQ(GetVec(B(b)->forceAccumulator), Eigen::Vector3f::Zero());
}

// A spinning body without torque and damping keeps w bit for bit; its rows
// stay orthonormal over 1000 steps.
TEST_F(IntegrationTest, TorqueFreeSpinKeepsAngularVelocityAndOrthonormalRows) {
  uint32_t b = NewBody();
  Set33(B(b)->invInertiaWorld, Eigen::Vector3f(0.5f, 0.25f, 2.0f).asDiagonal().toDenseMatrix());
  const float w[3] = {0.3f, -1.2f, 0.7f};
  for (int i = 0; i < 3; ++i) B(b)->angularVelocity[i] = w[i];
  for (int i = 0; i < 1000; ++i) Step(b, 1.0f / 60.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(float(B(b)->angularVelocity[i])), std::bit_cast<uint32_t>(w[i]));
  Eigen::Matrix3f r = Rows(B(b)->transform);
  EXPECT_LT((r * r.transpose() - Eigen::Matrix3f::Identity()).cwiseAbs().maxCoeff(), 1e-5f);
}

// Zero velocities: the transform is kept bit for bit, no step bit, the bound
// centre stays, the moved bit is still set.
TEST_F(IntegrationTest, ZeroVelocitiesKeepTheTransformBitForBit) {
  uint32_t b = NewBody();
  std::mt19937 rng(7);
  SetRows(B(b)->transform, RandomRotation(rng).toRotationMatrix().transpose());
  B(b)->transform[12] = 1.25f;
  B(b)->bodyFlags = 0;
  SetVec(B(b)->primitives.boundCentre, {3, 4, 5});
  uint8_t before[64];
  std::memcpy(before, &B(b)->transform, 64);
  Call(&vel_PSBody_IntegrateStep, b, 1.0f / 60.0f);
  EXPECT_EQ(std::memcmp(before, &B(b)->transform, 64), 0);
  EXPECT_EQ(B(b)->stepFlags & 1u, 0u);
  EXPECT_EQ(GetVec(B(b)->primitives.boundCentre), Eigen::Vector3f(3, 4, 5));
  EXPECT_EQ(B(b)->bodyFlags, bd::kFlagMoved);
  EXPECT_EQ(IntegrateOwn(b, 0.1f), 0u);
}

TEST_F(IntegrationTest, StepMovesTheBoundCentreAndSetsTheStepBit) {
  uint32_t b = NewBody();
  SetVec(B(b)->linearVelocity, {2, 0, -4});
  SetVec(B(b)->primitives.boundCentre, {1, 1, 1});
  Call(&vel_PSBody_IntegrateStep, b, 0.5f);
  EXPECT_EQ(B(b)->stepFlags & 1u, 1u);
  EXPECT_EQ(GetVec(B(b)->primitives.boundCentre), Eigen::Vector3f(2, 1, -1));
  EXPECT_EQ(float(B(b)->transform[12]), 1.0f);
  EXPECT_EQ(float(B(b)->transform[14]), -2.0f);
}

TEST_F(IntegrationTest, OwnerDrivenBodyOfModeZeroIsNotIntegrated) {
  for (uint32_t mode : {0u, 1u}) {
    uint32_t b = NewBody();
    B(b)->bodyMode = mode;
    B(b)->bodyFlags = 0;
    B(b)->owner = Alloc(256);
    Store<uint32_t>(B(b)->owner + 228, 1);
    SetVec(B(b)->linearVelocity, {1, 0, 0});
    Call(&vel_PSBody_IntegrateStep, b, 1.0f);
    EXPECT_EQ(float(B(b)->transform[12]), mode == 0 ? 0.0f : 1.0f);
    EXPECT_EQ(B(b)->bodyFlags, mode == 0 ? 0u : bd::kFlagMoved);
  }
}

// Against an exact rotation by |w| dt about w (Eigen), both the series branch
// (slow) and the sine branch, from random orientations.
TEST_F(IntegrationTest, RotationMatchesEigenAngleAxisInBothBranches) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const float dt = 1.0f / 30.0f;
  for (int i = 0; i < 2000; ++i) {
    bool slow = i % 2 == 0;
    Eigen::Vector3f axis(unit(rng), unit(rng), unit(rng));
    if (axis.norm() < 0.1f) continue;
    axis.normalize();
    float speed = slow ? kTestSmallAngularSpeed * std::abs(unit(rng)) : 0.02f + 20.0f * std::abs(unit(rng));
    Eigen::Vector3f w = axis * speed, v(unit(rng), unit(rng), unit(rng));
    Eigen::Quaternionf q0 = RandomRotation(rng);
    uint32_t b = NewBody();
    SetRows(B(b)->transform, q0.toRotationMatrix().transpose());
    for (int k = 0; k < 3; ++k) B(b)->transform[12 + k] = float(k);
    SetVec(B(b)->linearVelocity, v);
    SetVec(B(b)->angularVelocity, w);
    ASSERT_EQ(IntegrateOwn(b, dt), 1u);
    Eigen::Quaternionf expected = Eigen::AngleAxisf(speed * dt, axis) * q0;
    Eigen::Matrix3f rows = expected.toRotationMatrix().transpose();
    EXPECT_LT((Rows(B(b)->transform) - rows).cwiseAbs().maxCoeff(), 2e-5f) << "speed " << speed;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(float(B(b)->transform[12 + k]), float(k) + v[k] * dt, 1e-6f);
    EXPECT_EQ(float(B(b)->transform[15]), 1.0f);
  }
}

// Faster than maxRotationStep / dt: the step turns exactly maxRotationStep
// about w, and w itself is kept.
TEST_F(IntegrationTest, RotationLimitTurnsExactlyTheMaximumStep) {
  std::mt19937 rng(3);
  for (float factor : {1.5f, 4.0f, 100.0f}) {
    const float dt = 0.1f;
    Eigen::Vector3f axis = Eigen::Vector3f(1, 2, -2).normalized();
    Eigen::Vector3f w = axis * (kTestMaxRotationStep / dt * factor);
    Eigen::Quaternionf q0 = RandomRotation(rng);
    uint32_t b = NewBody();
    SetRows(B(b)->transform, q0.toRotationMatrix().transpose());
    SetVec(B(b)->angularVelocity, w);
    IntegrateOwn(b, dt);
    Eigen::Matrix3f rows = (Eigen::AngleAxisf(kTestMaxRotationStep, axis) * q0).toRotationMatrix().transpose();
    EXPECT_LT((Rows(B(b)->transform) - rows).cwiseAbs().maxCoeff(), 2e-5f) << factor;
    EXPECT_EQ(GetVec(B(b)->angularVelocity), w);
  }
}

// Scaled body: axisScale (+324, +328, +332) = (1, 1, 2) is (Z, Y, X): the new
// X row has length 2, the Y and Z rows length 1.
TEST_F(IntegrationTest, ScaledBodyKeepsItsAxisLengths) {
  uint32_t b = NewBody();
  B(b)->bodyFlags = bd::kFlagScaled;
  B(b)->axisScale[2] = 2.0f;
  for (int c = 0; c < 3; ++c) B(b)->transform[c] = c == 0 ? 2.0f : 0.0f;
  SetVec(B(b)->angularVelocity, {0.3f, 0.5f, -0.2f});
  ASSERT_EQ(IntegrateOwn(b, 0.1f), 1u);
  Eigen::Matrix3f r = Rows(B(b)->transform);
  EXPECT_NEAR(r.row(0).norm(), 2.0f, 1e-5f);
  EXPECT_NEAR(r.row(1).norm(), 1.0f, 1e-5f);
  EXPECT_NEAR(r.row(2).norm(), 1.0f, 1e-5f);
  EXPECT_NEAR(r.row(0).dot(r.row(1)), 0.0f, 1e-5f);
}

TEST_F(IntegrationTest, QuaternionToMatrixMatchesEigen) {
  std::mt19937 rng(11);
  uint32_t q = Alloc(16), m = Alloc(64);
  for (int i = 0; i < 1000; ++i) {
    Eigen::Quaternionf e = RandomRotation(rng);
    Store<float>(q, e.x());
    Store<float>(q + 4, e.y());
    Store<float>(q + 8, e.z());
    Store<float>(q + 12, e.w());
    Call(&vel_PSBody_QuaternionToMatrix, m, q);
    Eigen::Matrix3f rows = e.toRotationMatrix().transpose();
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        float got = Load<float>(m + 16 * r + 4 * c);
        float want = (r < 3 && c < 3) ? rows(r, c) : (r == 3 && c == 3 ? 1.0f : 0.0f);
        EXPECT_NEAR(got, want, 1e-6f);
      }
    }
  }
}

// The rest test: thresholds squared 1 (linear) and 4 (angular), scale k 2:
// still when |v|^2 < 2 and |w|^2 < 8, strictly.
TEST_F(IntegrationTest, RestTestTable) {
  struct Case {
    const char* name;
    int32_t state;
    float v2, w2;  // squared speeds
    int32_t stateAfter;
    float timerAfter;
    uint32_t stepFlagsAfter;
  } cases[] = {
      {"still state 0", 0, 1.0f, 1.0f, 0, 1.5f, 1},
      {"linear at the bound moves", 0, 2.0f, 1.0f, 0, 0.0f, 1},
      {"angular at the bound moves", 0, 1.0f, 8.0f, 0, 0.0f, 1},
      {"moving state 2 wakes", 2, 4.0f, 0.0f, 0, 0.0f, 0},
      {"moving state 4 stays", 4, 4.0f, 0.0f, 4, 1.0f, 1},
      {"still state 4 runs the timer", 4, 0.0f, 0.0f, 4, 1.5f, 1},
      {"state 1 untested", 1, 4.0f, 0.0f, 1, 1.0f, 1},
      {"state 3 untested", 3, 0.0f, 0.0f, 3, 1.0f, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t b = NewBody();
    B(b)->activationState = c.state;
    B(b)->sleepTimer = 1.0f;
    B(b)->stepFlags = 1;
    B(b)->sleepLinearThresholdSq = 1.0f;
    B(b)->sleepAngularThresholdSq = 4.0f;
    // Squared lengths 1, 2, 4, 8 exactly: (1,0,0), (1,1,0), (2,0,0), (2,2,0).
    auto exact = [](float sq) -> Eigen::Vector3f {
      if (sq == 0.0f) return Eigen::Vector3f::Zero();
      if (sq == 1.0f) return {1, 0, 0};
      if (sq == 2.0f) return {1, 1, 0};
      if (sq == 4.0f) return {2, 0, 0};
      return {2, 2, 0};
    };
    SetVec(B(b)->linearVelocity, exact(c.v2));
    SetVec(B(b)->angularVelocity, exact(c.w2));
    Call(&vel_PSBody_TestRest, b, 0.25f, 2.0f);
    EXPECT_EQ(int32_t(B(b)->activationState), c.stateAfter);
    EXPECT_EQ(float(B(b)->sleepTimer), c.timerAfter);
    EXPECT_EQ(B(b)->stepFlags, c.stepFlagsAfter);
  }
}

}  // namespace
}  // namespace tavel::test
