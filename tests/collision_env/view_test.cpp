// Environment triangles in a view: a frustum of six planes against brute
// force over all triangles.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "env_fixture.h"

namespace tavel::test {
namespace {

class ViewTest : public RandomEnvTest {
 protected:
  void SetUp() override {
    RandomEnvTest::SetUp();
    planes_ = Alloc(6 * 16);
    eye_ = Alloc(12);
    count_ = Alloc(4);
    tris_out_ = Alloc(4 * 16384);
    flags_out_ = Alloc(4 * 16384);
  }
  // An axis-aligned frustum lo..hi: planes n . p + d > 0 outside.
  void Box(const float lo[3], const float hi[3]) {
    for (int a = 0; a < 3; ++a) {
      for (int side = 0; side < 2; ++side) {
        uint32_t p = planes_ + 16 * (2 * a + side);
        for (int k = 0; k < 3; ++k) Store<float>(p + 4 * k, k == a ? (side ? -1.0f : 1.0f) : 0.0f);
        Store<float>(p + 12, side ? lo[a] : -hi[a]);
      }
    }
  }
  std::map<uint32_t, uint32_t> Gather(uint32_t env, const float eye[3], uint32_t mask) {
    for (int a = 0; a < 3; ++a) Store<float>(eye_ + 4 * a, eye[a]);
    Store<uint32_t>(count_, 0);
    Call(&vel_PSCollisionEnv_GatherInView, env, planes_, eye_, count_, tris_out_, flags_out_, mask);
    std::map<uint32_t, uint32_t> out;
    for (uint32_t k = 0; k < Load<uint32_t>(count_); ++k) {
      EXPECT_TRUE(out.emplace(Load<uint32_t>(tris_out_ + 4 * k), Load<uint32_t>(flags_out_ + 4 * k)).second)
          << "a triangle output twice";
    }
    return out;
  }
  uint32_t planes_ = 0, eye_ = 0, count_ = 0, tris_out_ = 0, flags_out_ = 0;
};

TEST_F(ViewTest, ViewGatherMatchesBruteForcePlaneTests) {
  std::mt19937 rng(120);
  std::uniform_real_distribution<float> pos(-14, 14), ext(1, 10);
  uint32_t e = RandomEnv(rng, 800, 0);
  size_t inside_checked = 0;
  for (int round = 0; round < 100; ++round) {
    float c[3] = {pos(rng), pos(rng), pos(rng)}, lo[3], hi[3], eye[3] = {pos(rng), pos(rng), pos(rng)};
    for (int a = 0; a < 3; ++a) {
      float h = ext(rng);
      lo[a] = c[a] - h, hi[a] = c[a] + h;
    }
    Box(lo, hi);
    uint32_t mask = 1 + rng() % 7;
    auto got = Gather(e, eye, mask);
    for (uint32_t k = 0; k < tris_.size(); ++k) {
      const auto& t = tris_[k];
      Eigen::Vector3d n = (t.v[1] - t.v[0]).cross(t.v[2] - t.v[0]).normalized();
      double facing = (t.v[0] - Eigen::Vector3d(eye[0], eye[1], eye[2])).dot(n);
      bool in_mask = (kEnvCategories[t.material] & mask) != 0;
      bool all_inside = true, outside_one = false;
      for (int a = 0; a < 3 && !outside_one; ++a) {
        double mn = std::min({t.v[0][a], t.v[1][a], t.v[2][a]}), mx = std::max({t.v[0][a], t.v[1][a], t.v[2][a]});
        if (mn < lo[a] + 1e-4 || mx > hi[a] - 1e-4) all_inside = false;
        if (mn > hi[a] + 1e-4 || mx < lo[a] - 1e-4) outside_one = true;
      }
      bool output = got.count(TriAddress(e, k)) != 0;
      if (!in_mask || outside_one || facing > 1e-4) {
        EXPECT_FALSE(output) << k;
      } else if (all_inside && facing < -1e-4) {
        ++inside_checked;
        EXPECT_TRUE(output) << k;
        if (output) {
          EXPECT_EQ(got[TriAddress(e, k)], 0u) << k;
        }
      }
    }
  }
  EXPECT_GT(inside_checked, 200u);
}

TEST_F(ViewTest, BackFacesDoubleSidedCrossingAndDuplicates) {
  // Triangles in y = 0 (normal -y): 0 one-sided, 1 double-sided (stored bit
  // 16), 2 with one vertex beyond x = 3, 3 wholly beyond x = 3; all in two
  // leaves.
  uint32_t e = NewEnv();
  ASSERT_EQ(LoadInto(e, R"({"materials":[{"categories":1}],"triangles":[)"
                        R"({"v":[[0,0,0],[1,0,0],[0,0,1]]},{"v":[[0,0,0],[1,0,0],[0,0,1]],"flags":65536},)"
                        R"({"v":[[2,0,0],[4,0,0],[2,0,1]]},{"v":[[5,0,0],[6,0,0],[5,0,1]]}],)"
                        R"("tree":{"c":[0,0,0],"h":[8,8,8],"children":{)"
                        R"("0":{"leaf":true,"c":[-4,-4,-4],"h":[4,4,4],"tris":[0,1,2,3]},)"
                        R"("7":{"leaf":true,"c":[4,4,4],"h":[4,4,4],"tris":[0,1,2,3]}}}})"),
            1u);
  float lo[3] = {-5, -5, -5}, hi[3] = {3, 5, 5};
  Box(lo, hi);
  float below[3] = {0.2f, -3, 0.2f}, above[3] = {0.2f, 3, 0.2f};
  auto seen = Gather(e, below, 1);  // the eye on the normal's side: front faces
  EXPECT_EQ(seen, (std::map<uint32_t, uint32_t>{{TriAddress(e, 0), 0}, {TriAddress(e, 1), 0}, {TriAddress(e, 2), 1}}));
  auto back = Gather(e, above, 1);
  EXPECT_EQ(back, (std::map<uint32_t, uint32_t>{{TriAddress(e, 1), 0}}));
  EXPECT_TRUE(Gather(e, below, 0).empty());
  // A frustum holding both leaves whole: no plane tests, every flag 0.
  float wide_lo[3] = {-9, -9, -9}, wide_hi[3] = {9, 9, 9};
  Box(wide_lo, wide_hi);
  auto inside = Gather(e, below, 1);
  EXPECT_EQ(inside.size(), 4u);
  for (const auto& [t, flag] : inside) EXPECT_EQ(flag, 0u);
  uint32_t empty = NewEnv();
  Store<uint32_t>(count_, 7);
  Call(&vel_PSCollisionEnv_GatherInView, empty, planes_, eye_, count_, tris_out_, flags_out_, 1u);
  EXPECT_EQ(Load<uint32_t>(count_), 0u);
}

}  // namespace
}  // namespace tavel::test
