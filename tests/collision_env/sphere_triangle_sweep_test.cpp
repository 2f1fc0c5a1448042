// The sphere swept against one environment triangle: the Part's cases and
// random sweeps against a double-precision first contact over the face, the
// edges and the vertices.
#include <gtest/gtest.h>

#include <random>

#include "env_fixture.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/shape_records.h"

namespace tavel::test {
namespace {

class SphereTriangleSweepTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    sphere_ = Alloc(sizeof(PSSphereShape));
    Call(&vel_PSTransform_Construct, sphere_);
    tri_ = Alloc(sizeof(PSEnvTriangle));
    sweep_ = Alloc(sizeof(PSEnvTriangleSweep));
    hit_ = Alloc(sizeof(PSEnvTriangleHit));
  }
  // The triangle's plane and edge planes from its vertices (the package's
  // form: unit normal, outward edge normals).
  void Triangle(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
    auto* t = Rec<PSEnvTriangle>(tri_);
    Eigen::Vector3d v[3] = {a, b, c};
    Eigen::Vector3d n = (b - a).cross(c - a).normalized();
    for (int k = 0; k < 3; ++k) t->tri.normal[k] = float(n[k]);
    t->tri.offset = float(-n.dot(a));
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) t->tri.vertex[i][k] = float(v[i][k]);
      Eigen::Vector3d e = (v[(i + 1) % 3] - v[i]).cross(n).normalized();
      for (int k = 0; k < 3; ++k) t->tri.edgePlane[i].normal[k] = float(e[k]);
      t->tri.edgePlane[i].offset = float(-e.dot(v[i]));
    }
  }
  uint32_t Sweep(const Eigen::Vector3d& c, double r, const Eigen::Vector3d& m, float F, bool wantPoint = false) {
    auto* s = Rec<PSShape>(sphere_);
    for (int k = 0; k < 3; ++k) s->world[12 + k] = float(c[k]);
    s->boundingRadius = float(r);
    auto* w = Rec<PSEnvTriangleSweep>(sweep_);
    w->fractionLimit = F;
    for (int k = 0; k < 3; ++k) w->displacement[k] = float(m[k]), w->startOffset[k] = 0.0f;
    w->wantPoint = wantPoint ? 1 : 0;
    std::memset(Rec<uint8_t>(hit_), 0, sizeof(PSEnvTriangleHit));
    return Call<uint32_t>(&vel_PSSphereShape_SweepTriangle, sphere_, tri_ + 4, sweep_, hit_);
  }
  PSEnvTriangleHit* H() { return Rec<PSEnvTriangleHit>(hit_); }
  Eigen::Vector3f Normal() { return {H()->normal[0], H()->normal[1], H()->normal[2]}; }

  uint32_t sphere_ = 0, tri_ = 0, sweep_ = 0, hit_ = 0;
};

