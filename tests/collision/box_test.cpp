// The box shape: construction values through its extents constructor
// (doubled as the physics objects' code states it), transform, translation,
// clone, bounds, support, inertia and the face query.
#include <cmath>
#include <random>
#include <vector>

#include "d3dx/d3dx_transforms.h"

#include "collision_fixture.h"
#include "physics/collision/shape_records.h"

namespace tavel::test {
namespace {

namespace ph = vel::physics;
constexpr float kMinExtent = 0.05f, kMaxExtent = 100.0f;  // the double's clamp limits

std::vector<std::vector<uint32_t>> g_face_calls;  // corner addresses per triangle test
uint32_t g_face_hit_first = 0;

class BoxTest : public CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    Call(&vel_PSBoxShape_PoolInit);
    // (box with its base fields, half extents): clamp, store both, bounding radius.
    Double(ph::kBoxConstruct, +[](PPCContext& c, uint8_t* b) {
      auto* box = vel::base::Rec<PSBoxShape>(b, c.r3.u32);
      float e[3];
      for (int i = 0; i < 3; ++i) {
        e[i] = kiln::memory::Load<float>(b, c.r4.u32 + 4 * i);
        e[i] = e[i] < kMinExtent ? kMinExtent : (e[i] > kMaxExtent ? kMaxExtent : e[i]);
        box->halfExtents[i] = e[i];
        box->baseHalfExtents[i] = e[i];
      }
      box->base.boundingRadius = std::sqrt((e[1] * e[1] + e[2] * e[2]) + e[0] * e[0]);
    });
    g_face_calls.clear();
    g_face_hit_first = 0;
    if (!kiln::runtime::FindFunctionByName("vel_PSEnvNearestQuery_TestTriangle")) {
      kiln::runtime::AssignSyntheticAddress("vel_PSEnvNearestQuery_TestTriangle", +[](PPCContext& c, uint8_t*) {
        g_face_calls.push_back({c.r4.u32, c.r5.u32, c.r6.u32});
        c.r3.u64 = (g_face_hit_first && g_face_calls.size() == 1) ? 1 : 0;
      });
    }
  }
  PSBoxShape* Bx(uint32_t b) { return Rec<PSBoxShape>(b); }
  uint32_t Make(float x, float y, float z) {
    uint32_t b = Call<uint32_t>(&vel_PSBoxShape_Create);
    Bx(b)->base.table = ph::kBoxClass;
    Bx(b)->base.type = 2;
    for (int i = 0; i < 16; ++i) Bx(b)->base.world[i] = i % 5 == 0 ? 1.0f : 0.0f;
    CallAt(ph::kBoxConstruct, b, Vec(x, y, z));
    return b;
  }
  uint32_t Matrix(std::initializer_list<float> v) {
    uint32_t m = Alloc(64);
    int i = 0;
    for (float f : v) Store<float>(m + 4 * i++, f);
    return m;
  }
  uint32_t Identity() { return Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); }
  // world x inverse, compared with the identity
  void ExpectInverse(uint32_t b) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) sum += double(Bx(b)->base.world[4 * r + k]) * double(Bx(b)->inverse[4 * k + c]);
        EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-5) << r << c;
      }
  }
};

