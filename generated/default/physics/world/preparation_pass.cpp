// The step preparation once per frame: the physics of game objects queued
// for destruction is destroyed, every registered object is tested for this
// frame's simulation (idle owners, left-out objects), ray targets and sweep
// candidates are chosen, the candidates are swept and their hits reported,
// the live soft bodies are sorted into the per-step and per-frame lists, and
// the step's flag block is taken from the thread's scratch stack. The
// single-object step's lighter preparation and the release of the flag
// block are here too.
#include <vector>

#include "array/bu_array.h"
#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread_data.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "memory/linear_alloc.h"
#include "physics/bodies/body.h"
#include "physics/objects/physics_object.h"
#include "physics/world/sweep_candidates.h"
#include "physics/world/sweep_report.h"
#include "physics/world/world_passes.h"
#include "physics/world/world_step.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::CallAt;
using vel::guest::CallVirtual;
namespace pw = vel::physics::world;
namespace po = vel::physics::object;
namespace mk = vel::math::k;

namespace {

constexpr uint32_t kPrepW = pw::kWorld;
uint32_t PrepField(size_t offset) { return kPrepW + uint32_t(offset); }
uint32_t PrepWord(uint8_t* base, uint32_t a) { return kiln::memory::Load<uint32_t>(base, a); }
void PrepSetWord(uint8_t* base, uint32_t a, uint32_t v) { kiln::memory::Store<uint32_t>(base, a, v); }

void PrepPush(PPCContext& ctx, uint8_t* base, uint32_t array, uint32_t value) {
  vel::guest::StackFrame frame(ctx, base, 16);
  PrepSetWord(base, frame.local(0), value);
  vel::guest::Call(&vel_BUArray_PushBack4, ctx, base, array, frame.local(0));
}

// The owner's record chain +340 -> +72 -> count +92 (a missing link counts 0).
bool PrepHeldByChain(uint8_t* base, uint32_t g) {
  const uint32_t first = PrepWord(base, g + pw::kOwnerChain);
  if (first == 0) return false;
  const uint32_t second = PrepWord(base, first + 72);
  return second != 0 && PrepWord(base, second + 92) != 0;
}

// The step's flag block: n bytes from the thread's scratch stack.
uint32_t PrepTakeFlags(PPCContext& ctx, uint8_t* base, uint32_t n) {
  vel::guest::StackFrame frame(ctx, base, sizeof(MMScratchPiece));
  vel::guest::Call(&vel_MMScratchStack_Alloc, ctx, base, frame.local(0), n);
  return Rec<MMScratchPiece>(base, frame.local(0))->address;
}

void PrepUseLists(PhysicsWorld* w, size_t objects, size_t stepSoft, size_t frameSoft) {
  w->objectList = PrepField(objects);
  w->stepSoftList = PrepField(stepSoft);
  w->frameSoftList = PrepField(frameSoft);
}

// Destroys the physics of the game objects whose handles were queued.
void PrepDestroyPending(PPCContext& ctx, uint8_t* base, PhysicsWorld* w) {
  for (uint32_t i = 0; i < w->pendingDestroy.count; ++i) {
    const uint32_t h = PrepWord(base, w->pendingDestroy.data + 4 * i);
    if (h == 0xFFFFFFFFu || h == 0x80000006u) continue;
    uint32_t g = 0;
    if (h == 0x80000001u) {
      const uint32_t instance = CallAt<uint32_t>(pw::kCurrentLogicInstance, ctx, base);
      g = instance != 0 ? PrepWord(base, instance + 4) : 0;
    } else {
      g = CallAt<uint32_t>(pw::kHandleResolve, ctx, base, h, 0u, 0u, pw::kAnyType);
    }
    if (g == 0) continue;
    const uint32_t object = PrepWord(base, g + pw::kOwnerPhysicsObject);
    if (object == 0) continue;
    CallAt(pw::kRemoveObject, ctx, base, kPrepW, object);
    CallAt(pw::kClearDependencies, ctx, base, object);
    CallVirtual(ctx, base, object, 0, 1u);
    PrepSetWord(base, g + pw::kOwnerPhysicsObject, 0);
  }
  vel::guest::Call(&vel_BUArray_Clear4, ctx, base, PrepField(offsetof(PhysicsWorld, pendingDestroy)));
}

// One registered object (step 6): island reset, the owner's idle tests, the
// simulated list, ray targets and sweep candidates.
void PrepObject(PPCContext& ctx, uint8_t* base, PhysicsWorld* w, uint32_t o, std::vector<uint32_t>& sweep) {
  auto* obj = Rec<PSObject>(base, o);
  vel::guest::Call(&vel_PSObject_SetIslandIndex, ctx, base, o, 0xFFFFu);
  CallVirtual(ctx, base, o, 11, 0xFFFFFFFFu);
  const uint32_t f = CallVirtual<uint32_t>(ctx, base, o, 2);
  CallVirtual(ctx, base, o, 3, 0x40000u);
  if ((obj->flags & 0x20000000u) != 0) return;
  const uint32_t g = obj->owner;
  uint32_t g3 = 0;
  if (g != 0) {
    g3 = PrepWord(base, g + pw::kOwnerType) == pw::kType3dObject ? g : 0;
    const uint32_t s = CallVirtual<uint32_t>(ctx, base, o, 20);
    const uint32_t gFlags = PrepWord(base, g + 12);
    if ((obj->flags & 0x10000000u) != 0) {
      PrepSetWord(base, g + 12, gFlags | 0x08);
      return;
    }
    if ((gFlags & 0x87) != 0x81 || s == 4) {
      PrepSetWord(base, g + 12, gFlags & ~0x08u);
      return;
    }
    if (g3 != 0 && s == 1) {
      const uint32_t record = PrepWord(base, g3 + pw::kOwnerIdleThresholds);
      const float t1 = record != 0 ? kiln::memory::Load<float>(base, record + 12) : mk::F(base, mk::kLargeValue);
      const float t2 = record != 0 ? kiln::memory::Load<float>(base, record + 16) : mk::F(base, mk::kLargeValue);
      if (float(obj->activityA) < t1 && float(obj->activityB) < t2) {
        PrepSetWord(base, g + 12, gFlags | 0x08);
        return;
      }
    }
    PrepPush(ctx, base, PrepField(offsetof(PhysicsWorld, objects)), o);
    PrepSetWord(base, g + 12, PrepWord(base, g + 12) & ~0x08u);
  } else {
    PrepPush(ctx, base, PrepField(offsetof(PhysicsWorld, objects)), o);
  }
  CallVirtual(ctx, base, o, 16, 0x100000u);
  const uint32_t s = CallVirtual<uint32_t>(ctx, base, o, 20);
  if (s != 4 && (f & 0x8) != 0) PrepPush(ctx, base, PrepField(offsetof(PhysicsWorld, rayTargets)), o - vel::physics::body::kObjectOffset);
  if ((f & 0x140000u) != 0 || s == 1 || s == 4) return;
  if (obj->kind == po::kKindBody) {
    if (g3 != 0 && PrepHeldByChain(base, g3)) {
      vel::guest::Call(&vel_PSObject_AddFlags, ctx, base, o, 0x40000000u);
      return;
    }
    const bool had = (obj->flags & 0x40000000u) != 0;
    vel::guest::Call(&vel_PSObject_RemoveFlags, ctx, base, o, 0x40000000u);
    if (had) return;
  }
  pw::AddSweepCandidates(base, o, sweep);
  (void)w;
}

// A spring-system handle of the global list, or 0 when it does not resolve.
uint32_t PrepResolveSpring(uint8_t* base, uint32_t h) {
  if ((h >> 21) != 0) return 0;
  const uint32_t entry = pw::kSpringHandleTable + 8 * ((h >> 16) & 0x1F);
  return PrepWord(base, entry) == (h & 0xFFFF) ? PrepWord(base, entry + 4) : 0;
}

}  // namespace