TEST_F(SphereTriangleSweepTest, PartCases) {
  // A large horizontal triangle with normal +y.
  Triangle({-10, 0, -10}, {0, 0, 10}, {10, 0, -10});
  ASSERT_GT(float(Rec<PSEnvTriangle>(tri_)->tri.normal[1]), 0.99f);
  EXPECT_EQ(Sweep({0, 0, 0}, 1, {1, 0, 0}, 1), 2u);  // in the plane, inside
  EXPECT_EQ(H()->fraction, 0.0f);
  EXPECT_TRUE(Normal().isApprox(Eigen::Vector3f(0, 1, 0)));
  EXPECT_FLOAT_EQ(H()->depth, 1.0f);
  EXPECT_EQ(Sweep({0, -0.25, 0}, 1, {1, 0, 0}, 1), 2u);  // just behind
  EXPECT_TRUE(Normal().isApprox(Eigen::Vector3f(0, -1, 0)));
  EXPECT_FLOAT_EQ(H()->depth, 0.75f);
  EXPECT_EQ(Sweep({0, 3, 0}, 1, {5, 0, 0}, 1), 0u);   // parallel, outside the band
  EXPECT_EQ(Sweep({0, 3, 0}, 1, {0, 5, 0}, 1), 0u);   // moving away
  EXPECT_EQ(Sweep({0, 5, 0}, 1, {0, -10, 0}, 1, true), 1u);
  EXPECT_FLOAT_EQ(H()->fraction, 0.4f);
  EXPECT_TRUE(Normal().isApprox(Eigen::Vector3f(0, 1, 0)));
  EXPECT_EQ(H()->pointValid, 1u);
  EXPECT_FLOAT_EQ(H()->point[1], 4.0f);  // the stored centre minus r n
  ASSERT_LT(vel::physics::k::kSweepTolerance, 0.1f);
  EXPECT_EQ(Sweep({0, 5, 0}, 1, {0, -10, 0}, 0.3f), 0u);
  // Touching an edge from outside at the start: the normal from the edge point.
  Triangle({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
  EXPECT_EQ(Sweep({-0.5, 0.1, 0.5}, 1, {1, 0, 0}, 1), 2u);
  Eigen::Vector3f want = Eigen::Vector3f(-0.5f, 0.1f, 0).normalized();
  EXPECT_TRUE(Normal().isApprox(want, 1e-5f)) << Normal().transpose();
  EXPECT_NEAR(H()->depth, 1 - std::sqrt(0.26f), 1e-5);
}

TEST_F(SphereTriangleSweepTest, RandomSweepsMatchTheFirstContact) {
  std::mt19937 rng(126);
  std::uniform_real_distribution<double> pos(-3, 3), rad(0.2, 1.2);
  int during = 0, start = 0;
  for (int round = 0; round < 9000; ++round) {
    Eigen::Vector3d v[3] = {{pos(rng), pos(rng), pos(rng)}, {pos(rng), pos(rng), pos(rng)},
                            {pos(rng), pos(rng), pos(rng)}};
    for (auto& p : v) p = p.cast<float>().cast<double>();
    if ((v[1] - v[0]).cross(v[2] - v[0]).norm() < 0.5) continue;
    Triangle(v[0], v[1], v[2]);
    Eigen::Vector3d c(pos(rng) * 2, pos(rng) * 2, pos(rng) * 2), m(pos(rng) * 2, pos(rng) * 2, pos(rng) * 2);
    double r = rad(rng);
    auto dist = [&](double t) { return EnvTriDistance(c + t * m, v) - r; };
    double want = -1;
    if (dist(0) < 0) {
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
    // Contacts too close to call in single precision: grazing paths, starts
    // at the surface, contacts at the end of the path.
    double closest = 1e9;
    for (int i = 0; i <= 400; ++i) closest = std::min(closest, std::fabs(dist(i / 400.0)));
    if ((want < 0 && closest < 1e-2) || std::fabs(dist(0)) < 1e-2 || std::fabs(want - 1) < 1e-3) continue;
    uint32_t got = Sweep(c, r, m, 1);
    SCOPED_TRACE(round);
    if (want < 0) {
      EXPECT_EQ(got, 0u);
    } else if (want == 0) {
      ++start;
      EXPECT_NE(got, 0u);
      EXPECT_EQ(H()->fraction, 0.0f);
    } else {
      ++during;
      ASSERT_EQ(got, 1u);
      EXPECT_NEAR(H()->fraction, want, 1e-3);
      Eigen::Vector3d at = c + double(H()->fraction) * m;
      EXPECT_NEAR(Normal().norm(), 1.0f, 1e-4);
      // The normal points from the triangle to the sphere: the sphere's
      // point r against it lies on the triangle.
      EXPECT_LT(EnvTriDistance(at - r * Normal().cast<double>(), v), 2e-3);
    }
  }
  EXPECT_GT(during, 150);
  EXPECT_GT(start, 50);
}

}  // namespace
}  // namespace tavel::test
