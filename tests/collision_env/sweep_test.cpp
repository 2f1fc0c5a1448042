// The environment ray walk and sphere sweep against a brute-force scan of
// all triangles, through doubles of the physics queries' triangle tests.
#include <gtest/gtest.h>

#include <atomic>

#include "env_fixture.h"
#include "event_recorder.h"
#include "logic/logic.h"
#include "physics/queries_modules/query_records.h"

namespace tavel::test {
namespace {

namespace pe = vel::physics::env;

std::atomic<uint32_t> g_sweep_tests{0};  // triangle tests run
std::atomic<uint32_t> g_object_tests{0};

Eigen::Vector3d SweepVec(uint8_t* b, uint32_t a) {
  return Eigen::Vector3d(kiln::memory::Load<float>(b, a), kiln::memory::Load<float>(b, a + 4),
                         kiln::memory::Load<float>(b, a + 8));
}

// First contact parameter in [0, 1] of a sphere of radius r moving from s
// along D with the triangle (r 0: the ray), or -1: sampled, then bisected on
// the exact distance.
double SweepContact(const Eigen::Vector3d& s, const Eigen::Vector3d& D, double r, const Eigen::Vector3d (&v)[3]) {
  if (r == 0) {
    Eigen::Vector3d e1 = v[1] - v[0], e2 = v[2] - v[0], p = D.cross(e2);
    double det = e1.dot(p);
    if (std::fabs(det) < 1e-12) return -1;
    Eigen::Vector3d tv = s - v[0];
    double u = tv.dot(p) / det;
    if (u < 0 || u > 1) return -1;
    Eigen::Vector3d qv = tv.cross(e1);
    double w = D.dot(qv) / det;
    if (w < 0 || u + w > 1) return -1;
    double t = e2.dot(qv) / det;
    return t >= 0 && t <= 1 ? t : -1;
  }
  auto dist = [&](double t) { return EnvTriDistance(s + t * D, v) - r; };
  if (dist(0) <= 0) return 0;
  const int steps = 256;
  for (int i = 1; i <= steps; ++i) {
    if (dist(double(i) / steps) <= 0) {
      double lo = double(i - 1) / steps, hi = double(i) / steps;
      for (int k = 0; k < 50; ++k) (dist((lo + hi) / 2) <= 0 ? hi : lo) = (lo + hi) / 2;
      return hi;
    }
  }
  return -1;
}

// The triangle tests of the physics queries: (triangle, sweep, hit,
// fraction, out material, out) -> 1 on a hit below the fraction, which
// they lower, filling the hit record and the material.
void SweepTriangleDouble(PPCContext& c, uint8_t* b) {
  ++g_sweep_tests;
  uint32_t t = c.r3.u32, sweep = c.r4.u32, hit = c.r5.u32, fraction = c.r6.u32, material = c.r7.u32;
  auto* q = vel::base::Rec<PSQuery>(b, sweep);
  auto* tri = vel::base::Rec<PSEnvTriangle>(b, t);
  auto* m = vel::base::Rec<PSColMaterial>(b, tri->material);
  c.r3.u64 = 0;
  if ((uint32_t(m->collisionFlags) & uint32_t(q->collisionMask)) == 0) return;
  Eigen::Vector3d v[3] = {SweepVec(b, t + 20), SweepVec(b, t + 32), SweepVec(b, t + 44)};
  Eigen::Vector3d s = SweepVec(b, sweep), D = SweepVec(b, sweep + 12);
  double at = SweepContact(s, D, q->radius, v);
  if (at < 0 || !(float(at) < kiln::memory::Load<float>(b, fraction))) return;
  kiln::memory::Store<float>(b, fraction, float(at));
  auto* h = vel::base::Rec<PSQueryResult>(b, hit);
  for (int a = 0; a < 3; ++a) {
    h->point[a] = float(s[a] + at * D[a]);
    h->normal[a] = float(tri->tri.normal[a]);
  }
  h->triangleWord = 0xFFFFFFFFu;
  h->materialFlags = m->collisionFlags;
  h->fraction = float(at);
  kiln::memory::Store<uint32_t>(b, material, tri->material);
  c.r3.u64 = 1;
}

class SweepTest : public RandomEnvTest {
 protected:
  void SetUp() override {
    RandomEnvTest::SetUp();
    g_sweep_tests = 0;
    g_object_tests = 0;
    Double(pe::kSweepTriangle, &SweepTriangleDouble);
    Double(pe::kRayTriangle, &SweepTriangleDouble);
    Double(pe::kLeafObjects, +[](PPCContext& c, uint8_t*) {
      ++g_object_tests;
      c.r3.u64 = 0;
    });
    sweep_ = Alloc(sizeof(PSQuery));
    hit_ = Alloc(sizeof(PSQueryResult));
    fraction_ = Alloc(4);
  }
  PSQuery* Q() { return Rec<PSQuery>(sweep_); }
  void SetSweep(const float s[3], const float d[3], float r, uint32_t mask, uint32_t flags) {
    for (int a = 0; a < 3; ++a) Q()->start[a] = s[a], Q()->displacement[a] = d[a];
    Q()->radius = r;
    Q()->collisionMask = mask;
    Q()->flags = flags;
    Store<float>(fraction_, 1.0f);
    std::memset(Rec<uint8_t>(hit_), 0, sizeof(PSQueryResult));
  }
  // The nearest contact over all triangles, or 2 for none.
  double BruteNearest(uint32_t mask, uint32_t* material = nullptr, double* second = nullptr) {
    Eigen::Vector3d s(Q()->start[0], Q()->start[1], Q()->start[2]);
    Eigen::Vector3d D(Q()->displacement[0], Q()->displacement[1], Q()->displacement[2]);
    double best = 2, next = 2;
    for (const auto& t : tris_) {
      if ((kEnvCategories[t.material] & mask) == 0) continue;
      double at = SweepContact(s, D, Q()->radius, t.v);
      if (at < 0) continue;
      if (at < best) {
        next = best;
        best = at;
        if (material) *material = t.material;
      } else if (at < next) {
        next = at;
      }
    }
    if (second) *second = next;
    return best;
  }
  uint32_t Walk(uint32_t env, bool ray) {
    uint32_t root = Rec<PSCollisionEnv>(env)->octree;
    return ray ? Call<uint8_t>(&vel_PSCollisionEnv_RayWalk, env, root, sweep_, hit_, fraction_)
               : Call<uint8_t>(&vel_PSCollisionEnv_SweepSphere, env, root, sweep_, hit_, fraction_);
  }

