// The environment's nearest-point search against brute force over all
// triangles, through a double of the physics queries' region test.
#include <gtest/gtest.h>

#include "env_fixture.h"
#include "physics/queries_modules/query_records.h"

namespace tavel::test {
namespace {

namespace pe = vel::physics::env;

Eigen::Vector3d NearestVec(uint8_t* b, uint32_t a) {
  return Eigen::Vector3d(kiln::memory::Load<float>(b, a), kiln::memory::Load<float>(b, a + 4),
                         kiln::memory::Load<float>(b, a + 8));
}

// The triangle's closest point to the query point, when it lies in the
// region and nearer than the best distance. Returns it (and the distance).
bool NearestCandidate(const PSArcSector& q, const Eigen::Vector3d (&v)[3], double best, double& dist,
                      Eigen::Vector3d& point) {
  Eigen::Vector3d p(q.apex[0], q.apex[1], q.apex[2]);
  // Closest point by minimising over a fine barycentric search is too slow:
  // use the exact distance and recover the point by projection cases.
  dist = EnvTriDistance(p, v);
  if (!(dist < best)) return false;
  // The closest point: the candidate among the face projection and the
  // three edge segments that is at that distance.
  Eigen::Vector3d best_point = v[0];
  double best_d = 1e300;
  Eigen::Vector3d n = (v[1] - v[0]).cross(v[2] - v[0]).normalized();
  Eigen::Vector3d proj = p - n * n.dot(p - v[0]);
  auto consider = [&](const Eigen::Vector3d& c) {
    double d = (c - p).norm();
    if (d < best_d) best_d = d, best_point = c;
  };
  Eigen::Vector3d c0 = (v[1] - v[0]).cross(proj - v[0]), c1 = (v[2] - v[1]).cross(proj - v[1]),
                  c2 = (v[0] - v[2]).cross(proj - v[2]);
  if (c0.dot(n) >= 0 && c1.dot(n) >= 0 && c2.dot(n) >= 0) consider(proj);
  for (int i = 0; i < 3; ++i) {
    Eigen::Vector3d a = v[i], e = v[(i + 1) % 3] - v[i];
    double t = std::clamp(e.dot(p - a) / e.squaredNorm(), 0.0, 1.0);
    consider(a + t * e);
  }
  point = best_point;
  auto inside = [&](const vel::be<float> nn[3], float d) {
    return double(nn[0]) * point[0] + double(nn[1]) * point[1] + double(nn[2]) * point[2] + double(d) <= 0;
  };
  return inside(q.normal, q.distance) && inside(q.side1, q.d1) && inside(q.side2, q.d2);
}

void NearestTestDouble(PPCContext& c, uint8_t* b) {
  auto* q = vel::base::Rec<PSArcSector>(b, c.r3.u32);
  Eigen::Vector3d v[3] = {NearestVec(b, c.r4.u32), NearestVec(b, c.r5.u32), NearestVec(b, c.r6.u32)};
  double dist;
  Eigen::Vector3d point;
  c.r3.u64 = 0;
  if (!NearestCandidate(*q, v, kiln::memory::Load<float>(b, c.r7.u32), dist, point)) return;
  kiln::memory::Store<float>(b, c.r7.u32, float(dist));
  for (int a = 0; a < 3; ++a) kiln::memory::Store<float>(b, c.r8.u32 + 4 * a, float(point[a]));
  c.r3.u64 = 1;
}

class NearestTest : public RandomEnvTest {
 protected:
  void SetUp() override {
    RandomEnvTest::SetUp();
    Double(pe::kNearestTestTriangle, &NearestTestDouble);
    query_ = Alloc(sizeof(PSArcSector));
    best_ = Alloc(4);
    out_ = Alloc(12);
  }
  PSArcSector* Q() { return Rec<PSArcSector>(query_); }
  // A region of three random planes with the point inside, the band (low, high).
  void MakeQuery(std::mt19937& rng, const Eigen::Vector3d& p, float radius, uint32_t mask, uint32_t exclusion,
                 float low, float high) {
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> margin(0.5, 6);
    std::memset(Rec<uint8_t>(query_), 0, sizeof(PSArcSector));
    auto plane = [&](vel::be<float>* n, vel::be<float>& d, vel::be<float>* absn) {
      Eigen::Vector3d u(g(rng), g(rng), g(rng));
      u.normalize();
      for (int a = 0; a < 3; ++a) n[a] = float(u[a]), absn[a] = float(std::fabs(u[a]));
      d = float(-margin(rng) - u.dot(p));
    };
    for (int a = 0; a < 3; ++a) Q()->apex[a] = float(p[a]);
    Q()->radius = radius;
    Q()->categoryMask = mask;
    Q()->exclusionMask = exclusion;
    plane(Q()->normal, Q()->distance, Q()->absNormal);
    plane(Q()->side1, Q()->d1, Q()->absSide1);
    plane(Q()->side2, Q()->d2, Q()->absSide2);
    Q()->slopeBandLow = low;
    Q()->slopeBandHigh = high;
  }

  // Planes far from the point: the region holds every triangle near it.
  void WholeRegion() {
    Q()->distance = -100.0f;
    Q()->d1 = -100.0f;
    Q()->d2 = -100.0f;
  }