TEST_F(BoxTest, TransformFoldsTheScaleAndKeepsTheInverse) {
  uint32_t b = Make(0, 5, 1e9f);
  EXPECT_FLOAT_EQ(Bx(b)->halfExtents[0], kMinExtent);
  EXPECT_FLOAT_EQ(Bx(b)->halfExtents[2], kMaxExtent);
  b = Make(3, 1, 2);
  uint32_t local = Matrix({1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1});  // row 1 scaled by 2
  Call(&vel_PSBoxShape_SetTransform, b, Identity(), 0u, local, 1u);
  EXPECT_FLOAT_EQ(Bx(b)->halfExtents[0], 3.0f);
  EXPECT_FLOAT_EQ(Bx(b)->halfExtents[1], 2.0f);
  EXPECT_FLOAT_EQ(Bx(b)->halfExtents[2], 2.0f);
  EXPECT_FLOAT_EQ(Bx(b)->base.world[5], 1.0f);  // unit rows
  EXPECT_FLOAT_EQ(Bx(b)->base.boundingRadius, std::sqrt(17.0f));
  EXPECT_FLOAT_EQ(Bx(b)->base.innerRadius, 2.0f);
  ExpectInverse(b);
  Call(&vel_PSBoxShape_SetTransform, b, Identity(), Identity(), local, 0u);
  EXPECT_FLOAT_EQ(Bx(b)->halfExtents[1], 1.0f);
  EXPECT_FLOAT_EQ(Bx(b)->base.innerRadius, 1.0f);
  ExpectInverse(b);
  Call(&vel_PSBoxShape_Translate, b, Vec(1, 2, 3));
  EXPECT_FLOAT_EQ(Bx(b)->base.world[12], 5.0f);
  EXPECT_FLOAT_EQ(Bx(b)->base.world[14], 9.0f);
  ExpectInverse(b);
  // a zero-length axis row in bone x owner: the placement stays
  float before = Bx(b)->base.world[12];
  Call(&vel_PSBoxShape_SetTransform, b, Matrix({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 9, 9, 9, 1}), 0u, local, 0u);
  EXPECT_EQ(float(Bx(b)->base.world[12]), before);
  ExpectInverse(b);
}

TEST_F(BoxTest, CloneConstructsFromTheBaseExtents) {
  uint32_t b = Make(3, 1, 2);
  Call(&vel_PSBoxShape_SetTransform, b, Identity(), 0u, Matrix({2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1}), 1u);
  uint32_t copy = Alloc(192);
  EXPECT_EQ(Call<uint32_t>(&vel_PSBoxShape_Clone, b, 0u, copy), copy);
  EXPECT_EQ(Bx(copy)->base.table, ph::kBoxClass);
  EXPECT_FLOAT_EQ(Bx(copy)->halfExtents[0], 3.0f);  // the base, not the folded 6
  EXPECT_FLOAT_EQ(Bx(copy)->base.world[12], 7.0f);
  EXPECT_FLOAT_EQ(Bx(copy)->base.boundingRadius, Bx(b)->base.boundingRadius);
  auto* pool = Pool(vel::physics::pools::kBox);
  pool->freshCount = 0;
  pool->growCount = 0x04000000;
  Heap(General())->flags = 0;
  EXPECT_EQ(Call<uint32_t>(&vel_PSBoxShape_Clone, b, 0u, 0u), 0u);
}

TEST_F(BoxTest, BoundsAndSupport) {
  uint32_t b = Make(1, 2, 3);
  const float c = std::cos(float(M_PI) / 6), s = std::sin(float(M_PI) / 6);
  uint32_t m = Matrix({c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1});
  uint32_t lo = Alloc(12), hi = Alloc(12);
  Bx(b)->halfExtents[0] = 50.0f;  // the current extents play no part
  Call(&vel_PSBoxShape_GetWorldBounds, b, m, lo, hi);
  const double ex[3] = {c * 1.0 + s * 2.0, s * 1.0 + c * 2.0, 3.0};
  const double centre[3] = {5, 6, 7};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(Load<float>(lo + 4 * i), centre[i] - ex[i] - kMargin, 1e-5);
    EXPECT_NEAR(Load<float>(hi + 4 * i), centre[i] + ex[i] + kMargin, 1e-5);
  }
  Bx(b)->halfExtents[0] = 1.0f;
  uint32_t out = Alloc(12);
  Call(&vel_PSBoxShape_Support, out, b, Vec(0, -1, 2));
  EXPECT_FLOAT_EQ(Load<float>(out), 1 - kMargin);
  EXPECT_FLOAT_EQ(Load<float>(out + 4), -(2 - kMargin));
  EXPECT_FLOAT_EQ(Load<float>(out + 8), 3 - kMargin);
  Call(&vel_PSBoxShape_Support, out, b, Vec(-0.0f, 0, -1e-9f));
  EXPECT_FLOAT_EQ(Load<float>(out), 1 - kMargin);
  EXPECT_FLOAT_EQ(Load<float>(out + 4), 2 - kMargin);
  EXPECT_FLOAT_EQ(Load<float>(out + 8), -(3 - kMargin));
  uint32_t box = Alloc(24);
  Call(&vel_PSBoxShape_GetLocalBounds, b, box);
  EXPECT_FLOAT_EQ(Load<float>(box + 20), 3 + kMargin);
}

