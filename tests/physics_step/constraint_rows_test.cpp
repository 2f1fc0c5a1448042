// Joint rows from constraint doubles: row counts asked twice, body records,
// the fill block, the completed rows (cap, responses, effective mass and
// target by hand), and constraints whose second answer differs.
#include <deque>
#include <map>

#include "physics/constraints/constraint_records.h"
#include "solver_fixture.h"

namespace tavel::test {
namespace {

// What the double constraint answers: successive row counts and, per row, a
// linear Jacobian along x, angular A along z, a velocity error and bounds.
struct JointScript {
  std::deque<uint32_t> counts;
  uint32_t last = 0;
  float error = 0.0f;
  bool setBounds = false;
  std::vector<uint32_t> blocks;  // the fill blocks seen (copies of the block words)
};
std::map<uint32_t, JointScript>* g_joints = nullptr;

void JointCountDouble(PPCContext& ctx, uint8_t*) {
  JointScript& s = (*g_joints)[ctx.r3.u32];
  if (!s.counts.empty()) {
    s.last = s.counts.front();
    s.counts.pop_front();
  }
  ctx.r3.u64 = s.last;
}

void JointFillDouble(PPCContext& ctx, uint8_t* base) {
  JointScript& s = (*g_joints)[ctx.r3.u32];
  auto* block = vel::base::Rec<PSRowFillBlock>(base, ctx.r4.u32);
  for (uint32_t w = 0; w < 11; ++w) s.blocks.push_back(kiln::memory::Load<uint32_t>(base, ctx.r4.u32 + 4 * w));
  const uint32_t stride = 4 * block->rowStride;
  for (uint32_t i = 0; i < s.last; ++i) {
    kiln::memory::Store<float>(base, block->linear + stride * i, 1.0f);
    kiln::memory::Store<float>(base, block->angularA + stride * i + 8, 1.0f);
    kiln::memory::Store<float>(base, block->target + stride * i, s.error);
    if (s.setBounds) {
      kiln::memory::Store<float>(base, block->lowerBound + stride * i, -3.0f);
      kiln::memory::Store<float>(base, block->upperBound + stride * i, 3.0f);
    }
  }
}

class JointRowsTest : public SolverTest {
 protected:
  void SetUp() override {
    SolverTest::SetUp();
    g_joints = &joints_;
    if (!kiln::runtime::FindFunctionByName("test joint count")) {
      kiln::runtime::AssignSyntheticAddress("test joint count", &JointCountDouble);
      kiln::runtime::AssignSyntheticAddress("test joint fill", &JointFillDouble);
    }
    table_ = Alloc(12);
    Store<uint32_t>(table_ + 4, kiln::runtime::GuestAddressOfName("test joint count"));
    Store<uint32_t>(table_ + 8, kiln::runtime::GuestAddressOfName("test joint fill"));
    MakeRecord0();
  }
  void TearDown() override {
    g_joints = nullptr;
    SolverTest::TearDown();
  }
  uint32_t Joint(uint32_t a, uint32_t b, std::deque<uint32_t> counts, float error = 0.0f) {
    uint32_t c = Alloc(sizeof(PSConstraint));
    auto* con = vel::base::Rec<PSConstraint>(base(), c);
    con->vtable = table_;
    con->bodyA = a;
    con->bodyB = b;
    joints_[c].counts = std::move(counts);
    joints_[c].error = error;
    return c;
  }
  void Setup(const std::vector<uint32_t>& constraints, float dt = 0.1f) {
    uint32_t list = Alloc(4 * uint32_t(constraints.size()) + 4);
    for (uint32_t i = 0; i < constraints.size(); ++i) Store<uint32_t>(list + 4 * i, constraints[i]);
    Call(&vel_PSSolver_SetupConstraintRows, solver_, list, uint32_t(constraints.size()), dt);
  }
  std::map<uint32_t, JointScript> joints_;
  uint32_t table_ = 0;
};

TEST_F(JointRowsTest, NoConstraintsNoRows) {
  S()->jointRows.count = 3;
  Setup({});
  EXPECT_EQ(uint32_t(S()->jointRows.count), 0u);
  EXPECT_EQ(uint32_t(S()->bodies.count), 1u);
}

TEST_F(JointRowsTest, ZeroRowConstraintMakesNothing) {
  uint32_t a = OwnedBody(), b = OwnedBody(), c = OwnedBody();
  uint32_t none = Joint(a, b, {0}), two = Joint(c, b, {2});
  Setup({none, two});
  EXPECT_EQ(uint32_t(S()->jointRows.count), 2u);
  EXPECT_EQ(int32_t(B(a)->solverIndex), -1);  // no record for the zero-row constraint
  EXPECT_EQ(uint16_t(Row(S()->jointRows, 0)->bodyA), 1);  // c got the first record
  EXPECT_EQ(uint16_t(Row(S()->jointRows, 0)->bodyB), 2);
}

// A body turned towards the error: one row with linear (1,0,0), angularA
// (0,0,1), error 2, body A moving at 0.5 along x and spinning 0.25 about z.
TEST_F(JointRowsTest, RowCompletedFromTheBodies) {
  uint32_t a = OwnedBody(0.5f), world = OwnedBody(0.0f);
  B(world)->bodyFlags = 0x00200000u;  // static: record 0
  B(a)->timeFactor = 2.0f;
  B(a)->impulseTorqueFactor = 3.0f;
  Set33(B(a)->invInertiaWorld, Eigen::Matrix3f::Identity() * 0.25f);
  SetVec(B(a)->linearVelocity, {0.5f, 0, 0});
  SetVec(B(a)->angularVelocity, {0, 0, 0.25f});
  uint32_t con = Joint(a, world, {1}, 2.0f);
  joints_[con].setBounds = true;
  Setup({con}, 0.1f);
  ASSERT_EQ(uint32_t(S()->jointRows.count), 1u);
  PSSolverRow* r = Row(S()->jointRows, 0);
  EXPECT_EQ(uint16_t(r->bodyA), 1);
  EXPECT_EQ(uint16_t(r->bodyB), 0);
  EXPECT_EQ(float(r->invMassA), 0.5f);
  EXPECT_EQ(float(r->invMassB), 0.0f);
  EXPECT_EQ(float(r->upperBound), 2.0f * kTestCapFactor);  // A's mass times the cap factor, not 3
  EXPECT_EQ(float(r->lowerBound), -3.0f);                  // the constraint's lower bound survives
  EXPECT_EQ(GetVec(r->responseA), Eigen::Vector3f(0, 0, 0.75f));  // 3 * 0.25 * (0,0,1)
  // den = 0.25 (angular; the scale stays out) + 0 + 1 * 0.5 = 0.75; Jv = 0.25 + 0 + 0.5 - 0.
  EXPECT_EQ(float(r->invEffMass), 1.0f / 0.75f);
  EXPECT_EQ(float(r->target), (2.0f - 0.75f) * (1.0f / 0.75f));
  EXPECT_EQ(float(r->impulse), 0.0f);
  // The block: stepRate = 1 / (0.1 / max(2, 0)), pointers at row 0's fields, stride 29.
  const auto& w = joints_[con].blocks;
  ASSERT_EQ(w.size(), 11u);
  float stepRate;
  std::memcpy(&stepRate, &w[0], 4);
  EXPECT_EQ(stepRate, 1.0f / (0.1f / 2.0f));
  const uint32_t row0 = S()->jointRows.data;
  EXPECT_EQ(w[2], row0 + 24);
  EXPECT_EQ(w[3], row0 + 0);
  EXPECT_EQ(w[4], 0u);
  EXPECT_EQ(w[5], row0 + 12);
  EXPECT_EQ(w[6], 29u);
  EXPECT_EQ(w[7], row0 + 96);
  EXPECT_EQ(w[10], row0 + 112);
}

TEST_F(JointRowsTest, SharedBodyDeltasZeroedAgain) {
  uint32_t a = OwnedBody(), b = OwnedBody(), c = OwnedBody();
  uint32_t first = Joint(a, b, {1}), second = Joint(b, c, {1});
  // Record 1 (a) and 2 (b) exist with stale deltas before the second one.
  Call<uint32_t>(&vel_PSSolver_GetBodyIndex, solver_, a);
  Call<uint32_t>(&vel_PSSolver_GetBodyIndex, solver_, b);
  Rec(2)->deltaLinear[0] = 5.0f;
  Setup({first, second});
  EXPECT_EQ(float(Rec(2)->deltaLinear[0]), 0.0f);
  EXPECT_EQ(uint32_t(S()->jointRows.count), 2u);
}

// The contract asks the same count twice; a constraint answering 3 then 4
// gets its three sized rows only (the next constraint's rows are intact), one
// answering 3 then 2 leaves no unfilled row; one log line.
TEST_F(JointRowsTest, SecondCountDifferentFromFirst) {
  uint32_t a = OwnedBody(), b = OwnedBody();
  uint32_t grows = Joint(a, b, {3, 4}, 1.0f), after = Joint(b, a, {1}, 7.0f);
  Setup({grows, after});
  ASSERT_EQ(uint32_t(S()->jointRows.count), 4u);
  EXPECT_EQ(uint16_t(Row(S()->jointRows, 3)->bodyA), 2);  // the next constraint's row, not overwritten
  EXPECT_EQ(float(Row(S()->jointRows, 3)->linear[0]), 1.0f);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(float(Row(S()->jointRows, i)->linear[0]), 1.0f) << i;
  EXPECT_EQ(logs_.Count("asked for 4 rows after 3"), 1u);

  uint32_t shrinks = Joint(a, b, {3, 2}, 1.0f);
  Setup({shrinks, after});
  EXPECT_EQ(uint32_t(S()->jointRows.count), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(float(Row(S()->jointRows, i)->linear[0]), 1.0f) << i;
  EXPECT_EQ(logs_.Count("asked for"), 1u);  // logged once per process
}

}  // namespace
}  // namespace tavel::test
