// Box against box: the incident-face clipper and the contact selector on
// hand-made 2D cases, the pair routine on hand-made box pairs, and random
// pairs against a double-precision separating-axis test written with Eigen.
#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <cmath>
#include <random>
#include <vector>

#include "collision_fixture.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/shape_records.h"

namespace tavel::test {
namespace {

namespace bph = vel::physics;

class BoxBoxTest : public CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    a_ = MakeBody(0.5f, 1);
    b_ = MakeBody(0.5f, 1);
    Place(a_, 0, 0, 0);
    Place(b_, 0, 0, 0);
    m_ = NewManifold(a_, b_);
    M(m_)->threshold = 0.001f;  // every overlap passes; points 0.001 apart stay apart
    pair_ = Alloc(20);
    Rec<PSShapePairRecord>(pair_)->manifold = m_;
    Rec<PSShapePairRecord>(pair_)->respond = 1;
  }
  // A box with world axes the columns of `rot`, a position and half extents.
  uint32_t Box(const Eigen::Matrix3d& rot, Eigen::Vector3d pos, Eigen::Vector3d half) {
    uint32_t b = Alloc(192);
    Call(&vel_PSTransform_Construct, b);
    auto* box = Rec<PSBoxShape>(b);
    box->base.type = bph::kShapeBox;
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) box->base.world[4 * i + k] = float(rot(k, i));
      box->base.world[12 + i] = float(pos[i]);
      box->halfExtents[i] = float(half[i]);
    }
    return b;
  }
  uint32_t AxisBox(double x, double y, double z, double hx, double hy, double hz) {
    return Box(Eigen::Matrix3d::Identity(), {x, y, z}, {hx, hy, hz});
  }
  uint32_t Points(std::initializer_list<float> v) {
    uint32_t a = Alloc(64);
    int i = 0;
    for (float f : v) Store<float>(a + 4 * i++, f);
    return a;
  }
  std::vector<std::pair<float, float>> Clip(float h0, float h1, std::initializer_list<float> quad, uint32_t* n) {
    uint32_t out = Alloc(64);
    *n = Call<uint32_t>(&vel_PSBoxShape_ClipIncidentFace, Points({h0, h1}), Points(quad), out);
    std::vector<std::pair<float, float>> r;
    for (uint32_t i = 0; i < *n; ++i) r.push_back({Load<float>(out + 8 * i), Load<float>(out + 8 * i + 4)});
    return r;
  }
  Eigen::Vector3d PointB(uint32_t i) {
    auto* p = P(M(m_)->points[i]);
    return {p->worldB[0], p->worldB[1], p->worldB[2]};
  }
  Eigen::Vector3d Normal(uint32_t i) {
    auto* p = P(M(m_)->points[i]);
    return {p->normal[0], p->normal[1], p->normal[2]};
  }
  uint32_t a_ = 0, b_ = 0, m_ = 0, pair_ = 0;
};

TEST_F(BoxBoxTest, ClipIncidentFaceCases) {
  uint32_t n;
  // Entirely inside: unchanged, same order.
  auto in = Clip(1, 1, {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -0.5f}, &n);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(in[0], std::make_pair(-0.5f, -0.5f));
  EXPECT_EQ(in[1], std::make_pair(-0.5f, 0.5f));
  EXPECT_EQ(in[3], std::make_pair(0.5f, -0.5f));
  // Entirely beyond x = 1: nothing.
  Clip(1, 1, {2, -0.5f, 2, 0.5f, 3, 0.5f, 3, -0.5f}, &n);
  EXPECT_EQ(n, 0u);
  // A diamond of radius 1.5 over the unit square: the octagon.
  auto oct = Clip(1, 1, {0, -1.5f, -1.5f, 0, 0, 1.5f, 1.5f, 0}, &n);
  ASSERT_EQ(n, 8u);
  for (auto [x, y] : oct) {
    EXPECT_LE(std::fabs(x), 1.0f);
    EXPECT_LE(std::fabs(y), 1.0f);
    EXPECT_NEAR(std::fabs(x) + std::fabs(y), 1.5f, 1e-6f);
  }
  // A corner exactly on x = 1 counts as outside; the crossings lie on the border.
  auto edge = Clip(1, 2, {0, -0.5f, 0, 0.5f, 1, 0.5f, 1, -0.5f}, &n);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(edge[0], std::make_pair(0.0f, -0.5f));
  EXPECT_EQ(edge[1], std::make_pair(0.0f, 0.5f));
  EXPECT_EQ(edge[2].first, 1.0f);
  EXPECT_EQ(edge[3].first, 1.0f);
  // A sliver past x = 1 only: every corner outside, no crossing.
  Clip(1, 1, {1, -0.5f, 1, 0.5f, 1.5f, 0.5f, 1.5f, -0.5f}, &n);
  EXPECT_EQ(n, 0u);
}

