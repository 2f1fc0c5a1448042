// Convex hull against one collision triangle: the face search's start and
// ties, the plane cut (with a face index past the visited set), a box-shaped
// hull resting on a triangle, the back of a one-sided triangle, and random
// hulls whose contacts keep the driver's invariants.
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "narrow_fixture.h"
#include "physics/pair_collision/hull_triangle.h"

namespace tavel::test {
namespace {

using V3h = Eigen::Vector3f;

// A polyhedron for the hull routines: vertices and faces (vertex loops,
// counter-clockwise seen from outside).
struct HullShapeSpec {
  std::vector<V3h> points;
  std::vector<std::vector<int>> faces;
};

HullShapeSpec HullBoxSpec(V3h h) {
  HullShapeSpec s;
  for (int i = 0; i < 8; ++i) s.points.push_back({(i & 1) ? h.x() : -h.x(), (i & 2) ? h.y() : -h.y(), (i & 4) ? h.z() : -h.z()});
  s.faces = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  return s;
}

class HullTriangle : public NarrowTest {
 protected:
  static constexpr float kTestEpsilon = 1e-4f;     // bias and tolerance
  static constexpr float kTestSearch = 1e30f;      // search starts
  static constexpr float kTestSizeFactor = 0.05f;  // times |half extents|
  static constexpr float kTestUnitHigh = 1.001f;   // the word the deepest-vertex search starts at
  static constexpr float kTestNone = -1e30f;       // below every separation
  uint32_t query_ = 0, out_ = 0;
  void SetUp() override {
    NarrowTest::SetUp();
    Store<float>(vel::physics::k::kPenetrationTolerance, kTestEpsilon);
    Store<float>(vel::physics::k::kSearchBig, kTestSearch);
    Store<float>(vel::physics::k::kSearchNegBig, -kTestSearch);
    Store<float>(vel::physics::k::kSearchLow, -kTestSearch);
    Store<float>(vel::physics::k::kSearchHigh, kTestSearch);
    Store<float>(vel::physics::k::kHullSizeFactor, kTestSizeFactor);
    Store<float>(vel::physics::k::kCapsuleUnitHigh, kTestUnitHigh);
    Store<float>(vel::physics::k::kCapsuleUnitNone, kTestNone);
    query_ = Alloc(140);
    out_ = Alloc(28 * 11);
  }

  // Lays out the hull data: faces with their planes, edge records with side
  // planes and neighbours, start faces and the bounding box.
  uint32_t Hull(const HullShapeSpec& s) {
    const uint32_t data = Alloc(72);
    const uint32_t points = Alloc(uint32_t(12 * s.points.size()));
    for (size_t i = 0; i < s.points.size(); ++i) Put(points + uint32_t(12 * i), s.points[i]);
    size_t edges_total = 0;
    for (const auto& f : s.faces) edges_total += f.size();
    const uint32_t faces = Alloc(uint32_t(20 * s.faces.size())), edges = Alloc(uint32_t(20 * edges_total));
    std::map<std::pair<int, int>, int> owner;
    for (size_t f = 0; f < s.faces.size(); ++f) {
      const auto& loop = s.faces[f];
      for (size_t k = 0; k < loop.size(); ++k) owner[{loop[k], loop[(k + 1) % loop.size()]}] = int(f);
    }
    std::array<int, 6> start{};
    std::array<float, 6> most;
    most.fill(-2);
    int first = 0;
    for (size_t f = 0; f < s.faces.size(); ++f) {
      const auto& loop = s.faces[f];
      const Eigen::Vector3d a = s.points[loop[0]].cast<double>();
      Eigen::Vector3d n = Eigen::Vector3d::Zero();
      for (size_t k = 1; k + 1 < loop.size(); ++k) {
        n += (s.points[loop[k]].cast<double>() - a).cross(s.points[loop[k + 1]].cast<double>() - a);
      }
      n.normalize();
      const uint32_t fa = faces + uint32_t(20 * f);
      Put(fa, n.cast<float>());
      Store<float>(fa + 12, float(-n.dot(a)));
      Store<int16_t>(fa + 16, int16_t(loop.size()));
      Store<int16_t>(fa + 18, int16_t(first));
      for (size_t k = 0; k < loop.size(); ++k) {
        const Eigen::Vector3d p = s.points[loop[k]].cast<double>(), q = s.points[loop[(k + 1) % loop.size()]].cast<double>();
        const Eigen::Vector3d side = (q - p).cross(n).normalized();
        const uint32_t ea = edges + uint32_t(20 * (first + int(k)));
        Put(ea, side.cast<float>());
        Store<float>(ea + 12, float(-side.dot(p)));
        Store<int16_t>(ea + 16, int16_t(loop[k]));
        Store<int16_t>(ea + 18, int16_t(owner.at({loop[(k + 1) % loop.size()], loop[k]})));
      }
      first += int(loop.size());
      for (int ax = 0; ax < 3; ++ax) {
        for (int sgn = 0; sgn < 2; ++sgn) {
          const float v = float(sgn ? n[ax] : -n[ax]);
          if (v > most[2 * ax + sgn]) most[2 * ax + sgn] = v, start[2 * ax + sgn] = int(f);
        }
      }
    }
    Store<uint16_t>(data, uint16_t(s.points.size()));
    Store<uint16_t>(data + 2, uint16_t(s.faces.size()));
    Store<uint16_t>(data + 4, uint16_t(edges_total));
    for (int i = 0; i < 6; ++i) Store<uint16_t>(data + 8 + 2 * i, uint16_t(start[i]));
    V3h lo = s.points[0], hi = s.points[0];
    for (const V3h& p : s.points) lo = lo.cwiseMin(p), hi = hi.cwiseMax(p);
    Put(data + 20, (lo + hi) * 0.5f);
    Put(data + 32, (hi - lo) * 0.5f);
    Store<uint32_t>(data + 52, points);
    Store<uint32_t>(data + 56, points);
    Store<uint32_t>(data + 60, faces);
    Store<uint32_t>(data + 64, edges);
    return data;
  }