TEST_F(BoxTest, InertiaAtThePartsNumbers) {
  struct Case {
    float h[3], diag[3];
  };
  const Case cases[] = {
      {{1, 2, 3}, {52, 40, 20}},
      {{10, 2, 3}, {800, 800, 800}},    // x dominates: the cube of side 20
      {{10, 2, 4}, {80, 464, 416}},     // x is not more than 3 times z
      {{2, 10, 3}, {800, 800, 800}},    // y dominates
      {{2, 3, 10}, {800, 800, 800}},    // z dominates
      {{3, 1, 1}, {8, 40, 40}},         // exactly 3 times: no change (strict)
  };
  uint32_t b = Make(1, 1, 1), t = Alloc(36);
  for (const auto& k : cases) {
    for (int i = 0; i < 3; ++i) Bx(b)->halfExtents[i] = k.h[i];
    Call(&vel_PSBoxShape_ComputeInertia, b, t, 0u, Vec(0, 0, 0), 12.0f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(Load<float>(t + 16 * i), k.diag[i], 1e-3) << k.h[0] << k.h[1] << k.h[2];
  }
  // the parallel-axis sum against the textbook form
  for (int i = 0; i < 3; ++i) Bx(b)->halfExtents[i] = float(i + 1);
  const double d[3] = {0.5, -1, 2};
  Call(&vel_PSBoxShape_ComputeInertia, b, t, 0u, Vec(0.5f, -1, 2), 12.0f);
  const double own[3] = {52, 40, 20};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double ref = (r == c ? own[r] + 12 * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) : 0) - 12 * d[r] * d[c];
      EXPECT_NEAR(Load<float>(t + 4 * (3 * r + c)), ref, 1e-4);
    }
}

TEST_F(BoxTest, FaceQueryFollowsTheNormalBand) {
  uint32_t b = Make(1, 2, 3);
  uint32_t q = Alloc(140), best = Alloc(4), point = Alloc(12);
  auto band = [&](float lo, float hi) {
    Store<float>(q + 132, lo);
    Store<float>(q + 136, hi);
  };
  band(-0.5f, 0.5f);
  EXPECT_EQ(Call<uint32_t>(&vel_PSBoxShape_QueryFaces, b, q, best, point), 0u);
  EXPECT_EQ(g_face_calls.size(), 4u);  // +Y and -Y only
  g_face_calls.clear();
  band(2, 3);
  Call<uint32_t>(&vel_PSBoxShape_QueryFaces, b, q, best, point);
  EXPECT_EQ(g_face_calls.size(), 12u);
  // turned 90 degrees about x: row 1 = (0,0,1), row 2 = (0,-1,0): the ±Z faces
  for (int i = 0; i < 16; ++i) Bx(b)->base.world[i] = i % 5 == 0 ? 1.0f : 0.0f;
  Bx(b)->base.world[5] = 0;
  Bx(b)->base.world[6] = 1;
  Bx(b)->base.world[9] = -1;
  Bx(b)->base.world[10] = 0;
  g_face_calls.clear();
  band(-0.5f, 0.5f);
  g_face_hit_first = 1;
  EXPECT_EQ(Call<uint32_t>(&vel_PSBoxShape_QueryFaces, b, q, best, point), 1u);  // the first hit counts
  ASSERT_EQ(g_face_calls.size(), 4u);
  const int expected[4][3] = {{0, 4, 5}, {0, 5, 1}, {3, 2, 6}, {3, 6, 7}};
  uint32_t corners = g_face_calls[0][0];  // corner 0
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(g_face_calls[i][j], corners + 16 * expected[i][j]) << i << j;
  // corner 4 = h.x row 0 - h.y row 1 + h.z row 2 = (1, 0, -2) + (0, -3, 0)
  EXPECT_FLOAT_EQ(Load<float>(corners + 16 * 4), 1.0f);
  EXPECT_FLOAT_EQ(Load<float>(corners + 16 * 4 + 4), -3.0f);
  EXPECT_FLOAT_EQ(Load<float>(corners + 16 * 4 + 8), -2.0f);
}

}  // namespace
}  // namespace tavel::test

