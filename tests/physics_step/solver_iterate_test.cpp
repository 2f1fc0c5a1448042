// Solver iterations: the sweep count rule, friction bounds from the normal
// impulse, immovable rows, push sweeps, and the converged impulses against
// an independent dense projected Gauss-Seidel in double precision.
#include <random>

#include "solver_fixture.h"

namespace tavel::test {
namespace {

class IterateTest : public SolverTest {
 protected:
  // Two movable records (1 and 2) beside record 0, with big impulse caps.
  void TwoRecords() {
    MakeRecord0();
    for (int i = 0; i < 2; ++i) {
      uint32_t b = OwnedBody();
      EXPECT_EQ(Call<uint32_t>(&vel_PSSolver_GetBodyIndex, solver_, b), uint32_t(i + 1));
    }
    Rec(1)->impulseCap = 1e30f;
    Rec(2)->impulseCap = 1e30f;
  }
  // A row whose impulse grows by one in every sweep that solves it (zero
  // effective mass, target one), so the impulse counts the sweeps.
  PSSolverRow* CountingRow(size_t array) {
    PSSolverRow* r = AddRow(array);
    r->bodyA = 1;
    r->bodyB = 2;
    r->invMassA = 1.0f;
    r->invMassB = 1.0f;
    r->target = 1.0f;
    r->pushTarget = 1.0f;
    r->lowerBound = -1e30f;
    r->upperBound = 1e30f;
    return r;
  }
};

TEST_F(IterateTest, SweepCountFollowsContactCountWithoutJoints) {
  struct Case {
    uint32_t contactCount, maxIterations;
    bool joint;
    float sweeps;
  } cases[] = {
      {1, 7, false, 1}, {2, 7, false, 3}, {3, 7, false, 5}, {0, 7, false, 5}, {4, 7, false, 5},
      {5, 7, false, 7}, {6, 9, false, 9}, {2, 2, false, 3},  // two contacts: three sweeps whatever the limit
      {1, 4, true, 4},  {1, 0, true, 0},                      // joints: the limit, 0 means no sweep at all
  };
  SetThresholds(-1.0f, -1.0f);  // every row always reports a change
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "contactCount " << c.contactCount << " max " << c.maxIterations
                                    << " joint " << c.joint);
    S()->bodies.count = 0;
    S()->contactRows.count = 0;
    S()->jointRows.count = 0;
    TwoRecords();
    PSSolverRow* contact = CountingRow(offsetof(PSSolver, contactRows));
    PSSolverRow* joint = c.joint ? CountingRow(offsetof(PSSolver, jointRows)) : nullptr;
    IdentityOrders();
    S()->contactCount = c.contactCount;
    S()->maxIterations = c.maxIterations;
    S()->pushEnabled = 1;
    Call(&vel_PSSolver_Iterate, solver_);
    EXPECT_EQ(float(contact->impulse), c.sweeps);
    EXPECT_EQ(float(contact->pushImpulse), c.sweeps);  // the push sweeps take the same count
    if (joint != nullptr) {
      EXPECT_EQ(float(joint->impulse), c.sweeps);
    }
  }
}

TEST_F(IterateTest, StopsAfterTheFirstSweepWithoutChangeAndPushOnlyWhenEnabled) {
  TwoRecords();
  PSSolverRow* contact = CountingRow(offsetof(PSSolver, contactRows));
  contact->invMassA = 0.0f;
  contact->invMassB = 0.0f;  // between two immovable ends: never a change
  IdentityOrders();
  S()->contactCount = 9;
  S()->maxIterations = 10;
  S()->pushEnabled = 0;
  Call(&vel_PSSolver_Iterate, solver_);
  EXPECT_EQ(float(contact->impulse), 1.0f);  // the first sweep always runs
  EXPECT_EQ(float(contact->pushImpulse), 0.0f);
  EXPECT_EQ(Rec(1)->deltaLinear[0], 0.0f);
  EXPECT_EQ(Rec(2)->deltaLinear[0], 0.0f);
}

