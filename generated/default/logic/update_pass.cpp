// The per-frame logic update: the update list, the gate decision, the update
// pass with inline updates and update jobs, the late pass and pruning.
#include <atomic>

#include "array/bu_array.h"
#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread_data.h"
#include "jobs/job_pool.h"
#include "jobs/job_queue.h"
#include "kiln/logging.h"
#include "logic/logic.h"
#include "logic/package_scale.h"
#include "logic/messages.h"
#include "math/constants.h"
#include "update_gate/update_gate.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::guest::Call;
using vel::guest::CallAt;
using namespace vel::logic;
namespace mk = vel::math::k;

namespace {

constexpr uint32_t kEngineScaleWord = 0x824E56D0u;
constexpr uint32_t kGateValueWord = 0x824E5A94u;
constexpr uint32_t kViewSelectorWord = 0x8249C204u;
constexpr uint32_t kPhaseWord = 0x8249BCC8u;
constexpr uint32_t kViewDistanceAddr = 0x820F1D08u;  // (object, f32 out)
constexpr uint32_t kAllocBatchJobAddr = 0x821B3210u;  // () -> batch record or 0, heap tag 0
constexpr uint32_t kAllocUpdateJobAddr = 0x821B3518u;  // () -> single record or 0, heap tag 0
constexpr uint32_t kObjActive = 0x81, kObjNoLogic = 0x6, kObjEnabled = 0x01000000u;
constexpr uint32_t kObjOwnScale = 0x10, kObjUnscaled = 0x40;
constexpr uint32_t k3dObject = 258, kEmitter = 259;
constexpr uint32_t kTypePart = 0x11C;
constexpr uint32_t kInlineCapacity = 4096, kInlineBytes = 4 * kInlineCapacity;
constexpr uint32_t kPruneCapacity = 2048, kBatchCapacity = 64;
constexpr uint32_t kJobFlags = 3;  // pending, delete after run

GLLogicInstance* UpInst(uint8_t* base, uint32_t i) { return Rec<GLLogicInstance>(base, i); }
GOGameObj* UpObj(uint8_t* base, uint32_t o) { return Rec<GOGameObj>(base, o); }
uint32_t UpdateLock() { return kEngineContext + offsetof(GLEngineContext, updateLock); }
bool Active(uint8_t* base, uint32_t object) {
  return object != 0 && (UpObj(base, object)->flags & kObjActive) == kObjActive;
}

void UpdateListAppend(uint8_t* base, uint32_t i) {
  GLList& l = Context(base)->updateList;
  UpInst(base, i)->next = 0;
  UpInst(base, i)->prev = static_cast<uint32_t>(l.tail);
  if (l.tail != 0) {
    UpInst(base, l.tail)->next = i;
  } else {
    l.head = i;
  }
  l.tail = i;
  l.count = l.count + 1;
}

void UpdateListUnlink(uint8_t* base, uint32_t i) {
  GLList& l = Context(base)->updateList;
  uint32_t next = UpInst(base, i)->next, prev = UpInst(base, i)->prev;
  if (prev != 0) {
    UpInst(base, prev)->next = next;
  } else {
    l.head = next;
  }
  if (next != 0) {
    UpInst(base, next)->prev = prev;
  } else {
    l.tail = prev;
  }
  UpInst(base, i)->next = 0;
  UpInst(base, i)->prev = 0;
  l.count = l.count - 1;
}

// Gates one instance and, when it says yes, updates it with its time step.
void GateAndUpdate(PPCContext& ctx, uint8_t* base, uint32_t i, float dt, float package_scale, uint32_t step_word) {
  float engine_scale = kiln::memory::Load<float>(base, kEngineScaleWord);
  if (Call<uint32_t>(&vel_GLLogicInstance_GateUpdate, ctx, base, i, dt, engine_scale, package_scale, step_word) & 0xFF) {
    Call(&vel_GLLogicInstance_Update, ctx, base, i, kiln::memory::Load<float>(base, step_word));
  }
}

uint32_t NewBatch(PPCContext& ctx, uint8_t* base, float dt) {
  uint32_t job = CallAt<uint32_t>(kAllocBatchJobAddr, ctx, base);
  if (job == 0) return 0;
  auto* b = Rec<GLLogicUpdateBatchJob>(base, job);
  b->timeStep = dt;
  b->header.classTable = vel::jobs::kLogicUpdateBatchJobClass;
  b->header.flags = kJobFlags;
  b->count = 0;
  return job;
}

std::atomic<bool> g_logged_no_job{false};
void LogNoJob() {
  if (!g_logged_no_job.exchange(true))
    KILN_LOG_ERROR(vel, "[logic] no update job record; the instances are updated on the main thread");
}

}  // namespace

