// Ray against sphere, cylinder and capsule: the result codes' hand cases and
// random rays against the closed-form roots in double precision.
#include <cmath>
#include <limits>

#include "narrow_fixture.h"

namespace tavel::test {
namespace {

using vel::physics::PSRayHit;
using vel::physics::PSRayQuery;
using V3 = Eigen::Vector3f;
using Eigen::Vector3d;

class Rays : public NarrowTest {
 protected:
  uint32_t query_ = 0, t_ = 0, hit_ = 0;
  void SetUp() override {
    NarrowTest::SetUp();
    query_ = Alloc(sizeof(PSRayQuery));
    t_ = Alloc(4);
    hit_ = Alloc(sizeof(PSRayHit));
  }
  void Query(V3 p, V3 d, float r, float tmax, V3 axis = V3::Zero()) {
    Put(query_, p), Put(query_ + 12, d);
    Store<float>(query_ + 24, r);
    Store<float>(query_ + 28, tmax);
    Put(query_ + 32, axis);
  }
  uint32_t Sphere() { return Call<uint32_t>(&vel_PSShape_IntersectRaySphere, query_, t_); }
  uint32_t Cylinder() { return Call<uint32_t>(&vel_PSShape_IntersectRayCylinder, query_, t_); }
  uint32_t Capsule(uint32_t status = 0, float t = 0) {
    return Call<uint32_t>(&vel_PSShape_IntersectRayCapsule, query_, hit_, status, t);
  }
  float T() { return Load<float>(t_); }
  V3 Normal() { return GetVec(hit_ + 4); }
};

TEST_F(Rays, SphereCodes) {
  Query({0, 0, -5}, {0, 0, 1}, 2, 100);
  EXPECT_EQ(Sphere(), 1u);
  EXPECT_EQ(T(), 3.0f);
  Query({0, 0, -5}, {0, 0, 1}, 2, 2.5f);
  EXPECT_EQ(Sphere(), 16u);
  EXPECT_EQ(T(), 3.0f);  // written for 16 too
  // On the surface is not inside; pointing away the root lies behind: 8, t written (negative).
  Query({0, 0, -2}, {0, 0, -1}, 2, 100);
  EXPECT_EQ(Sphere(), 8u);
  EXPECT_EQ(T(), -4.0f);
  Query({0, 0, -1.5f}, {0, 0, -1}, 2, 100);
  EXPECT_EQ(Sphere(), 32u);
  EXPECT_EQ(T(), 0.0f);
  // Zero direction outside, and a clear miss: 4, t untouched.
  Store<float>(t_, 7.0f);
  Query({0, 0, -5}, {0, 0, 0}, 2, 100);
  EXPECT_EQ(Sphere(), 4u);
  Query({0, 3, -5}, {0, 0, 1}, 2, 100);
  EXPECT_EQ(Sphere(), 4u);
  EXPECT_EQ(T(), 7.0f);
}

TEST_F(Rays, CylinderCodes) {
  const V3 axis(0, 0, 2);
  Query({-5, 0, 0}, {1, 0, 0}, 1, 100, axis);
  EXPECT_EQ(Cylinder(), 1u);
  EXPECT_EQ(T(), 4.0f);
  // Parallel to the axis: outside 4, inside 32 first.
  Query({5, 0, 0}, {0, 0, 1}, 1, 100, axis);
  EXPECT_EQ(Cylinder(), 4u);
  Query({0.5f, 0, 0}, {0, 0, 1}, 1, 100, axis);
  EXPECT_EQ(Cylinder(), 32u);
  EXPECT_EQ(T(), 0.0f);
  // Both roots behind: 8. Beyond tmax: 16.
  Query({5, 0, 0}, {1, 0, 0}, 1, 100, axis);
  EXPECT_EQ(Cylinder(), 8u);
  Query({-5, 0, 0}, {1, 0, 0}, 1, 3.9f, axis);
  EXPECT_EQ(Cylinder(), 16u);
  // Origin on the surface, going in: the near root is behind (or zero), the
  // far one ahead: a hit at t = 0.
  Query({-1, 0, 0}, {1, 0, 0}, 1, 100, axis);
  Store<float>(t_, 9.0f);
  EXPECT_EQ(Cylinder(), 1u);
  EXPECT_EQ(T(), 0.0f);
}

TEST_F(Rays, CapsuleStraightPartEndsAndInside) {
  const V3 axis(0, 0, 4);
  // From outside onto the straight part: 1, depth ~0, the outward radial normal.
  Query({-5, 0, 2}, {1, 0, 0}, 1, 100, axis);
  EXPECT_EQ(Capsule(), 1u);
  EXPECT_EQ(Load<float>(hit_), 4.0f);
  EXPECT_NEAR(Load<float>(hit_ + 28), 0.0f, 1e-6f);
  EXPECT_EQ(Normal(), V3(-1, 0, 0));
  // Inside the straight part: 2, t = 0, depth r - distance from the axis.
  Query({0.25f, 0, 1}, {1, 0, 0}, 1, 100, axis);
  EXPECT_EQ(Capsule(), 2u);
  EXPECT_EQ(Load<float>(hit_), 0.0f);
  EXPECT_EQ(Load<float>(hit_ + 28), 0.75f);
  EXPECT_EQ(Normal(), V3(1, 0, 0));
  // On the axis: a unit normal perpendicular to it, depth r.
  Query({0, 0, 1}, {1, 0, 0}, 1, 100, axis);
  EXPECT_EQ(Capsule(), 2u);
  EXPECT_EQ(Load<float>(hit_ + 28), 1.0f);
  EXPECT_NEAR(Normal().norm(), 1.0f, 1e-6f);
  EXPECT_NEAR(Normal().dot(axis), 0.0f, 1e-6f);
  // A cylinder hit beyond the second end goes to that end's sphere: straight
  // down onto the top cap.
  Query({0, 0, 10}, {0, 0, -1}, 1, 100, axis);  // on the axis: inside the cylinder first
  EXPECT_EQ(Capsule(), 1u);
  EXPECT_EQ(Load<float>(hit_), 5.0f);
  EXPECT_EQ(Normal(), V3(0, 0, 1));
  Query({0.5f, 0, 10}, {0, 0, -1}, 1, 100, axis);  // inside the radius: cylinder status 32
  const float cap_t = 6.0f - std::sqrt(0.75f);
  EXPECT_EQ(Capsule(), 1u);
  EXPECT_NEAR(Load<float>(hit_), cap_t, 1e-5f);
  EXPECT_NEAR((Normal() - V3(0.5f, 0, std::sqrt(0.75f))).norm(), 0.0f, 1e-5f);
  EXPECT_NEAR((GetVec(hit_ + 16) - V3(0, 0, -cap_t)).norm(), 0.0f, 1e-5f);
  // Inside the first end's sphere: 2, t = 0, depth from the end centre.
  Query({0, 0.5f, -0.5f}, {1, 0, 0}, 1, 100, axis);
  EXPECT_EQ(Capsule(), 2u);
  EXPECT_EQ(Load<float>(hit_), 0.0f);
  EXPECT_NEAR(Load<float>(hit_ + 28), 1.0f - std::sqrt(0.5f), 1e-6f);
  // A miss of the cylinder is returned unchanged, the hit record untouched.
  Store<float>(hit_, 123.0f);
  Query({-5, 3, 2}, {1, 0, 0}, 1, 100, axis);
  EXPECT_EQ(Capsule(), 4u);
  EXPECT_EQ(Load<float>(hit_), 123.0f);
  // An earlier cylinder status is used as given, with its t in f1.
  Query({-5, 0, 2}, {1, 0, 0}, 1, 100, axis);
  EXPECT_EQ(Capsule(1, 4.0f), 1u);
  EXPECT_EQ(Normal(), V3(-1, 0, 0));
}

// Closed-form nearest root of |X(t)|^2 = r^2 along a quadratic in double.
double NearRoot(double a, double b, double c) {
  const double disc = b * b - 4 * a * c;
  if (a == 0 || disc < 0) return std::numeric_limits<double>::quiet_NaN();
  return (-b - std::sqrt(disc)) / (2 * a);
}

// 10000 random rays from outside each shape: hit or miss as the closed form
// says (cases within 1e-3 of a tangent or a bound skipped), t within 1e-4 of
// the scale, and for the capsule the normal within 1e-3 of the exact one.
TEST_F(Rays, RandomRaysMatchClosedFormRoots) {
  int sphere_hits = 0, cylinder_hits = 0, capsule_hits = 0;
  for (int n = 0; n < 10000; ++n) {
    const V3 p = RandomVec(-6, 6), d = RandomVec(-2, 2), axis = RandomVec(-3, 3);
    const float r = Uniform(0.2f, 2.0f), tmax = Uniform(0.5f, 10);
    const Vector3d P = p.cast<double>(), D = d.cast<double>(), A = axis.cast<double>();
    // Sphere.
    if (P.norm() > r * 1.001) {
      Query(p, d, r, tmax, axis);
      const uint32_t code = Sphere();
      const double t = NearRoot(D.dot(D), 2 * P.dot(D), P.dot(P) - double(r) * r);
      const double disc_rel = std::isnan(t) ? 1 : std::fabs((P + t * D).norm() - r);
      if (std::isnan(t)) {
        const double closest = (P - P.dot(D) / D.dot(D) * D).norm();
        if (closest > r * 1.001) {
          EXPECT_EQ(code, 4u) << n;
        }
      } else if (disc_rel < 1e-3 && std::fabs(t) > 1e-3 && std::fabs(t - tmax) > 1e-3) {
        const uint32_t want = t < 0 ? 8u : t > tmax ? 16u : 1u;
        // Tangent rays are left out: the discriminant's sign is not robust there.
        const double closest = (P - P.dot(D) / D.dot(D) * D).norm();
        if (closest < r * 0.999) {
          EXPECT_EQ(code, want) << n;
          EXPECT_NEAR(T(), t, 1e-4 * (1 + std::fabs(t))) << n;
          sphere_hits += code == 1;
        }
      }
    }
    // Cylinder: distance from the axis line.
    const Vector3d ua = A.normalized();
    const Vector3d Pr = P - P.dot(ua) * ua, Dr = D - D.dot(ua) * ua;
    if (Pr.norm() > r * 1.001 && A.norm() > 0.5) {
      Query(p, d, r, tmax, axis);
      const uint32_t code = Cylinder();
      const double t = NearRoot(Dr.dot(Dr), 2 * Pr.dot(Dr), Pr.dot(Pr) - double(r) * r);
      const double closest = Dr.dot(Dr) > 0 ? (Pr - Pr.dot(Dr) / Dr.dot(Dr) * Dr).norm() : Pr.norm();
      if (std::isnan(t) && closest > r * 1.001) {
        EXPECT_EQ(code, 4u) << n;
      } else if (!std::isnan(t) && closest < r * 0.999 && t > 1e-3 && std::fabs(t - tmax) > 1e-3) {
        EXPECT_EQ(code, t > tmax ? 16u : 1u) << n;
        if (code == 1) {
          EXPECT_NEAR(T(), t, 1e-4 * (1 + t)) << n;
          ++cylinder_hits;
        }
      }
    }
    // Capsule: the smallest root over the straight part and the end spheres.
    const double len2 = A.dot(A);
    const double s0 = P.dot(A) / len2;
    const Vector3d nearest = A * std::clamp(s0, 0.0, 1.0);
    if ((P - nearest).norm() > r * 1.001 && A.norm() > 0.5) {
      double best = std::numeric_limits<double>::infinity();
      Vector3d normal = Vector3d::Zero();
      const double tc = NearRoot(Dr.dot(Dr), 2 * Pr.dot(Dr), Pr.dot(Pr) - double(r) * r);
      if (!std::isnan(tc) && tc >= 0) {
        const Vector3d X = P + tc * D;
        const double s = X.dot(A) / len2;
        if (s > 0 && s <= 1) {
          best = tc;
          normal = (X - s * A).normalized();
        }
      }
      for (const Vector3d& c : {Vector3d(Vector3d::Zero()), A}) {
        const Vector3d Q = P - c;
        const double ts = NearRoot(D.dot(D), 2 * Q.dot(D), Q.dot(Q) - double(r) * r);
        if (!std::isnan(ts) && ts >= 0 && ts < best) {
          best = ts;
          normal = (Q + ts * D) / r;
        }
      }
      Query(p, d, r, 1e30f, axis);
      const uint32_t code = Capsule();
      if (std::isfinite(best) && best > 1e-3) {
        const Vector3d X = P + best * D;
        const double s = X.dot(A) / len2;
        // Away from the seams between the straight part and the caps.
        if (std::fabs(s) > 1e-3 && std::fabs(s - 1) > 1e-3) {
          ASSERT_EQ(code, 1u) << n;
          EXPECT_NEAR(Load<float>(hit_), best, 1e-3 * (1 + best)) << n;
          EXPECT_LT((Normal().cast<double>() - normal).norm(), 1e-3) << n;
          ++capsule_hits;
        }
      }
    }
  }
  EXPECT_GT(sphere_hits, 100);
  EXPECT_GT(cylinder_hits, 200);
  EXPECT_GT(capsule_hits, 200);
}

}  // namespace
}  // namespace tavel::test
