// Bezier point and tangent, box growth, box overlap tests and bounding spheres.
#include "math_fixture.h"
#include "plane_from_points_double.h"

namespace tavel::test {
namespace {

using Geometry = MathTest;
using V3 = Eigen::Vector3f;

TEST_F(Geometry, BezierEndsAreTheControlPointsAndTheirSlopes) {
  uint32_t p[4] = {Vec(1, 2, 3), Vec(4, -5, 6), Vec(-7, 8, 9), Vec(10, 11, -12)};
  uint32_t out = Alloc(12);
  Call(&vel_BUBezier_GetPoint, out, p[0], p[1], p[2], p[3], 0.0f);
  EXPECT_EQ(GetVec(out), V3(1, 2, 3));
  Call(&vel_BUBezier_GetPoint, out, p[0], p[1], p[2], p[3], 1.0f);
  EXPECT_EQ(GetVec(out), V3(10, 11, -12));
  Call(&vel_BUBezier_GetTangent, out, p[0], p[1], p[2], p[3], 0.0f);
  EXPECT_EQ(GetVec(out), V3(9, -21, 9));  // 3 (P1 - P0)
  Call(&vel_BUBezier_GetTangent, out, p[0], p[1], p[2], p[3], 1.0f);
  EXPECT_EQ(GetVec(out), V3(51, 9, -63));  // 3 (P3 - P2)
  // The result may be a control point: all inputs are read first.
  Call(&vel_BUBezier_GetPoint, p[1], p[0], p[1], p[2], p[3], 0.5f);
  EXPECT_EQ(GetVec(p[1]), V3(0.125f * 1 + 0.375f * 4 + 0.375f * -7 + 0.125f * 10,
                             0.125f * 2 + 0.375f * -5 + 0.375f * 8 + 0.125f * 11,
                             0.125f * 3 + 0.375f * 6 + 0.375f * 9 + 0.125f * -12));
}

// Against the Bernstein form in double, within 8 ULPs of the control points'
// scale.
TEST_F(Geometry, BezierPointAndTangentMatchTheBernsteinForm) {
  uint32_t out = Alloc(12);
  double worst_point = 0, worst_tangent = 0;
  for (int n = 0; n < 4000; ++n) {
    V3 p[4] = {RandomVec(), RandomVec(), RandomVec(), RandomVec()};
    uint32_t g[4] = {Vec(p[0]), Vec(p[1]), Vec(p[2]), Vec(p[3])};
    const float t = Uniform(0, 1);
    const double td = t, u = 1 - td;
    Vec3d want = u * u * u * p[0].cast<double>() + 3 * u * u * td * p[1].cast<double>() +
                 3 * u * td * td * p[2].cast<double>() + td * td * td * p[3].cast<double>();
    Call(&vel_BUBezier_GetPoint, out, g[0], g[1], g[2], g[3], t);
    worst_point = std::max(worst_point, MaxUlpsAt(GetVec(out), want, 10.0));
    Vec3d slope = 3 * u * u * (p[1] - p[0]).cast<double>() + 6 * u * td * (p[2] - p[1]).cast<double>() +
                  3 * td * td * (p[3] - p[2]).cast<double>();
    Call(&vel_BUBezier_GetTangent, out, g[0], g[1], g[2], g[3], t);
    worst_tangent = std::max(worst_tangent, MaxUlpsAt(GetVec(out), slope, 30.0));
  }
  EXPECT_LE(worst_point, 8.0);
  EXPECT_LE(worst_tangent, 8.0);
}

TEST_F(Geometry, BoxGrowsPerAxisAndOnlyFromARealBox) {
  uint32_t box = Floats({0, 0, 0, 1, 1, 1});
  Call(&vel_BUBoundingBox_AddPoint, box, Vec(2, -1, 0.5f));
  EXPECT_EQ(GetVec(box), V3(0, -1, 0));
  EXPECT_EQ(GetVec(box + 12), V3(2, 1, 1));
  Call(&vel_BUBoundingBox_AddPoint, box, Vec(NAN, NAN, NAN));
  EXPECT_EQ(GetVec(box), V3(0, -1, 0));
  EXPECT_EQ(GetVec(box + 12), V3(2, 1, 1));
  // Inverted box: a point lowering the minimum does not raise the maximum.
  uint32_t inverted = Floats({5, 5, 5, -5, -5, -5});
  Call(&vel_BUBoundingBox_AddPoint, inverted, Vec(1, 1, 1));
  EXPECT_EQ(GetVec(inverted), V3(1, 1, 1));
  EXPECT_EQ(GetVec(inverted + 12), V3(-5, -5, -5));
}

TEST_F(Geometry, BoxAgainstSphere) {
  uint32_t box = Floats({0, 0, 0, 1, 1, 1});
  struct Case {
    float x, y, z, r;
    bool overlap;
  } cases[] = {
      {0.5f, 0.5f, 0.5f, 0.1f, true},  // inside
      {2, 0.5f, 0.5f, 1, true},        // touches the face exactly
      {2, 0.5f, 0.5f, 0.999f, false},  //
      {-1, -1, 0.5f, 1.4f, false},     // corner: sqrt(2) away
      {-1, -1, 0.5f, 1.5f, true},      //
      {2, 2, 2, 1.7f, false},          // sqrt(3) away from the corner
      {NAN, 0, 0, 1, true},            // a sum that is not a number overlaps
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call<uint32_t>(&vel_BUBoundingBox_IntersectsSphere, box, Floats({c.x, c.y, c.z, c.r})),
              c.overlap ? 1u : 0u)
        << c.x << "," << c.y << "," << c.z << " r " << c.r;
  }
}

TEST_F(Geometry, SegmentAgainstBoxUsesTheImageParameters) {
  uint32_t box = Floats({100, 100, 100, 1, 1, 1});  // only the extents matter
  struct Case {
    V3 s, d;
    bool hit;
  } cases[] = {
      {{0, 0, 0}, {0.1f, 0, 0}, true},    // starts inside
      {{-3, 0, 0}, {4, 0, 0}, true},      // reaches the box
      {{-3, 0, 0}, {1.5f, 0, 0}, false},  // stops short (exit parameter 1)
      {{-3, 0, 0}, {-4, 0, 0}, false},    // moves away
      {{-3, 0, 0}, {0, 5, 0}, false},     // x slab never entered, d.x = +0
      {{-3, 0, 0}, {-0.0f, 5, 0}, false}, // d.x = -0 divides by zero
      {{-3, 3, 0}, {4, 0, 0}, false},     // passes above
      {{-3, -3, 0}, {6, 6, 0}, true},     // diagonal through the middle
      {{-3, -1.5f, 0}, {6, 0.4f, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call<uint32_t>(&vel_BUBoundingBox_IntersectsSegment, box, Vec(c.s), Vec(c.d)), c.hit ? 1u : 0u)
        << c.s.transpose() << " + l " << c.d.transpose();
  }
  // The starting parameters come from the image: a longer exit reaches.
  SetF(vel::math::k::kSegmentExit, 2.0f);
  EXPECT_EQ(Call<uint32_t>(&vel_BUBoundingBox_IntersectsSegment, box, Vec(-3, 0, 0), Vec(1.5f, 0, 0)), 1u);
}

TEST_F(Geometry, BoxAgainstTriangle) {
  Double(0x82137AD0u, &PlaneFromPointsDouble);
  uint32_t box = Floats({10, 20, 30, 1, 1, 1});
  auto test = [&](V3 a, V3 b, V3 c) {
    V3 centre(10, 20, 30);
    return Call<uint32_t>(&vel_BUBoundingBox_IntersectsTriangle, box, Vec(a + centre), Vec(b + centre),
                          Vec(c + centre));
  };
  // A vertex inside: accepted before the edge and plane steps (which would
  // call the plane routine).
  Double(0x82137AD0u, nullptr);
  EXPECT_EQ(test({0.5f, 0.5f, 0.5f}, {5, 5, 5}, {5, -5, 5}), 1u);
  Double(0x82137AD0u, &PlaneFromPointsDouble);
  // Entirely beside the box on one axis.
  EXPECT_EQ(test({2, -5, -5}, {3, 5, -5}, {2, 0, 5}), 0u);
  // An edge passes through the box.
  EXPECT_EQ(test({-5, 0, 0}, {5, 0, 0}, {0, 10, 10}), 1u);
  // A large triangle in the plane z = 0.5 around the box: its plane cuts the
  // box, the diagonal's crossing lies inside the triangle.
  EXPECT_EQ(test({-10, -10, 0.5f}, {10, -10, 0.5f}, {0, 10, 0.5f}), 1u);
  // Plane z = 0.5, but the triangle lies off to the side beyond the corner.
  EXPECT_EQ(test({1.5f, -10, 0.5f}, {20, 10, 0.5f}, {1.5f, 10, 0.5f}), 0u);
  // The tilted plane x + y + z = 2.5 cuts the box near its (1, 1, 1) corner
  // while the triangle's vertices and edges stay outside (each edge keeps one
  // coordinate at 6.25): the diagonal's crossing (5/6, 5/6, 5/6) decides.
  EXPECT_EQ(test({-10, 6.25f, 6.25f}, {6.25f, -10, 6.25f}, {6.25f, 6.25f, -10}), 1u);
  // The same shape in the plane x + y + z = 4 misses the box: the diagonal
  // does not reach the plane.
  EXPECT_EQ(test({-10, 7, 7}, {7, -10, 7}, {7, 7, -10}), 0u);
}

TEST_F(Geometry, MostSeparatedPointsAndSpheres) {
  uint32_t corners = Floats({-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0});
  uint32_t first = Alloc(4), second = Alloc(4);
  Call(&vel_BUSphere_FindMostSeparatedPoints, 0u, first, second, corners, 4u);
  EXPECT_EQ(Load<uint32_t>(first), 0u);
  EXPECT_EQ(Load<uint32_t>(second), 2u);  // the y pair: Dy = 8 beats Dx = 4
  uint32_t sphere = Alloc(16);
  Call(&vel_BUSphere_FromPoints, sphere, corners, 4u);
  EXPECT_EQ(GetVec4(sphere), Eigen::Vector4f(0, 0, 0, std::sqrt(2.0f)));

  // Fewer than two points: both indices 0; one point is a sphere of radius 0.
  Store<uint32_t>(first, 7);
  Store<uint32_t>(second, 7);
  Call(&vel_BUSphere_FindMostSeparatedPoints, 0u, first, second, corners + 12, 1u);
  EXPECT_EQ(Load<uint32_t>(first), 0u);
  EXPECT_EQ(Load<uint32_t>(second), 0u);
  Call(&vel_BUSphere_FromPoints, sphere, corners + 12, 1u);
  EXPECT_EQ(GetVec4(sphere), Eigen::Vector4f(1, -1, 0, 0));

  // Ties go to the x pair: the x and z pairs both lie 2 apart.
  uint32_t square = Floats({0, 0, 0, 2, 0, 0, 0, 0, 2});
  Call(&vel_BUSphere_FindMostSeparatedPoints, 0u, first, second, square, 3u);
  EXPECT_EQ(Load<uint32_t>(first), 0u);
  EXPECT_EQ(Load<uint32_t>(second), 1u);

  // Growth takes in a far point: the sphere grows by half the excess and
  // moves towards it.
  uint32_t unit = Floats({0, 0, 0, 1});
  Call(&vel_BUSphere_GrowToPoints, unit, Vec(3, 0, 0), 1u);
  EXPECT_EQ(GetVec4(unit), Eigen::Vector4f(1, 0, 0, 2));
}

// Random clouds: every point lies in the sphere (within rounding).
TEST_F(Geometry, RitterSphereContainsEveryPoint) {
  uint32_t sphere = Alloc(16);
  for (int n = 0; n < 500; ++n) {
    const uint32_t count = 1 + n % 40;
    uint32_t points = Alloc(12 * count);
    std::vector<V3> cloud;
    for (uint32_t i = 0; i < count; ++i) {
      V3 p = RandomVec(-50, 50);
      cloud.push_back(p);
      for (int c = 0; c < 3; ++c) Store<float>(points + 12 * i + 4 * c, p[c]);
    }
    Call(&vel_BUSphere_FromPoints, sphere, points, count);
    Eigen::Vector4f s = GetVec4(sphere);
    for (const V3& p : cloud) ASSERT_LE((p - s.head<3>()).norm(), s[3] * (1 + 1e-5f) + 1e-5f);
  }
}

}  // namespace
}  // namespace tavel::test