// (instance, f1 frame time, f2 engine scale, f3 package scale, r7 step out)
// -> 1 when the instance updates this frame with the step written out.
KILN_GUEST_FUNCTION(vel_GLLogicInstance_GateUpdate, 0x820DA600) {
  uint32_t i = ctx.r3.u32, out = ctx.r7.u32;
  float dt = static_cast<float>(ctx.f1), engine_scale = static_cast<float>(ctx.f2),
        package_scale = static_cast<float>(ctx.f3);
  uint32_t object = UpInst(base, i)->object;
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t visible = frame.local(0), distance = frame.local(4);
  kiln::memory::Store<uint8_t>(base, visible, 1);
  kiln::memory::Store<float>(base, distance, mk::F(base, mk::kZeroA));
  if (UpInst(base, i)->gate.flags & kGateOnViewDistance) {
    uint32_t type = UpObj(base, object)->type;
    bool settled = false;
    if (type == k3dObject || type == kEmitter) {
      uint32_t active = Active(base, object) ? 1 : 0;
      settled = (Call<uint32_t>(&vel_UpdateGate_GetViewParams, ctx, base, object + kTypePart, active, visible, distance,
                                Load32(base, kViewSelectorWord)) & 0xFF) != 0;
    }
    if (!settled) CallAt(kViewDistanceAddr, ctx, base, object, distance);
  }
  uint32_t gate = i + static_cast<uint32_t>(offsetof(GLLogicInstance, gate));
  float d = kiln::memory::Load<float>(base, distance);
  uint32_t tick = Call<uint32_t>(&vel_UpdateGate_Tick, ctx, base, gate, dt, kiln::memory::Load<float>(base, kGateValueWord),
                                 d, static_cast<uint32_t>(kiln::memory::Load<uint8_t>(base, visible)));
  if (!(tick & vel::update_gate::kTickUpdate)) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t flags = UpObj(base, object)->flags;
  float step = static_cast<float>(UpInst(base, i)->gate.accumulated) * static_cast<float>(UpObj(base, object)->timeScale);
  if (!(flags & kObjOwnScale)) step = step * package_scale;
  if (flags & kObjUnscaled) step = step / engine_scale;
  kiln::memory::Store<float>(base, out, step);
  Call(&vel_UpdateGate_Reset, ctx, base, gate, d, 0u);
  GLLogicInstance* I = UpInst(base, i);
  if (static_cast<float>(I->sleep) == mk::F(base, mk::kMinusOneA) || (UpObj(base, object)->flags & kObjNoLogic)) {
    ctx.r3.u64 = 0;
    return;
  }
  bool skip = false;
  if (I->skipFrames != 0) {
    I->skipFrames = I->skipFrames - 1;
    skip = true;
  }
  float sleep = I->sleep;
  if (sleep > mk::F(base, mk::kZeroA)) {
    sleep = sleep - step;
    if (sleep >= mk::F(base, mk::kZeroA)) {
      I->sleep = sleep;
      ctx.r3.u64 = 0;
      return;
    }
    I->sleep = mk::F(base, mk::kZeroA);
  }
  ctx.r3.u64 = skip ? 0 : 1;
}
KILN_GUEST_ALIAS(vel_GLLogicInstance_TickUpdateGate, vel_GLLogicInstance_GateUpdate);

KILN_GUEST_FUNCTION(vel_GLLogicMgr_AddToUpdateList, 0x820DD1A0) {
  uint32_t i = ctx.r3.u32;
  vel::base::Lock(ctx, base, UpdateLock());
  uint32_t flags = UpInst(base, i)->flags;
  UpInst(base, i)->flags = (flags & ~kOutWithStates) | kInUpdateList;
  if (!(flags & kInUpdateList)) UpdateListAppend(base, i);
  vel::base::Unlock(ctx, base, UpdateLock());
}

