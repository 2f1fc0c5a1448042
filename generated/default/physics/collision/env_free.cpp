// Releasing a collision environment's data, and the deleting destructors of
// its shape instances and boxes.
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "memory/memory_manager.h"
#include "physics/collision/env_records.h"
#include "physics/collision/env_support.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace pe = vel::physics::env;

namespace {

// (object, flags) of both classes: bit 1 the array form (count in the word
// before the first element), bit 0 free the block.
void EnvDestroyObjects(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t flags, uint32_t stride,
                       uint32_t cls) {
  if (flags & 2) {
    uint32_t count = kiln::memory::Load<uint32_t>(base, object - 4);
    for (uint32_t k = count; k-- > 0;) kiln::memory::Store<uint32_t>(base, object + stride * k, cls);
    if (flags & 1) vel::memory::FreeUser(ctx, base, object - 4);
  } else {
    kiln::memory::Store<uint32_t>(base, object, cls);
    if (flags & 1) vel::memory::FreeUser(ctx, base, object);
  }
  ctx.r3.u64 = object;
}

void EnvFreeArray(PPCContext& ctx, uint8_t* base, uint32_t first, PPCFunc* destroy) {
  if (first == 0) return;
  if (kiln::memory::Load<uint32_t>(base, first - 4) != 0) {
    vel::guest::Call(destroy, ctx, base, first, 3u);
  } else {
    vel::memory::FreeUser(ctx, base, first - 4);
  }
}

}  // namespace

KILN_GUEST_FUNCTION(vel_PSEnvShapeInstance_Destroy, 0) {
  EnvDestroyObjects(ctx, base, ctx.r3.u32, ctx.r4.u32, sizeof(PSEnvShapeInstance), pe::ShapeInstanceClass());
}

KILN_GUEST_FUNCTION(vel_PSEnvBox_Destroy, 0) {
  EnvDestroyObjects(ctx, base, ctx.r3.u32, ctx.r4.u32, sizeof(PSEnvBox), pe::EnvBoxClass());
}

namespace vel::physics::env {

uint32_t ShapeInstanceClass() { return vel::guest::AddressOf(&vel_PSEnvShapeInstance_Destroy); }
uint32_t EnvBoxClass() { return vel::guest::AddressOf(&vel_PSEnvBox_Destroy); }

void ReleaseData(PPCContext& ctx, uint8_t* base, uint32_t e) {
  auto* env = Rec<PSCollisionEnv>(base, e);
  vel::memory::FreeUser(ctx, base, env->octree);
  env = Rec<PSCollisionEnv>(base, e);
  vel::memory::FreeUser(ctx, base, env->materials);
  env = Rec<PSCollisionEnv>(base, e);
  uint32_t table = env->triangleBlocks;
  if (table != 0) {
    uint32_t blocks = env->triangleBlockCount;
    for (uint32_t b = 0; b < blocks; ++b) vel::memory::FreeUser(ctx, base, kiln::memory::Load<uint32_t>(base, table + 4 * b));
    vel::memory::FreeUser(ctx, base, table);
  }
  env = Rec<PSCollisionEnv>(base, e);
  vel::memory::FreeUser(ctx, base, env->shapeBlock);
  EnvFreeArray(ctx, base, Rec<PSCollisionEnv>(base, e)->boxes, &vel_PSEnvBox_Destroy);
  EnvFreeArray(ctx, base, Rec<PSCollisionEnv>(base, e)->shapeInstances, &vel_PSEnvShapeInstance_Destroy);
}

void ReleaseNameMap(PPCContext& ctx, uint8_t* base, uint32_t e) {
  auto* env = Rec<PSCollisionEnv>(base, e);
  if (env->nameMapFlags & 1u) vel::memory::FreeUser(ctx, base, env->nameMapEntries);
}

void ClearData(uint8_t* base, uint32_t e) {
  auto* env = Rec<PSCollisionEnv>(base, e);
  env->triangleBlocks = 0;
  env->triangleBlockCount = 0;
  env->triangleCount = 0;
  env->materials = 0;
  env->materialCount = 0;
  env->nameMapEntries = 0;
  env->nameMapCount = 0;
  env->nameMapCount2 = 0;
  env->octree = 0;
  env->shapeBlock = 0;
  env->shapeInstances = 0;
  env->shapeInstanceCount = 0;
  env->headerCount = 0;
  env->boxes = 0;
  env->clearedWord = 0;
}

}  // namespace vel::physics::env

// (env): releases everything the loader allocated; the record itself stays.
KILN_GUEST_FUNCTION(vel_PSCollisionEnv_Free, 0x821E9B90) {
  uint32_t e = ctx.r3.u32;
  pe::ReleaseData(ctx, base, e);
  vel::base::CloseLockSemaphore(ctx, base, e + uint32_t(offsetof(PSCollisionEnv, lock)));
  pe::ReleaseNameMap(ctx, base, e);
}
