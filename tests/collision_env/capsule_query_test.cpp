// The capsule's query operations against the Part's cases and random sweeps
// against a double-precision first contact with the swept segment.
#include <gtest/gtest.h>

#include <random>

#include "env_fixture.h"
#include "physics/collision/shape_records.h"
#include "physics/queries_modules/query_records.h"

namespace tavel::test {
namespace {

namespace ph = vel::physics;
namespace pq = vel::physics::query;

class CapsuleQueryTest : public ShapeQueryTest {
 protected:
  void SetUp() override {
    ShapeQueryTest::SetUp();
    shape_ = Alloc(sizeof(PSCapsuleShape));
  }
  // A capsule about c with half axis h (its half length |h|) and radius r.
  void Place(const Eigen::Vector3f& c, const Eigen::Vector3f& h, float r) {
    auto* k = Rec<PSCapsuleShape>(shape_);
    k->base.table = ph::kCapsuleClass;
    k->base.type = ph::kShapeCapsule;
    for (int i = 0; i < 16; ++i) k->base.world[i] = i % 5 == 0 ? 1.0f : 0.0f;
    for (int a = 0; a < 3; ++a) k->base.world[12 + a] = c[a], k->halfAxis[a] = h[a];
    k->radius = r;
    k->baseRadius = r;
    k->halfLength = h.norm();
  }
  uint32_t Collide(const Eigen::Vector3f& q, float rho, uint32_t flags) {
    auto* r = Rec<PSSphereQuery>(query_);
    for (int a = 0; a < 3; ++a) r->centre[a] = q[a];
    r->radius = rho;
    r->flags = flags;
    return vel::guest::CallVirtual<uint32_t>(ctx(), base(), shape_, ph::kSlotCollideSphere, query_, contact_);
  }
  uint32_t Sweep(const Eigen::Vector3f& s, const Eigen::Vector3f& m, float rho, uint32_t flags, float f) {
    const float sf[3] = {s[0], s[1], s[2]}, mf[3] = {m[0], m[1], m[2]};
    return SweepShape(sf, mf, rho, flags, f);
  }
};

TEST_F(CapsuleQueryTest, PartCases) {
  Place({0, 0, 0}, {0, 1, 0}, 0.5f);
  EXPECT_EQ(Collide({0.9f, 0, 0}, 0.5f, pq::kSphereWantsContact), 1u);
  EXPECT_TRUE(Vec(contact_ + 20).isApprox(Eigen::Vector3f(1, 0, 0)));
  EXPECT_TRUE(Vec(contact_ + 8).isApprox(Eigen::Vector3f(1, 0, 0)));
  EXPECT_EQ(Collide({1, 0, 0}, 0.5f, 0), 1u);  // touching counts
  EXPECT_EQ(Collide({0, 3, 0}, 0.5f, 0), 0u);
  EXPECT_EQ(Sweep({-5, 0, 0}, {10, 0, 0}, 0, 0, 1), 1u);
  EXPECT_NEAR(Load<float>(fraction_), 0.45f, 1e-6);
  EXPECT_TRUE(Vec(hit_).isApprox(Eigen::Vector3f(-0.5f, 0, 0), 1e-5f));
  EXPECT_TRUE(Vec(hit_ + 12).isApprox(Eigen::Vector3f(-1, 0, 0), 1e-5f));
  EXPECT_EQ(Sweep({-5, 2, 0}, {10, 0, 0}, 0, 0, 1), 0u);  // beyond the end, the end sphere missed
  EXPECT_EQ(Load<uint32_t>(hit_), 0xEEEEEEEEu);
  EXPECT_EQ(Load<float>(fraction_), 1.0f);
  EXPECT_EQ(Sweep({0, 5, 0}, {0, -10, 0}, 0, 0, 1), 1u);  // along the axis: the upper end sphere
  EXPECT_NEAR(Load<float>(fraction_), 0.35f, 1e-6);
  EXPECT_TRUE(Vec(hit_ + 12).isApprox(Eigen::Vector3f(0, 1, 0), 1e-5f));
  EXPECT_EQ(Sweep({-5, 0, 0}, {10, 0, 0}, 0, 0, 0.4f), 0u);  // farther than the fraction
  EXPECT_EQ(Load<float>(fraction_), 0.4f);
  // From inside: parameter 0, the start, surface point, push-out Y + R n.
  EXPECT_EQ(Sweep({0.2f, 0.5f, 0}, {1, 0, 0}, 0.1f, 0, 1), 1u);
  EXPECT_EQ(Load<float>(fraction_), 0.0f);
  EXPECT_TRUE(Vec(hit_).isApprox(Eigen::Vector3f(0.2f, 0.5f, 0)));
  EXPECT_TRUE(Vec(hit_ + 12).isApprox(Eigen::Vector3f(1, 0, 0)));
  EXPECT_EQ(Sweep({0.2f, 0.5f, 0}, {1, 0, 0}, 0.1f, pq::kFlagSurfacePoint, 1), 1u);
  EXPECT_TRUE(Vec(hit_).isApprox(Eigen::Vector3f(0.5f, 0.5f, 0)));
  EXPECT_EQ(Sweep({0.2f, 0.5f, 0}, {1, 0, 0}, 0.1f, pq::kFlagPushOut, 1), 1u);
  EXPECT_TRUE(Vec(hit_).isApprox(Eigen::Vector3f(0.6f, 0.5f, 0)));
}

// Distance from p to the segment a..b.
double CapsuleSegmentDistance(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  Eigen::Vector3d d = b - a;
  double t = std::clamp(d.dot(p - a) / d.squaredNorm(), 0.0, 1.0);
  return (p - (a + t * d)).norm();
}

TEST_F(CapsuleQueryTest, RandomSweepsMatchTheSweptSegmentDistance) {
  std::mt19937 rng(131);
  std::uniform_real_distribution<double> pos(-4, 4), rad(0, 1);
  int hits = 0;
  for (int round = 0; round < 2000; ++round) {
    Eigen::Vector3d c(pos(rng), pos(rng), pos(rng)), h(pos(rng) / 3, pos(rng) / 3, pos(rng) / 3);
    Eigen::Vector3d s(pos(rng), pos(rng), pos(rng)), m(2 * pos(rng), 2 * pos(rng), 2 * pos(rng));
    double r = 0.2 + rad(rng), rho = round % 3 == 0 ? 0.0 : rad(rng) / 2, R = r + rho;
    Place(c.cast<float>(), h.cast<float>(), float(r));
    auto dist = [&](double t) { return CapsuleSegmentDistance(s + t * m, c + h, c - h) - R; };
    double want = -1;
    if (dist(0) <= 0) {
      want = 0;
    } else {
      for (int i = 1; i <= 2000 && want < 0; ++i) {
        if (dist(i / 2000.0) <= 0) {
          double lo = (i - 1) / 2000.0, hi = i / 2000.0;
          for (int k = 0; k < 60; ++k) (dist((lo + hi) / 2) <= 0 ? hi : lo) = (lo + hi) / 2;
          want = hi;
        }
      }
    }
    if (std::fabs(dist(0)) < 1e-3) continue;
    // Grazing contacts too close to call in single precision.
    bool graze = false;
    for (int i = 0; i <= 200; ++i) graze |= std::fabs(dist(i / 200.0)) < 2e-3 && want < 0;
    if (graze) continue;
    uint32_t got = Sweep(s.cast<float>(), m.cast<float>(), float(rho), 0, 1);
    SCOPED_TRACE(round);
    EXPECT_EQ(got, want >= 0 ? 1u : 0u);
    if (got && want >= 0) {
      ++hits;
      EXPECT_NEAR(Load<float>(fraction_), want, 1e-3);
      EXPECT_NEAR(Vec(hit_ + 12).norm(), 1.0f, 1e-4);
    }
  }
  EXPECT_GT(hits, 80);
}

}  // namespace
}  // namespace tavel::test
