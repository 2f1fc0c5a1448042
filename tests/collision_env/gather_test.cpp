// Environment gathers against brute force over all triangles and boxes.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <map>
#include <random>
#include <set>

#include "box_triangle_separation.h"
#include "math/constants.h"
#include "env_fixture.h"
#include "plane_from_points_double.h"
#include "physics/collision/env_records.h"

namespace tavel::test {
namespace {

class GatherTest : public RandomEnvTest {
 protected:
  void SetUp() override {
    RandomEnvTest::SetUp();
    Double(kPlaneFromPointsAddress, &PlaneFromPointsDouble);
    // The segment test's parameter range, image constants: the whole edge.
    Store<float>(vel::math::k::kSegmentEntry, 0.0f);
    Store<float>(vel::math::k::kSegmentExit, 1.0f);
  }
  struct Gathered {
    std::vector<uint32_t> tris, boxes, instances;
  };
  // One gather through the guest call with outputs of `cap` entries each.
  Gathered Gather(uint32_t env, bool box, const float centre[3], const float size[3], uint32_t mask,
                  uint32_t cap = 20000, uint32_t triPos = 0) {
    if (cap > out_cap_) {
      outT_ = Alloc(4 * cap), outB_ = Alloc(4 * cap), outS_ = Alloc(4 * cap), counts_ = Alloc(12), q_ = Alloc(64);
      out_cap_ = cap;
    }
    uint32_t outT = outT_, outB = outB_, outS = outS_, counts = counts_, q = q_;
    if (box) {
      auto* r = Rec<PSEnvBoxQuery>(q);
      for (int a = 0; a < 3; ++a) r->centre[a] = centre[a], r->half[a] = size[a];
      r->categoryMask = mask;
      r->triangles = outT, r->triangleCapacity = cap, r->boxes = outB, r->boxCapacity = cap;
      r->shapeInstances = outS, r->shapeInstanceCapacity = cap;
    } else {
      auto* r = Rec<PSEnvSphereQuery>(q);
      for (int a = 0; a < 3; ++a) r->centre[a] = centre[a];
      r->radius = size[0];
      r->categoryMask = mask;
      r->triangles = outT, r->triangleCapacity = cap, r->boxes = outB, r->boxCapacity = cap;
      r->shapeInstances = outS, r->shapeInstanceCapacity = cap;
    }
    Call(box ? &vel_PSCollisionEnv_GatherBox : &vel_PSCollisionEnv_GatherSphere, env, q, triPos, 0u, 0u, counts,
         counts + 4, counts + 8);
    Gathered g;
    for (uint32_t k = 0; k < Load<uint32_t>(counts); ++k) g.tris.push_back(Load<uint32_t>(outT + 4 * (triPos + k)));
    for (uint32_t k = 0; k < Load<uint32_t>(counts + 8); ++k) g.boxes.push_back(Load<uint32_t>(outB + 4 * k));
    for (uint32_t k = 0; k < Load<uint32_t>(counts + 4); ++k) g.instances.push_back(Load<uint32_t>(outS + 4 * k));
    return g;
  }

