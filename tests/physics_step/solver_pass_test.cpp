// The solver pass: build, iterate, impulse write-back into the contact
// points, velocity hand-over with the mode-1 speed clamp, push motion, the
// peak record count, and the context emptied afterwards. The row builders
// are doubles here that lay out rows by hand.
#include "solver_fixture.h"

namespace tavel::test {
namespace {

uint32_t g_passBody = 0, g_passPoint = 0;

// Contact rows of the double: one row from g_passBody against record 0.
void PassContactRowsDouble(PPCContext& ctx, uint8_t* base) {
  const uint32_t solver = ctx.r3.u32;
  if (g_passBody == 0) return;
  uint32_t index = vel::guest::Call<uint32_t>(&vel_PSSolver_GetBodyIndex, ctx, base, solver, g_passBody);
  uint32_t at = vel::guest::Call<uint32_t>(&vel_BUArray_PushBack116, ctx, base,
                                           solver + uint32_t(offsetof(PSSolver, contactRows)));
  auto* r = vel::base::Rec<PSSolverRow>(base, at);
  std::memset(r, 0, sizeof(PSSolverRow));
  r->bodyA = uint16_t(index);
  r->invMassA = 1.0f;
  r->linear[1] = 1.0f;
  r->invEffMass = 1.0f;
  r->target = 2.0f;      // wants +2 along y
  r->pushTarget = 0.5f;  // and a push of 0.5
  r->contactPoint = g_passPoint;
  vel::base::Rec<PSSolver>(base, solver)->contactCount = 1;
}
void PassNoRowsDouble(PPCContext&, uint8_t*) {}

class PassTest : public SolverTest {
 protected:
  void SetUp() override {
    SolverTest::SetUp();
    g_passBody = g_passPoint = 0;
    Double(sv::kSetupConstraintRows, &PassNoRowsDouble);
    Double(sv::kSetupContactRows, &PassContactRowsDouble);
    Store<uint32_t>(sv::kPeakRecords, 0);
  }
  void Solve(float dt = 0.1f) { Call(&vel_PSSolver_Solve, solver_, 0u, 0u, 0u, 0u, dt); }
  void ExpectEmpty() {
    EXPECT_EQ(uint32_t(S()->bodies.count), 0u);
    EXPECT_EQ(uint32_t(S()->jointRows.count), 0u);
    EXPECT_EQ(uint32_t(S()->contactRows.count), 0u);
    EXPECT_EQ(uint32_t(S()->frictionRows.count), 0u);
  }
};

TEST_F(PassTest, ConstructedContext) {
  EXPECT_EQ(uint32_t(S()->maxIterations), 10u);
  EXPECT_EQ(S()->pushEnabled, 1);
  EXPECT_EQ(uint32_t(S()->inUse), 0u);
  EXPECT_EQ(uint32_t(S()->bodies.capacity), 512u);
  EXPECT_EQ(uint32_t(S()->bodies.growStep), 64u);
  EXPECT_EQ(uint32_t(S()->contactRows.capacity), 128u);
  EXPECT_EQ(uint32_t(S()->frictionOrder.capacity), 128u);
  EXPECT_EQ(S()->contactRows.ownsData, 1);
}

TEST_F(PassTest, EmptyPassMakesOnlyRecordZero) {
  Solve();
  ExpectEmpty();
  EXPECT_EQ(Load<uint32_t>(sv::kPeakRecords), 1u);
  EXPECT_EQ(uint32_t(S()->contactCount), 0u);
}

TEST_F(PassTest, WritesImpulseBackAndMovesTheBody) {
  g_passBody = OwnedBody();
  g_passPoint = Alloc(sizeof(PSContactPoint));
  SetVec(B(g_passBody)->linearVelocity, {1, 0, 0});
  Store<uint32_t>(sv::kPeakRecords, 5);
  Solve(0.5f);
  EXPECT_EQ(float(vel::base::Rec<PSContactPoint>(base(), g_passPoint)->normalImpulse), 2.0f);
  EXPECT_EQ(GetVec(B(g_passBody)->linearVelocity), Eigen::Vector3f(1, 2, 0));
  // Push velocity 0.5 along y for half a step moves the body by 0.25; the
  // push is never added to the velocity.
  EXPECT_FLOAT_EQ(float(B(g_passBody)->transform[13]), 0.25f);
  EXPECT_EQ(uint32_t(B(g_passBody)->stepFlags) & 1u, 1u);
  EXPECT_EQ(Load<uint32_t>(sv::kPeakRecords), 5u);  // 2 records: the peak stays
  ExpectEmpty();
}

TEST_F(PassTest, WithoutPushTheTransformStays) {
  g_passBody = OwnedBody();
  g_passPoint = Alloc(sizeof(PSContactPoint));
  S()->pushEnabled = 0;
  Solve(0.5f);
  EXPECT_EQ(float(B(g_passBody)->transform[13]), 0.0f);
  EXPECT_EQ(uint32_t(B(g_passBody)->stepFlags) & 1u, 0u);
  EXPECT_EQ(float(B(g_passBody)->linearVelocity[1]), 2.0f);
}

TEST_F(PassTest, ModeOneClampsSpeeds) {
  struct Case {
    uint32_t mode;
    Eigen::Vector3f v, w, vOut, wOut;
  } cases[] = {
      {1, {60, 80, 0}, {0, 0, 40}, {30, 40, 0}, {0, 0, kTestAngularClamp}},
      {0, {60, 80, 0}, {0, 0, 40}, {60, 80, 0}, {0, 0, 40}},
      {1, {30, 40, 0}, {0, 0, 29}, {30, 40, 0}, {0, 0, 29}},  // exactly at the limits: kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    uint32_t b = OwnedBody();
    B(b)->bodyMode = c.mode;
    S()->bodies.count = 0;
    MakeRecord0();
    Call<uint32_t>(&vel_PSSolver_GetBodyIndex, solver_, b);
    SetVec(Rec(1)->deltaLinear, c.v);
    SetVec(Rec(1)->deltaAngular, c.w);
    Call(&vel_PSSolverBody_ApplyVelocity, uint32_t(S()->bodies.data) + 64);
    EXPECT_EQ(GetVec(B(b)->linearVelocity), c.vOut);
    EXPECT_EQ(GetVec(B(b)->angularVelocity), c.wOut);
  }
}

}  // namespace
}  // namespace tavel::test
