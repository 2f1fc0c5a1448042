// Delayed messages: posted into the calling thread's context list, counted
// down on one of four clocks and delivered from the engine context's list
// once due and not held back.
#include <atomic>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread_data.h"
#include "kiln/logging.h"
#include "logic/logic.h"
#include "logic/messages.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::guest::Call;
using namespace vel::logic;

namespace {

GLLogicDelayedMessage* Delayed(uint8_t* base, uint32_t r) { return Rec<GLLogicDelayedMessage>(base, r); }
std::atomic<bool> g_logged_no_delayed{false};
std::atomic<bool> g_logged_no_context{false};

}  // namespace

// (sender, target, query, id, payload, size, frames, clock, f1 delay,
// stack: cancel mask).
KILN_GUEST_FUNCTION(vel_GLLogicMgrBC_PostDelayedMessage, 0x820DDA68) {
  uint32_t sender = ctx.r3.u32, target = ctx.r4.u32, query = ctx.r5.u32, id = ctx.r6.u32, payload = ctx.r7.u32,
           size = ctx.r8.u32, frames = ctx.r9.u32, clock = ctx.r10.u32;
  float delay = static_cast<float>(ctx.f1);
  uint32_t mask = Load32(base, ctx.r1.u32 + 0x54);
  uint32_t list = Rec<MTStaticThreadData>(base, vel::base::ThreadData(ctx, base))->currentContext;
  if (list == 0) {
    if (!g_logged_no_context.exchange(true))
      KILN_LOG_ERROR(vel, "[logic] delayed message {:#x} from a thread without a message context; not posted", id);
    return;
  }
  Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  uint32_t r = Call<uint32_t>(&vel_GLLogicDelayedMessage_PoolAlloc, ctx, base);
  Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  if (r == 0) {
    if (!g_logged_no_delayed.exchange(true))
      KILN_LOG_ERROR(vel, "[logic] the delayed-message pool gave no record; message {:#x} not posted", id);
    return;
  }
  // The fill raises the sender object's message count, which delivery
  // lowers: both under the logic manager lock.
  vel::base::Lock(ctx, base, ManagerLock());
  if (Call<uint32_t>(&vel_GLLogicMessage_Fill, ctx, base, r, sender, target, query, id, payload, size) == 0) {
    vel::base::Unlock(ctx, base, ManagerLock());
    Call(&vel_GLLogicDelayedMessage_PoolFree, ctx, base, r);
    return;
  }
  uint32_t now = Load32(base, kFrameCounterWord);
  GLLogicDelayedMessage* d = Delayed(base, r);
  d->dueFrame = frames + now;
  d->postedFrame = now;
  d->delay = delay;
  d->cancelMask = mask;
  d->clock = clock;
  ListAppend(base, list, r);
  vel::base::Unlock(ctx, base, ManagerLock());
}

// (delayed record): its query block or payload copy, then the record.
KILN_GUEST_FUNCTION(vel_GLLogicMgr_FreeDelayedMessage, 0x820DD8C8) {
  uint32_t r = ctx.r3.u32;
  GLLogicMessage& m = Delayed(base, r)->m;
  if (m.queryBlock != 0) {
    vel::memory::FreeUser(ctx, base, m.queryBlock);
  } else if (m.size != 0) {
    vel::memory::FreeUser(ctx, base, m.payload);
  }
  Call(&vel_GLLogicDelayedMessage_PoolFree, ctx, base, r);
}

// (list, record).
KILN_GUEST_FUNCTION(vel_GLLogicMgr_UnlinkDelayedMessage, 0x820DE1D0) { ListUnlink(base, ctx.r3.u32, ctx.r4.u32); }

// (f1 clock-1 step, f2 clock-2 step, f3 time scale, r6 frame counter): counts
// the delays down, drops records whose target is 0 and delivers those due.
KILN_GUEST_FUNCTION(vel_Engine_UpdateTimerCallbacks, 0x820DD6B8) {
  float f1 = static_cast<float>(ctx.f1), f2 = static_cast<float>(ctx.f2), f3 = static_cast<float>(ctx.f3);
  uint32_t now = ctx.r6.u32;
  uint32_t list = kEngineContext + offsetof(GLEngineContext, delayed);
  vel::base::Lock(ctx, base, ManagerLock());
  for (uint32_t r = Rec<GLList>(base, list)->head; r != 0; r = Delayed(base, r)->m.next) {
    GLLogicDelayedMessage* d = Delayed(base, r);
    switch (static_cast<uint32_t>(d->clock)) {
      case 1: d->delay = d->delay - f1; break;
      case 2: d->delay = d->delay - f2; break;
      case 3: d->delay = d->delay - f1 / f3; break;
      case 4: d->delay = d->delay - f2 / f3; break;
      default: break;
    }
  }
  uint32_t r = Rec<GLList>(base, list)->head;
  while (r != 0) {
    GLLogicDelayedMessage* d = Delayed(base, r);
    if (d->m.target == 0) {
      uint32_t next = d->m.next;
      ListUnlink(base, list, r);
      Call(&vel_GLLogicMgr_FreeDelayedMessage, ctx, base, r);
      r = next;
      continue;
    }
    bool due = (d->clock == 0 || d->delay <= 0.0f) && now >= d->dueFrame;
    if (!due || (Call<uint32_t>(&vel_GLLogicMgr_MustDeferMessage, ctx, base, r) & 0xFF)) {
      r = Delayed(base, r)->m.next;
      continue;
    }
    Call(&vel_GLLogicMgr_DeliverMessage, ctx, base, r);
    uint32_t next = Delayed(base, r)->m.next;  // after the handlers: what they appended follows
    ListUnlink(base, list, r);
    Call(&vel_GLLogicMgr_FreeDelayedMessage, ctx, base, r);
    r = next;
  }
  vel::base::Unlock(ctx, base, ManagerLock());
}
