// The simplex closest-point solver: the segment, triangle and tetrahedron
// cases with their reductions, the flat tetrahedron, and random simplices
// against a brute-force closest point in double precision.
#include <cmath>

#include "narrow_fixture.h"
#include "physics/pair_collision/gjk_simplex.h"

namespace tavel::test {
namespace {

using vel::physics::PSGjkSimplex;
using V3 = Eigen::Vector3f;
using Eigen::Vector3d;

class Simplex : public NarrowTest {
 protected:
  uint32_t s_ = 0;
  void SetUp() override {
    NarrowTest::SetUp();
    s_ = Alloc(sizeof(PSGjkSimplex));
    Reset();
  }
  void Reset() {
    for (uint32_t i = 0; i < sizeof(PSGjkSimplex); i += 4) Store<uint32_t>(s_ + i, 0);
    Store<uint8_t>(s_ + 0x10D, 1);
  }
  // A vertex w with A's point w + (10, 20, 30) and B's (10, 20, 30).
  void Add(V3 w) {
    const V3 off(10, 20, 30);
    Call(&vel_PSGjkSimplex_AddVertex, s_, Vec(w), Vec(w + off), Vec(off));
  }
  uint32_t Update() { return Call<uint32_t>(&vel_PSGjkSimplex_UpdateClosestPoints, s_); }
  uint32_t Count() { return Load<uint32_t>(s_ + 0x108); }
  V3 V() { return GetVec(s_ + 0xFC); }
  V3 W(int i) { return GetVec(s_ + 0x24 + 12 * i); }
};

TEST_F(Simplex, SegmentCases) {
  // (1,-1,0)-(1,1,0): t = 0.5, the closest point (1,0,0), both kept.
  Add({1, -1, 0}), Add({1, 1, 0});
  EXPECT_EQ(Update(), 1u);
  EXPECT_EQ(Load<float>(s_ + 0x0C), 0.5f);
  EXPECT_EQ(Load<float>(s_ + 0x10), 0.5f);
  EXPECT_EQ(V(), V3(1, 0, 0));
  EXPECT_EQ(GetVec(s_ + 0xE4), V3(11, 20, 30));
  EXPECT_EQ(GetVec(s_ + 0xF0), V3(10, 20, 30));
  EXPECT_EQ(Count(), 2u);
  // The origin beyond W1: only vertex 1 stays (moved into slot 0).
  Reset();
  Add({3, 0, 0}), Add({1, 0, 0});
  EXPECT_EQ(Update(), 1u);
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(W(0), V3(1, 0, 0));
  EXPECT_EQ(V(), V3(1, 0, 0));
  // Before W0: only vertex 0.
  Reset();
  Add({1, 0, 0}), Add({3, 0, 0});
  EXPECT_EQ(Update(), 1u);
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(W(0), V3(1, 0, 0));
  // No new vertex: the stored valid byte, nothing recomputed.
  Store<uint8_t>(s_ + 0x10C, 0);
  EXPECT_EQ(Update(), 0u);
}

TEST_F(Simplex, TriangleReductions) {
  struct Case {
    V3 a, b, c;
    uint32_t count;
    V3 v;
  } cases[] = {
      {{1, 1, 0}, {3, 1, 0}, {1, 3, 0}, 1, {1, 1, 0}},     // vertex a
      {{-1, 1, 0}, {1, 1, 0}, {0, 3, 0}, 2, {0, 1, 0}},    // edge ab
      {{-1, -1, 1}, {2, -1, 1}, {-1, 2, 1}, 3, {0, 0, 1}},  // the face
  };
  for (const Case& c : cases) {
    Reset();
    Add(c.a), Add(c.b), Add(c.c);
    EXPECT_EQ(Update(), 1u);
    EXPECT_EQ(Count(), c.count);
    EXPECT_NEAR((V() - c.v).norm(), 0, 1e-5f) << c.a.transpose();
  }
}

TEST_F(Simplex, TetrahedronInsideAndFlat) {
  Add({-1, -1, -1}), Add({3, -1, -1}), Add({-1, 3, -1}), Add({-1, -1, 3});
  EXPECT_EQ(Update(), 1u);
  EXPECT_EQ(V(), V3(0, 0, 0));
  EXPECT_EQ(Count(), 4u);
  // Flat: the fourth vertex in the plane of the first three.
  Reset();
  Add({-1, -1, 1}), Add({3, -1, 1}), Add({-1, 3, 1}), Add({1, 1, 1});
  EXPECT_EQ(Update(), 0u);
  EXPECT_EQ(Load<uint8_t>(s_ + 0x1C), 1u);
  // The same through the search's own entry: 0 and the degenerate byte.
  const uint32_t r = Alloc(36);
  EXPECT_EQ(Call<uint32_t>(&vel_PSGjkSimplex_ClosestPtPointTetrahedron, Vec(0, 0, 0), Vec(-1, -1, 1), Vec(3, -1, 1),
                           Vec(-1, 3, 1), Vec(1, 1, 1), r),
            0u);
  EXPECT_EQ(Load<uint8_t>(r + 0x1C), 1u);
  // Plane test: the flatness bound on both sides.
  const uint32_t p = Vec(0, 0, 5), a = Vec(0, 0, 0), b = Vec(1, 0, 0), c = Vec(0, 1, 0);
  // n = (0,0,1); sd = d.z: sd^2 = 4e-10 is not below the tolerance 1e-10, 2.5e-11 is.
  EXPECT_EQ(Call<int32_t>(&vel_PSGjkSimplex_PointOutsideOfPlane, p, a, b, c, Vec(0, 0, -2e-5f)), 1);
  EXPECT_EQ(Call<int32_t>(&vel_PSGjkSimplex_PointOutsideOfPlane, p, a, b, c, Vec(0, 0, -0.5e-5f)), -1);
  EXPECT_EQ(Call<int32_t>(&vel_PSGjkSimplex_PointOutsideOfPlane, p, a, b, c, Vec(0, 0, 1)), 0);
}

// Of a tetrahedron: 0 inside, else the nearest face.
double TetraDistance(const std::vector<Vector3d>& v) {
  static constexpr int kTetraFaces[4][4] = {{0, 1, 2, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {1, 3, 2, 0}};
  bool inside = true;
  double best = 1e300;
  for (const auto& f : kTetraFaces) {
    const Vector3d n = (v[f[1]] - v[f[0]]).cross(v[f[2]] - v[f[0]]);
    if ((-v[f[0]]).dot(n) * (v[f[3]] - v[f[0]]).dot(n) < 0) inside = false;
    best = std::min(best, TriangleDistance(v[f[0]], v[f[1]], v[f[2]]));
  }
  return inside ? 0.0 : best;
}

// Random triangles and tetrahedra (2000 each): |v| equals the distance of
// the origin from the simplex within 1e-4.
TEST_F(Simplex, RandomSimplicesMatchBruteForce) {
  for (int n = 0; n < 4000; ++n) {
    Reset();
    const int k = n % 2 ? 4 : 3;
    std::vector<Vector3d> verts;
    for (int i = 0; i < k; ++i) {
      const V3 w = RandomVec(-3, 3);
      verts.push_back(w.cast<double>());
      Add(w);
    }
    const uint32_t valid = Update();
    if (Load<uint8_t>(s_ + 0x1C)) continue;  // flat tetrahedron
    ASSERT_EQ(valid, 1u) << n;
    const double want = k == 3 ? TriangleDistance(verts[0], verts[1], verts[2]) : TetraDistance(verts);
    EXPECT_NEAR(V().norm(), want, 1e-4) << n;
  }
}

}  // namespace
}  // namespace tavel::test
