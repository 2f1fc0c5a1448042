// The physics world's lifetime: its lists, static body, identity bone,
// request cache, pools and defaults at the engine's application-context
// creation; one solver record per worker thread plus one; the claim of a
// solver; the teardown at shutdown.
#include "array/bu_array.h"
#include "base/recursive_lock.h"
#include "base/record.h"
#include "base/thread_data.h"
#include "jobs/queue_words.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "memory/pool48.h"
#include "memory/pool_row.h"
#include "physics/bodies/body_head.h"
#include "physics/objects/physics_object.h"
#include "physics/world/world_lifetime.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace pw = vel::physics::world;
namespace bd = vel::physics::body;
namespace mk = vel::math::k;

KILN_IMAGE_UNKNOWN("physics: default lowest limit", pw::kDefaultLowestLimit, 4);

namespace {

constexpr uint32_t kW = pw::kWorld;

uint32_t WorldField(size_t offset) { return kW + uint32_t(offset); }

// An owning array with its grow step and initial capacity, storage sized to it.
void WorldArray(PPCContext& ctx, uint8_t* base, size_t offset, uint32_t growStep, uint32_t initial, uint32_t width = 4) {
  auto* a = Rec<BUArray>(base, WorldField(offset));
  a->capacity = 0;
  a->count = 0;
  a->growStep = growStep;
  a->minCapacity = initial;
  a->allowShrink = 0;
  a->ownsData = 1;
  a->data = 0;
  vel::array::SetCapacity(ctx, base, WorldField(offset), initial, width);
}

void WorldFreeArray(PPCContext& ctx, uint8_t* base, size_t offset) {
  vel::guest::Call(&vel_BUArray_Free, ctx, base, WorldField(offset));
}

void WorldFreeIfSet(PPCContext& ctx, uint8_t* base, uint32_t block) {
  if (block != 0) vel::memory::FreeUser(ctx, base, block);
}

}  // namespace

// (world): list arrays, locks and the three list pointers.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_InitLists, 0x821CFAA8) {
  auto* w = Rec<PhysicsWorld>(base, kW);
  WorldArray(ctx, base, offsetof(PhysicsWorld, stepSoft), 16, 32);
  WorldArray(ctx, base, offsetof(PhysicsWorld, scratchStepSoft), 1, 1);
  WorldArray(ctx, base, offsetof(PhysicsWorld, frameSoft), 16, 32);
  WorldArray(ctx, base, offsetof(PhysicsWorld, scratchFrameSoft), 1, 1);
  WorldArray(ctx, base, offsetof(PhysicsWorld, objects), 32, 64);
  WorldArray(ctx, base, offsetof(PhysicsWorld, scratchObjects), 1, 1);
  std::memset(&w->solvers, 0, sizeof(BUArray));
  w->solverBlock = 0;
  WorldArray(ctx, base, offsetof(PhysicsWorld, worldObjects), 32, 64);
  WorldArray(ctx, base, offsetof(PhysicsWorld, rayTargets), 8, 32);
  WorldArray(ctx, base, offsetof(PhysicsWorld, constraints), 16, 64);
  vel::base::InitLock(ctx, base, WorldField(offsetof(PhysicsWorld, worldObjectsLock)));
  vel::base::InitLock(ctx, base, WorldField(offsetof(PhysicsWorld, softBodyLock)));
  WorldArray(ctx, base, offsetof(PhysicsWorld, pendingDestroy), 4, 16);
  w->islandFlags = 0;
  w->objectList = WorldField(offsetof(PhysicsWorld, objects));
  w->stepSoftList = WorldField(offsetof(PhysicsWorld, stepSoft));
  w->frameSoftList = WorldField(offsetof(PhysicsWorld, frameSoft));
}

