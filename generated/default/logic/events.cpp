// Event dispatch to a logic object, with the fall-through to its module
// instances, and the immediate send.
#include "base/record.h"
#include "logic/logic.h"
#include "logic/messages.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::Call;
using namespace vel::logic;

namespace {
GLLogicInstance* EventInst(uint8_t* base, uint32_t i) { return Rec<GLLogicInstance>(base, i); }
}  // namespace

// (instance, id, payload) -> nonzero when handled: the logic object first,
// then the flagged module instances newest first, each with its own modules.
KILN_GUEST_FUNCTION(vel_Engine_DispatchEvent, 0x820DAE70) {
  uint32_t i = ctx.r3.u32, id = ctx.r4.u32, payload = ctx.r5.u32;
  PushInstance(ctx, base, i);
  uint32_t object = EventInst(base, i)->logicObject;
  uint32_t result = object != 0 ? vel::guest::CallVirtual<uint32_t>(ctx, base, object, kSlotEvent, id, payload) : 0;
  PopInstance(ctx, base);
  for (uint32_t m = EventInst(base, i)->firstModule; result == 0 && m != 0; m = EventInst(base, m)->next) {
    if (EventInst(base, m)->flags & kTakesModuleEvents) result = Call<uint32_t>(&vel_Engine_DispatchEvent, ctx, base, m, id, payload);
  }
  ctx.r3.u64 = result;
}

// (target, id, payload) -> handler result or 0. A killed target hears
// nothing; a target not started yet is started first, except inside a class
// factory, where it is only created.
KILN_GUEST_FUNCTION(vel_GLLogicInstance_SendEvent, 0x820DADB0) {
  uint32_t t = ctx.r3.u32, id = ctx.r4.u32, payload = ctx.r5.u32;
  if (EventInst(base, t)->flags & kKilled) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t current = CurrentInstance(ctx, base);
  if (current != 0 && (EventInst(base, current)->flags & kCreating)) {
    if (!(EventInst(base, t)->flags & kCreated)) Call(&vel_GLLogicInstance_CreateLogicObject, ctx, base, t);
  } else if (!(EventInst(base, t)->flags & kStarted)) {
    uint32_t object = EventInst(base, t)->object;
    if (object != 0) {
      vel::guest::CallAt(kStartLogicAddr, ctx, base, object);
    } else {
      Call(&vel_GLLogicInstance_Start, ctx, base, t);
    }
  }
  ctx.r3.u64 = EventInst(base, t)->logicObject != 0 ? Call<uint32_t>(&vel_Engine_DispatchEvent, ctx, base, t, id, payload) : 0;
}
