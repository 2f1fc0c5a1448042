// Plane basis against double-precision checks, and the counted-array release.
#include <array>
#include <cmath>
#include <random>

#include "array/bu_array.h"
#include "engine_fixture.h"
#include "physics/queries_modules/plane_basis.h"
#include "physics/queries_modules/query_constants.h"

namespace tavel::test {
namespace {

constexpr float kPbThreshold = 0.70710677f;

class PlaneBasisTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Store<float>(0x82067AC0u, 0.0f);
    Store<float>(0x82067AB4u, 1.0f);
    Store<float>(vel::physics::qk::kPlaneSpaceThreshold, kPbThreshold);
    n_ = Alloc(12), p_ = Alloc(12), q_ = Alloc(12);
  }
  void Basis(float x, float y, float z, float p[3], float q[3]) {
    Store<float>(n_, x), Store<float>(n_ + 4, y), Store<float>(n_ + 8, z);
    Call(&vel_PSMath_PlaneSpace, n_, p_, q_);
    for (int k = 0; k < 3; ++k) p[k] = Load<float>(p_ + 4 * k), q[k] = Load<float>(q_ + 4 * k);
  }
  uint32_t n_ = 0, p_ = 0, q_ = 0;
};

TEST_F(PlaneBasisTest, PartCasesAndThreshold) {
  float p[3], q[3];
  Basis(0, 0, 1, p, q);  // first branch
  EXPECT_EQ((std::vector<float>{p[0], p[1], p[2], q[0], q[1], q[2]}), (std::vector<float>{0, -1, 0, 1, 0, 0}));
  Basis(1, 0, 0, p, q);  // second branch
  EXPECT_EQ((std::vector<float>{p[0], p[1], p[2], q[0], q[1], q[2]}), (std::vector<float>{0, 1, 0, 0, 0, 1}));
  // |n.z| equal to the threshold takes the second branch (p.z = 0); just above, the first (p.x = 0).
  const float y = std::sqrt(1.0f - kPbThreshold * kPbThreshold);
  Basis(0.0f, y, kPbThreshold, p, q);
  EXPECT_EQ(p[2], 0.0f);
  EXPECT_NE(p[0], 0.0f);
  Basis(0.0f, y, std::nextafter(kPbThreshold, 1.0f), p, q);
  EXPECT_EQ(p[0], 0.0f);
}

TEST_F(PlaneBasisTest, RandomUnitNormalsGiveAnOrthonormalBasis) {
  std::mt19937 rng(106);
  std::normal_distribution<double> g;
  for (int i = 0; i < 2000; ++i) {
    double v[3] = {g(rng), g(rng), g(rng)};
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    float n[3];
    for (int k = 0; k < 3; ++k) n[k] = float(v[k] / len);
    float p[3], q[3];
    Basis(n[0], n[1], n[2], p, q);
    auto dot = [](const float* a, const float* b) { return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2]; };
    EXPECT_NEAR(dot(p, p), 1.0, 1e-6);
    EXPECT_NEAR(dot(q, q), 1.0, 1e-6);
    EXPECT_NEAR(dot(p, q), 0.0, 1e-6);
    EXPECT_NEAR(dot(p, n), 0.0, 1e-6);
    EXPECT_NEAR(dot(q, n), 0.0, 1e-6);
  }
}

TEST_F(PlaneBasisTest, CountedReleaseCases) {
  MakeManager();
  const uint32_t array = Alloc(24);
  auto* a = vel::base::Rec<BUArray>(base(), array);
  struct Case {
    bool owns, counted;
    uint32_t data;
  } cases[] = {{true, true, 0}, {true, false, 0}, {true, false, 4}, {false, false, 0x1234}};
  for (const Case& c : cases) {
    uint32_t data = c.data;
    const uint32_t usedBefore = Heap(General())->used + Heap(Small())->used;
    if (c.counted) {
      const uint32_t block = MMAlloc(4 + 8 * 4);
      Store<uint32_t>(block, 8);
      data = block + 4;
    }
    const uint32_t usedWith = Heap(General())->used + Heap(Small())->used;
    a->capacity = 8, a->count = 3, a->ownsData = c.owns ? 1 : 0, a->data = data;
    Call(&vel_BUArray_FreeCounted, array);
    EXPECT_EQ(uint32_t(a->capacity), 0u);
    EXPECT_EQ(uint32_t(a->count), 0u);
    EXPECT_EQ(uint32_t(a->data), c.owns ? 0u : data);
    EXPECT_EQ(Heap(General())->used + Heap(Small())->used, c.counted ? usedBefore : usedWith);
  }
}

}  // namespace
}  // namespace tavel::test

namespace tavel::test {
namespace {

TEST_F(GuestTest, SphereContainsBoundaries) {
  const uint32_t a = Alloc(16), b = Alloc(16);
  struct Case {
    std::array<float, 4> a, b;
    uint32_t inside;
  } cases[] = {
      {{0, 0, 0, 5}, {3, 0, 0, 2}, 1},                        // touching inside: distance = rA - rB
      {{0, 0, 0, 5}, {std::nextafter(3.0f, 4.0f), 0, 0, 2}, 0},  // just beyond
      {{0, 0, 0, 5}, {0, 0, 2.5f, 2}, 1},
      {{1, 1, 1, 5}, {1, 1, 1, 5}, 1},                        // equal spheres (d = 0)
      {{1, 1, 1, 5}, {1, 1, 1, std::nextafter(5.0f, 6.0f)}, 0},  // B larger: d below zero
      {{1, 1, 1, 5}, {1, 1.5f, 1, 5}, 0},                     // d = 0 but apart
  };
  for (const Case& c : cases) {
    for (int k = 0; k < 4; ++k) Store<float>(a + 4 * k, c.a[k]), Store<float>(b + 4 * k, c.b[k]);
    EXPECT_EQ(Call<uint32_t>(&vel_PSSphere_Contains, a, b), c.inside) << c.b[0] << "," << c.b[1] << "," << c.b[2];
  }
}

}  // namespace
}  // namespace tavel::test
