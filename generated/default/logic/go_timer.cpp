// Timers of game objects: their pool, creation, handles in the timer handle
// table, freeing, and the per-object step that sends the timer event.
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/record.h"
#include "base/thread_data.h"
#include "engine/engine.h"
#include "kiln/logging.h"
#include "logic/typed_objects.h"
#include "math/constants.h"
#include "vel/guest_call.h"

using vel::guest::Call;
namespace tmr = vel::logic::timer;

VEL_BUPOOL_BIND_AS(vel_GOTimerPool_Alloc, vel_GOTimerPool_Free, vel_GOTimerPool_AddBlock, vel::logic::pools::kTimer);
// The pool under the name the pool constructors give its descriptor.
KILN_GUEST_ALIAS(vel_LogicDataNode_Alloc, vel_GOTimerPool_Alloc);
KILN_GUEST_ALIAS(vel_LogicDataNode_Free, vel_GOTimerPool_Free);
KILN_GUEST_ALIAS(vel_LogicDataNode_Grow, vel_GOTimerPool_AddBlock);

namespace {

GOTimer* TimerRec(uint8_t* base, uint32_t t) { return vel::base::Rec<GOTimer>(base, t); }
GOGameObj* TimerOwner(uint8_t* base, uint32_t o) { return vel::base::Rec<GOGameObj>(base, o); }

// elapsed minus the whole intervals it still holds (k truncated toward zero
// as a saturating 64-bit integer); outside [0, interval) it becomes 0.
float TimerRemainder(float elapsed, float interval) {
  double q = static_cast<double>(elapsed / interval);
  int64_t k;
  if (std::isnan(q)) k = 0;
  else if (q >= 9.2233720368547758e18) k = std::numeric_limits<int64_t>::max();
  else if (q <= -9.2233720368547758e18) k = std::numeric_limits<int64_t>::min();
  else k = static_cast<int64_t>(q);
  float whole = static_cast<float>(k) * interval;
  float rest = elapsed - whole;
  if (!(rest < interval) || rest < 0.0f) rest = 0.0f;
  return rest;
}

// Unlinks t from its object's list: after `prev` when one was kept, else
// from the head (walking from it when new timers were linked in front).
void TimerUnlink(uint8_t* base, GOGameObj* object, uint32_t prev, uint32_t t) {
  uint32_t next = TimerRec(base, t)->next;
  if (prev != 0) {
    TimerRec(base, prev)->next = next;
    return;
  }
  if (object->firstTimer == t) {
    object->firstTimer = next;
    return;
  }
  for (uint32_t p = object->firstTimer; p != 0; p = TimerRec(base, p)->next) {
    if (TimerRec(base, p)->next == t) {
      TimerRec(base, p)->next = next;
      return;
    }
  }
}

}  // namespace

// (timer) -> its new handle, 0 when all 4096 slots are live.
KILN_GUEST_FUNCTION(vel_GOTimer_AllocHandle, 0x820F2550) {
  ctx.r3.u64 = vel::logic::AllocTableHandle(ctx, base, tmr::kHandleTable, tmr::kHandleSlots, ctx.r3.u32);
}

// (object, value) -> a new stopped timer linked at the head of the object's
// timers, or 0 (no record, or no free handle: the record goes back).
KILN_GUEST_FUNCTION(vel_GOTimer_Create, 0x820EFB48) {
  uint32_t object = ctx.r3.u32, value = ctx.r4.u32;
  Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  uint32_t t = Call<uint32_t>(&vel_GOTimerPool_Alloc, ctx, base);
  Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  if (t == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  GOTimer* timer = TimerRec(base, t);
  timer->value = value;
  timer->flags = 0;
  timer->elapsed = 0.0f;
  timer->interval = 0.0f;
  uint32_t handle = Call<uint32_t>(&vel_GOTimer_AllocHandle, ctx, base, t);
  if (handle == 0) {
    KILN_LOG_WARN(vel, "[timer] all {} timer handles are live; object {:08X} gets no timer", tmr::kHandleSlots, object);
    Call(&vel_GOTimerPool_Free, ctx, base, t);
    ctx.r3.u64 = 0;
    return;
  }
  timer->handle = handle;
  timer->next = TimerOwner(base, object)->firstTimer;
  TimerOwner(base, object)->firstTimer = t;
  ctx.r3.u64 = t;
}

// (timer): releases its handle slot, then the record. The caller has
// already unlinked it.
KILN_GUEST_FUNCTION(vel_GOTimer_Free, 0x820EFC70) {
  uint32_t t = ctx.r3.u32;
  vel::logic::FreeTableHandle(ctx, base, tmr::kHandleTable, tmr::kHandleSlots, TimerRec(base, t)->handle);
  Call(&vel_GOTimerPool_Free, ctx, base, t);
}

// (object, f1 time step): advances the object's timers, sends event 5 for
// each that passed its interval, and frees the killed ones.
KILN_GUEST_FUNCTION(vel_GOTimer_UpdateObjectTimers, 0x820F1398) {
  uint32_t o = ctx.r3.u32;
  float dt = static_cast<float>(ctx.f1);
  float limit = vel::math::k::F(base, vel::engine::kMaxFrame);
  float q = vel::math::k::F(base, tmr::kSecondStep) / vel::math::k::F(base, tmr::kTimeScale);
  float unscaled = q <= limit ? q : limit;
  GOGameObj* object = TimerOwner(base, o);
  uint32_t prev = 0;
  for (uint32_t t = object->firstTimer; t != 0;) {
    GOTimer* timer = TimerRec(base, t);
    uint32_t next = timer->next;
    uint32_t flags = timer->flags;
    if ((flags & tmr::kRunning) && !(flags & tmr::kKilled)) {
      float elapsed = timer->elapsed + ((flags & tmr::kUnscaled) ? unscaled : dt);
      timer->elapsed = elapsed;
      float interval = timer->interval;
      if (interval > 0.0f && interval < elapsed) {
        elapsed = elapsed - interval;
        timer->elapsed = elapsed;
        uint32_t instance = object->logicInstance;
        if (instance != 0) {
          timer->elapsed = TimerRemainder(elapsed, interval);
          vel::guest::StackFrame frame(ctx, base, sizeof(GOTimerEvent));
          auto* payload = vel::base::Rec<GOTimerEvent>(base, frame.local(0));
          payload->handle = timer->handle;
          payload->value = timer->value;
          payload->interval = interval;
          uint32_t answer =
              vel::guest::CallAt<uint32_t>(tmr::kDispatchEventAddr, ctx, base, instance, tmr::kEvent, frame.local(0));
          if ((flags & tmr::kSingleShot) || answer == tmr::kAnswerKill) {
            timer->flags = timer->flags | tmr::kKilled;
          } else if (answer == tmr::kAnswerStop) {
            timer->flags = timer->flags & ~tmr::kRunning;
          }
        }
      }
    }
    if (timer->flags & tmr::kKilled) {
      TimerUnlink(base, object, prev, t);
      Call(&vel_GOTimer_Free, ctx, base, t);
    } else {
      prev = t;
    }
    t = next;
  }
}