  uint32_t out_cap_ = 0, outT_ = 0, outB_ = 0, outS_ = 0, counts_ = 0, q_ = 0;
};

TEST_F(GatherTest, SphereAndBoxGathersMatchBruteForce) {
  std::mt19937 rng(50);
  std::uniform_real_distribution<float> pos(-14, 14), rad(0.3f, 4.0f);
  size_t checked = 0;
  for (int env_round = 0; env_round < 4; ++env_round) {
    uint32_t e = RandomEnv(rng, 600, 40);
    uint32_t boxesAt = Rec<PSCollisionEnv>(e)->boxes;
    for (int round = 0; round < 250; ++round) {
      const bool box = round % 2 == 1;
      float c[3] = {pos(rng), pos(rng), pos(rng)}, size[3] = {rad(rng), rad(rng), rad(rng)};
      uint32_t mask = 1 + rng() % 7;
      Gathered g = Gather(e, box, c, size, mask);
      std::set<uint32_t> got;
      for (uint32_t t : g.tris) EXPECT_TRUE(got.insert(TriIndex(e, t)).second) << "a triangle reported twice";
      Eigen::Vector3d centre(c[0], c[1], c[2]), half(size[0], size[1], size[2]);
      for (uint32_t k = 0; k < tris_.size(); ++k) {
        if ((kEnvCategories[tris_[k].material] & mask) == 0) {
          EXPECT_FALSE(got.count(k)) << k;
          continue;
        }
        double margin = box ? BoxTriangleSeparation(half, Eigen::Matrix3d::Identity(), centre, tris_[k].v)
                            : EnvTriDistance(centre, tris_[k].v) - size[0];
        if (std::fabs(margin) < 1e-4) continue;  // too close to call in single precision
        ++checked;
        EXPECT_EQ(got.count(k) == 1, margin < 0) << (box ? "box" : "sphere") << " triangle " << k << " " << margin;
      }
      std::set<uint32_t> gotBoxes;
      for (uint32_t b : g.boxes) gotBoxes.insert((b - boxesAt) / 96);
      for (uint32_t k = 0; k < boxes_.size(); ++k) {
        bool wanted = (kEnvCategories[k % 3] & mask) != 0;
        if (box) {
          for (int a = 0; a < 3; ++a) {
            wanted = wanted && centre[a] + half[a] >= boxes_[k].lo[a] && centre[a] - half[a] <= boxes_[k].hi[a];
          }
        } else {
          Eigen::Vector3d q = centre.cwiseMax(boxes_[k].lo).cwiseMin(boxes_[k].hi);
          double d = (q - centre).norm() - size[0];
          if (std::fabs(d) < 1e-4) continue;
          wanted = wanted && d < 0;
        }
        EXPECT_EQ(gotBoxes.count(k) == 1, wanted) << "box " << k;
      }
    }
    Call(&vel_PSCollisionEnv_Free, e);
  }
  EXPECT_GT(checked, 100000u);
}

TEST_F(GatherTest, TrianglesOnceBoxesOncePerLeafAndCapacities) {
  // Two leaves both listing triangle 0 and box 0.
  uint32_t e = NewEnv();
  ASSERT_EQ(LoadInto(e, R"({"materials":[{"categories":1}],"triangles":)" + EnvTriangles(2) +
                            R"(,"shapes":[{"type":0,"payload":[1]}],"instances":[[0,0]],)"
                            R"("boxes":[{"min":[0,-1,0],"max":[1,1,1]}],)"
                            R"("tree":{"c":[0,0,0],"h":[4,4,4],"children":{)"
                            R"("0":{"leaf":true,"c":[-2,-2,-2],"h":[2,2,2],"tris":[0],"boxes":[0]},)"
                            R"("7":{"leaf":true,"c":[2,2,2],"h":[2,2,2],"tris":[0,1],"boxes":[0]}}}})"),
            1u);
  float c[3] = {0.5f, 0, 0.5f}, r[3] = {10, 10, 10};
  Gathered g = Gather(e, false, c, r, 1);
  EXPECT_EQ(g.tris, (std::vector<uint32_t>{TriAddress(e, 0), TriAddress(e, 1)}));
  EXPECT_EQ(g.boxes.size(), 2u);
  // A caller already at its capacity gets nothing; a capacity of one, one.
  EXPECT_TRUE(Gather(e, false, c, r, 1, 4, 4).tris.empty());
  EXPECT_EQ(Gather(e, false, c, r, 1, 1).tris.size(), 1u);
  EXPECT_EQ(Gather(e, true, c, r, 1, 1).boxes.size(), 1u);
}

TEST_F(GatherTest, SphereTouchingFaceEdgeAndVertex) {
  uint32_t e = NewEnv();
  // Triangle (0,0,0) (1,0,0) (0,0,1) in y = 0.
  ASSERT_EQ(LoadInto(e, R"({"materials":[{"categories":1}],"triangles":)" + EnvTriangles(1) +
                            R"(,"tree":{"leaf":true,"c":[0,0,0],"h":[8,8,8],"tris":[0]}})"),
            1u);
  struct Row {
    float c[3], r;
    bool kept;
  } rows[] = {
      {{0.25f, 1.0f, 0.25f}, 1.0f, true},       // |dist| = radius: touching the face
      {{0.25f, 1.0f, 0.25f}, 0.999f, false},
      {{0.5f, 0.0f, -0.5f}, 0.5f, true},        // beyond edge 0, within radius of its segment
      {{-0.6f, 0.0f, -0.8f}, 0.99f, false},     // beyond vertex 0 by 1.0
      {{-0.6f, 0.0f, -0.8f}, 1.01f, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Gather(e, false, row.c, &row.r, 1).tris.size(), row.kept ? 1u : 0u) << row.c[0] << " " << row.r;
  }
}

TEST_F(GatherTest, CandidatesStopAt4096) {
  uint32_t e = NewEnv();
  std::string refs = "[";
  for (int k = 0; k < 5000; ++k) refs += std::string(k ? "," : "") + std::to_string(k);
  ASSERT_EQ(LoadInto(e, R"({"materials":[{"categories":1}],"triangles":)" + EnvTriangles(5000) +
                            R"(,"tree":{"leaf":true,"c":[0,0,0],"h":[200,200,200],"tris":)" + refs + "]}}"),
            1u);
  float c[3] = {50, 0, 25}, r = 1000;
  EXPECT_EQ(Gather(e, false, c, &r, 1).tris.size(), 4096u);
}

// The 16-bit query stamp: when its low half wraps, no triangle counts as
// already reported by an earlier round.
TEST_F(GatherTest, StampWrapKeepsTrianglesReportable) {
  uint32_t e = NewEnv();
  ASSERT_EQ(LoadInto(e, R"({"materials":[{"categories":1}],"triangles":)" + EnvTriangles(3) +
                            R"(,"tree":{"leaf":true,"c":[0,0,0],"h":[8,8,8],"tris":[0,1,2]}})"),
            1u);
  float c[3] = {1, 0, 0.5f}, r = 5, far[3] = {0, 7, 0}, small = 0.5f;
  Rec<PSCollisionEnv>(e)->queryStamp = 0xFFFF;
  EXPECT_EQ(Gather(e, false, c, &r, 1).tris.size(), 3u);
  EXPECT_NE(Rec<PSCollisionEnv>(e)->queryStamp & 0xFFFFu, 0u);
  // Reported now; 65535 stamped gathers that reach nothing; the next one,
  // 65536 queries after the report, finds every triangle again.
  Rec<PSCollisionEnv>(e)->queryStamp = 3000;
  EXPECT_EQ(Gather(e, false, c, &r, 1).tris.size(), 3u);
  uint32_t q = Alloc(sizeof(PSEnvSphereQuery)), counts = Alloc(12);
  Rec<PSEnvSphereQuery>(q)->centre[1] = far[1];
  Rec<PSEnvSphereQuery>(q)->radius = small;
  Rec<PSEnvSphereQuery>(q)->categoryMask = 1;
  for (uint32_t k = 0; k < 65535; ++k) {
    Call(&vel_PSCollisionEnv_GatherSphere, e, q, 0u, 0u, 0u, counts, counts + 4, counts + 8);
  }
  EXPECT_EQ(Gather(e, false, c, &r, 1).tris.size(), 3u);
}

TEST_F(GatherTest, EnvironmentWithoutOctreeGathersNothing) {
  uint32_t e = NewEnv();
  uint32_t counts = Alloc(12), q = Alloc(sizeof(PSEnvBoxQuery));
  for (int k = 0; k < 3; ++k) Store<uint32_t>(counts + 4 * k, 0xAAAAAAAAu);
  uint32_t used = Thread()->scratchUsed;
  Call(&vel_PSCollisionEnv_GatherBox, e, q, 0u, 0u, 0u, counts, counts + 4, counts + 8);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(Load<uint32_t>(counts + 4 * k), 0u);
  EXPECT_EQ(Rec<PSCollisionEnv>(e)->queryStamp, vel::physics::env::kStartStamp);
  EXPECT_EQ(Thread()->scratchUsed, used);
}

}  // namespace
}  // namespace tavel::test
