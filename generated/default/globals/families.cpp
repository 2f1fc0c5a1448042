// The steps shared by families of static constructors and destructors.
#include <cstring>

#include "base/record.h"
#include "globals/globals.h"
#include "memory/memory_manager.h"
#include "memory/shared_pool.h"
#include "base_routines/base_routines.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;

namespace vel::globals {

void ConstructLock(PPCContext& ctx, uint8_t* base, uint32_t lock) {
  std::memset(Rec<uint8_t>(base, lock), 0, sizeof(BURecursiveLock));
  Call(&vel_LogicThread_QueueInit, ctx, base, lock, vel::base::kLockSpinCount);
}

void RegisterDestructor(PPCContext& ctx, uint8_t* base, uint32_t destructor) {
  vel::guest::CallAt(kAtexit, ctx, base, destructor);
}

void ConstructPool(PPCContext& ctx, uint8_t* base, uint32_t descriptor, uint32_t growth) {
  ConstructLock(ctx, base, descriptor + offsetof(SharedPool48, lock));
  auto* p = Rec<SharedPool48>(base, descriptor);
  p->usedCount = 0;
  p->capacity = 0;
  if (growth == 0) {
    p->flags = p->flags & 0x7F;
  } else {
    p->freshCount = 0;
    p->growCount = growth;
    p->flags = p->flags | 0x80;
  }
}

// The page walk is the pool teardown routine's; then the lock's semaphore.
void DestroyPool(PPCContext& ctx, uint8_t* base, uint32_t descriptor) {
  Call(&vel_SharedPool48_ReleaseAll, ctx, base, descriptor);
  vel::base::CloseLockSemaphore(ctx, base, descriptor + offsetof(SharedPool48, lock));
}

void ConstructHandleTable(PPCContext& ctx, uint8_t* base, uint32_t table, uint32_t slots) {
  ConstructLock(ctx, base, table);
  Store32(base, table + 0x14 + 8 * slots, slots);
  Store32(base, table + 0x18 + 8 * slots, 0);
  for (uint32_t i = 0; i < slots; ++i) {
    Store32(base, table + 0x14 + 8 * i, 0x00000001u);  // marker 0, serial 1
    Store32(base, table + 0x18 + 8 * i, 0);
  }
}

void ConstructPayloadPool(PPCContext& ctx, uint8_t* base, uint32_t pool, bool large) {
  if (large) {
    auto* p = Rec<ShaderPayloadPoolLarge>(base, pool);
    p->bitmap = 0;
    ConstructLock(ctx, base, pool + offsetof(ShaderPayloadPoolLarge, lock));
    Rec<ShaderPayloadPoolLarge>(base, pool)->full = 0;
  } else {
    auto* p = Rec<ShaderPayloadPool>(base, pool);
    p->bitmap[0] = 0;
    p->bitmap[1] = 0;
    ConstructLock(ctx, base, pool + offsetof(ShaderPayloadPool, lock));
    Rec<ShaderPayloadPool>(base, pool)->full = 0;
  }
}

void FreeBlock(PPCContext& ctx, uint8_t* base, uint32_t block) {
  if (block == 0) return;
  Call(&vel_MMMemoryMgr_Free, ctx, base, Load32(base, block - 8), block - 16);
}

// The slot buffer (when made) and the lock; the slot-buffer word stays.
void DestroyHeaderPool(PPCContext& ctx, uint8_t* base, uint32_t pool, bool large) {
  FreeBlock(ctx, base, Load32(base, pool));
  vel::base::CloseLockSemaphore(
      ctx, base, pool + (large ? offsetof(ShaderPayloadPoolLarge, lock) : offsetof(ShaderPayloadPool, lock)));
}

}  // namespace vel::globals

// The pool teardown routine and the time-base routine under the names other
// parts of the engine give them.
KILN_GUEST_ALIAS(vel_BUPool_Destruct, vel_SharedPool48_ReleaseAll);
KILN_GUEST_ALIAS(vel_TimeBase_Init, vel_BUTimer_InitFrequency);