  uint32_t query_ = 0, best_ = 0, out_ = 0;
};

TEST_F(NearestTest, NearestPointMatchesBruteForce) {
  std::mt19937 rng(1850);
  std::uniform_real_distribution<double> pos(-12, 12);
  std::uniform_real_distribution<float> rad(1, 8), band(-1, 1);
  int found = 0;
  for (int env_round = 0; env_round < 3; ++env_round) {
    uint32_t e = RandomEnv(rng, 500, 0);
    for (int round = 0; round < 150; ++round) {
      Eigen::Vector3d p(pos(rng), pos(rng), pos(rng));
      float radius = rad(rng), low = band(rng), high = low + 0.5f;
      uint32_t mask = 1 + rng() % 7, exclusion = rng() % 2 ? 0u : 1u << (rng() % 3);
      MakeQuery(rng, p, radius, mask, exclusion, low, high);
      double want = radius;
      for (const auto& t : tris_) {
        uint32_t bits = kEnvCategories[t.material];
        if ((bits & mask) == 0 || (bits & exclusion) != 0) continue;
        double ny = double(float((t.v[1] - t.v[0]).cross(t.v[2] - t.v[0]).normalized()[1]));
        if (low < ny && ny < high) continue;
        double dist;
        Eigen::Vector3d point;
        if (NearestCandidate(*Q(), t.v, want, dist, point)) want = double(float(dist));
      }
      Store<float>(best_, radius);
      uint32_t got = Call<uint8_t>(&vel_PSCollisionEnv_NearestPoint, e, query_, best_, out_);
      SCOPED_TRACE(round);
      EXPECT_EQ(got, want < radius ? 1u : 0u);
      EXPECT_NEAR(Load<float>(best_), want, 1e-4);
      found += got;
    }
    Call(&vel_PSCollisionEnv_Free, e);
  }
  EXPECT_GT(found, 30);
}

TEST_F(NearestTest, BandEdgesExclusionAndDisabledMaterials) {
  // Triangles in y = 0 (normal y -1 from the writer's winding) of materials
  // 0 (categories 1), 1 (categories 3), 2 (categories 1, disabled).
  uint32_t e = NewEnv();
  ASSERT_EQ(LoadInto(e, R"({"materials":[{"categories":1},{"categories":3},{"categories":1,"flags":65536}],)"
                        R"("triangles":[{"material":0,"v":[[0,0,0],[1,0,0],[0,0,1]]},)"
                        R"({"material":1,"v":[[0,0,0],[1,0,0],[0,0,1]]},)"
                        R"({"material":2,"v":[[0,0,0],[1,0,0],[0,0,1]]}],)"
                        R"("tree":{"leaf":true,"c":[0,0,0],"h":[4,4,4],"tris":[0,1,2]}})"),
            1u);
  std::mt19937 rng(3);
  struct Row {
    float low, high;
    uint32_t mask, exclusion;
    bool found;
  } rows[] = {
      {-1.0f, 0.0f, 1, 0, true},    // normal y equal to band low: tested
      {-2.0f, -1.0f, 1, 0, true},   // equal to band high: tested
      {-1.5f, -0.5f, 1, 0, false},  // strictly between: skipped
      {0.5f, 0.6f, 2, 2, false},    // material 1 matches the mask and the exclusion
      {0.5f, 0.6f, 2, 0, true},
      {0.5f, 0.6f, 4, 0, false},
  };
  for (const auto& r : rows) {
    MakeQuery(rng, Eigen::Vector3d(0.25, 1, 0.25), 3, r.mask, r.exclusion, r.low, r.high);
    WholeRegion();
    Store<float>(best_, 3.0f);
    EXPECT_EQ(Call<uint8_t>(&vel_PSCollisionEnv_NearestPoint, e, query_, best_, out_), r.found ? 1u : 0u)
        << r.low << " " << r.mask << " " << r.exclusion;
    EXPECT_FLOAT_EQ(Load<float>(best_), r.found ? 1.0f : 3.0f);
  }
  // Only the disabled material matches: nothing, the best distance kept.
  Rec<PSColMaterial>(Rec<PSCollisionEnv>(e)->materials)->collisionFlags = 0;
  Rec<PSColMaterial>(Rec<PSCollisionEnv>(e)->materials + 28)->collisionFlags = 0;
  MakeQuery(rng, Eigen::Vector3d(0.25, 1, 0.25), 3, 1, 0, 0.5f, 0.6f);
  WholeRegion();
  Store<float>(best_, 3.0f);
  EXPECT_EQ(Call<uint8_t>(&vel_PSCollisionEnv_NearestPoint, e, query_, best_, out_), 0u);
  EXPECT_FLOAT_EQ(Load<float>(best_), 3.0f);
  // Without octree: nothing found, nothing touched.
  uint32_t empty = NewEnv();
  EXPECT_EQ(Call<uint8_t>(&vel_PSCollisionEnv_NearestPoint, empty, query_, best_, out_), 0u);
  EXPECT_EQ(Rec<PSCollisionEnv>(empty)->queryStamp, pe::kStartStamp);
}

}  // namespace
}  // namespace tavel::test