namespace tavel::test {
namespace {

// Point to box on a turned box: inside, on a corner, beyond a corner.
TEST_F(BoxTest, PointToBoxDistanceInsideOnAFaceAndBeyondACorner) {
  uint32_t b = Make(1, 2, 3);
  // turned 90 degrees about z: row 0 = (0, 1, 0), row 1 = (-1, 0, 0), at (5, 0, 0)
  float rows[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
  for (int i = 0; i < 16; ++i) Bx(b)->base.world[i] = rows[i];
  uint32_t k = Alloc(12);
  auto dist = [&](float x, float y, float z) {
    return Call<float>(&vel_PSPointBoxDist_Compute, Vec(x, y, z), b, k, k + 4, k + 8);
  };
  EXPECT_EQ(dist(5.5f, 0.25f, -1), 0.0f);  // inside: its own box coordinates
  EXPECT_FLOAT_EQ(Load<float>(k), 0.25f);
  EXPECT_FLOAT_EQ(Load<float>(k + 4), -0.5f);
  EXPECT_FLOAT_EQ(Load<float>(k + 8), -1.0f);
  EXPECT_EQ(dist(3, 1, 3), 0.0f);  // exactly on a corner counts as inside
  // beyond the corner (+x box, -y box, +z box) = world (5 + 2, 1, 3): one unit out on each
  EXPECT_FLOAT_EQ(dist(8, 2, 4), 3.0f);
  EXPECT_FLOAT_EQ(Load<float>(k), 1.0f);
  EXPECT_FLOAT_EQ(Load<float>(k + 4), -2.0f);
  EXPECT_FLOAT_EQ(Load<float>(k + 8), 3.0f);
}

}  // namespace
}  // namespace tavel::test

namespace tavel::test {
namespace {

// Line to box in every direction case against a brute-force minimisation of
// the (convex) distance over the line parameter, in double precision.
TEST_F(BoxTest, LineToBoxAgreesWithBruteForceInEveryDirectionCase) {
  std::mt19937 rng(130);
  std::uniform_real_distribution<double> u(-1, 1);
  uint32_t b = Make(1, 2, 3);
  uint32_t t = Alloc(4), k = Alloc(12);
  for (int iter = 0; iter < 3000; ++iter) {
    // a random rotation (Rodrigues) and position
    double axis[3] = {u(rng), u(rng), u(rng)}, n = 0;
    for (double x : axis) n += x * x;
    n = std::sqrt(n);
    for (double& x : axis) x /= n;
    double ang = 3.0 * u(rng), c = std::cos(ang), s = std::sin(ang);
    double R[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double cross = 0;
        if (i == 0) cross = j == 1 ? axis[2] : (j == 2 ? -axis[1] : 0);
        if (i == 1) cross = j == 0 ? -axis[2] : (j == 2 ? axis[0] : 0);
        if (i == 2) cross = j == 0 ? axis[1] : (j == 1 ? -axis[0] : 0);
        R[i][j] = (i == j ? c : 0) + (1 - c) * axis[i] * axis[j] + s * cross;
      }
    double e[3] = {0.2 + std::fabs(u(rng)), 0.2 + std::fabs(u(rng)), 0.2 + std::fabs(u(rng))};
    double centre[3] = {3 * u(rng), 3 * u(rng), 3 * u(rng)};
    for (int i = 0; i < 3; ++i) {
      Bx(b)->halfExtents[i] = float(e[i]);
      for (int j = 0; j < 3; ++j) Bx(b)->base.world[4 * i + j] = float(R[i][j]);
      Bx(b)->base.world[4 * i + 3] = 0.0f;
      Bx(b)->base.world[12 + i] = float(centre[i]);
    }
    Bx(b)->base.world[15] = 1.0f;
    Call(&xdk::D3DXMatrixInverse, b + 0x58, 0u, b + 8);
    // a box-frame line with a zero pattern chosen by the iteration
    int pattern = iter % 8;
    double pb[3], db[3];
    for (int i = 0; i < 3; ++i) {
      pb[i] = 3 * u(rng);
      double r = u(rng);
      db[i] = (pattern >> i) & 1 ? 0.0 : (r < 0 ? -0.1 : 0.1) + r;  // away from 0: the search range reaches the box
    }
    double p0[3], p1[3];
    for (int j = 0; j < 3; ++j) {
      p0[j] = centre[j];
      p1[j] = 0;
      for (int i = 0; i < 3; ++i) {
        p0[j] += pb[i] * R[i][j];
        p1[j] += db[i] * R[i][j];
      }
      p1[j] += p0[j];
    }
    float q = Call<float>(&vel_PSLineBoxDist_Compute, Vec(float(p0[0]), float(p0[1]), float(p0[2])),
                          Vec(float(p1[0]), float(p1[1]), float(p1[2])), b, t, k, k + 4, k + 8);
    auto boxDist = [&](double tt) {
      double sum = 0;
      for (int i = 0; i < 3; ++i) {
        double x = pb[i] + tt * db[i];
        double over = std::max(0.0, std::fabs(x) - e[i]);
        sum += over * over;
      }
      return sum;
    };
    double lo = -100, hi = 100;
    for (int it = 0; it < 300; ++it) {
      double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
      if (boxDist(m1) < boxDist(m2)) hi = m2; else lo = m1;
    }
    double ref = boxDist((lo + hi) / 2);
    ASSERT_NEAR(q, ref, 1e-3 * (1 + ref)) << iter;
    // k lies in the box and is q away from the line's point at t
    float tt = Load<float>(t);
    double gap = 0;
    for (int i = 0; i < 3; ++i) {
      double ki = Load<float>(k + 4 * i);
      EXPECT_LE(std::fabs(ki), e[i] + 1e-4) << iter;
      double x = pb[i] + tt * db[i];
      gap += (x - ki) * (x - ki);
    }
    EXPECT_NEAR(gap, q, 2e-3 * (1 + q)) << iter;
  }
}

}  // namespace
}  // namespace tavel::test

namespace tavel::test {
namespace {

// The box's dispatch: sphere and capsule first with the flag set, planes and
// unknown types 0 with the flag untouched.
TEST_F(BoxTest, DispatchRules) {
  uint32_t b = Make(1, 1, 1);
  for (int i = 0; i < 16; ++i) Bx(b)->inverse[i] = i % 5 == 0 ? 1.0f : 0.0f;
  uint32_t m = NewManifold(MakeBody(1, 1), MakeBody(1, 1));
  Place(M(m)->bodyA, 0, 0, 0);
  Place(M(m)->bodyB, 0, 0, 0);
  M(m)->threshold = 0.5f;
  uint32_t pair = Alloc(20);
  Rec<PSShapePairRecord>(pair)->manifold = m;
  Rec<PSShapePairRecord>(pair)->respond = 1;
  uint32_t other = Alloc(192);
  Call(&vel_PSTransform_Construct, other);
  for (uint32_t type : {5u, 7u}) {
    Rec<PSShape>(other)->type = type;
    Rec<PSShapePairRecord>(pair)->swapped = 0;
    EXPECT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), b, ph::kSlotCollide, other, pair), 0u);
    EXPECT_EQ(Rec<PSShapePairRecord>(pair)->swapped, 0u);
  }
  Rec<PSShape>(other)->type = 0;
  Rec<PSShape>(other)->boundingRadius = 0.5f;
  Rec<PSShape>(other)->world[12] = 1.25f;
  EXPECT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), b, ph::kSlotCollide, other, pair), 1u);
  EXPECT_EQ(Rec<PSShapePairRecord>(pair)->swapped, 1u);
  ASSERT_EQ(M(m)->count, 1u);
  EXPECT_FLOAT_EQ(P(M(m)->points[0])->normal[0], -1.0f);  // swapped: from the sphere towards the box
}

}  // namespace
}  // namespace tavel::test
