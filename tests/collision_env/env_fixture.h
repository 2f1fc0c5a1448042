// Fixture for the collision environment: a memory manager, environment
// records as package reading creates them, and environments loaded from
// package bytes written by tests/support/collision_env_writer.py.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "base/recursive_lock.h"
#include "base/thread_data.h"
#include "chunk_stream.h"
#include "engine_fixture.h"
#include "physics/collision/env_records.h"
#include "resource_types/chunk.h"

namespace tavel::test {

class EnvTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
    // The test thread's scratch stack (the loader's and the gathers' temporaries).
    auto* t = Rec<MTStaticThreadData>(vel::base::ThreadData(ctx(), base()));
    t->scratchBase = Alloc(kEnvScratch);
    t->scratchCapacity = kEnvScratch;
    t->scratchUsed = 0;
  }
  static constexpr uint32_t kEnvScratch = 1u << 20;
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

}  // namespace tavel::test
