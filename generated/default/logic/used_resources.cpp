// Used-resource groups: counted and flagged acquisitions of an object's
// reference array (loads queued or immediate, releases queued), reading and
// resolving the group, and deleting the object's physics module.
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "logic/game_object.h"
#include "logic/logic.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallAt;
using vel::guest::CallByName;
using vel::guest::CallVirtual;
using namespace vel::logic;

namespace {

constexpr uint32_t kUrQueue = 0x824C2500u;
constexpr uint32_t kUrEnqueueLoadAddr = 0x82172D68u, kUrEnqueueAddr = 0x82172F10u, kUrReadAddr = 0x82174A88u,
                   kUrResolveAddr = 0x82174888u, kUrLoadNowAddr = 0x82174328u, kUrClearModuleAddr = 0x821DD538u;
constexpr uint32_t kUrRefToArray = 0x0108, kUrGroupBytes = 40, kUrRecord = 8;

GOGameObj* UrObj(uint8_t* base, uint32_t o) { return Rec<GOGameObj>(base, o); }

// The 8-byte reference entry {0x0108, 0, group} on the guest stack.
uint32_t UrEntry(uint8_t* base, const vel::guest::StackFrame& frame, uint32_t group) {
  uint32_t e = frame.local(0);
  Store32(base, e, kUrRefToArray << 16);
  Store32(base, e + 4, group);
  return e;
}

}  // namespace

// (object, flag mode, queued): one acquisition of the group.
KILN_GUEST_FUNCTION(vel_Object_AddChild, 0x820F1EC0) {
  uint32_t object = ctx.r3.u32;
  bool flagged = (ctx.r4.u32 & 0xFF) != 0, queued = (ctx.r5.u32 & 0xFF) != 0;
  if (flagged) UrObj(base, object)->flags = UrObj(base, object)->flags | gobj::kGroupFlagMode;
  uint32_t group = UrObj(base, object)->usedGroup;
  if (group == 0) return;
  if (!flagged) vel::mem::AtomicAdd32(base, object + offsetof(GOGameObj, acquisitions), 1);
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t entry = UrEntry(base, frame, group);
  if (queued) CallAt(kUrEnqueueLoadAddr, ctx, base, kUrQueue, entry, 1u);
  else CallAt(kUrLoadNowAddr, ctx, base, group + kUrRecord, entry, 1u);
}

// (object, flag mode): one release, queued.
KILN_GUEST_FUNCTION(vel_Object_RemoveChild, 0x820F1F80) {
  uint32_t object = ctx.r3.u32;
  bool flagged = (ctx.r4.u32 & 0xFF) != 0;
  if (flagged && (UrObj(base, object)->flags & gobj::kGroupFlagMode) == 0) return;
  uint32_t group = UrObj(base, object)->usedGroup;
  if (group == 0) return;
  if (flagged) UrObj(base, object)->flags = UrObj(base, object)->flags & ~gobj::kGroupFlagMode;
  else vel::mem::AtomicAdd32(base, object + offsetof(GOGameObj, acquisitions), -1);
  vel::guest::StackFrame frame(ctx, base, 16);
  CallAt(kUrEnqueueAddr, ctx, base, kUrQueue, UrEntry(base, frame, group));
}

// (object, chunk header, stream): a fresh group read from the stream.
KILN_GUEST_FUNCTION(vel_GOGameObj_ReadUsedResources, 0x820F1DE8) {
  uint32_t object = ctx.r3.u32, chunk = ctx.r4.u32, stream = ctx.r5.u32;
  if (uint32_t old = UrObj(base, object)->usedGroup; old != 0) CallAt(gobj::kRefArrayReleaseAddr, ctx, base, old);
  uint32_t group = vel::memory::Alloc(ctx, base, kUrGroupBytes);
  if (group != 0) {
    std::memset(Rec<uint8_t>(base, group), 0, kUrGroupBytes);
    Store32(base, group + 0x00, 1);
    Store32(base, group + 0x04, 1);
    for (uint32_t w = 0x08; w <= 0x14; w += 4) Store32(base, group + w, 0xFFFFFFFFu);
    Rec<uint8_t>(base, group + 0x1F)[0] = 0xFF;
    Store32(base, group + 0x24, 0xFFFFFFFFu);
  } else {
    KILN_LOG_ERROR(vel, "[gameobj] no memory for the used-resource group of {:08X}", object);
  }
  UrObj(base, object)->usedGroup = group;
  if (UrObj(base, object)->handle == 0xFFFFFFFFu)
    UrObj(base, object)->handle = Call<uint32_t>(&vel_Handle_Alloc, ctx, base, object);
  if (group != 0)
    CallAt(kUrReadAddr, ctx, base, group + kUrRecord, chunk, stream, kUrRefToArray,
           static_cast<uint32_t>(UrObj(base, object)->nameCrc));
}

KILN_GUEST_FUNCTION(vel_GOGameObj_ResolveUsedResources, 0x820F07B0) {
  if (uint32_t group = UrObj(base, ctx.r3.u32)->usedGroup; group != 0) CallAt(kUrResolveAddr, ctx, base, group + kUrRecord);
}

// (object, remove from the physics world): the physics module goes away.
KILN_GUEST_FUNCTION(vel_Object_ClearDependencies, 0x820F1C90) {
  uint32_t object = ctx.r3.u32;
  bool remove = (ctx.r4.u32 & 0xFF) != 0;
  uint32_t module = UrObj(base, object)->physicsModule;
  if (module == 0) return;
  if (remove) CallByName("vel_PSModule_RemoveFromWorld", ctx, base, module);
  CallAt(kUrClearModuleAddr, ctx, base, module);
  if (uint32_t still = UrObj(base, object)->physicsModule; still != 0) CallVirtual(ctx, base, still, 0, 1u);
  UrObj(base, object)->physicsModule = 0;
}