// (world) -> world
KILN_GUEST_FUNCTION(vel_PhysicsWorld_Init, 0x821D9280) {
  auto* w = Rec<PhysicsWorld>(base, kW);
  vel::guest::Call(&vel_PhysicsWorld_InitLists, ctx, base, kW);
  w->islandNodeCount = 0;
  WorldArray(ctx, base, offsetof(PhysicsWorld, islandNodes), 32, 64);
  WorldArray(ctx, base, offsetof(PhysicsWorld, islandContacts), 256, 1024, 8);
  vel::guest::Call(&vel_PSBody_Construct, ctx, base, WorldField(offsetof(PhysicsWorld, staticBody)));
  const uint32_t bone = WorldField(offsetof(PhysicsWorld, identityBone));
  vel::guest::CallAt(pw::kBoneInit, ctx, base, bone);
  WorldArray(ctx, base, offsetof(PhysicsWorld, requestBuckets), 128, pw::kRequestBucketCount);
  w->requestSweepCursor = 0;
  vel::guest::CallAt(pw::kWindConstruct, ctx, base, WorldField(offsetof(PhysicsWorld, wind)));
  w->collisionEnvs = 0;
  w->envTree = 0;
  w->word1772 = 0;
  w->subStepsThisFrame = 0;
  w->stepCount = 0;
  w->envCacheStamp = 0;
  w->flags = 0;
  w->contactPhaseWord = 0;
  kiln::memory::Store<uint32_t>(base, WorldField(offsetof(PhysicsWorld, lowestLimit)), mk::Word(base, pw::kDefaultLowestLimit));
  kiln::memory::Store<uint32_t>(base, WorldField(offsetof(PhysicsWorld, timeAccumulator)), mk::Word(base, mk::kZeroA));

  // The pools: counts, the initialiser under heap tag 0, the own-first-page bit.
  for (const auto& pool : pw::kWorldPools) {
    auto* head = Rec<vel::memory::BUPool>(base, pool.descriptor);
    vel::guest::Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
    head->freshCount = pool.first;
    head->growCount = pool.later;
    vel::guest::CallAt(pool.init, ctx, base, pool.first);
    head->flags = head->flags | vel::memory::kPoolOwnsFirstPage;
    head->usedCount = 0;
    vel::guest::Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  }

  const uint32_t broadphase = vel::memory::Alloc(ctx, base, 72);
  if (broadphase != 0) vel::guest::CallAt(pw::kBroadphaseConstruct, ctx, base, broadphase);
  w->broadphase = broadphase;
  w->byteBlock = vel::memory::Alloc(ctx, base, 1);
  const uint32_t lock = vel::memory::Alloc(ctx, base, 28);
  w->contactLock = lock != 0 ? vel::guest::CallAt<uint32_t>(pw::kContactLockConstruct, ctx, base, lock) : 0u;

  w->maxSubSteps = pw::kMaxSubSteps;
  kiln::memory::Store<uint32_t>(base, WorldField(offsetof(PhysicsWorld, fixedStep)), mk::Word(base, pw::kDefaultFixedStep));
  auto& body = w->staticBody;
  const uint32_t bodyAt = WorldField(offsetof(PhysicsWorld, staticBody));
  kiln::memory::Store<uint32_t>(base, bodyAt + 264, mk::Word(base, mk::kZeroA));
  kiln::memory::Store<uint32_t>(base, bodyAt + 268, mk::Word(base, mk::kHalfA));
  kiln::memory::Store<uint32_t>(base, bodyAt + 284, mk::Word(base, mk::kOneA));
  if (body.activationState != 3 && body.activationState != 4) {
    body.stepFlags = body.stepFlags & ~bd::kStepAdvanced;
    body.activationState = 4;
  }
  kiln::memory::Store<uint32_t>(base, bone + 132, bone);

  // 2383 zero bucket heads, then the request cache cleared twice.
  const uint32_t buckets = WorldField(offsetof(PhysicsWorld, requestBuckets));
  vel::guest::Call(&vel_BUArray_Reserve4, ctx, base, buckets, pw::kRequestBucketCount);
  if (w->requestBuckets.capacity >= pw::kRequestBucketCount) {
    const uint32_t data = w->requestBuckets.data, count = w->requestBuckets.count;
    for (uint32_t i = 0; i < count; ++i) kiln::memory::Store<uint32_t>(base, data + 4 * i, 0);
  }
  vel::guest::CallAt(pw::kRequestBucketsClear, ctx, base, buckets);
  vel::guest::CallAt(pw::kRequestBucketsClear, ctx, base, buckets);
  ctx.r3.u64 = kW;
}