  uint32_t sweep_ = 0, hit_ = 0, fraction_ = 0;
};

TEST_F(SweepTest, RayWalkAndSphereSweepFindTheNearestHit) {
  std::mt19937 rng(5050);
  std::uniform_real_distribution<float> pos(-15, 15), rad(0.1f, 1.5f);
  int hits = 0;
  for (int env_round = 0; env_round < 3; ++env_round) {
    uint32_t e = RandomEnv(rng, 500, 0);
    for (int round = 0; round < 120; ++round) {
      const bool ray = round % 2 == 0;
      float s[3] = {pos(rng), pos(rng), pos(rng)}, d[3] = {pos(rng) - s[0], pos(rng) - s[1], pos(rng) - s[2]};
      if (round % 10 == 1) d[1] = 0;  // parallel to a face of every node
      uint32_t mask = 1 + rng() % 7;
      SetSweep(s, d, ray ? 0.0f : rad(rng), mask, 0);
      uint32_t material = 0;
      double second = 2;
      double want = BruteNearest(mask, &material, &second);
      uint32_t got = Walk(e, ray);
      SCOPED_TRACE(round);
      EXPECT_EQ(got, want <= 1 ? 1u : 0u);
      if (want <= 1) {
        ++hits;
        EXPECT_NEAR(Load<float>(fraction_), want, 1e-5);
        // The material of the nearest hit, unless a second hit ties with it.
        if (second - want > 1e-5) {
          EXPECT_EQ(Rec<PSQueryResult>(hit_)->materialIndex, material);
        }
        EXPECT_EQ(Rec<PSQueryResult>(hit_)->environmentId, 0x00030001u);
      } else {
        EXPECT_EQ(Load<float>(fraction_), 1.0f);
      }
    }
    Call(&vel_PSCollisionEnv_Free, e);
  }
  EXPECT_GT(hits, 50);
  EXPECT_GT(g_object_tests.load(), 0u);  // every leaf's objects go to the queries' list test
}

TEST_F(SweepTest, FirstHitModeStopsEarlierThanNearestMode) {
  std::mt19937 rng(77);
  uint32_t e = RandomEnv(rng, 800, 0);
  float s[3] = {-15, 0.5f, 0.3f}, d[3] = {30, 0.2f, -0.1f};
  for (bool ray : {true, false}) {
    SetSweep(s, d, ray ? 0.0f : 0.5f, 7, 0);
    g_sweep_tests = 0;
    ASSERT_EQ(Walk(e, ray), 1u);
    uint32_t all = g_sweep_tests;
    float nearest = Load<float>(fraction_);
    SetSweep(s, d, ray ? 0.0f : 0.5f, 7, vel::physics::query::kFlagFirstHit);
    g_sweep_tests = 0;
    EXPECT_EQ(Walk(e, ray), 1u);
    EXPECT_GE(Load<float>(fraction_), nearest);
    if (ray) {
      EXPECT_LT(g_sweep_tests.load(), all);
    }
  }
}

TEST_F(SweepTest, EventModeReportsEveryTriangleAndKeepsTheFraction) {
  EventRecorder events(sizeof(PSEnvHitEvent));
  uint32_t e = NewEnv();
  // Three parallel triangles across the x axis at x = 1, 2, 3 in one leaf.
  ASSERT_EQ(LoadInto(e, R"({"materials":[{"categories":1}],"triangles":[)"
                        R"({"v":[[1,-1,-1],[1,1,-1],[1,0,2]]},{"v":[[2,-1,-1],[2,1,-1],[2,0,2]]},)"
                        R"({"v":[[3,-1,-1],[3,1,-1],[3,0,2]]}],"tree":{"leaf":true,"c":[0,0,0],"h":[8,8,8],)"
                        R"("tris":[0,1,2]}})"),
            1u);
  uint32_t instance = Alloc(256), object = Alloc(256);
  Rec<GLLogicInstance>(instance)->object = object;
  Store<uint32_t>(object + 20, instance);
  float s[3] = {0, 0, 0}, d[3] = {4, 0, 0};
  for (bool ray : {true, false}) {
    events.events.clear();
    SetSweep(s, d, ray ? 0.0f : 0.1f, 1, vel::physics::query::kFlagEvents);
    Q()->eventWordA = 0xA;
    Q()->eventWordB = 0xB;
    Q()->targetHandle = 0xFFFFFFFFu;  // no receiver: nothing tested
    g_sweep_tests = 0;
    EXPECT_EQ(Walk(e, ray), 0u);
    EXPECT_EQ(g_sweep_tests.load(), 0u);
    Q()->targetHandle = pe::kTargetSelf;
    Call(&vel_GLLogicMgrBC_PushCurrentLogicInstance, instance);
    Store<float>(fraction_, 0.9f);
    EXPECT_EQ(Walk(e, ray), 1u);
    Call(&vel_GLLogicMgrBC_PopCurrentLogicInstance);
    EXPECT_EQ(Load<float>(fraction_), 0.9f);
    ASSERT_EQ(events.events.size(), 3u);
    for (uint32_t k = 0; k < 3; ++k) {
      const auto& ev = events.events[k];
      EXPECT_EQ(ev.receiver, instance);
      EXPECT_EQ(ev.event, pe::kHitEventCode);
      auto word = [&](size_t at) { return uint32_t(ev.bytes[at]) << 24 | ev.bytes[at + 1] << 16 |
                                          ev.bytes[at + 2] << 8 | ev.bytes[at + 3]; };
      EXPECT_EQ(word(0), pe::kHitEventTag);
      EXPECT_EQ(word(4), 72u);
      EXPECT_EQ(word(0x30), 2u);
      EXPECT_EQ(word(0x3C), 0xAu);
      EXPECT_EQ(word(0x40), TriAddress(e, k));
      EXPECT_EQ(word(0x44), 0xBu);
    }
  }
}

TEST_F(SweepTest, LeafListGrowsToTheHeapAndStopsWithoutIt) {
  // 3073 leaves under one inner chain: the list moves to 3584 heap entries.
  uint32_t e = NewEnv();
  std::string tris = EnvTriangles(3073);
  ASSERT_EQ(LoadInto(e, R"({"materials":[{"categories":1}],"triangles":)" + tris +
                            R"(,"tree":{"auto":true,"c":[50,0,16],"h":[64,64,64],"leaf_size":0,"depth":8}})"),
            1u);
  uint32_t list = Alloc(sizeof(PSEnvLeafList)), storage = Alloc(3072 * 8);
  auto* l = Rec<PSEnvLeafList>(list);
  l->capacity = 3072, l->growth = 512, l->reserve = 3072, l->storage = storage;
  float s[3] = {-20, 0, 16}, d[3] = {140, 0, 0};
  SetSweep(s, d, 200.0f, 1, 0);
  uint64_t before = HeapUsed();
  Call(&vel_PSCollisionEnv_CollectSweepLeaves, e, uint32_t(Rec<PSCollisionEnv>(e)->octree), list, sweep_);
  uint32_t leaves = Rec<PSEnvLeafList>(list)->count;
  ASSERT_GT(leaves, 3072u);
  EXPECT_EQ(Rec<PSEnvLeafList>(list)->capacity, 3072u + 512u * ((leaves - 3072 + 511) / 512));
  EXPECT_EQ(Rec<PSEnvLeafList>(list)->ownsStorage, 1);
  EXPECT_GT(HeapUsed(), before);
  // The same sweep with a refusing heap tests the 3072 leaves it collected.
  Heap(General())->flags = 0;
  Heap(Small())->flags = 0;
  while (MMAlloc(1u << 16) != 0) {
  }
  while (MMAlloc(4096) != 0) {
  }
  g_sweep_tests = 0;
  EXPECT_EQ(Call<uint8_t>(&vel_PSCollisionEnv_SweepSphere, e, uint32_t(Rec<PSCollisionEnv>(e)->octree), sweep_,
                          hit_, fraction_),
            1u);
  EXPECT_EQ(logs_.Count("cannot grow"), 1u);
  EXPECT_EQ(Thread()->scratchUsed, 0u);
}

TEST_F(SweepTest, EnvironmentWithoutOctreeIsHitByNothing) {
  uint32_t e = NewEnv();
  float s[3] = {0, 0, 0}, d[3] = {1, 1, 1};
  SetSweep(s, d, 1.0f, 0xFF, 0);
  EXPECT_EQ(Walk(e, true), 0u);
  EXPECT_EQ(Walk(e, false), 0u);
  EXPECT_EQ(g_sweep_tests.load(), 0u);
  EXPECT_EQ(Load<float>(fraction_), 1.0f);
}

}  // namespace
}  // namespace tavel::test
