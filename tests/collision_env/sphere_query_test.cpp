// The sphere's query operations against their closed forms: the Part's
// cases and random sweeps against the quadratic in double precision.
#include <gtest/gtest.h>

#include <random>

#include "env_fixture.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/shape_records.h"
#include "physics/queries_modules/query_records.h"

namespace tavel::test {
namespace {

namespace ph = vel::physics;
namespace pq = vel::physics::query;

class SphereQueryTest : public ShapeQueryTest {
 protected:
  void SetUp() override {
    ShapeQueryTest::SetUp();
    shape_ = sphere_ = Alloc(sizeof(PSSphereShape));
    Call(&vel_PSTransform_Construct, sphere_);
  }
  void Place(float x, float y, float z, float r) {
    auto* s = Rec<PSShape>(sphere_);
    s->world[12] = x, s->world[13] = y, s->world[14] = z;
    s->boundingRadius = r;
  }
  uint32_t Collide(float x, float y, float z, float rho, uint32_t flags, bool contact = true) {
    auto* q = Rec<PSSphereQuery>(query_);
    q->centre[0] = x, q->centre[1] = y, q->centre[2] = z, q->radius = rho, q->flags = flags;
    for (int k = 0; k < 8; ++k) Store<uint32_t>(contact_ + 4 * k, 0xEEEEEEEEu);
    // Through the sphere's table, as the queries reach it.
    return vel::guest::CallVirtual<uint32_t>(ctx(), base(), sphere_, ph::kSlotCollideSphere, query_,
                                             contact ? contact_ : 0u);
  }
  uint32_t Sweep(const float s[3], const float m[3], float rho, uint32_t flags, float f) {
    return SweepShape(s, m, rho, flags, f);
  }
  Eigen::Vector3f Point() { return Vec(hit_); }
  Eigen::Vector3f Normal() { return Vec(hit_ + 12); }