// (): N + 1 solver records, N the job queue's worker threads.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_InitSolvers, 0x8221FD90) {
  auto* w = Rec<PhysicsWorld>(base, kW);
  const uint32_t n = kiln::memory::Load<uint32_t>(base, vel::jobs::words::kWorkerCount);
  const uint32_t solvers = WorldField(offsetof(PhysicsWorld, solvers));
  w->solvers.capacity = 0;
  w->solvers.growStep = 0;
  w->solvers.allowShrink = 0;
  w->solvers.minCapacity = n + 1;
  vel::guest::Call(&vel_BUArray_SetCapacity4, ctx, base, solvers, n + 1);
  const uint32_t block = vel::memory::Alloc(ctx, base, (n + 1) * pw::kSolverSize);
  w->solverBlock = block;
  if (n != 0xFFFFFFFFu) {
    vel::guest::StackFrame frame(ctx, base, 16);
    for (uint32_t i = 0; i <= n; ++i) {
      const uint32_t record = block + pw::kSolverSize * i;
      vel::guest::CallAt(pw::kSolverConstruct, ctx, base, record);
      kiln::memory::Store<uint32_t>(base, frame.local(0), record);
      vel::guest::Call(&vel_BUArray_PushBack4, ctx, base, solvers, frame.local(0));
    }
  }
  w->contactObjects = 0;
  w->contactObjectCapacity = 0;
  w->contactBlock = 0;
}

// (world) -> a solver record claimed by compare-and-swap of its in-use word;
// waits (scanning round) until one is free.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_AcquireSolver, 0x82220B18) {
  const uint32_t solvers = ctx.r3.u32 + uint32_t(offsetof(PhysicsWorld, solvers));
  auto* list = Rec<BUArray>(base, solvers);
  for (;;) {
    const uint32_t count = list->count, data = list->data;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t record = kiln::memory::Load<uint32_t>(base, data + 4 * i);
      auto* word = reinterpret_cast<uint32_t*>(kiln::memory::Translate(base, record + pw::kSolverInUse));
      uint32_t expected = 0;
      if (__atomic_compare_exchange_n(word, &expected, __builtin_bswap32(1u), false, __ATOMIC_ACQUIRE,
                                      __ATOMIC_RELAXED)) {
        ctx.r3.u64 = record;
        return;
      }
    }
  }
}

// (): tears down the world (pools stay until image exit).
KILN_GUEST_FUNCTION(vel_PhysicsWorld_Shutdown, 0x821D99A8) {
  auto* w = Rec<PhysicsWorld>(base, kW);
  if (const uint32_t bp = w->broadphase; bp != 0) {
    for (uint32_t at : {8u, 12u, 16u}) WorldFreeIfSet(ctx, base, kiln::memory::Load<uint32_t>(base, bp + at));
    const uint32_t proxies = kiln::memory::Load<uint32_t>(base, bp);
    if (proxies != 0) vel::memory::FreeUser(ctx, base, proxies - 4);
    const uint32_t pairs = kiln::memory::Load<uint32_t>(base, bp + 4);
    if (pairs != 0) {
      // The pair cache: its bucket and chain tables, then the pair array
      // (the routine takes the array itself, which lies past its count word).
      WorldFreeIfSet(ctx, base, kiln::memory::Load<uint32_t>(base, pairs + 0));
      WorldFreeIfSet(ctx, base, kiln::memory::Load<uint32_t>(base, pairs + 4));
      if (const uint32_t array = kiln::memory::Load<uint32_t>(base, pairs + 8); array != 0) {
        vel::guest::CallAt(pw::kBroadphaseFreeContents, ctx, base, array);
      }
      vel::memory::FreeUser(ctx, base, pairs);
    }
    vel::memory::FreeUser(ctx, base, bp);
    w->broadphase = 0;
  }
  if (const uint32_t lock = w->contactLock; lock != 0) {
    vel::base::CloseLockSemaphore(ctx, base, lock);
    kiln::memory::Store<uint32_t>(base, lock + 24, 0);
    vel::memory::FreeUser(ctx, base, lock);
    w->contactLock = 0;
  }
  WorldFreeIfSet(ctx, base, w->byteBlock);
  w->byteBlock = 0;
  while (w->collisionEnvs != 0) {
    const uint32_t env = w->collisionEnvs;
    w->collisionEnvs = kiln::memory::Load<uint32_t>(base, env);
    vel::guest::CallAt(pw::kCollisionEnvFree, ctx, base, env);
    vel::memory::FreeUser(ctx, base, env);
  }
  if (w->envTree != 0) {
    vel::guest::CallAt(pw::kTreeFreeNodes, ctx, base, WorldField(offsetof(PhysicsWorld, envTree)), uint32_t(w->envTree));
  }
  vel::guest::CallAt(pw::kWindFreeLocals, ctx, base, WorldField(offsetof(PhysicsWorld, wind)) + pw::kWindLocals);
  WorldFreeArray(ctx, base, offsetof(PhysicsWorld, requestBuckets));

  // The static body, destroyed in place.
  const uint32_t body = WorldField(offsetof(PhysicsWorld, staticBody));
  w->staticBody.table = bd::kBodyClass;
  w->staticBody.object.table = bd::kBodyObjectClass;
  vel::guest::Call(&vel_PSObject_Destruct, ctx, base, body + bd::kObjectOffset);
  vel::guest::Call(&vel_PSBody_DestroyHead, ctx, base, body);

  WorldFreeArray(ctx, base, offsetof(PhysicsWorld, islandContacts));
  WorldFreeArray(ctx, base, offsetof(PhysicsWorld, islandNodes));
  vel::guest::Call(&vel_PhysicsWorld_FreeLists, ctx, base);
}