TEST_F(BoxBoxTest, SelectContactsSpreadsByAngle) {
  uint32_t pts = Alloc(64), out = Alloc(16);
  for (int i = 0; i < 8; ++i) {
    double t = i * M_PI / 4;
    Store<float>(pts + 8 * i, float(std::cos(t)));
    Store<float>(pts + 8 * i + 4, float(std::sin(t)));
  }
  Call(&vel_PSBoxShape_SelectContacts, 8u, pts, 4u, 0u, out);
  EXPECT_EQ((std::vector<uint32_t>{Load<uint32_t>(out), Load<uint32_t>(out + 4), Load<uint32_t>(out + 8),
                                   Load<uint32_t>(out + 12)}),
            (std::vector<uint32_t>{0, 2, 4, 6}));
  Call(&vel_PSBoxShape_SelectContacts, 8u, pts, 4u, 3u, out);
  EXPECT_EQ((std::vector<uint32_t>{Load<uint32_t>(out), Load<uint32_t>(out + 4), Load<uint32_t>(out + 8),
                                   Load<uint32_t>(out + 12)}),
            (std::vector<uint32_t>{3, 5, 7, 1}));
  // Square corners, 2 of 4 from corner 0: the target 180° away is corner 2;
  // 3 of 4: the targets at +120° and +240° lie 30° from corners 1 and 3.
  uint32_t sq = Points({1, 1, -1, 1, -1, -1, 1, -1});
  Call(&vel_PSBoxShape_SelectContacts, 4u, sq, 2u, 0u, out);
  EXPECT_EQ(Load<uint32_t>(out + 4), 2u);
  Call(&vel_PSBoxShape_SelectContacts, 4u, sq, 3u, 0u, out);
  EXPECT_EQ(Load<uint32_t>(out + 4), 1u);
  EXPECT_EQ(Load<uint32_t>(out + 8), 3u);
}

TEST_F(BoxBoxTest, SeparatedAndFaceToFacePairs) {
  // Centres 3 apart along A0: the first axis separates.
  EXPECT_EQ(Call<uint32_t>(&vel_PSBoxShape_CollideBox, AxisBox(0, 0, 0, 1, 1, 1), AxisBox(3, 0, 0, 1, 1, 1), pair_),
            0u);
  EXPECT_EQ(M(m_)->count, 0u);
  // B above A, smaller in x and z, overlapping by 0.5: A's +Y face is the
  // reference, four contacts at B's bottom corners, normal from B to A.
  uint32_t a = AxisBox(0, 0, 0, 1, 1, 1), b = AxisBox(0.1, 1.5, -0.2, 0.5, 1, 0.5);
  ASSERT_EQ(Call<uint32_t>(&vel_PSBoxShape_Collide, a, b, pair_), 1u);
  ASSERT_EQ(M(m_)->count, 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(Normal(i).isApprox(Eigen::Vector3d(0, -1, 0), 1e-6));
    EXPECT_NEAR(P(M(m_)->points[i])->separation, -0.5f, 1e-6f);
    Eigen::Vector3d q = PointB(i);
    EXPECT_NEAR(q.y(), 0.5, 1e-6);
    EXPECT_NEAR(std::fabs(q.x() - 0.1), 0.5, 1e-6);
    EXPECT_NEAR(std::fabs(q.z() + 0.2), 0.5, 1e-6);
  }
  // Swapped roles: B is below, so the normal turns round.
  M(m_)->count = 0;
  ASSERT_EQ(Call<uint32_t>(&vel_PSBoxShape_CollideBox, AxisBox(0, 1.5, 0, 1, 1, 1), AxisBox(0, 0, 0, 0.5, 1, 0.5),
                           pair_),
            1u);
  ASSERT_EQ(M(m_)->count, 4u);
  EXPECT_TRUE(Normal(0).isApprox(Eigen::Vector3d(0, 1, 0), 1e-6));
}