// (world)
KILN_GUEST_FUNCTION(vel_PhysicsWorld_PrepareStep, 0x821D12E0) {
  auto* w = Rec<PhysicsWorld>(base, kPrepW);
  const uint32_t lock = PrepField(offsetof(PhysicsWorld, worldObjectsLock));
  vel::base::Lock(ctx, base, lock);
  const uint32_t registered = w->worldObjects.count;
  vel::guest::Call(&vel_BUArray_Clear4, ctx, base, PrepField(offsetof(PhysicsWorld, objects)));
  vel::guest::Call(&vel_BUArray_Clear4, ctx, base, PrepField(offsetof(PhysicsWorld, rayTargets)));
  PrepDestroyPending(ctx, base, w);
  const uint32_t m = w->worldObjects.count & 0xFFFF;
  std::vector<uint32_t> sweep;
  for (uint32_t i = 0; i < m; ++i) PrepObject(ctx, base, w, PrepWord(base, w->worldObjects.data + 4 * i), sweep);
  vel::base::Unlock(ctx, base, lock);
  // Swept outside the lock, so that hit handlers may add or remove objects;
  // the list is sized for its candidates (the engine's 80 bytes per object
  // hold only 20 bodies of a compound).
  pw::RunSweeps(ctx, base, registered, sweep, [&](uint32_t body) {
    if (Rec<PSBody>(base, body)->keyPrimitiveState != 0xFFFFFFFFu) return;
    vel::physics::sweep::SweepAndReport(ctx, base, body, 1u, 1u, body + uint32_t(offsetof(PSBody, keyPoint)), mk::kZeroA,
                                        false);
  });

  const uint32_t softLock = PrepField(offsetof(PhysicsWorld, softBodyLock));
  vel::base::Lock(ctx, base, softLock);
  vel::guest::Call(&vel_BUArray_Clear4, ctx, base, PrepField(offsetof(PhysicsWorld, stepSoft)));
  vel::guest::Call(&vel_BUArray_Clear4, ctx, base, PrepField(offsetof(PhysicsWorld, frameSoft)));
  if ((w->flags & pw::kFlagSoftPaused) == 0) {
    auto* handles = Rec<BUArray>(base, pw::kSpringHandleList);
    for (uint32_t i = 0; i < handles->count; ++i) {
      const uint32_t s = PrepResolveSpring(base, PrepWord(base, handles->data + 4 * i));
      if (s == 0) continue;
      PrepSetWord(base, s + 16, 0xFFFFFFFFu);
      const uint32_t g = PrepWord(base, s + pw::kSpringOwner);
      bool gather = g == 0;
      if (!gather) {
        const uint32_t body = PrepWord(base, g + pw::kOwnerBody);
        const bool leftOut = body != 0 && (PrepWord(base, body + 900) & 0x20000000u) != 0;
        const uint32_t gFlags = PrepWord(base, g + 12);
        gather = (!leftOut && (gFlags & 0x06) == 0 && (gFlags & 0x81) == 0x81) || PrepHeldByChain(base, g);
      }
      if (gather) {
        const bool perFrame = (PrepWord(base, s + pw::kSpringRate) & 1) != 0;
        PrepPush(ctx, base, PrepField(perFrame ? offsetof(PhysicsWorld, frameSoft) : offsetof(PhysicsWorld, stepSoft)), s);
      } else {
        pw::EmptySpringRecords(ctx, base, s);
      }
    }
  }
  vel::base::Unlock(ctx, base, softLock);

  if (m != 0 || w->stepSoft.count != 0) {
    w->islandFlags = PrepTakeFlags(ctx, base, w->stepSoft.count + w->objects.count);
    PrepUseLists(w, offsetof(PhysicsWorld, objects), offsetof(PhysicsWorld, stepSoft), offsetof(PhysicsWorld, frameSoft));
  }
}

