// The manager's deferred-destruction list of game objects (through object
// word +0x04), flushed every frame.
#include "base/record.h"
#include "files/packages/packages.h"
#include "logic/logic.h"
#include "vel/guest_call.h"

using vel::base::Rec;

// (manager, force): destroys every object whose class says it may be
// destroyed now (slot 2), or all of them when forced; the others stay, in
// reverse order of the walk.
KILN_GUEST_FUNCTION(vel_EntityList_Flush, 0x821B15F8) {
  uint32_t manager = ctx.r3.u32;
  bool force = (ctx.r4.u32 & 0xFF) != 0;
  auto* m = Rec<PKPackageMgrBC>(base, manager);
  uint32_t kept = 0;
  for (uint32_t o = m->dying; o != 0;) {
    uint32_t next = Rec<GOGameObj>(base, o)->next;
    if (force || vel::guest::CallVirtual<bool>(ctx, base, o, 2)) {
      vel::packages::DestroyObjectNow(ctx, base, o);
    } else {
      Rec<GOGameObj>(base, o)->next = kept;
      kept = o;
    }
    o = next;
  }
  m->dying = kept;
}
