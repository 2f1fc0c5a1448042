// Fixture of the solver tests: the body fixture (documented constant values,
// bodies with construction defaults) plus a constructed solver context, the
// solver's constants, and helpers that lay out rows and records by hand.
#pragma once

#include "../bodies/body_fixture.h"
#include "physics/collision/contact_records.h"
#include "physics/solver/solver_records.h"

namespace tavel::test {

namespace sv = vel::physics::solver;

inline constexpr float kTestCapFactor = 100.0f;
inline constexpr float kTestJointLower = -1e30f;
inline constexpr float kTestFrictionUpper = 1e30f;
inline constexpr float kTestErrorReduction = 0.2f;
inline constexpr float kTestWarmStart = 0.5f;
inline constexpr float kTestVelocityThreshold = 1e-6f;
inline constexpr float kTestMinTangentSq = 1e-8f;
inline constexpr float kTestLinearLimit = 50.0f;
inline constexpr float kTestAngularFactor = 1.0f / 60.0f;
// The angular limit is the pool word the body fixture sets as the max angular step.
inline constexpr float kTestAngularLimit = kTestMaxAngularStep;
inline constexpr float kTestAngularClamp = 30.0f;

class SolverTest : public BodyTest {
 protected:
  void SetUp() override {
    BodyTest::SetUp();
    MakeManager();
    SetK(0x82067AB4u - kConstantPool, 1.0f);
    SetK(0x82067AC0u - kConstantPool, 0.0f);
    SetK(sv::k::kCapFactor - kConstantPool, kTestCapFactor);
    SetK(sv::k::kJointLower - kConstantPool, kTestJointLower);
    SetK(sv::k::kErrorReduction - kConstantPool, kTestErrorReduction);
    SetK(sv::k::kFrictionUpper - kConstantPool, kTestFrictionUpper);
    SetK(sv::k::kWarmStart - kConstantPool, kTestWarmStart);
    SetK(sv::k::kMinTangentSq - kConstantPool, kTestMinTangentSq);
    SetK(sv::k::kLinearLimitSq - kConstantPool, kTestLinearLimit * kTestLinearLimit);
    SetK(sv::k::kLinearLimit - kConstantPool, kTestLinearLimit);
    SetK(sv::k::kAngularFactor - kConstantPool, kTestAngularFactor);
    SetK(sv::k::kAngularClamp - kConstantPool, kTestAngularClamp);
    SetThresholds(kTestVelocityThreshold, kTestSmallAngularSpeed);
    solver_ = Alloc(sizeof(PSSolver));
    Call(&vel_PSSolver_Construct, solver_);
  }
  void SetThresholds(float velocity, float push) {
    SetK(sv::k::kVelocityThreshold - kConstantPool, velocity);
    SetK(sv::k::kPushThreshold - kConstantPool, push);
  }

  PSSolver* S() { return vel::base::Rec<PSSolver>(base(), solver_); }
  uint32_t Array(size_t offset) { return solver_ + uint32_t(offset); }
  PSSolverBody* Rec(uint32_t index) { return sv::BodyRecord(base(), *S(), index); }
  PSSolverRow* Row(const BUArray& rows, uint32_t i) { return sv::RowAt(base(), rows, i); }

  // Record 0 as the pass makes it.
  void MakeRecord0() {
    uint32_t r = Call<uint32_t>(&vel_BUArray_PushBack64, Array(offsetof(PSSolver, bodies)));
    Call(&vel_PSSolverBody_Init, r, 0u);
  }
  // A body with an owner (so it gets a record of its own).
  uint32_t OwnedBody(float inverseMass = 1.0f) {
    uint32_t b = NewBody();
    B(b)->owner = Alloc(16);
    B(b)->solverIndex = -1;
    B(b)->inverseMass = inverseMass;
    B(b)->mass = inverseMass != 0.0f ? 1.0f / inverseMass : 0.0f;
    Set33(B(b)->invInertiaWorld, Eigen::Matrix3f::Identity());
    return b;
  }
  // Appends an empty row to one of the row arrays.
  PSSolverRow* AddRow(size_t arrayOffset) {
    uint32_t r = Call<uint32_t>(&vel_BUArray_PushBack116, Array(arrayOffset));
    std::memset(vel::base::Rec<uint8_t>(base(), r), 0, 116);
    return vel::base::Rec<PSSolverRow>(base(), r);
  }
  // Identity visiting orders, as the build leaves them.
  void IdentityOrders() {
    uint32_t nC = S()->contactRows.count, nF = S()->frictionRows.count;
    Call(&vel_BUArray_Reserve4, Array(offsetof(PSSolver, contactOrder)), nC);
    Call(&vel_BUArray_Reserve4, Array(offsetof(PSSolver, frictionOrder)), nF);
    for (uint32_t i = 0; i < nC; ++i) Store<uint32_t>(S()->contactOrder.data + 4 * i, i);
    for (uint32_t i = 0; i < nF; ++i) Store<uint32_t>(S()->frictionOrder.data + 4 * i, i);
  }

  uint32_t solver_ = 0;
};

}  // namespace tavel::test