TEST_F(BoxBoxTest, FaceTieKeepsBoxAAndNotRespondingReportsOnce) {
  // Equal boxes offset along y: the face axes of A and B tie; A's is kept,
  // so the points lie on B's face (y = 1.5 - 1).
  uint32_t a = AxisBox(0, 0, 0, 1, 1, 1), b = AxisBox(0, 1.5, 0, 1, 1, 1);
  ASSERT_EQ(Call<uint32_t>(&vel_PSBoxShape_CollideBox, a, b, pair_), 1u);
  ASSERT_GE(M(m_)->count, 1u);
  for (uint32_t i = 0; i < M(m_)->count; ++i) {
    EXPECT_NEAR(PointB(i).y(), 0.5, 1e-6);
    EXPECT_NEAR(P(M(m_)->points[i])->separation, -0.5f, 1e-6f);
  }
  // Not responding: the manifold is left alone (the one contact is reported).
  M(m_)->count = 0;
  Rec<PSShapePairRecord>(pair_)->respond = 0;
  EXPECT_EQ(Call<uint32_t>(&vel_PSBoxShape_CollideBox, a, b, pair_), 1u);
  EXPECT_EQ(M(m_)->count, 0u);
}

TEST_F(BoxBoxTest, EightClippedPointsGiveFourWithTheDeepestFirst) {
  // The faces of A (half size 1) and B (1.2, turned 45° about y) clip each
  // other to an octagon whichever is the reference; a slight tilt about x
  // makes the depths differ.
  Eigen::Matrix3d rb = (Eigen::AngleAxisd(0.02, Eigen::Vector3d::UnitX()) *
                        Eigen::AngleAxisd(M_PI / 4, Eigen::Vector3d::UnitY()))
                           .toRotationMatrix();
  uint32_t a = AxisBox(0, 0, 0, 1, 1, 1), b = Box(rb, {0, 1.85, 0}, {1.2, 1, 1.2});
  ASSERT_EQ(Call<uint32_t>(&vel_PSBoxShape_CollideBox, a, b, pair_), 1u);
  ASSERT_EQ(M(m_)->count, 4u);
  float first = P(M(m_)->points[0])->separation;
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_LE(first, float(P(M(m_)->points[i])->separation));
    EXPECT_LT(Normal(i).y(), -0.999);  // A's or B's (tilted) face normal, from B to A
  }
}

// The reference: each of the 15 axes with its separation, in the routine's
// order, and the choice the routine's rule makes (face axes on strict
// improvement, edge axes when F times theirs beats the best).
struct SatAxis {
  Eigen::Vector3d axis;
  double sep;
  int code;
};
struct SatResult {
  std::vector<SatAxis> axes;
  double maxSep = -1e300;
  int best = -1;
  bool nearTie = false;
};

SatResult ReferenceSat(const Eigen::Matrix3d& ra, const Eigen::Vector3d& pa, const Eigen::Vector3d& ha,
                       const Eigen::Matrix3d& rb, const Eigen::Vector3d& pb, const Eigen::Vector3d& hb) {
  SatResult r;
  Eigen::Vector3d d = pb - pa;
  auto sep = [&](const Eigen::Vector3d& l) {
    double proj = 0;
    for (int k = 0; k < 3; ++k) proj += ha[k] * std::fabs(ra.col(k).dot(l)) + hb[k] * std::fabs(rb.col(k).dot(l));
    return std::fabs(d.dot(l)) - proj;
  };
  for (int i = 0; i < 3; ++i) r.axes.push_back({ra.col(i), sep(ra.col(i)), 1 + i});
  for (int j = 0; j < 3; ++j) r.axes.push_back({rb.col(j), sep(rb.col(j)), 4 + j});
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      Eigen::Vector3d l = ra.col(i).cross(rb.col(j));
      if (l.norm() < 1e-3) continue;
      l.normalize();
      r.axes.push_back({l, sep(l), 7 + 3 * i + j});
    }
  double s = -1e300;
  const double F = vel::physics::k::kEdgePreference;
  for (size_t k = 0; k < r.axes.size(); ++k) {
    r.maxSep = std::max(r.maxSep, r.axes[k].sep);
    double w = r.axes[k].code >= 7 ? F * r.axes[k].sep : r.axes[k].sep;
    if (std::fabs(w - s) < 2e-3) r.nearTie = true;
    if (w > s) s = r.axes[k].sep, r.best = int(k);
  }
  return r;
}

