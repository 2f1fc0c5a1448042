// libFuzzer target: the collision environment loader on arbitrary package
// bytes (the input is the content of one environment sub-chunk, id 3004).
// Whatever it holds, the load answers 0 or 1, and releasing what it loaded
// gives the heap back every byte; a refused load keeps nothing.
#include <cstring>

#include "base/recursive_lock.h"
#include "fuzz_support.h"
#include "memory/memory_manager.h"
#include "physics/collision/env_records.h"
#include "physics/collision/shape_records.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"

namespace {

// The physics objects' constructors of the placed shapes (not built in this
// layer): their class table and type.
template <uint32_t kTable, uint32_t kType>
void EnvFuzzConstruct(PPCContext& c, uint8_t* b) {
  kiln::memory::Store<uint32_t>(b, c.r3.u32, kTable);
  kiln::memory::Store<uint32_t>(b, c.r3.u32 + 4, kType);
}

struct EnvFuzz {
  tavel::fuzz::Environment env;
  uint32_t data = 0, stream = 0, chunk = 0, record = 0;
  EnvFuzz() {
    namespace ph = vel::physics;
    env.Double(ph::kCapsuleConstruct, &EnvFuzzConstruct<ph::kCapsuleClass, ph::kShapeCapsule>);
    env.Double(ph::kBoxConstruct, &EnvFuzzConstruct<ph::kBoxClass, ph::kShapeBox>);
    env.Double(ph::kPlaneConstruct, &EnvFuzzConstruct<ph::kPlaneClass, ph::kShapePlane>);
    for (uint32_t a = 0; a < 16; ++a) env.Store<float>(vel::physics::env::kIdentityBone + 4 * a, a % 5 == 0 ? 1.0f : 0.0f);
    // A heap that refuses instead of stopping the engine.
    uint32_t mgr = env.Load<uint32_t>(vel::memory::kMemoryMgrWord);
    env.Store<uint32_t>(mgr + 24 + uint32_t(offsetof(MMHeap, flags)), 0);
    env.Store<uint32_t>(mgr + 132 + uint32_t(offsetof(MMHeap, flags)), 0);
    data = env.Alloc(80000);
    stream = env.Alloc(sizeof(BUMemStream));
    chunk = env.Alloc(sizeof(LDChunk));
    record = env.Alloc(sizeof(PSCollisionEnv));
  }
  uint64_t Used() {
    uint32_t mgr = env.Load<uint32_t>(vel::memory::kMemoryMgrWord);
    return uint64_t(env.Load<uint32_t>(mgr + 24 + uint32_t(offsetof(MMHeap, used)))) +
           env.Load<uint32_t>(mgr + 132 + uint32_t(offsetof(MMHeap, used)));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static EnvFuzz* f = new EnvFuzz();
  if (size > 70000) return 0;
  auto& env = f->env;
  env.Store<uint32_t>(f->data, 0x0BBC);
  env.Store<uint32_t>(f->data + 4, 0x00010000);
  env.Store<uint32_t>(f->data + 8, uint32_t(size));
  env.StoreBytes(f->data + 12, input, size);
  std::memset(vel::base::Rec<uint8_t>(env.base(), f->stream), 0, sizeof(BUMemStream));
  auto* m = vel::base::Rec<BUMemStream>(env.base(), f->stream);
  m->base.vtable = vel::stream::kMemStreamTable;
  m->base.window = f->data;
  m->base.end = uint32_t(size) + 12;
  m->base.size = uint32_t(size) + 12;
  m->base.mode = 1;
  std::memset(vel::base::Rec<uint8_t>(env.base(), f->record), 0, sizeof(PSCollisionEnv));
  auto* e = vel::base::Rec<PSCollisionEnv>(env.base(), f->record);
  e->nameMapFlags = 1;
  e->queryStamp = vel::physics::env::kStartStamp;
  uint64_t before = f->Used();
  if (env.Run<uint32_t>(&vel_LDChunk_Read, f->chunk, f->stream) != 1) __builtin_trap();
  uint32_t r = env.Run<uint32_t>(&vel_PSCollisionEnv_Load, f->record, f->chunk, f->stream);
  if (r > 1) __builtin_trap();
  if (r == 0 && e->octree != 0) __builtin_trap();
  env.Run(&vel_PSCollisionEnv_Free, f->record);
  if (f->Used() != before) __builtin_trap();
  return 0;
}
