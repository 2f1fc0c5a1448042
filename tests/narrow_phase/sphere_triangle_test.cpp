// Sphere against one collision triangle: the face, side, edge and vertex
// cases, and random spheres against the exact closest point of the triangle.
#include <cmath>

#include "narrow_fixture.h"

namespace tavel::test {
namespace {

using vel::physics::TriEdgeFlag;
using vel::physics::TriVertexFlag;
using V3 = Eigen::Vector3f;
using Eigen::Vector3d;

class SphereTriangle : public NarrowTest {
 protected:
  uint32_t query_ = 0, out_ = 0;
  void SetUp() override {
    NarrowTest::SetUp();
    query_ = Alloc(24);
    out_ = Alloc(28 * 11);
  }
  uint32_t Run(uint32_t tri, V3 c, float r, float m) {
    Put(query_, c);
    Store<float>(query_ + 12, r);
    Store<uint32_t>(query_ + 16, tri);
    Store<float>(query_ + 20, m);
    return Call<uint32_t>(&vel_PSCollide_SphereTriangle, query_, out_);
  }
  float Sep() { return Load<float>(out_); }
  V3 Normal() { return GetVec(out_ + 4); }
  V3 Point() { return GetVec(out_ + 16); }
};

// The triangle (0,0,0), (4,0,0), (0,4,0), facing +z.
TEST_F(SphereTriangle, FaceAndSides) {
  const uint32_t one_sided = Triangle({0, 0, 0}, {4, 0, 0}, {0, 4, 0});
  const uint32_t two_sided = Triangle({0, 0, 0}, {4, 0, 0}, {0, 4, 0}, vel::physics::kTriTwoSided);
  // Above the middle at h < r: h - r, n, the projection.
  ASSERT_EQ(Run(one_sided, {1, 1, 0.5f}, 1, 0.1f), 1u);
  EXPECT_FLOAT_EQ(Sep(), -0.5f);
  EXPECT_EQ(Normal(), V3(0, 0, 1));
  EXPECT_EQ(Point(), V3(1, 1, 0));
  // Behind a one-sided triangle: nothing, the entry untouched.
  Store<float>(out_, 77.0f);
  EXPECT_EQ(Run(one_sided, {1, 1, -0.5f}, 1, 0.1f), 0u);
  EXPECT_EQ(Sep(), 77.0f);
  // Behind a two-sided one: pushed out along -n.
  ASSERT_EQ(Run(two_sided, {1, 1, -0.5f}, 1, 0.1f), 1u);
  EXPECT_FLOAT_EQ(Sep(), -0.5f);
  EXPECT_EQ(Normal(), V3(0, 0, -1));
  EXPECT_EQ(Point(), V3(1, 1, 0));
  // The early rejection at |dist| = m + r exactly, and just inside it.
  EXPECT_EQ(Run(one_sided, {1, 1, 1.5f}, 1, 0.5f), 0u);
  ASSERT_EQ(Run(one_sided, {1, 1, 1.4375f}, 1, 0.5f), 1u);
  EXPECT_FLOAT_EQ(Sep(), 0.4375f);
}

TEST_F(SphereTriangle, FlaggedAndUnflaggedEdges) {
  // Beside edge 0 (y = 0) at distance 0.5 outside, 0.5 above.
  const V3 c(2, -0.5f, 0.5f);
  const uint32_t crease = Triangle({0, 0, 0}, {4, 0, 0}, {0, 4, 0});
  ASSERT_EQ(Run(crease, c, 1, 0.1f), 1u);
  EXPECT_FLOAT_EQ(Sep(), std::sqrt(0.5f) - 1);
  EXPECT_NEAR((Normal() - V3(0, -1, 1).normalized()).norm(), 0, 1e-6f);
  EXPECT_NEAR((Point() - V3(2, 0, 0)).norm(), 0, 1e-6f);
  // The same edge flagged: along the triangle normal.
  const uint32_t smooth = Triangle({0, 0, 0}, {4, 0, 0}, {0, 4, 0}, TriEdgeFlag(0));
  ASSERT_EQ(Run(smooth, c, 1, 0.1f), 1u);
  EXPECT_FLOAT_EQ(Sep(), 0.5f - std::sqrt(0.75f));
  EXPECT_EQ(Normal(), V3(0, 0, 1));
  EXPECT_NEAR((Point() - V3(2, 0, 0)).norm(), 0, 1e-6f);
  // Too far from an unflagged edge line (s^2 + dist^2 > r^2): nothing.
  EXPECT_EQ(Run(crease, {2, -0.8f, 0.8f}, 1, 0.5f), 0u);
  // Further out than r across the edge: nothing even when flagged.
  EXPECT_EQ(Run(smooth, {2, -1.01f, 0.1f}, 1, 0.5f), 0u);
}

TEST_F(SphereTriangle, Vertices) {
  // Beyond vertex 1 (4,0,0) along x.
  const uint32_t sharp = Triangle({0, 0, 0}, {4, 0, 0}, {0, 4, 0});
  ASSERT_EQ(Run(sharp, {4.6f, -0.1f, 0.3f}, 1, 0.1f), 1u);
  const V3 d = V3(0.6f, -0.1f, 0.3f);
  EXPECT_NEAR(Sep(), d.norm() - 1, 1e-6f);
  EXPECT_NEAR((Normal() - d.normalized()).norm(), 0, 1e-6f);
  EXPECT_EQ(Point(), V3(4, 0, 0));
  // A flagged vertex: along the normal, the vertex as the point.
  const uint32_t smooth = Triangle({0, 0, 0}, {4, 0, 0}, {0, 4, 0}, TriVertexFlag(1));
  ASSERT_EQ(Run(smooth, {4.6f, -0.1f, 0.3f}, 1, 0.1f), 1u);
  EXPECT_NEAR(Sep(), 0.3f - std::sqrt(1 - 0.37f), 1e-6f);
  EXPECT_EQ(Normal(), V3(0, 0, 1));
  EXPECT_EQ(Point(), V3(4, 0, 0));
  // The centre exactly on an unflagged vertex: the normal falls back to n.
  ASSERT_EQ(Run(sharp, {4, 0, 0}, 1, 0.1f), 1u);
  EXPECT_EQ(Normal(), V3(0, 0, 1));
  EXPECT_EQ(Sep(), -1.0f);
}

// 10000 random spheres against random two-sided triangles with all other
// flags clear. Every contact lies on the triangle (plane distance and
// barycentric coordinates within 1e-4), its normal is unit length, its
// separation is the distance from the centre to its point minus r and never
// below the exact distance minus r, nor above m; and spheres that overlap the
// triangle by more than 1e-3 always get one. Most contacts are the exact
// closest point (the lead edge's vertex stands in for the neighbouring edge
// near a sharp corner).
TEST_F(SphereTriangle, RandomSpheresAgainstExactClosestPoint) {
  const uint32_t tri = Alloc(104);
  const float m = 0.2f;
  int contacts = 0, exact = 0;
  for (int n = 0; n < 10000; ++n) {
    const V3 a = RandomVec(-3, 3), b = RandomVec(-3, 3), c = RandomVec(-3, 3);
    if ((b - a).cross(c - a).norm() < 0.5f) continue;
    Triangle(a, b, c, vel::physics::kTriTwoSided, tri);
    const V3 centre = RandomVec(-4, 4);
    const float r = Uniform(0.2f, 2.5f);
    // Exact closest point by a dense projection: the face, else the edges.
    const Vector3d A = a.cast<double>(), B = b.cast<double>(), C = c.cast<double>(), P = centre.cast<double>();
    Vector3d best = Vector3d::Zero();
    {
      const Vector3d e1 = B - A, e2 = C - A;
      Eigen::Matrix2d g;
      g << e1.dot(e1), e1.dot(e2), e1.dot(e2), e2.dot(e2);
      const Eigen::Vector2d vw = g.inverse() * Eigen::Vector2d(e1.dot(P - A), e2.dot(P - A));
      if (vw[0] >= 0 && vw[1] >= 0 && vw[0] + vw[1] <= 1) {
        best = A + vw[0] * e1 + vw[1] * e2;
      } else {
        double bd = 1e30;
        const Vector3d vs[3] = {A, B, C};
        for (int i = 0; i < 3; ++i) {
          const Vector3d s = vs[i], e = vs[(i + 1) % 3] - s;
          const double t = std::clamp((P - s).dot(e) / e.dot(e), 0.0, 1.0);
          const Vector3d q = s + t * e;
          if ((P - q).norm() < bd) bd = (P - q).norm(), best = q;
        }
      }
    }
    const double exact_sep = (P - best).norm() - r;
    const uint32_t got = Run(tri, centre, r, m);
    if (exact_sep < -1e-3) {
      ASSERT_EQ(got, 1u) << n;
    }
    if (got == 0) continue;
    ++contacts;
    const Vector3d pt = Point().cast<double>(), nn = Normal().cast<double>();
    const Vector3d e1 = B - A, e2 = C - A, fn = e1.cross(e2).normalized();
    EXPECT_NEAR(fn.dot(pt - A), 0, 1e-4) << n;
    Eigen::Matrix2d g;
    g << e1.dot(e1), e1.dot(e2), e1.dot(e2), e2.dot(e2);
    const Eigen::Vector2d vw = g.inverse() * Eigen::Vector2d(e1.dot(pt - A), e2.dot(pt - A));
    EXPECT_TRUE(vw[0] > -1e-4 && vw[1] > -1e-4 && vw[0] + vw[1] < 1 + 1e-4) << n;
    EXPECT_NEAR(nn.norm(), 1, 1e-5) << n;
    EXPECT_NEAR(Sep(), (P - pt).norm() - r, 1e-4 * (1 + r)) << n;
    EXPECT_GE(Sep(), exact_sep - 1e-4) << n;
    EXPECT_LE(Sep(), m) << n;
    if (std::fabs(Sep() - exact_sep) < 1e-4) ++exact;
  }
  EXPECT_GT(contacts, 1000);
  EXPECT_GT(exact, contacts * 9 / 10);
}

}  // namespace
}  // namespace tavel::test