KILN_GUEST_FUNCTION(vel_GLLogicMgr_RemoveFromUpdateList, 0x820DD248) {
  uint32_t i = ctx.r3.u32;
  bool keep = (ctx.r4.u32 & 0xFF) != 0;
  vel::base::Lock(ctx, base, UpdateLock());
  uint32_t flags = UpInst(base, i)->flags;
  if (keep) {
    UpInst(base, i)->flags = (flags | kOutWithStates) & ~kInUpdateList;
  } else {
    Call(&vel_GLLogicInstance_LeaveAllStates, ctx, base, i);
    UpInst(base, i)->flags = flags & ~kInUpdateList;
  }
  if (flags & kInUpdateList) UpdateListUnlink(base, i);
  vel::base::Unlock(ctx, base, UpdateLock());
}

// (): the current instance (its owner for a module) is visited by the next pass.
KILN_GUEST_FUNCTION(vel_GLLogicMgrBC_RequestStateChange, 0x820DDD18) {
  uint32_t i = CurrentInstance(ctx, base);
  while (i != 0 && UpInst(base, i)->logicObject != 0 &&
         (Rec<GLObject>(base, UpInst(base, i)->logicObject)->flags & kObjIsModule) && UpInst(base, i)->owner != 0)
    i = UpInst(base, i)->owner;
  if (i == 0) return;
  UpInst(base, i)->flags = UpInst(base, i)->flags | kStateRequested;
  uint32_t object = UpInst(base, i)->object;
  if (!(UpInst(base, i)->flags & kInUpdateList) && object != 0 && (UpObj(base, object)->flags & kObjEnabled) &&
      Active(base, object))
    Call(&vel_GLLogicMgr_AddToUpdateList, ctx, base, i);
}

// (f1 frame time): transitions, then updates inline on this thread and as
// jobs (single, or in batches of 64) for instances flagged for workers.
KILN_GUEST_FUNCTION(vel_Engine_WorkbufFlush, 0x820DFF30) {
  float dt = static_cast<float>(ctx.f1);
  auto* thread = Rec<MTStaticThreadData>(base, vel::base::ThreadData(ctx, base));
  uint32_t used = thread->scratchUsed;
  if (thread->scratchCapacity < used || thread->scratchCapacity - used < kInlineBytes) {
    KILN_LOG_ERROR(vel, "[logic] the update pass needs 16 KB of the thread's scratch stack");
    vel::guest::FatalAssert(base, 0);
  }
  uint32_t inline_list = thread->scratchBase + used;
  thread->scratchUsed = used + kInlineBytes;
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t step_word = frame.local(0);
  uint32_t batch = NewBatch(ctx, base, dt);
  uint32_t inline_count = 0, prune_count = 0;
  PackageScale scales;
  vel::base::Lock(ctx, base, UpdateLock());
  for (uint32_t i = Context(base)->updateList.head, next = 0; i != 0; i = next) {
    next = UpInst(base, i)->next;
    uint32_t flags = UpInst(base, i)->flags;
    uint32_t object = UpInst(base, i)->object;
    if ((flags & (kKilled | kModuleInactive)) || !(flags & kStarted) || !Active(base, object)) continue;
    if (flags & kStateRequested) {
      UpInst(base, i)->flags = flags & ~kStateRequested;
      Call(&vel_GLLogicInstance_RunTransitions, ctx, base, i);
      uint32_t l = UpInst(base, i)->logicObject;
      if (l != 0) {
        bool update = Call<uint32_t>(&vel_GLObject_HasUpdateCallbacks, ctx, base, i, l) & 0xFF;
        bool late = Call<uint32_t>(&vel_GLObject_HasLateUpdateCallbacks, ctx, base, i, l) & 0xFF;
        uint32_t f = UpInst(base, i)->flags;
        f = update ? (f | kHasUpdate) : (f & ~kHasUpdate);
        f = late ? (f | kHasLate) : (f & ~kHasLate);
        UpInst(base, i)->flags = f;
      }
      if (!Active(base, object)) continue;
      next = UpInst(base, i)->next;
    }
    flags = UpInst(base, i)->flags;
    if (!(flags & kHasUpdate) && prune_count < kPruneCapacity) Context(base)->prune[prune_count++] = i;
    float package_scale = scales.Of(base, object);
    if ((flags & kMultithreaded) && (flags & kOneJob)) {
      float engine_scale = kiln::memory::Load<float>(base, kEngineScaleWord);
      if (Call<uint32_t>(&vel_GLLogicInstance_GateUpdate, ctx, base, i, dt, engine_scale, package_scale, step_word) & 0xFF) {
        float step = kiln::memory::Load<float>(base, step_word);
        uint32_t job = CallAt<uint32_t>(kAllocUpdateJobAddr, ctx, base);
        if (job != 0) {
          auto* j = Rec<GLLogicUpdateJob>(base, job);
          j->header.classTable = vel::jobs::kLogicUpdateJobClass;
          j->header.flags = kJobFlags;
          j->instance = i;
          j->timeStep = step;
          Call(&vel_MTJobQueue_Post, ctx, base, job, 2u);
        } else {
          LogNoJob();
          Call(&vel_GLLogicInstance_Update, ctx, base, i, step);
        }
      }
      continue;
    }
    if ((flags & kMultithreaded) && batch != 0) {
      auto* b = Rec<GLLogicUpdateBatchJob>(base, batch);
      b->instances[b->count] = i;
      b->count = b->count + 1;
      if (b->count == kBatchCapacity) {
        Call(&vel_MTJobQueue_Post, ctx, base, batch, 1u);
        batch = NewBatch(ctx, base, dt);
      }
      continue;
    }
    if (flags & kMultithreaded) LogNoJob();
    if (inline_count < kInlineCapacity) {
      vel::base::Store32(base, inline_list + 4 * inline_count++, i);
    } else {
      GateAndUpdate(ctx, base, i, dt, package_scale, step_word);
    }
  }
  vel::base::Unlock(ctx, base, UpdateLock());
  if (batch != 0) {
    if (Rec<GLLogicUpdateBatchJob>(base, batch)->count != 0) {
      Call(&vel_MTJobQueue_Post, ctx, base, batch, 1u);
    } else {
      vel::guest::CallVirtual(ctx, base, batch, 1, 1u);
    }
  }
  uint32_t one = 1;
  vel::mem::CompareExchange32(base, kPhaseWord, one, 2);
  for (uint32_t n = 0; n < inline_count; ++n) {
    uint32_t i = Load32(base, inline_list + 4 * n);
    GateAndUpdate(ctx, base, i, dt, scales.Of(base, UpInst(base, i)->object), step_word);
  }
  thread = Rec<MTStaticThreadData>(base, vel::base::ThreadData(ctx, base));
  if (thread->scratchUsed != used + kInlineBytes) {
    KILN_LOG_ERROR(vel, "[logic] the update pass's scratch block is not the top block");
    vel::guest::FatalAssert(base, 0);
  }
  thread->scratchUsed = used;
  Context(base)->pruneCount = prune_count;
}