  uint32_t sphere_ = 0;
};

TEST_F(SphereQueryTest, CollideSphereCases) {
  Place(0, 0, 0, 1);
  EXPECT_EQ(Collide(0, 3, 0, 1, pq::kSphereWantsContact), 0u);
  EXPECT_EQ(Collide(0, 2, 0, 1, pq::kSphereWantsContact), 0u);  // R^2 = k: touching is no overlap
  EXPECT_EQ(Collide(0, 1.5f, 0, 1, pq::kSphereWantsContact), 1u);
  EXPECT_EQ(Vec(contact_ + 20), Eigen::Vector3f(0, 1, 0));
  EXPECT_EQ(Vec(contact_ + 8), Eigen::Vector3f(0, 2, 0));
  EXPECT_EQ(Load<uint32_t>(contact_), 0xEEEEEEEEu);  // the leading words stay the caller's
  EXPECT_EQ(Collide(0, 1.5f, 0, 1, 0), 1u);
  EXPECT_EQ(Load<uint32_t>(contact_ + 8), 0xEEEEEEEEu);
  EXPECT_EQ(Collide(0, 1.5f, 0, 1, pq::kSphereWantsContact, false), 1u);
  EXPECT_EQ(Collide(0, 0, 0, 1, pq::kSphereWantsContact), 1u);  // coincident centres: (0, 1, 0)
  EXPECT_EQ(Vec(contact_ + 20), Eigen::Vector3f(0, 1, 0));
}

TEST_F(SphereQueryTest, SweepSphereCases) {
  Place(0, 0, 0, 1);
  const float s[3] = {-5, 0, 0}, m[3] = {10, 0, 0}, away[3] = {-10, 0, 0};
  EXPECT_EQ(Sweep(s, m, 0, 0, 1), 1u);
  EXPECT_FLOAT_EQ(Load<float>(fraction_), 0.4f);
  EXPECT_TRUE(Point().isApprox(Eigen::Vector3f(-1, 0, 0), 1e-6f)) << Point().transpose();
  EXPECT_TRUE(Normal().isApprox(Eigen::Vector3f(-1, 0, 0), 1e-6f)) << Normal().transpose();
  EXPECT_EQ(Sweep(s, m, 0, 0, 0.3f), 0u);
  EXPECT_EQ(Load<float>(fraction_), 0.3f);
  EXPECT_EQ(Load<uint32_t>(hit_), 0xEEEEEEEEu);
  EXPECT_EQ(Sweep(s, m, 0, 0, 0.4f), 1u);  // a hit at the fraction itself is taken
  EXPECT_EQ(Sweep(s, away, 0, 0, 1), 0u);
  // Starting inside: parameter 0, the start, pushed out, or on the surface.
  const float in[3] = {0.5f, 0, 0};
  EXPECT_EQ(Sweep(in, m, 0.25f, 0, 0.7f), 1u);
  EXPECT_EQ(Load<float>(fraction_), 0.0f);
  EXPECT_EQ(Point(), Eigen::Vector3f(0.5f, 0, 0));
  EXPECT_EQ(Normal(), Eigen::Vector3f(1, 0, 0));
  EXPECT_EQ(Sweep(in, m, 0.25f, pq::kFlagPushOut, 1), 1u);
  EXPECT_EQ(Point(), Eigen::Vector3f(1.25f, 0, 0));
  EXPECT_EQ(Sweep(in, m, 0.25f, pq::kFlagPushOut | pq::kFlagSurfacePoint, 1), 1u);
  EXPECT_EQ(Point(), Eigen::Vector3f(1, 0, 0));
  const float centre[3] = {0, 0, 0};
  EXPECT_EQ(Sweep(centre, m, 0.25f, 0, 1), 1u);  // at the centre: the displacement reversed
  EXPECT_EQ(Normal(), Eigen::Vector3f(-1, 0, 0));
  // Exactly touching at the start: a hit at 0 moving in or along, none moving away.
  const float touch[3] = {-2, 0, 0}, along[3] = {0, 3, 0};
  EXPECT_EQ(Sweep(touch, m, 1, 0, 1), 1u);
  EXPECT_EQ(Load<float>(fraction_), 0.0f);
  EXPECT_EQ(Sweep(touch, along, 1, 0, 1), 1u);
  EXPECT_EQ(Sweep(touch, away, 1, 0, 1), 0u);
}

TEST_F(SphereQueryTest, RandomSweepsMatchTheQuadratic) {
  std::mt19937 rng(125);
  std::uniform_real_distribution<double> pos(-4, 4), rad(0, 1.5);
  int hits = 0;
  for (int round = 0; round < 3000; ++round) {
    Eigen::Vector3d c(pos(rng), pos(rng), pos(rng)), s(pos(rng), pos(rng), pos(rng)), m(pos(rng), pos(rng), pos(rng));
    double r = 0.2 + rad(rng), rho = round % 3 == 0 ? 0.0 : rad(rng);
    Place(float(c[0]), float(c[1]), float(c[2]), float(r));
    float sf[3] = {float(s[0]), float(s[1]), float(s[2])}, mf[3] = {float(m[0]), float(m[1]), float(m[2])};
    double R = r + rho;
    Eigen::Vector3d d = s - c;
    double want = -1;
    if (d.squaredNorm() < R * R) {
      want = 0;
    } else {
      double a = m.squaredNorm(), b = m.dot(d), D = (R * R - d.squaredNorm()) * a + b * b;
      if (D >= 0) want = (-b - std::sqrt(D)) / a;
      if (want > 1) want = -1;
    }
    if (std::fabs(d.squaredNorm() - R * R) < 1e-3) continue;  // too close to call
    uint32_t got = Sweep(sf, mf, float(rho), 0, 1);
    SCOPED_TRACE(round);
    EXPECT_EQ(got, want >= 0 ? 1u : 0u);
    if (got && want >= 0) {
      ++hits;
      EXPECT_NEAR(Load<float>(fraction_), want, 1e-4);
      if (want > 0) {
        EXPECT_NEAR((Point().cast<double>() - c).norm(), R, 1e-3);
      }
      EXPECT_NEAR(Normal().norm(), 1.0, 1e-5);
    }
  }
  EXPECT_GT(hits, 100);
}

// The sector: apex at the origin in the plane y = 0, boundaries along +x
// and +z, radius 10; side planes outward across each boundary.
TEST_F(SphereQueryTest, SectorDistanceCases) {
  uint32_t sector = Alloc(sizeof(PSArcSector)), best = Alloc(4), out = Alloc(12);
  auto* q = Rec<PSArcSector>(sector);
  q->corner1[0] = 1;
  q->corner2[2] = 1;
  q->radius = 10;
  q->normal[1] = 1;
  q->side1[2] = -1;
  q->side2[0] = -1;
  struct Row {
    const char* name;
    float x, y, z, r, best;
    uint32_t found;
    float distance, px, py, pz;
  } rows[] = {
      {"beyond the plane", 3, 5, 3, 1, 100, 0, 100, 0, 0, 0},
      {"outside side plane 1", 3, 0, -3, 1, 100, 0, 100, 0, 0, 0},
      {"straddling side plane 1: the boundary ray's hit", 5, 0, -0.5f, 1, 100, 1, 5 - std::sqrt(0.75f),
       5 - std::sqrt(0.75f), 0, 0},
      {"inside both side planes", 4, 0, 3, 1, 100, 1, 4, 3.2f, 0, 2.4f},
      {"projected centre within r of the apex", 0.3f, 0, 0.3f, 1, 100, 1, 0, 0, 0, 0},
      {"a better distance already known", 4, 0, 3, 1, 2, 0, 2, 0, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Place(r.x, r.y, r.z, r.r);
    Store<float>(best, r.best);
    for (int a = 0; a < 3; ++a) Store<float>(out + 4 * a, -7.0f);
    EXPECT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), sphere_, ph::kSlotNearestPoint, sector, best, out),
              r.found);
    EXPECT_NEAR(Load<float>(best), r.distance, 1e-5);
    Eigen::Vector3f want = r.found ? Eigen::Vector3f(r.px, r.py, r.pz) : Eigen::Vector3f(-7, -7, -7);
    EXPECT_TRUE(Vec(out).isApprox(want, 1e-5f) || (want.norm() == 0 && Vec(out).norm() < 1e-6f))
        << Vec(out).transpose();
  }
}

}  // namespace
}  // namespace tavel::test
