// Fixture for the collision environment: a memory manager, environment
// records as package reading creates them, and environments loaded from
// package bytes written by tests/support/collision_env_writer.py.
#pragma once

#include <Eigen/Dense>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/recursive_lock.h"
#include "base/thread_data.h"
#include "chunk_stream.h"
#include "engine_fixture.h"
#include "physics/collision/env_records.h"
#include "physics/collision/shape_records.h"
#include "physics/queries_modules/query_records.h"
#include "resource_types/chunk.h"

namespace tavel::test {

class EnvTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager(env_region_);
    // The test thread's scratch stack (the loader's and the gathers' temporaries).
    auto* t = Rec<MTStaticThreadData>(vel::base::ThreadData(ctx(), base()));
    t->scratchBase = Alloc(env_scratch_);
    t->scratchCapacity = env_scratch_;
    t->scratchUsed = 0;
  }
  // The memory manager's region and the thread's scratch stack (test memory
  // holds both beside the package bytes).
  uint32_t env_region_ = kRegion, env_scratch_ = 1u << 20;
  MTStaticThreadData* Thread() { return Rec<MTStaticThreadData>(vel::base::ThreadData(ctx(), base())); }

  template <typename T>
  T* Rec(uint32_t a) { return vel::base::Rec<T>(base(), a); }

  // An environment record as package reading creates it.
  uint32_t NewEnv(uint32_t id = 0x00030001) {
    uint32_t e = Alloc(sizeof(PSCollisionEnv));
    auto* env = Rec<PSCollisionEnv>(e);
    env->nameMapFlags = 1;
    env->environmentId = id;
    vel::base::InitLock(ctx(), base(), e + uint32_t(offsetof(PSCollisionEnv, lock)));
    Rec<PSCollisionEnv>(e)->queryStamp = vel::physics::env::kStartStamp;
    return e;
  }

  // Loads `description` (JSON for the writer) into `env`; the load's answer.
  uint32_t LoadInto(uint32_t env, const std::string& description) {
    std::vector<uint8_t> bytes = RunSupportWriter("collision_env_writer.py", description);
    uint32_t data = Alloc(static_cast<uint32_t>(bytes.size()) + 16);
    std::memcpy(kiln::memory::Translate(base(), data), bytes.data(), bytes.size());
    uint32_t stream = Alloc(sizeof(BUMemStream));
    LayoutMemStream(stream, data, static_cast<uint32_t>(bytes.size()));
    uint32_t chunk = Alloc(sizeof(LDChunk));
    EXPECT_EQ(Call<uint32_t>(&vel_LDChunk_Read, chunk, stream), 1u);
    return Call<uint32_t>(&vel_PSCollisionEnv_Load, env, chunk, stream);
  }

  // Used bytes of both heaps of the manager.
  uint64_t HeapUsed() { return uint64_t(Heap(General())->used) + Heap(Small())->used; }

  PSEnvTriangle* Tri(uint32_t env, uint32_t k) {
    auto* e = Rec<PSCollisionEnv>(env);
    uint32_t block = Load<uint32_t>(e->triangleBlocks + 4 * (k >> 10));
    return Rec<PSEnvTriangle>(block + (k & 1023) * 108);
  }
  uint32_t TriAddress(uint32_t env, uint32_t k) {
    auto* e = Rec<PSCollisionEnv>(env);
    return Load<uint32_t>(e->triangleBlocks + 4 * (k >> 10)) + (k & 1023) * 108;
  }
};

// A JSON list of `n` small triangles in the plane y = 0, material `material`.
inline std::string EnvTriangles(uint32_t n, uint32_t material = 0) {
  std::string s = "[";
  for (uint32_t k = 0; k < n; ++k) {
    float x = float(k % 100), z = float(k / 100);
    s += (k ? "," : "") + std::string("{\"material\":") + std::to_string(material) + ",\"v\":[[" +
         std::to_string(x) + ",0," + std::to_string(z) + "],[" + std::to_string(x + 1) + ",0," + std::to_string(z) +
         "],[" + std::to_string(x) + ",0," + std::to_string(z + 1) + "]]}";
  }
  return s + "]";
}

struct EnvRandomTri {
  Eigen::Vector3d v[3];
  uint32_t material;
};
struct EnvRandomBox {
  Eigen::Vector3d lo, hi;
};

// Distance from p to the triangle (closest point, double precision).
inline double EnvTriDistance(const Eigen::Vector3d& p, const Eigen::Vector3d (&v)[3]) {
  const Eigen::Vector3d &a = v[0], &b = v[1], &c = v[2];
  Eigen::Vector3d ab = b - a, ac = c - a, ap = p - a;
  double d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0 && d2 <= 0) return (p - a).norm();
  Eigen::Vector3d bp = p - b;
  double d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3) return (p - b).norm();
  double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return (p - (a + ab * (d1 / (d1 - d3)))).norm();
  Eigen::Vector3d cp = p - c;
  double d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6) return (p - c).norm();
  double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return (p - (a + ac * (d2 / (d2 - d6)))).norm();
  double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    return (p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))))).norm();
  }
  double denom = 1.0 / (va + vb + vc);
  return (p - (a + ab * (vb * denom) + ac * (vc * denom))).norm();
}

