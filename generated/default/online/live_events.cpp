// The live services' event queue: any thread appends under the event lock;
// the per-frame step delivers the queue to the registered listener.
#include "base/record.h"
#include "online/live.h"
#include "vel/guest_call.h"

namespace {

constexpr uint32_t kLiveDispatchEvent = 0x820DAE70u, kLiveHandleResolve = 0x820F3130u;
constexpr uint32_t kLiveAnyType = 264;
// The word of a game object that holds its logic instance.
constexpr uint32_t kLiveObjectInstance = 20;

// The listener's logic instance, or 0. The listener word holds the game
// object's engine handle, resolved for every event: a listener destroyed
// since it registered no longer resolves, and nothing is read through it.
uint32_t LiveListenerInstance(PPCContext& ctx, uint8_t* base) {
  const uint32_t handle = vel::online::Live(base)->listener;
  if (handle == 0) return 0;
  const uint32_t object = vel::guest::CallAt<uint32_t>(kLiveHandleResolve, ctx, base, handle, 0u, 0u, kLiveAnyType, 0u);
  return object == 0 ? 0 : vel::base::Load32(base, object + kLiveObjectInstance);
}

}  // namespace

// (event id, release function, payload): appends at the tail.
KILN_GUEST_FUNCTION(vel_OLLive_PushRequest, 0x821CC068) {
  const uint32_t id = ctx.r3.u32, release = ctx.r4.u32, payload = ctx.r5.u32;
  const uint32_t node = vel::online::LiveAlloc(ctx, base, sizeof(OLLiveEvent));
  OLLiveEvent* e = vel::base::Rec<OLLiveEvent>(base, node);
  e->id = id;
  e->payload = payload;
  e->release = release;
  e->next = 0;
  vel::online::LiveAppend(ctx, base, vel::online::LiveField(offsetof(OLLive, eventLock)),
                          vel::online::LiveField(offsetof(OLLive, eventQueue)), node, uint32_t(offsetof(OLLiveEvent, next)));
}

// () delivers every queued event in order, then empties the queue; nothing
// while no listener is registered.
KILN_GUEST_FUNCTION(vel_OLLive_FlushEvents, 0x821CC118) {
  OLLive* live = vel::online::Live(base);
  const uint32_t lock = vel::online::LiveField(offsetof(OLLive, eventLock));
  // The head is written by posting threads under the lock: read it there.
  vel::base::Lock(ctx, base, lock);
  if (live->eventQueue == 0 || live->listener == 0) {
    vel::base::Unlock(ctx, base, lock);
    return;
  }
  for (uint32_t node = live->eventQueue; node != 0; node = vel::base::Rec<OLLiveEvent>(base, node)->next) {
    const uint32_t id = vel::base::Rec<OLLiveEvent>(base, node)->id;
    const uint32_t payload = vel::base::Rec<OLLiveEvent>(base, node)->payload;
    if (const uint32_t instance = LiveListenerInstance(ctx, base))
      vel::guest::CallAt(kLiveDispatchEvent, ctx, base, instance, id, payload);
    if (payload != 0) {
      const uint32_t release = vel::base::Rec<OLLiveEvent>(base, node)->release;
      if (release != 0)
        vel::guest::CallAt(release, ctx, base, payload);
      else
        vel::online::LiveFree(ctx, base, payload);
    }
  }
  while (const uint32_t node = live->eventQueue) {
    live->eventQueue = vel::base::Rec<OLLiveEvent>(base, node)->next;
    vel::online::LiveFree(ctx, base, node);
  }
  vel::base::Unlock(ctx, base, lock);
}