TEST_F(BoxBoxTest, RandomPairsAgreeWithSeparatingAxisReference) {
  std::mt19937 rng(47108);
  std::uniform_real_distribution<double> ext(0.2, 2.0), off(-2.5, 2.5);
  int separated = 0, faces = 0, edges = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    Eigen::Matrix3d ra = Eigen::Quaterniond::UnitRandom().toRotationMatrix();
    Eigen::Matrix3d rb = Eigen::Quaterniond::UnitRandom().toRotationMatrix();
    Eigen::Vector3d pa(off(rng), off(rng), off(rng)), pb = pa + Eigen::Vector3d(off(rng), off(rng), off(rng));
    Eigen::Vector3d ha(ext(rng), ext(rng), ext(rng)), hb(ext(rng), ext(rng), ext(rng));
    // Round to what the guest holds, so the reference sees the same boxes.
    auto f = [](double v) { return double(float(v)); };
    ra = ra.unaryExpr(f), rb = rb.unaryExpr(f), pa = pa.unaryExpr(f), pb = pb.unaryExpr(f);
    ha = ha.unaryExpr(f), hb = hb.unaryExpr(f);
    SatResult ref = ReferenceSat(ra, pa, ha, rb, pb, hb);
    if (ref.nearTie || std::fabs(ref.maxSep) < 2e-3) continue;
    M(m_)->count = 0;
    uint32_t got = Call<uint32_t>(&vel_PSBoxShape_CollideBox, Box(ra, pa, ha), Box(rb, pb, hb), pair_);
    SCOPED_TRACE(iter);
    if (ref.maxSep > 0) {
      ++separated;
      EXPECT_EQ(got, 0u);
      EXPECT_EQ(M(m_)->count, 0u);
      continue;
    }
    const SatAxis& ax = ref.axes[ref.best];
    if (got == 0) {
      // Only a face pair whose clipped points all lie above the reference face.
      EXPECT_LE(ax.code, 6);
      continue;
    }
    ASSERT_GE(M(m_)->count, 1u);
    for (uint32_t i = 0; i < M(m_)->count; ++i) {
      Eigen::Vector3d n = Normal(i);
      EXPECT_NEAR(std::fabs(n.dot(ax.axis)), 1.0, 1e-4);
      EXPECT_LE(n.dot(pb - pa), 1e-6);  // from B towards A
      float sep = P(M(m_)->points[i])->separation;
      EXPECT_GE(sep, ax.sep - 1e-3);
      EXPECT_LE(sep, 1e-4);
    }
    if (ax.code >= 7) {
      ++edges;
      ASSERT_EQ(M(m_)->count, 1u);
      EXPECT_NEAR(P(M(m_)->points[0])->separation, ax.sep, 1e-3);
      // On the line of one of B's edges: two local coordinates at the faces,
      // the third along the edge's direction B_j.
      Eigen::Vector3d lb = rb.transpose() * (PointB(0) - pb);
      int j = (ax.code - 7) % 3;
      for (int k = 0; k < 3; ++k)
        if (k != j) EXPECT_NEAR(std::fabs(lb[k]), hb[k], 1e-3);
      continue;
    }
    ++faces;
    bool refA = ax.code <= 3;
    const Eigen::Matrix3d& rr = refA ? ra : rb;
    const Eigen::Matrix3d& ri = refA ? rb : ra;
    Eigen::Vector3d pr = refA ? pa : pb, pi = refA ? pb : pa, hr = refA ? ha : hb, hi = refA ? hb : ha;
    int nAxis = refA ? ax.code - 1 : ax.code - 4;
    for (uint32_t i = 0; i < M(m_)->count; ++i) {
      Eigen::Vector3d q = PointB(i);
      // On a face of the incident box ...
      Eigen::Vector3d li = ri.transpose() * (q - pi);
      bool onFace = false;
      for (int k = 0; k < 3; ++k) onFace |= std::fabs(std::fabs(li[k]) - hi[k]) < 1e-3;
      EXPECT_TRUE(onFace);
      EXPECT_TRUE((li.array().abs() <= hi.array() + 1e-3).all());
      // ... within the reference face's rectangle.
      Eigen::Vector3d lr = rr.transpose() * (q - pr);
      for (int k = 0; k < 3; ++k)
        if (k != nAxis) EXPECT_LE(std::fabs(lr[k]), hr[k] + 1e-3);
    }
  }
  EXPECT_GT(separated, 100);
  EXPECT_GT(faces, 100);
  EXPECT_GT(edges, 20);
}

}  // namespace
}  // namespace tavel::test