namespace tavel::test {
namespace {

// Random flags (two-sided, vertices and edges along the normal): every
// contact lies on the triangle within 1e-4, its normal is unit length and is
// either the face normal (either side) or points from its point to the
// centre, and its separation never exceeds the margin.
TEST_F(SphereTriangle, RandomFlagsKeepTheDriverInvariants) {
  const uint32_t tri = Alloc(104);
  const float m = 0.2f;
  int contacts = 0, along_normal = 0;
  for (int n = 0; n < 10000; ++n) {
    const V3 a = RandomVec(-3, 3), b = RandomVec(-3, 3), c = RandomVec(-3, 3);
    if ((b - a).cross(c - a).norm() < 0.5f) continue;
    const uint32_t flags = static_cast<uint32_t>(rng_()) & 0xFE;
    Triangle(a, b, c, flags, tri);
    const V3 centre = RandomVec(-4, 4);
    const float r = Uniform(0.2f, 2.5f);
    if (Run(tri, centre, r, m) == 0) continue;
    ++contacts;
    const V3 fn = (b - a).cross(c - a).normalized();
    const V3 pt = Point(), nn = Normal();
    EXPECT_NEAR(fn.dot(pt - a), 0, 1e-4f) << n;
    const V3 e1 = b - a, e2 = c - a, rr = pt - a;
    const float d11 = e1.dot(e1), d12 = e1.dot(e2), d22 = e2.dot(e2), den = d11 * d22 - d12 * d12;
    const float v = (d22 * e1.dot(rr) - d12 * e2.dot(rr)) / den, w = (d11 * e2.dot(rr) - d12 * e1.dot(rr)) / den;
    EXPECT_TRUE(v > -1e-4f && w > -1e-4f && v + w < 1 + 1e-4f) << n;
    EXPECT_NEAR(nn.norm(), 1, 1e-5f) << n;
    const bool face = (nn - fn).norm() < 1e-4f || (nn + fn).norm() < 1e-4f;
    const bool radial = (centre - pt).norm() > 1e-3f && (nn - (centre - pt).normalized()).norm() < 1e-3f;
    EXPECT_TRUE(face || radial) << n;
    along_normal += face;
    EXPECT_LE(Sep(), m) << n;
  }
  EXPECT_GT(contacts, 1000);
  EXPECT_GT(along_normal, 100);
}

}  // namespace
}  // namespace tavel::test
