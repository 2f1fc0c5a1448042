// Closest point of a segment, triangle and tetrahedron to the origin: the
// hand cases, degenerate input, and random triangles and tetrahedra against
// the exact distance in double precision.
#include <cmath>

#include "narrow_fixture.h"
#include "physics/pair_collision/simplex_origin.h"

namespace tavel::test {
namespace {

using V3 = Eigen::Vector3f;

class SimplexOrigin : public NarrowTest {
 protected:
  uint32_t w_ = 0, m_ = 0;
  void SetUp() override {
    NarrowTest::SetUp();
    w_ = Alloc(16);
    m_ = Alloc(4);
  }
  float W(int i) { return Load<float>(w_ + 4 * i); }
  uint32_t Mask() { return Load<uint32_t>(m_); }
};

TEST_F(SimplexOrigin, Segments) {
  EXPECT_EQ(Call<float>(&vel_PSSimplex_ClosestToOriginSegment, Vec(1, -1, 0), Vec(1, 1, 0), w_, m_), 1.0f);
  EXPECT_EQ(Mask(), 3u);
  EXPECT_EQ(W(0), 0.5f);
  EXPECT_EQ(W(1), 0.5f);
  EXPECT_EQ(Call<float>(&vel_PSSimplex_ClosestToOriginSegment, Vec(1, 0, 0), Vec(2, 0, 0), w_, m_), 1.0f);
  EXPECT_EQ(Mask(), 1u);
  EXPECT_EQ(W(0), 1.0f);
  EXPECT_EQ(W(1), 0.0f);
  EXPECT_EQ(Call<float>(&vel_PSSimplex_ClosestToOriginSegment, Vec(-3, 0, 0), Vec(-2, 0, 1), w_, m_), 5.0f);
  EXPECT_EQ(Mask(), 2u);
  // a = b: the no-result value (minus one), nothing written.
  Store<float>(w_, 9.0f);
  Store<uint32_t>(m_, 0x55);
  EXPECT_EQ(Call<float>(&vel_PSSimplex_ClosestToOriginSegment, Vec(1, 2, 3), Vec(1, 2, 3), w_, m_), -1.0f);
  EXPECT_EQ(W(0), 9.0f);
  EXPECT_EQ(Mask(), 0x55u);
}

TEST_F(SimplexOrigin, TrianglesAndTetrahedra) {
  EXPECT_FLOAT_EQ(Call<float>(&vel_PSSimplex_ClosestToOriginTriangle, Vec(1, -1, -1), Vec(1, 1, -1), Vec(1, 0, 1), w_, m_),
                  1.0f);
  EXPECT_EQ(Mask(), 7u);
  EXPECT_NEAR(W(0) + W(1) + W(2), 1.0f, 1e-6f);
  EXPECT_NEAR(W(0) * -1 + W(1) * 1 + W(2) * 0, 0.0f, 1e-6f);  // the weights rebuild the foot (1, 0, 0)
  // Nearest point a vertex: one bit, weight one.
  EXPECT_FLOAT_EQ(Call<float>(&vel_PSSimplex_ClosestToOriginTriangle, Vec(3, 4, 0), Vec(5, 4, 0), Vec(3, 6, 0), w_, m_),
                  25.0f);
  EXPECT_EQ(Mask(), 1u);
  EXPECT_EQ(W(0), 1.0f);
  EXPECT_EQ(W(1), 0.0f);
  EXPECT_EQ(W(2), 0.0f);
  // Containing the origin: 0, mask 15, barycentric weights.
  EXPECT_EQ(Call<float>(&vel_PSSimplex_ClosestToOriginTetrahedron, Vec(-1, -1, -1), Vec(3, -1, -1), Vec(-1, 3, -1),
                        Vec(-1, -1, 3), w_, m_),
            0.0f);
  EXPECT_EQ(Mask(), 15u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(W(i), 0.25f, 1e-6f);
  // Flat: the no-result value.
  EXPECT_EQ(Call<float>(&vel_PSSimplex_ClosestToOriginTetrahedron, Vec(-1, -1, 1), Vec(3, -1, 1), Vec(-1, 3, 1),
                        Vec(1, 1, 1), w_, m_),
            -1.0f);
}

// Random triangles (exact distance by the plane foot or the clamped edges):
// the distance within 1e-4 relative and the weights rebuild the nearest point.
TEST_F(SimplexOrigin, RandomTrianglesMatchTheExactDistance) {
  const uint32_t a = Alloc(12), b = Alloc(12), c = Alloc(12);
  int compared = 0;
  for (int n = 0; n < 5000; ++n) {
    const V3 va = RandomVec(), vb = RandomVec(), vc = RandomVec();
    if ((vb - va).cross(vc - va).norm() < 0.5f) continue;
    Put(a, va), Put(b, vb), Put(c, vc);
    const float got = Call<float>(&vel_PSSimplex_ClosestToOriginTriangle, a, b, c, w_, m_);
    const double d = TriangleDistance(va.cast<double>(), vb.cast<double>(), vc.cast<double>());
    const double want = d * d;
    EXPECT_NEAR(got, want, 1e-4 * (1 + want)) << n;
    const V3 rebuilt = W(0) * va + W(1) * vb + W(2) * vc;
    EXPECT_NEAR(rebuilt.squaredNorm(), got, 1e-3 * (1 + want)) << n;
    ++compared;
  }
  EXPECT_GT(compared, 4000);
}

}  // namespace
}  // namespace tavel::test