// Environments of random triangles and boxes under an automatic octree, with
// the triangles and boxes kept in double precision for brute-force checks.
// Materials 0, 1, 2 have the collision categories 1, 2, 4.
inline constexpr uint32_t kEnvCategories[3] = {1, 2, 4};

class RandomEnvTest : public EnvTest {
 protected:

  // A random environment of `n` triangles and `boxes` boxes (each box's
  // instance a sphere shape of material k % 3) under an automatic octree.
  uint32_t RandomEnv(std::mt19937& rng, uint32_t n, uint32_t boxes) {
    std::uniform_real_distribution<double> pos(-14, 14), off(-1.5, 1.5), ext(0.2, 2);
    tris_.clear();
    boxes_.clear();
    std::string t = "[";
    for (uint32_t k = 0; k < n; ++k) {
      EnvRandomTri g;
      Eigen::Vector3d c(pos(rng), pos(rng), pos(rng));
      for (auto& v : g.v) {
        v = c + Eigen::Vector3d(off(rng), off(rng), off(rng));
        for (int a = 0; a < 3; ++a) v[a] = double(float(v[a]));
      }
      g.material = rng() % 3;
      tris_.push_back(g);
      t += std::string(k ? "," : "") + "{\"material\":" + std::to_string(g.material) + ",\"v\":[";
      for (int i = 0; i < 3; ++i) {
        char buf[128];
        std::snprintf(buf, sizeof(buf), "%s[%.9g,%.9g,%.9g]", i ? "," : "", g.v[i][0], g.v[i][1], g.v[i][2]);
        t += buf;
      }
      t += "]}";
    }
    t += "]";
    std::string b = "[", inst = "[";
    for (uint32_t k = 0; k < boxes; ++k) {
      EnvRandomBox g;
      Eigen::Vector3d c(pos(rng), pos(rng), pos(rng)), h(ext(rng), ext(rng), ext(rng));
      g.lo = c - h;
      g.hi = c + h;
      for (int a = 0; a < 3; ++a) g.lo[a] = double(float(g.lo[a])), g.hi[a] = double(float(g.hi[a]));
      boxes_.push_back(g);
      char buf[200];
      std::snprintf(buf, sizeof(buf), "%s{\"min\":[%.9g,%.9g,%.9g],\"max\":[%.9g,%.9g,%.9g],\"instance\":%u}",
                    k ? "," : "", g.lo[0], g.lo[1], g.lo[2], g.hi[0], g.hi[1], g.hi[2], k);
      b += buf;
      inst += std::string(k ? "," : "") + "[" + std::to_string(k) + "," + std::to_string(k % 3) + "]";
    }
    b += "]";
    inst += "]";
    std::string shapes = "[";
    for (uint32_t k = 0; k < boxes; ++k) shapes += std::string(k ? "," : "") + R"({"type":0,"payload":[1]})";
    shapes += "]";
    uint32_t e = NewEnv();
    EXPECT_EQ(LoadInto(e, R"({"materials":[{"categories":1},{"categories":2},{"categories":4}],"triangles":)" + t +
                              R"(,"boxes":)" + b + R"(,"instances":)" + inst + R"(,"shapes":)" + shapes +
                              R"(,"tree":{"auto":true,"c":[0,0,0],"h":[16,16,16],"leaf_size":6,"depth":5}})"),
              1u);
    return e;
  }

  // Index of a triangle address.
  uint32_t TriIndex(uint32_t env, uint32_t address) {
    for (uint32_t k = 0; k < tris_.size(); ++k) {
      if (TriAddress(env, k) == address) return k;
    }
    ADD_FAILURE() << "not a triangle";
    return ~0u;
  }

  std::vector<EnvRandomTri> tris_;
  std::vector<EnvRandomBox> boxes_;
};

// A shape's query operations: the query sphere, contact, sweep, hit and
// fraction records, and the shape's table operations reached through
// `shape_`, which the test lays out.
class ShapeQueryTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    query_ = Alloc(sizeof(PSSphereQuery));
    contact_ = Alloc(sizeof(PSSphereContact));
    sweep_ = Alloc(sizeof(PSQuery));
    hit_ = Alloc(sizeof(PSQueryResult));
    fraction_ = Alloc(4);
  }
  // The sweep through the shape's table; the hit record's first six words
  // are filled with a pattern first.
  uint32_t SweepShape(const float s[3], const float m[3], float rho, uint32_t flags, float f) {
    auto* w = Rec<PSQuery>(sweep_);
    for (int a = 0; a < 3; ++a) w->start[a] = s[a], w->displacement[a] = m[a];
    w->radius = rho;
    w->flags = flags;
    Store<float>(fraction_, f);
    for (int k = 0; k < 6; ++k) Store<uint32_t>(hit_ + 4 * k, 0xEEEEEEEEu);
    return vel::guest::CallVirtual<uint32_t>(ctx(), base(), shape_, vel::physics::kSlotSweepSphere, sweep_, hit_,
                                             fraction_);
  }
  Eigen::Vector3f Vec(uint32_t a) { return {Load<float>(a), Load<float>(a + 4), Load<float>(a + 8)}; }

  uint32_t shape_ = 0, query_ = 0, contact_ = 0, sweep_ = 0, hit_ = 0, fraction_ = 0;
};

}  // namespace tavel::test