  // The hull at rotation rows / position c in the triangle's space.
  uint32_t Run(uint32_t hull, uint32_t tri, const Eigen::Matrix3f& rows, V3h c, float m) {
    PutFrame(query_, query_ + 64, rows, c);
    Store<uint32_t>(query_ + 128, hull);
    Store<uint32_t>(query_ + 132, tri);
    Store<float>(query_ + 136, m);
    return Call<uint32_t>(&vel_PSCollide_HullTriangle, query_, out_);
  }
  float Sep(int k = 0) { return Load<float>(out_ + 28 * k); }
  V3h Normal(int k = 0) { return GetVec(out_ + 28 * k + 4); }
  V3h Point(int k = 0) { return GetVec(out_ + 28 * k + 16); }
};

// The face search: ties of the direction's components start from x, a zero
// component from the negative entry, a pass bound of 0 keeps the start face.
TEST_F(HullTriangle, FaceSearchStartsAndTies) {
  const uint32_t hull = Hull(HullBoxSpec({1, 1, 1}));
  // Faces: 0 -x, 1 +x, 2 -y, 3 +y, 4 -z, 5 +z.
  struct Case {
    V3h d;
    uint32_t face;
  } cases[] = {
      {{1, 1, 1}, 1},    // a tie: the +x entry; no neighbour is strictly better
      {{0, 0, 0}, 0},    // zero: the -x entry
      {{0.2f, 0, -1}, 4},
      {{0.9f, 0.2f, 1}, 5},  // starts at +z and stays
  };
  for (const Case& c : cases) EXPECT_EQ(Call<uint32_t>(&vel_PSConvexHull_FindFaceAlong, hull, Vec(c.d)), c.face) << c.d.transpose();
  // A start face that a neighbour beats: climbs, unless the pass bound is 0.
  Store<uint16_t>(hull + 8 + 2 * 5, 1);  // +z entry pointing at the +x face
  EXPECT_EQ(Call<uint32_t>(&vel_PSConvexHull_FindFaceAlong, hull, Vec(0, 0.1f, 1)), 5u);
  Store<uint16_t>(hull + 2, 0);
  EXPECT_EQ(Call<uint32_t>(&vel_PSConvexHull_FindFaceAlong, hull, Vec(0, 0.1f, 1)), 1u);
}

// A box-shaped hull resting on a large triangle: four contacts at its bottom
// corners, each at the plane depth; from behind a one-sided triangle
// nothing; above the margin nothing.
TEST_F(HullTriangle, BoxResting) {
  const uint32_t hull = Hull(HullBoxSpec({0.5f, 0.5f, 0.5f}));
  const uint32_t tri = Triangle({-10, -10, 0}, {10, -10, 0}, {-10, 10, 0});
  ASSERT_EQ(Run(hull, tri, Eigen::Matrix3f::Identity(), {-2, -2, 0.48f}, 0.1f), 4u);
  std::vector<V3h> pts;
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(Sep(k), -0.02f, 1e-6f);
    EXPECT_EQ(Normal(k), V3h(0, 0, 1));
    pts.push_back(Point(k));
  }
  for (V3h corner : {V3h(-2.5f, -2.5f, 0), V3h(-1.5f, -2.5f, 0), V3h(-2.5f, -1.5f, 0), V3h(-1.5f, -1.5f, 0)}) {
    bool hit = false;
    for (const V3h& p : pts) hit = hit || (p - corner).norm() < 1e-5f;
    EXPECT_TRUE(hit) << corner.transpose();
  }
  EXPECT_EQ(Run(hull, tri, Eigen::Matrix3f::Identity(), {-2, -2, -0.48f}, 0.1f), 0u);
  EXPECT_EQ(Run(hull, tri, Eigen::Matrix3f::Identity(), {-2, -2, 0.61f}, 0.1f), 0u);
  // Two-sided from behind: the same corners along -n.
  const uint32_t two = Triangle({-10, -10, 0}, {10, -10, 0}, {-10, 10, 0}, vel::physics::kTriTwoSided);
  ASSERT_EQ(Run(hull, two, Eigen::Matrix3f::Identity(), {-2, -2, -0.48f}, 0.1f), 4u);
  EXPECT_EQ(Normal(), V3h(0, 0, -1));
  EXPECT_NEAR(Sep(), -0.02f, 1e-6f);
}

// The plane cut walks a hull of 300 faces through faces 299 and 280 to the
// crossed face 270: the cut's points, and no word beside the visited set on
// the guest stack changes.
TEST_F(HullTriangle, PlaneCutPastTheVisitedSet) {
  // Faces are triangles over their own three vertices at given heights;
  // neighbours are wired by hand (the walk reads only those and the
  // distances).
  const int n_faces = 300;
  const uint32_t data = Alloc(72), points = Alloc(12 * 3 * n_faces), faces = Alloc(20 * n_faces),
                 edges = Alloc(20 * 3 * n_faces);
  std::map<int, std::array<float, 3>> height = {{0, {3, 3, 3}}, {299, {2, 2, 2}}, {298, {2.5f, 2.5f, 2.5f}},
                                                {280, {1, 1, 1}}, {270, {-1, 1, 1}}};
  std::map<int, std::array<int, 3>> next = {{0, {299, 298, 298}}, {299, {280, 0, 0}}, {280, {270, 299, 299}}};
  for (int f = 0; f < n_faces; ++f) {
    const auto h = height.count(f) ? height[f] : std::array<float, 3>{5, 5, 5};
    for (int k = 0; k < 3; ++k) Put(points + uint32_t(12 * (3 * f + k)), V3h(float(k), float(f % 7), h[size_t(k)]));
    Put(faces + uint32_t(20 * f), V3h(0, 0, -1));
    Store<float>(faces + uint32_t(20 * f) + 12, 0.0f);
    Store<int16_t>(faces + uint32_t(20 * f) + 16, 3);
    Store<int16_t>(faces + uint32_t(20 * f) + 18, int16_t(3 * f));
    const auto nb = next.count(f) ? next[f] : std::array<int, 3>{0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      Store<int16_t>(edges + uint32_t(20 * (3 * f + k)) + 16, int16_t(3 * f + k));
      // The vertex of least distance is loop position 0: the candidates are
      // across record 2 (ending there) and record 0 (starting there).
      Store<int16_t>(edges + uint32_t(20 * (3 * f + k)) + 18, int16_t(k == 2 ? nb[0] : (k == 0 ? nb[1] : nb[2])));
    }
  }
  Store<uint16_t>(data + 2, uint16_t(n_faces));
  for (int i = 0; i < 6; ++i) Store<uint16_t>(data + 8 + 2 * i, 0);
  Store<uint32_t>(data + 52, points);
  Store<uint32_t>(data + 60, faces);
  Store<uint32_t>(data + 64, edges);
  const uint32_t plane = Floats({0, 0, 1, 0}), dir = Vec(0, 0, 1), section = Alloc(32);
  const uint32_t r1 = ctx().r1.u32;
  const uint32_t lo = r1 - 0x200, hi = r1 + 0x40, sp = (r1 - 0xA0) & ~15u;
  for (uint32_t a = lo; a < hi; a += 4) Store<uint32_t>(a, 0xC0FFEE00u + (a & 0xFF));
  ASSERT_EQ(Call<uint32_t>(&vel_PSHull_CutByPlane, data, plane, dir, section), 2u);
  for (uint32_t a = lo; a < hi; a += 4) {
    if (a >= sp && a < r1) continue;  // the routine's own frame
    EXPECT_EQ(Load<uint32_t>(a), 0xC0FFEE00u + (a & 0xFF)) << std::hex << a;
  }
  EXPECT_EQ(Load<uint32_t>(section + 24), 270u);
  // Face 270's loop: heights -1, 1, 1 at x = 0, 1, 2: crossings at x = 0.5
  // (edge 0 -> 1) and on the closing edge 2 -> 0 at x = 1.
  EXPECT_NEAR((GetVec(section) - V3h(0.5f, 270 % 7, 0)).norm(), 0, 1e-6f);
  EXPECT_NEAR((GetVec(section + 12) - V3h(1, 270 % 7, 0)).norm(), 0, 1e-6f);
  // A plane that misses the hull: 0.
  const uint32_t far = Floats({0, 0, 1, 100});
  EXPECT_EQ(Call<uint32_t>(&vel_PSHull_CutByPlane, data, far, dir, section), 0u);
}

// Random boxes as hulls against random triangles with random flags: at most
// four contacts, each on the triangle with a unit normal and a separation at
// most m. The edge stage tries only the edges of the hull face nearest the
// triangle edge, so a pair separated along the cross of a triangle edge with
// another hull edge can still get a contact: allowed for one pair in a
// hundred of those the brute force separates. Deep overlaps (beyond 0.05)
// mostly get contacts; the rest lose theirs where the leading axis gives
// none (an edge axis without a contact point, or a face whose vertices lie
// outside the band).
TEST_F(HullTriangle, RandomBoxHullsKeepTheDriverInvariants) {
  const uint32_t tri = Alloc(104);
  const float m = 0.1f;
  int contacts = 0, overlapping = 0, found = 0, far = 0, far_hit = 0;
  for (int n = 0; n < 2000; ++n) {
    const V3h half(Uniform(0.3f, 1.2f), Uniform(0.3f, 1.2f), Uniform(0.3f, 1.2f));
    const uint32_t hull = Hull(HullBoxSpec(half));
    const V3h v0 = RandomVec(-3, 3), v1 = RandomVec(-3, 3), v2 = RandomVec(-3, 3);
    if ((v1 - v0).cross(v2 - v0).norm() < 0.5f) continue;
    const uint32_t flags = n % 2 == 0 ? vel::physics::kTriTwoSided : (static_cast<uint32_t>(rng_()) & 0xFE);
    Triangle(v0, v1, v2, flags, tri);
    const Eigen::Matrix3f rows = RandomRotation().transpose();
    const V3h c = RandomVec(-3, 3);
    const Eigen::Vector3d v[3] = {v0.cast<double>(), v1.cast<double>(), v2.cast<double>()};
    const double sat = BoxTriangleSeparation(half.cast<double>(), rows.cast<double>(), c.cast<double>(), v);
    const uint32_t got = Run(hull, tri, rows, c, m);
    ASSERT_LE(got, 4u) << n;
    far += sat > m + 1e-4;
    far_hit += sat > m + 1e-4 && got > 0;
    for (uint32_t k = 0; k < got; ++k) {
      EXPECT_TRUE(OnTriangle(Point(k), v0, v1, v2, 1e-4)) << n << " flags " << flags;
      EXPECT_NEAR(Normal(k).norm(), 1, 1e-4f) << n;
      EXPECT_LE(Sep(k), m) << n;
    }
    contacts += got > 0;
    if (flags == vel::physics::kTriTwoSided && sat < -0.05) {
      ++overlapping;
      found += got > 0;
    }
  }
  EXPECT_GT(contacts, 100);
  EXPECT_GT(found, overlapping / 2) << found << " of " << overlapping;
  EXPECT_LE(far_hit, far / 100) << far_hit << " of " << far;
}

}  // namespace
}  // namespace tavel::test
