// The resource manager's entry points of the discardable-data protocol:
// acquisition and release (at once or queued), the refresh hand-over and the
// is-loaded query.
#include "base/recursive_lock.h"
#include "files/resources/request_queue.h"
#include "files/resources/walk.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Store32;
using vel::guest::Call;
namespace res = vel::resources;
namespace walk = vel::resources::walk;

namespace {
// A reference entry {kind 0, flags 0, resource} in the caller's frame.
uint32_t ManagerEntryOnFrame(uint8_t* base, vel::guest::StackFrame& frame, uint32_t resource) {
  uint32_t e = frame.local(0);
  Store32(base, e, 0);
  Store32(base, e + 4, resource);
  return e;
}
}  // namespace

// (resource, priority, now) -> now: the acquisition's result; queued: 1 while
// the resource is not acquired yet (the load is still pending), else 0.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_AcquireDiscardableData, 0x82177E40) {
  uint32_t resource = ctx.r3.u32, priority = ctx.r4.u32;
  bool now = (ctx.r5.u32 & 0xFF) != 0;
  vel::guest::StackFrame frame(ctx, base, 8);
  uint32_t e = ManagerEntryOnFrame(base, frame, resource);
  uint32_t record = resource + offsetof(RZResource, state);
  if (now) {
    ctx.r3.u64 = Call<uint32_t>(&vel_RZResource_LoadDiscardableData, ctx, base, record, e, priority);
    return;
  }
  Call(&vel_RefResAsyncQueue_EnqueueLoadRequest, ctx, base, res::kRequestQueue, e, priority);
  ctx.r3.u64 = walk::Acquisitions(base, record) == 0 ? 1 : 0;
}

// (resource, now): drops one acquisition, at once or through the queue.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_ReleaseDiscardableData, 0) {
  uint32_t resource = ctx.r3.u32;
  bool now = (ctx.r4.u32 & 0xFF) != 0;
  if (resource == 0) return;
  vel::guest::StackFrame frame(ctx, base, 8);
  uint32_t e = ManagerEntryOnFrame(base, frame, resource);
  if (now)
    Call(&vel_RZResourceMgrBC_ReleaseDiscardableDataNow, ctx, base, resource + static_cast<uint32_t>(offsetof(RZResource, state)), e);
  else
    Call(&vel_RefResAsyncQueue_EnqueueRequest, ctx, base, res::kRequestQueue, e);
}

// (resource, level) -> 1 when the resource has a package reference: a refresh
// work record for its first one goes to the loading thread.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_AddResToRefresh, 0) {
  uint32_t resource = ctx.r3.u32, level = ctx.r4.u32;
  uint32_t first = vel::base::Rec<RZResource>(base, resource)->packageRefs;
  if (first == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  vel::guest::StackFrame frame(ctx, base, sizeof(RZDiscardableWorkRecord));
  uint32_t w = frame.local(0);
  auto* r = vel::base::Rec<RZDiscardableWorkRecord>(base, w);
  r->resource = resource;
  r->dataOffset = Load32(base, first + 8);
  r->package = vel::base::Rec<vel::be<uint16_t>>(base, first + 6)->get();
  r->pad10[0] = r->pad10[1] = 0;
  r->kind = res::kRequestRefresh;
  r->level = 0;
  r->zero = 0;
  vel::guest::CallAt(res::kLoadingThreadAddResToProcess, ctx, base, res::kLoadingThread, w, level);
  ctx.r3.u64 = 1;
}

// (record, entry) -> whether the record and everything it depends on is
// loaded. Not acquired: false without locking. A query inside another (a
// residency test that asks again) joins the running mark.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_IsDiscardableDataLoaded, 0x82173EA8) {
  uint32_t record = ctx.r3.u32, entry = ctx.r4.u32;
  if (walk::Acquisitions(base, record) == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  vel::base::Lock(ctx, base, res::kQueryLock);
  bool started = kiln::memory::Load<uint8_t>(base, res::kQueryRunning) == 0;
  if (started) {
    kiln::memory::Store<uint8_t>(base, res::kQueryRunning, 1);
    Store32(base, res::kQueryMark, Load32(base, res::kQueryMark) + 1);
  }
  uint32_t loaded = Call<uint32_t>(&vel_RZDiscardableData_IsLoadedRecursive, ctx, base, record, entry);
  if (started) kiln::memory::Store<uint8_t>(base, res::kQueryRunning, 0);
  vel::base::Unlock(ctx, base, res::kQueryLock);
  ctx.r3.u64 = loaded;
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_IsDiscardableDataLoadedWalk, vel_RZResourceMgrBC_IsDiscardableDataLoaded);

// (record, entry) -> 1 when loaded; each record is visited once per query.
KILN_GUEST_FUNCTION(vel_RZDiscardableData_IsLoadedRecursive, 0x82173F50) {
  uint32_t record = ctx.r3.u32, entry = ctx.r4.u32;
  uint32_t mark = Load32(base, res::kQueryMark);
  auto* s = walk::State(base, record);
  ctx.r3.u64 = 1;
  if (s->visitStamp == mark) return;
  s->visitStamp = mark;
  ctx.r3.u64 = 0;
  if (walk::Acquisitions(base, record) == 0) return;
  uint16_t kind = walk::Ref(base, entry)->kind;
  uint32_t target = walk::Ref(base, entry)->target;
  if (!res::IsRefArrayKind(kind) && target != 0 &&
      (vel::guest::CallVirtual<uint32_t>(ctx, base, target, res::slot::kIsResident, 1u) & 0xFF) == 0)
    return;
  for (uint32_t i = 0; i < walk::DepCount(base, record); ++i) {
    uint32_t d = walk::DepEntry(base, record, i);
    uint32_t t = walk::Ref(base, d)->target;
    if (t == 0) continue;
    if (!res::IsRefArrayKind(walk::Ref(base, d)->kind) && !(walk::ResourceFlags(base, t) & res::kFlagResident)) {
      ctx.r3.u64 = 0;
      return;
    }
    if (Call<uint32_t>(&vel_RZDiscardableData_IsLoadedRecursive, ctx, base, walk::RecordOf(base, d), d) == 0) {
      ctx.r3.u64 = 0;
      return;
    }
  }
  ctx.r3.u64 = 1;
}
