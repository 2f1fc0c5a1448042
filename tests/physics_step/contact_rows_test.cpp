// Contact rows and the whole pass on real rows: restitution and momentum of
// a head-on contact against an Eigen evaluation, the manifold and point
// cases, module vetoes and held-fixed bodies, and the friction direction.
#include <random>

#include "physics/modules/module_record.h"
#include "solver_fixture.h"

namespace tavel::test {
namespace {

// A phase-2 module double: ORs g_moduleFlags into the flags word (r6) and
// answers g_moduleAnswer; its phase bits are 0x2.
uint32_t g_moduleFlags = 0, g_moduleAnswer = 0, g_moduleCalls = 0;
void ContactModulePhase2(PPCContext& ctx, uint8_t* base) {
  ++g_moduleCalls;
  kiln::memory::Store<uint32_t>(base, ctx.r6.u32, kiln::memory::Load<uint32_t>(base, ctx.r6.u32) | g_moduleFlags);
  ctx.r3.u64 = g_moduleAnswer;
}
void ContactModuleBits(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 0x2; }
// Subsystem 20's perpendicular basis, by its documented rule (n.z large
// branch only, which the tests use): p = (0, -n.z k, n.y k), q = (a k, -n.x p.z, n.x p.y).
uint32_t g_basisCalls = 0;
void ContactBasisDouble(PPCContext& ctx, uint8_t* base) {
  ++g_basisCalls;
  float n[3];
  for (int i = 0; i < 3; ++i) n[i] = kiln::memory::Load<float>(base, ctx.r3.u32 + 4 * i);
  float a = n[1] * n[1] + n[2] * n[2], k = 1.0f / std::sqrt(a);
  float p[3] = {0.0f, -n[2] * k, n[1] * k}, q[3] = {a * k, -n[0] * p[2], n[0] * p[1]};
  for (int i = 0; i < 3; ++i) {
    kiln::memory::Store<float>(base, ctx.r4.u32 + 4 * i, p[i]);
    kiln::memory::Store<float>(base, ctx.r5.u32 + 4 * i, q[i]);
  }
}

class ContactRowsTest : public SolverTest {
 protected:
  void SetUp() override {
    SolverTest::SetUp();
    SetK(0x82067C3Cu - kConstantPool, 0.7f);
    g_moduleFlags = g_moduleAnswer = g_moduleCalls = g_basisCalls = 0;
    Double(sv::kPerpendicularBasis, &ContactBasisDouble);
    if (!kiln::runtime::FindFunctionByName("test contact module phase 2")) {
      kiln::runtime::AssignSyntheticAddress("test contact module phase 2", &ContactModulePhase2);
      kiln::runtime::AssignSyntheticAddress("test contact module bits", &ContactModuleBits);
    }
    moduleTable_ = Alloc(32);
    Store<uint32_t>(moduleTable_ + 4, kiln::runtime::GuestAddressOfName("test contact module phase 2"));
    Store<uint32_t>(moduleTable_ + 28, kiln::runtime::GuestAddressOfName("test contact module bits"));
  }
  // A body at a position with a module array able to take modules.
  uint32_t BodyAt(Eigen::Vector3f at, float inverseMass = 1.0f) {
    uint32_t b = OwnedBody(inverseMass);
    for (int i = 0; i < 3; ++i) B(b)->transform[12 + i] = at[i];
    B(b)->modules.growStep = 2;
    return b;
  }
  void AddModule(uint32_t body) {
    uint32_t m = Alloc(64);
    Store<uint32_t>(m, moduleTable_);
    vel::base::Rec<PSModuleHead>(base(), m)->contextMask = 1;
    B(body)->contextMask = 1;
    Call(&vel_PSBody_AttachModule, body, m);
  }
  uint32_t Point(Eigen::Vector3f onA, Eigen::Vector3f onB, Eigen::Vector3f normal, float separation = 0.0f) {
    uint32_t p = Alloc(sizeof(PSContactPoint));
    auto* c = vel::base::Rec<PSContactPoint>(base(), p);
    SetVec(c->worldA, onA);
    SetVec(c->worldB, onB);
    SetVec(c->normal, normal);
    c->separation = separation;
    return p;
  }
  uint32_t Manifold(uint32_t a, uint32_t b, std::vector<uint32_t> points, float contactDistance = 0.1f) {
    uint32_t m = Alloc(sizeof(PSContactManifold));
    auto* r = vel::base::Rec<PSContactManifold>(base(), m);
    r->bodyA = a;
    r->bodyB = b;
    r->count = uint32_t(points.size());
    r->pairParameter = contactDistance;
    for (uint32_t i = 0; i < points.size(); ++i) r->points[i] = points[i];
    return m;
  }
  uint32_t Entries(const std::vector<uint32_t>& manifolds) {
    uint32_t list = Alloc(8 * uint32_t(manifolds.size()) + 8);
    for (uint32_t i = 0; i < manifolds.size(); ++i) Store<uint32_t>(list + 8 * i, manifolds[i]);
    return list;
  }
  void SetupRows(const std::vector<uint32_t>& manifolds, float dt = 0.1f) {
    Call(&vel_PSSolver_SetupContactRows, solver_, Entries(manifolds), uint32_t(manifolds.size()), dt);
  }
  void Solve(const std::vector<uint32_t>& manifolds, float dt = 0.1f) {
    Call(&vel_PSSolver_Solve, solver_, Entries(manifolds), uint32_t(manifolds.size()), 0u, 0u, dt);
  }
  PSContactPoint* P(uint32_t p) { return vel::base::Rec<PSContactPoint>(base(), p); }
  uint32_t moduleTable_ = 0;
};

// Random bodies meeting at a new frictionless point of restitution e: the
// summed linear momentum is kept and the relative normal velocity at the
// point becomes -e times the approach speed (Eigen, double precision).
TEST_F(ContactRowsTest, HeadOnContactKeepsMomentumAndBounces) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    const float e = 0.5f * (1.0f + u(rng));
    Eigen::Vector3f n = Eigen::Vector3f(u(rng), u(rng), u(rng)).normalized();
    Eigen::Vector3f posA(u(rng), u(rng), u(rng)), posB = posA - 2.0f * n;
    Eigen::Vector3f contact = posA - n + 0.3f * Eigen::Vector3f(u(rng), u(rng), u(rng));
    uint32_t a = BodyAt(posA, 0.5f + std::abs(u(rng))), b = BodyAt(posB, 0.5f + std::abs(u(rng)));
    for (uint32_t body : {a, b}) {
      Eigen::Matrix3f m;
      m << u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng);
      Set33(B(body)->invInertiaWorld, (m * m.transpose() + Eigen::Matrix3f::Identity()).inverse());
      SetVec(B(body)->angularVelocity, {u(rng), u(rng), u(rng)});
    }
    SetVec(B(a)->linearVelocity, -2.0f * n + 0.3f * Eigen::Vector3f(u(rng), u(rng), u(rng)));
    SetVec(B(b)->linearVelocity, 2.0f * n);
    uint32_t p = Point(contact, contact, n);
    P(p)->restitution = e;
    auto pointVelocity = [&](uint32_t body) {
      Eigen::Vector3d r = contact.cast<double>() -
                          Eigen::Vector3d(B(body)->transform[12], B(body)->transform[13], B(body)->transform[14]);
      return Eigen::Vector3d(GetVec(B(body)->linearVelocity).cast<double>() +
                             GetVec(B(body)->angularVelocity).cast<double>().cross(r));
    };
    const Eigen::Vector3d nd = n.cast<double>();
    const double approach = (pointVelocity(a) - pointVelocity(b)).dot(nd);
    ASSERT_LT(approach, 0.0);
    const Eigen::Vector3d momentum = GetVec(B(a)->linearVelocity).cast<double>() / double(B(a)->inverseMass) +
                                     GetVec(B(b)->linearVelocity).cast<double>() / double(B(b)->inverseMass);
    S()->bodies.count = 0;
    Solve({Manifold(a, b, {p})});
    const Eigen::Vector3d after = GetVec(B(a)->linearVelocity).cast<double>() / double(B(a)->inverseMass) +
                                  GetVec(B(b)->linearVelocity).cast<double>() / double(B(b)->inverseMass);
    EXPECT_LT((after - momentum).norm(), 1e-5 * momentum.norm() + 1e-6);
    const double separating = (pointVelocity(a) - pointVelocity(b)).dot(nd);
    EXPECT_NEAR(separating, -e * approach, 1e-4 * std::abs(approach));
    EXPECT_GT(float(P(p)->normalImpulse), 0.0f);
  }
}