TEST_F(IterateTest, ImmovableRowReportsNoChangeAndMovesNothing) {
  TwoRecords();
  PSSolverRow* r = CountingRow(offsetof(PSSolver, jointRows));
  r->linear[0] = 1.0f;
  r->invMassA = 0.0f;
  r->invMassB = 0.0f;
  SetThresholds(0.0f, 0.0f);
  EXPECT_EQ(Call<uint32_t>(&vel_PSSolverRow_SolveBounded, uint32_t(S()->bodies.data) + 64, uint32_t(S()->bodies.data) + 128,
                           uint32_t(S()->jointRows.data)),
            0u);
  EXPECT_EQ(float(r->impulse), 1.0f);
  EXPECT_EQ(Rec(1)->deltaLinear[0], 0.0f);
  EXPECT_EQ(Rec(2)->deltaLinear[0], 0.0f);
  // The push solver updates both records whatever their inverse masses.
  r->pushTarget = 2.0f;
  Call<uint32_t>(&vel_PSSolverRow_SolvePush, uint32_t(S()->bodies.data) + 64, uint32_t(S()->bodies.data) + 128, uint32_t(S()->jointRows.data));
  EXPECT_EQ(float(r->pushImpulse), 2.0f);
  EXPECT_EQ(Rec(1)->pushLinear[0], 0.0f);  // 2 * inverse mass 0 * 1
  EXPECT_EQ(Rec(1)->pushAngular[0], 0.0f);
}

TEST_F(IterateTest, ThresholdIsStrict) {
  TwoRecords();
  PSSolverRow* r = CountingRow(offsetof(PSSolver, jointRows));
  r->invMassA = 0.5f;
  r->invMassB = 0.25f;  // delta 1: changes 0.5 and 0.25
  struct Case {
    float threshold;
    uint32_t changed;
  } cases[] = {{0.4999f, 1}, {0.5f, 0}, {0.5001f, 0}};
  for (const auto& c : cases) {
    SetThresholds(c.threshold, c.threshold);
    r->impulse = 0.0f;
    EXPECT_EQ(Call<uint32_t>(&vel_PSSolverRow_SolveBounded, uint32_t(S()->bodies.data) + 64, uint32_t(S()->bodies.data) + 128,
                             uint32_t(S()->jointRows.data)),
              c.changed)
        << c.threshold;
  }
}

TEST_F(IterateTest, ContactUpperBoundIsTheLargerCapAndFrictionFollowsTheNormalImpulse) {
  TwoRecords();
  Rec(1)->impulseCap = 3.0f;
  Rec(2)->impulseCap = 2.0f;
  PSSolverRow* n = CountingRow(offsetof(PSSolver, contactRows));
  n->target = 10.0f;
  n->upperBound = 0.5f;  // not used by contact rows
  n->lowerBound = 0.0f;
  PSSolverRow* f = CountingRow(offsetof(PSSolver, frictionRows));
  f->linkedRow = 0;
  f->friction = 0.5f;
  f->target = 5.0f;
  f->lowerBound = 7.0f;  // placeholders the first sweep replaces
  f->upperBound = 8.0f;
  IdentityOrders();
  S()->contactCount = 1;
  S()->pushEnabled = 0;
  Call(&vel_PSSolver_Iterate, solver_);
  EXPECT_EQ(float(n->impulse), 3.0f);
  EXPECT_EQ(float(f->upperBound), 1.5f);
  EXPECT_EQ(float(f->lowerBound), -1.5f);
  EXPECT_EQ(float(f->impulse), 1.5f);
}

TEST_F(IterateTest, FrictionSkippedWhileTheNormalImpulseIsNotPositive) {
  for (float normal : {0.0f, -1.0f}) {
    SCOPED_TRACE(normal);
    S()->bodies.count = 0;
    S()->contactRows.count = 0;
    S()->frictionRows.count = 0;
    TwoRecords();
    PSSolverRow* n = CountingRow(offsetof(PSSolver, contactRows));
    n->target = 0.0f;
    n->impulse = normal;
    n->lowerBound = -1e30f;
    PSSolverRow* f = CountingRow(offsetof(PSSolver, frictionRows));
    f->friction = 0.5f;
    f->lowerBound = 7.0f;
    f->upperBound = 8.0f;
    IdentityOrders();
    S()->contactCount = 1;
    Call(&vel_PSSolver_Iterate, solver_);
    EXPECT_EQ(float(f->impulse), 0.0f);
    EXPECT_EQ(float(f->lowerBound), 7.0f);
    EXPECT_EQ(float(f->upperBound), 8.0f);
  }
}