// (): what InitLists and InitSolvers created.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_FreeLists, 0x821CFCE8) {
  auto* w = Rec<PhysicsWorld>(base, kW);
  WorldFreeIfSet(ctx, base, w->solverBlock);
  w->solverBlock = 0;
  WorldFreeArray(ctx, base, offsetof(PhysicsWorld, pendingDestroy));
  vel::base::CloseLockSemaphore(ctx, base, WorldField(offsetof(PhysicsWorld, softBodyLock)));
  vel::base::CloseLockSemaphore(ctx, base, WorldField(offsetof(PhysicsWorld, worldObjectsLock)));
  for (size_t offset : {offsetof(PhysicsWorld, constraints), offsetof(PhysicsWorld, rayTargets),
                        offsetof(PhysicsWorld, worldObjects), offsetof(PhysicsWorld, solvers),
                        offsetof(PhysicsWorld, scratchObjects), offsetof(PhysicsWorld, objects),
                        offsetof(PhysicsWorld, scratchFrameSoft), offsetof(PhysicsWorld, frameSoft),
                        offsetof(PhysicsWorld, scratchStepSoft), offsetof(PhysicsWorld, stepSoft)}) {
    WorldFreeArray(ctx, base, offset);
  }
}

// () -> 16: the soft-body element pool's first page (32-byte elements, the
// page word in each element's last word).
KILN_GUEST_FUNCTION(vel_PSSoftBody_PoolInit, 0x822136D8) {
  vel::memory::pool48::AddPage(ctx, base, pw::kSoftBodyPool, 16, {32, 28});
  ctx.r3.u64 = 16;
}

// (): the soft-body handle list's data freed when owned; capacity and count 0.
KILN_GUEST_FUNCTION(vel_PSSoftBody_FreeHandleList, 0x82213648) {
  vel::guest::Call(&vel_BUArray_Free, ctx, base, pw::kSoftBodyHandleList);
}
KILN_GUEST_ALIAS(vel_PhysicsWorld_Construct, vel_PhysicsWorld_Init);
KILN_GUEST_ALIAS(vel_PhysicsWorld_Destroy, vel_PhysicsWorld_Shutdown);
KILN_GUEST_ALIAS(vel_PhysicsWorld_InitPhases, vel_PhysicsWorld_InitSolvers);
KILN_GUEST_ALIAS(vel_PSWorld_AcquireScratch, vel_PhysicsWorld_AcquireSolver);
KILN_GUEST_ALIAS(vel_PSConstraints_Shutdown, vel_PSSoftBody_FreeHandleList);