TEST_F(ContactRowsTest, ManifoldAndPointCases) {
  uint32_t a = BodyAt({0, 1, 0}), b = BodyAt({0, -1, 0});
  // Two static bodies, or no points: nothing, no module asked.
  uint32_t s1 = BodyAt({0, 0, 0}), s2 = BodyAt({0, 0, 0});
  B(s1)->bodyFlags = B(s2)->bodyFlags = 0x00200000u;
  AddModule(s1);
  MakeRecord0();
  SetupRows({Manifold(s1, s2, {Point({0, 0, 0}, {0, 0, 0}, {0, 1, 0})}), Manifold(s1, a, {})});
  EXPECT_EQ(g_moduleCalls, 0u);
  EXPECT_EQ(uint32_t(S()->contactRows.count), 0u);
  EXPECT_EQ(uint32_t(S()->bodies.count), 1u);
  // Three points, one beyond the contact distance: two rows, 2 x 3 counted.
  uint32_t far = Point({0, 0, 0}, {0, 0, 0}, {0, 1, 0}, 0.2f);
  SetupRows({Manifold(a, b, {Point({0, 0, 0}, {0, 0, 0}, {0, 1, 0}), far, Point({1, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.1f)})});
  EXPECT_EQ(uint32_t(S()->contactRows.count), 2u);
  EXPECT_EQ(uint32_t(S()->frictionRows.count), 2u);
  EXPECT_EQ(uint32_t(S()->contactCount), 6u);
  // A manifold of c points all accepted adds c x c.
  S()->contactCount = 0;
  SetupRows({Manifold(a, b, {Point({0, 0, 0}, {0, 0, 0}, {0, 1, 0}), Point({1, 0, 0}, {1, 0, 0}, {0, 1, 0})})});
  EXPECT_EQ(uint32_t(S()->contactCount), 4u);
  PSSolverRow* r = Row(S()->contactRows, 2);
  EXPECT_EQ(uint32_t(r->linkedRow), 2u);
  EXPECT_EQ(uint32_t(Row(S()->frictionRows, 2)->linkedRow), 2u);
  EXPECT_EQ(Load<uint32_t>(uint32_t(S()->frictionRows.data) + 2 * 116 + 100), 0xFFFFFFFFu);
}

// Bias from restitution only for a young approaching point; with push on, a
// penetrating point's correction goes to pushTarget, a separated one's to
// target; without time factors there is no correction at all.
TEST_F(ContactRowsTest, BiasAndCorrectionCases) {
  struct Case {
    const char* name;
    uint32_t age;
    float approach, separation, timeFactor;
    uint8_t push;
    float target, pushTarget;  // with invEffMass 1/2 (two unit masses through the centres)
  } cases[] = {
      // vn = -approach; bias = approach * 0.5 while young and approaching.
      {"new, approaching", 0, 2.0f, 0.0f, 0.0f, 1, (1.0f + 2.0f) * 0.5f, 0.0f},
      {"age 2", 2, 2.0f, 0.0f, 0.0f, 1, (1.0f + 2.0f) * 0.5f, 0.0f},
      {"age 3: no bias", 3, 2.0f, 0.0f, 0.0f, 1, 2.0f * 0.5f, 0.0f},
      {"moving apart: no bias", 0, -2.0f, 0.0f, 0.0f, 1, -2.0f * 0.5f, 0.0f},
      // corr = (0.2 / (0.1 / 1)) * separation = 2 * separation.
      {"penetrating, push on", 3, 0.0f, -0.05f, 1.0f, 1, 0.0f, -(0.5f * -0.1f)},
      {"penetrating, push off", 3, 0.0f, -0.05f, 1.0f, 0, -(0.5f * -0.1f), 0.0f},
      {"separated, push on", 3, 0.0f, 0.05f, 1.0f, 1, -(0.5f * 0.1f), 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    S()->bodies.count = 0;
    S()->contactRows.count = 0;
    S()->frictionRows.count = 0;
    MakeRecord0();
    uint32_t a = BodyAt({0, 1, 0}), b = BodyAt({0, -1, 0});
    B(a)->timeFactor = c.timeFactor;
    SetVec(B(a)->linearVelocity, {0, -c.approach, 0});
    uint32_t p = Point({0, 0, 0}, {0, 0, 0}, {0, 1, 0}, c.separation);
    P(p)->age = c.age;
    P(p)->restitution = 0.5f;
    S()->pushEnabled = c.push;
    SetupRows({Manifold(a, b, {p})});
    ASSERT_EQ(uint32_t(S()->contactRows.count), 1u);
    PSSolverRow* r = Row(S()->contactRows, 0);
    EXPECT_EQ(float(r->invEffMass), 0.5f);
    EXPECT_FLOAT_EQ(float(r->target), c.target);
    EXPECT_FLOAT_EQ(float(r->pushTarget), c.pushTarget);
    EXPECT_EQ(float(r->upperBound), kTestCapFactor);
    EXPECT_EQ(float(r->lowerBound), 0.0f);
  }
}

TEST_F(ContactRowsTest, WarmStartAndFrictionDirection) {
  MakeRecord0();
  uint32_t a = BodyAt({0, 1, 0}), b = BodyAt({0, -1, 0});
  SetVec(B(a)->linearVelocity, {3, 0, 4});
  uint32_t p = Point({0, 0, 0}, {0, 0, 0}, {0, 1, 0});
  P(p)->normalImpulse = 4.0f;
  uint32_t q = Point({0, 0, 0}, {0, 0, 0}, {0, 0, 1});
  SetVec(B(b)->linearVelocity, {3, 0, 0});  // relative velocity (0,0,4): along q's normal, across p's
  SetupRows({Manifold(a, b, {p, q})});
  EXPECT_EQ(float(Row(S()->contactRows, 0)->impulse), 4.0f * kTestWarmStart);
  // Records: A gained +2 along the normal, B lost it (unit masses).
  EXPECT_EQ(float(Rec(1)->deltaLinear[1]), 2.0f);
  EXPECT_EQ(float(Rec(2)->deltaLinear[1]), -2.0f);
  EXPECT_EQ(GetVec(P(p)->tangent1), Eigen::Vector3f(0, 0, 1));  // (0,0,4) normalised
  EXPECT_EQ(g_basisCalls, 1u);                                   // q: no tangential speed
  EXPECT_EQ(GetVec(P(q)->tangent1), Eigen::Vector3f(0, -1, 0));
  EXPECT_EQ(float(Row(S()->frictionRows, 0)->impulse), 0.0f);
}

TEST_F(ContactRowsTest, ModulesVetoOrHoldBodies) {
  uint32_t a = BodyAt({0, 1, 0}), b = BodyAt({0, -1, 0});
  AddModule(a);
  MakeRecord0();
  g_moduleAnswer = 1;  // veto: no rows, records kept
  SetupRows({Manifold(a, b, {Point({0, 0, 0}, {0, 0, 0}, {0, 1, 0})})});
  EXPECT_EQ(uint32_t(S()->contactRows.count), 0u);
  EXPECT_EQ(uint32_t(S()->bodies.count), 3u);

  // Hold A: its row end is immovable (zero inverse mass and inertia).
  g_moduleAnswer = 0;
  g_moduleFlags = 0x1;
  SetupRows({Manifold(a, b, {Point({0, 0, 0}, {0, 0, 0}, {0, 1, 0})})});
  ASSERT_EQ(uint32_t(S()->contactRows.count), 1u);
  EXPECT_EQ(float(Row(S()->contactRows, 0)->invMassA), 0.0f);
  EXPECT_EQ(float(Row(S()->contactRows, 0)->invMassB), 1.0f);

  // Hold A against a body without owner: both held, velocity projection.
  B(b)->owner = 0;
  SetVec(B(a)->linearVelocity, {1, -2, 0});
  SetVec(B(b)->linearVelocity, {0, 3, 0});
  SetupRows({Manifold(a, b, {Point({0, 0, 0}, {0, 0, 0}, {0, 1, 0})})});
  EXPECT_EQ(uint32_t(S()->contactRows.count), 1u);
  EXPECT_EQ(GetVec(B(a)->linearVelocity), Eigen::Vector3f(1, 0, 0));  // approaching part removed
  EXPECT_EQ(GetVec(B(b)->linearVelocity), Eigen::Vector3f(0, 3, 0));  // no owner: not written
}

}  // namespace
}  // namespace tavel::test