// (object): lists of the one object and its owner's soft bodies.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_PrepareObjectStep, 0x821D1E88) {
  const uint32_t object = ctx.r3.u32;
  auto* w = Rec<PhysicsWorld>(base, kPrepW);
  vel::guest::Call(&vel_BUArray_Clear4, ctx, base, PrepField(offsetof(PhysicsWorld, scratchObjects)));
  PrepPush(ctx, base, PrepField(offsetof(PhysicsWorld, scratchObjects)), object);
  const uint32_t softLock = PrepField(offsetof(PhysicsWorld, softBodyLock));
  vel::base::Lock(ctx, base, softLock);
  vel::guest::Call(&vel_BUArray_Clear4, ctx, base, PrepField(offsetof(PhysicsWorld, scratchStepSoft)));
  vel::guest::Call(&vel_BUArray_Clear4, ctx, base, PrepField(offsetof(PhysicsWorld, scratchFrameSoft)));
  const uint32_t owner = Rec<PSObject>(base, object)->owner;
  auto* handles = Rec<BUArray>(base, pw::kSpringHandleList);
  for (uint32_t i = 0; i < handles->count; ++i) {
    const uint32_t s = PrepResolveSpring(base, PrepWord(base, handles->data + 4 * i));
    if (s == 0 || PrepWord(base, s + pw::kSpringOwner) != owner) continue;
    const bool perFrame = (PrepWord(base, s + pw::kSpringRate) & 1) != 0;
    PrepPush(ctx, base,
             PrepField(perFrame ? offsetof(PhysicsWorld, scratchFrameSoft) : offsetof(PhysicsWorld, scratchStepSoft)), s);
  }
  vel::base::Unlock(ctx, base, softLock);
  w->islandFlags = PrepTakeFlags(ctx, base, w->scratchObjects.count + w->scratchStepSoft.count);
  PrepUseLists(w, offsetof(PhysicsWorld, scratchObjects), offsetof(PhysicsWorld, scratchStepSoft),
               offsetof(PhysicsWorld, scratchFrameSoft));
}

// (world, scratch set byte): the flag block back to the scratch stack (it
// must be the top block); the list pointers back to the frame's lists.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_ReleaseStepScratch, 0x821D2010) {
  auto* w = Rec<PhysicsWorld>(base, kPrepW);
  const bool scratchSet = (ctx.r4.u32 & 0xFF) != 0;
  if (w->islandFlags != 0) {
    const uint32_t size = scratchSet ? w->scratchObjects.count + w->scratchStepSoft.count
                                     : w->objects.count + w->stepSoft.count;
    const uint32_t stack = vel::base::ThreadData(ctx, base) + uint32_t(offsetof(MTStaticThreadData, scratchCapacity));
    vel::guest::Call(&vel_MMScratchStack_Free, ctx, base, stack, size, uint32_t(w->islandFlags));
  }
  PrepUseLists(w, offsetof(PhysicsWorld, objects), offsetof(PhysicsWorld, stepSoft), offsetof(PhysicsWorld, frameSoft));
}