// Random rows between random bodies: after many sweeps the solver's
// impulses equal a dense projected Gauss-Seidel on W = J M^-1 J^T.
TEST_F(IterateTest, MatchesDensePgsReference) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    S()->bodies.count = 0;
    S()->jointRows.count = 0;
    MakeRecord0();
    const int nBodies = 4, nRows = 8, sweeps = 40;
    std::vector<float> invMass(nBodies + 1, 0.0f), scale(nBodies + 1, 1.0f);
    std::vector<Eigen::Matrix3f> invI(nBodies + 1, Eigen::Matrix3f::Zero());
    for (int b = 1; b <= nBodies; ++b) {
      uint32_t body = OwnedBody(0.5f + 0.5f * std::abs(u(rng)));
      Eigen::Matrix3f a;
      a << u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng);
      invI[b] = (a * a.transpose() + Eigen::Matrix3f::Identity()).inverse();
      Set33(B(body)->invInertiaWorld, invI[b]);
      Call<uint32_t>(&vel_PSSolver_GetBodyIndex, solver_, body);
      invMass[b] = B(body)->inverseMass;
      scale[b] = Rec(b)->angularScale;
    }
    // J: 6 columns per record (linear, angular); M^-1 applied per record.
    const int dof = 6 * (nBodies + 1);
    Eigen::MatrixXd J = Eigen::MatrixXd::Zero(nRows, dof), Minv = Eigen::MatrixXd::Zero(dof, dof);
    for (int b = 1; b <= nBodies; ++b) {
      Minv.block(6 * b, 6 * b, 3, 3) = Eigen::Matrix3d::Identity() * invMass[b];
      Minv.block(6 * b + 3, 6 * b + 3, 3, 3) = invI[b].transpose().cast<double>() * scale[b];
    }
    Eigen::VectorXd lo(nRows), hi(nRows), rhs(nRows), invEff(nRows);
    for (int i = 0; i < nRows; ++i) {
      int a = 1 + int(rng() % nBodies), b = int(rng() % (nBodies + 1));
      if (b == a) b = 0;
      Eigen::Vector3f lin(u(rng), u(rng), u(rng)), angA(u(rng), u(rng), u(rng)), angB(u(rng), u(rng), u(rng));
      PSSolverRow* r = AddRow(offsetof(PSSolver, jointRows));
      r->bodyA = uint16_t(a);
      r->bodyB = uint16_t(b);
      r->invMassA = invMass[a];
      r->invMassB = invMass[b];
      SetVec(r->linear, lin);
      SetVec(r->angularA, angA);
      SetVec(r->angularB, angB);
      Eigen::Vector3f respA = invI[a].transpose() * angA, respB = invI[b].transpose() * angB;
      SetVec(r->responseA, respA);
      SetVec(r->responseB, respB);
      J.block(i, 6 * a, 1, 3) = lin.transpose().cast<double>();
      J.block(i, 6 * a + 3, 1, 3) = angA.transpose().cast<double>();
      J.block(i, 6 * b, 1, 3) -= lin.transpose().cast<double>();
      J.block(i, 6 * b + 3, 1, 3) += angB.transpose().cast<double>();
      float den = lin.squaredNorm() * (invMass[a] + invMass[b]) + angA.dot(respA) + angB.dot(respB);
      r->invEffMass = 1.0f / den;
      invEff[i] = 1.0 / double(den);
      float target = u(rng);
      r->target = target * r->invEffMass;
      rhs[i] = target;
      lo[i] = (i % 3 == 0) ? 0.0 : -1e30;
      hi[i] = (i % 4 == 1) ? 0.3 : 1e30;
      r->lowerBound = float(lo[i]);
      r->upperBound = float(hi[i]);
    }
    S()->maxIterations = sweeps;
    SetThresholds(-1.0f, -1.0f);
    Call(&vel_PSSolver_Iterate, solver_);

    Eigen::MatrixXd W = J * Minv * J.transpose();
    Eigen::VectorXd lambda = Eigen::VectorXd::Zero(nRows);
    for (int s = 0; s < sweeps; ++s) {
      for (int i = 0; i < nRows; ++i) {
        double v = lambda[i] + invEff[i] * (rhs[i] - W.row(i).dot(lambda));
        lambda[i] = std::min(std::max(v, lo[i]), hi[i]);
      }
    }
    for (int i = 0; i < nRows; ++i) {
      EXPECT_NEAR(float(Row(S()->jointRows, i)->impulse), lambda[i], 1e-3 * (1.0 + std::abs(lambda[i]))) << i;
    }
    // The records hold M^-1 J^T lambda.
    Eigen::VectorXd dv = Minv * J.transpose() * lambda;
    for (int b = 1; b <= nBodies; ++b) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(float(Rec(b)->deltaLinear[c]), dv[6 * b + c], 2e-3 * (1.0 + std::abs(dv[6 * b + c])));
        EXPECT_NEAR(float(Rec(b)->deltaAngular[c]), dv[6 * b + 3 + c], 2e-3 * (1.0 + std::abs(dv[6 * b + 3 + c])));
      }
    }
  }
}

}  // namespace
}  // namespace tavel::test
