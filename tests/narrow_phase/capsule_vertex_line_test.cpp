// The vertex normal line against a capsule: the hand cases of the middle, a
// cap, the parallel line and the missed cap, and random lines against the
// exact intersection of a line with a capsule worked out in double.
#include <cmath>

#include "narrow_fixture.h"
#include "physics/pair_collision/capsule_vertex_line.h"

namespace tavel::test {
namespace {

using V3c = Eigen::Vector3f;

class CapsuleVertexLine : public NarrowTest {
 protected:
  static constexpr float kTestParallelEntry = -1e30f;  // the parallel line's entry
  static constexpr float kTestParallelExit = 1e30f;    // and exit
  void SetUp() override {
    NarrowTest::SetUp();
    Store<float>(vel::physics::k::kCapsuleParallelEntry, kTestParallelEntry);
    Store<float>(vel::physics::k::kCapsuleParallelExit, kTestParallelExit);
  }
  // Returns the result; entry and exit keep 77 when nothing is written.
  uint32_t Line(V3c s, V3c v, V3c p, V3c n, float r, float& entry, float& exit) {
    const uint32_t work = Vec(n), e_at = Floats({77}), x_at = Floats({77});
    const uint32_t res = Call<uint32_t>(&vel_PSCapsuleTri_VertexNormalLine, Vec(s), Vec(v), Vec(p), work, r, e_at, x_at);
    entry = Load<float>(e_at);
    exit = Load<float>(x_at);
    return res;
  }
};

TEST_F(CapsuleVertexLine, HandCases) {
  const V3c s(-2, 0, 0), v(4, 0, 0);
  struct Case {
    V3c p, n;
    uint32_t result;
    float entry, exit;
  } cases[] = {
      {{0.5f, 0, -3}, {0, 0, 1}, 2, 2.0f, 4.0f},                                          // below the middle
      {{2.5f, 0, -3}, {0, 0, 1}, 2, 3.0f - std::sqrt(0.75f), 3.0f + std::sqrt(0.75f)},    // beyond the +x cap
      {{0, 2, 0}, {1, 0, 0}, 0, 77, 77},                                                  // parallel, 2 from the axis
      // Parallel and inside: the far parameters are beyond both ends, so the
      // end spheres give the interval.
      {{0, 0.5f, 0}, {1, 0, 0}, 2, -2.0f - std::sqrt(0.75f), 2.0f + std::sqrt(0.75f)},
      {{3.1f, 0, -3}, {0, 0, 1}, 0, 77, 77},                                              // cylinder hit, cap missed
      {{0.5f, 3, 0}, {0, 0, 1}, 0, 77, 77},                                               // cylinder missed
  };
  for (const Case& c : cases) {
    float entry = 0, exit = 0;
    EXPECT_EQ(Line(s, v, c.p, c.n, 1.0f, entry, exit), c.result) << c.p.transpose();
    EXPECT_NEAR(entry, c.entry, 1e-5f * (1 + std::fabs(c.entry))) << c.p.transpose();
    EXPECT_NEAR(exit, c.exit, 1e-5f * (1 + std::fabs(c.exit))) << c.p.transpose();
  }
}

// The parameter interval of a line p + s n inside the capsule, exact in
// double: the union of the clipped cylinder and the two end spheres.
bool CapsuleInterval(const Eigen::Vector3d& s0, const Eigen::Vector3d& v, const Eigen::Vector3d& p,
                     const Eigen::Vector3d& n, double r, double& lo, double& hi) {
  lo = 1e300;
  hi = -1e300;
  auto sphere = [&](const Eigen::Vector3d& c) {
    const Eigen::Vector3d w = p - c;
    const double a = n.dot(n), b = n.dot(w), cc = w.dot(w) - r * r, disc = b * b - a * cc;
    if (disc < 0) return;
    lo = std::min(lo, (-b - std::sqrt(disc)) / a);
    hi = std::max(hi, (-b + std::sqrt(disc)) / a);
  };
  sphere(s0);
  sphere(s0 + v);
  const Eigen::Vector3d k = n.cross(v), q = (p - s0).cross(v);
  const double a = k.dot(k), b = k.dot(q), c = q.dot(q) - r * r * v.dot(v), disc = b * b - a * c;
  if (disc >= 0) {
    double t[2] = {(-b - std::sqrt(disc)) / a, (-b + std::sqrt(disc)) / a};
    // Clip the cylinder's interval to the slab 0 <= u <= 1.
    const double du = n.dot(v) / v.dot(v), u0 = (p - s0).dot(v) / v.dot(v);
    double a0 = t[0], a1 = t[1];
    if (std::fabs(du) > 1e-12) {
      double b0 = (0 - u0) / du, b1 = (1 - u0) / du;
      if (b0 > b1) std::swap(b0, b1);
      a0 = std::max(a0, b0);
      a1 = std::min(a1, b1);
    } else if (u0 < 0 || u0 > 1) {
      a1 = a0 - 1;
    }
    if (a0 <= a1) {
      lo = std::min(lo, a0);
      hi = std::max(hi, a1);
    }
  }
  return lo <= hi;
}

TEST_F(CapsuleVertexLine, RandomLinesMatchTheExactInterval) {
  int hits = 0, misses = 0;
  for (int i = 0; i < 5000; ++i) {
    const V3c s = RandomVec(-2, 2), v = RandomVec(-3, 3), p = RandomVec(-4, 4), n = RandomVec(-1, 1).normalized();
    const float r = Uniform(0.2f, 1.5f);
    double lo, hi;
    const bool hit = CapsuleInterval(s.cast<double>(), v.cast<double>(), p.cast<double>(), n.cast<double>(), r, lo, hi);
    // Lines that graze the surface can go either way in single precision.
    if (hit && hi - lo < 1e-2) continue;
    float entry, exit;
    const uint32_t res = Line(s, v, p, n, r, entry, exit);
    if (!hit) {
      double lo2, hi2;  // a near miss by a hair may hit in single precision
      if (CapsuleInterval(s.cast<double>(), v.cast<double>(), p.cast<double>(), n.cast<double>(), r * 1.001, lo2, hi2))
        continue;
      EXPECT_EQ(res, 0u) << i;
      ++misses;
      continue;
    }
    ASSERT_EQ(res, 2u) << i;
    EXPECT_NEAR(entry, lo, 2e-3 * (1 + std::fabs(lo))) << i;
    EXPECT_NEAR(exit, hi, 2e-3 * (1 + std::fabs(hi))) << i;
    ++hits;
  }
  EXPECT_GT(hits, 500);
  EXPECT_GT(misses, 500);
}

}  // namespace
}  // namespace tavel::test