// (): the late callbacks of this frame's entries; the array back to its
// minimum size rule and empty.
KILN_GUEST_FUNCTION(vel_GLLogicMgr_RunLateUpdates, 0x820DD108) {
  uint32_t array = kEngineContext + offsetof(GLEngineContext, lateUpdates);
  for (uint32_t n = 0; n < Context(base)->lateUpdates.count; ++n) {
    uint32_t entry = Context(base)->lateUpdates.data + 8 * n;
    Call(&vel_GLLogicInstance_LateUpdate, ctx, base, Load32(base, entry), kiln::memory::Load<float>(base, entry + 4));
  }
  Call(&vel_BUArray_Clear8, ctx, base, array);
}
KILN_GUEST_ALIAS(vel_GLLogicMgr_FlushDeferredCalls, vel_GLLogicMgr_RunLateUpdates);

// (): instances found without update work leave the list, their states kept,
// unless a request or update work came up meanwhile.
KILN_GUEST_FUNCTION(vel_GLLogicMgr_PruneUpdateList, 0x820E0430) {
  uint32_t count = Context(base)->pruneCount;
  for (uint32_t n = 0; n < count; ++n) {
    uint32_t i = Context(base)->prune[n];
    if (UpInst(base, i)->flags & (kStateRequested | kHasUpdate)) continue;
    vel::base::Lock(ctx, base, UpdateLock());
    uint32_t flags = UpInst(base, i)->flags;
    UpInst(base, i)->flags = (flags & ~kInUpdateList) | kOutWithStates;
    if (flags & kInUpdateList) UpdateListUnlink(base, i);
    vel::base::Unlock(ctx, base, UpdateLock());
  }
  Context(base)->pruneCount = 0;
}
KILN_GUEST_ALIAS(vel_GLLogicMgr_FrameListStep, vel_GLLogicMgr_PruneUpdateList);
