// The per-frame purge of the deferred-destruction list: package-linked
// resources without acquisitions are refreshed first, referenced ones stay,
// the others are destroyed once their keep frames have passed.
#include "base/record.h"
#include "files/resources/resource_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Rec;
using vel::guest::Call;

namespace vel::resources {
namespace {

// Kept until the frame counter has passed the release frame by more than
// the keep frames. The distance is taken modulo 2^32, so a counter still
// below the keep frames (the first frames of a run) keeps the resource
// instead of wrapping into a destruction at once.
bool PurgeAged(uint32_t counter, uint32_t release_frame, int16_t keep_frames) {
  return int64_t(uint32_t(counter - release_frame)) > int64_t(keep_frames);
}

}  // namespace
}  // namespace vel::resources

KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_QueueRefreshes, 0x82177C58) {
  using namespace vel::resources;
  const uint32_t manager = kResourceMgr;
  const uint32_t array = manager + static_cast<uint32_t>(offsetof(RZResourceMgrBC, deferred));
  if (Rec<BUArray>(base, array)->count == 0) return;
  const uint32_t lock = manager + static_cast<uint32_t>(offsetof(RZResourceMgrBC, deferredLock));
  const uint32_t queue = manager + static_cast<uint32_t>(offsetof(RZResourceMgrBC, queue));
  vel::base::Lock(ctx, base, lock);
  uint32_t counter = vel::base::Load32(base, kFrameCounter);
  Call(&vel_RefResAsyncQueue_HoldWakeups, ctx, base, queue, 1u);

  uint32_t count = Rec<BUArray>(base, array)->count;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t data = Rec<BUArray>(base, array)->data;
    uint32_t resource = vel::base::Load32(base, data + 4 * i);
    if (resource == 0) continue;
    auto* r = Rec<RZResource>(base, resource);
    bool keep = true;
    if (r->state.acquisitions == 0 && (StateFlags(base, resource) & kFlagPackageLinked) != 0) {
      ClearFlags(base, resource, kFlagPackageLinked);
      vel::guest::StackFrame frame(ctx, base, 16);
      uint32_t entry = frame.local(0);
      vel::base::Store32(base, entry, 0);
      vel::base::Store32(base, entry + 4, resource);
      Call(&vel_RefResAsyncQueue_EnqueueRefreshRequest, ctx, base, queue, entry);
    } else if (vel::mem::AtomicLoad32(base, resource + static_cast<uint32_t>(offsetof(RZResource, refCount))) > 0) {
    } else if (PurgeAged(counter, r->releaseFrame, r->keepFrames)) {
      vel::guest::CallVirtual(ctx, base, resource, kSlotUnlink);
      vel::guest::CallVirtual(ctx, base, resource, slot::kDeletingDestructor, 1u);
      keep = false;
    }
    if (keep) vel::base::Store32(base, static_cast<uint32_t>(Rec<BUArray>(base, array)->data) + 4 * kept++, resource);
  }

  Call(&vel_RefResAsyncQueue_HoldWakeups, ctx, base, queue, 0u);
  Call(&vel_BUArray_Reserve4, ctx, base, array, kept);
  auto* m = Rec<RZResourceMgrBC>(base, manager);
  if (kept == 0) {
    m->purgePending = 0;
  } else if (uint32_t side = m->classTable; side != 0) {
    // Stall check: when the list has not changed over more than 60 frames
    // the package manager stops waiting for it.
    auto* s = Rec<RZResourceMgrSideBlock>(base, side);
    uint32_t frames = vel::base::Load32(base, kEngineFrameCount);
    if (frames - static_cast<uint32_t>(s->stallFrame) > kStallFrames) {
      if (static_cast<uint32_t>(s->stallCount) == kept) m->purgePending = 0;
      s->stallCount = kept;
      s->stallFrame = frames;
    }
  }
  vel::base::Unlock(ctx, base, lock);
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_PurgeResources, vel_RZResourceMgrBC_QueueRefreshes);
KILN_GUEST_ALIAS(vel_RZResourceMgr_Update, vel_RZResourceMgrBC_QueueRefreshes);
