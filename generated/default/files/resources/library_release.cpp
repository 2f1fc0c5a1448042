// Package references of resources, the deferred-destruction list, releasing
// a package's resource library and the shutdown sweeps over all libraries.
#include <algorithm>

#include "base/record.h"
#include "files/resources/discardable.h"
#include "files/resources/resource_manager.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Rec;
using vel::guest::Call;

namespace vel::resources {
namespace {

uint32_t LibAtomicLoad(uint8_t* base, uint32_t address) { return vel::mem::AtomicLoad32(base, address); }


uint32_t LibRefCount(uint8_t* base, uint32_t resource) {
  return LibAtomicLoad(base, resource + static_cast<uint32_t>(offsetof(RZResource, refCount)));
}

uint32_t LibMgrField(uint32_t manager, size_t offset) { return manager + static_cast<uint32_t>(offset); }

// Queues a release of the resource's discardable data on the manager's
// asynchronous queue, with the reference {kind 0, flags 0, resource}.
void LibQueueRelease(PPCContext& ctx, uint8_t* base, uint32_t manager, uint32_t resource) {
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t entry = frame.local(0);
  vel::base::Store32(base, entry, 0);
  vel::base::Store32(base, entry + 4, resource);
  Call(&vel_RefResAsyncQueue_EnqueueRequest, ctx, base, LibMgrField(manager, offsetof(RZResourceMgrBC, queue)), entry);
}

}  // namespace

uint32_t StateFlags(uint8_t* base, uint32_t resource) {
  return vel::mem::AtomicLoad32(base, resource + static_cast<uint32_t>(offsetof(RZResource, flags)));
}

void ClearFlags(uint8_t* base, uint32_t resource, uint32_t bits) {
  uint32_t word = resource + static_cast<uint32_t>(offsetof(RZResource, flags));
  uint32_t seen = vel::mem::AtomicLoad32(base, word);
  while (!vel::mem::CompareExchange32(base, word, seen, seen & ~bits)) {
  }
}

}  // namespace vel::resources

// Claims the resource's unload word (0 -> 1). While another thread holds it
// the claim is retried as long as the resource is referenced; an
// unreferenced resource answers 0.
KILN_GUEST_FUNCTION(vel_RZResource_LockUsers, 0x82174EF0) {
  using namespace vel::resources;
  uint32_t resource = ctx.r3.u32;
  uint32_t claim = resource + static_cast<uint32_t>(offsetof(RZResource, unloadClaim));
  for (;;) {
    uint32_t expected = 0;
    if (vel::mem::CompareExchange32(base, claim, expected, 1)) {
      ctx.r3.u64 = 1;
      return;
    }
    if (LibRefCount(base, resource) == 0) {
      ctx.r3.u64 = 0;
      return;
    }
  }
}
KILN_GUEST_ALIAS(vel_RZResource_ClaimUnload, vel_RZResource_LockUsers);

// Under the list's lock: a resource not yet queued gets its release frame
// stamped, is appended and is marked queued (0x10).
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_QueueForDestruction, 0) {
  using namespace vel::resources;
  uint32_t resource = ctx.r3.u32;
  uint32_t lock = LibMgrField(kResourceMgr, offsetof(RZResourceMgrBC, deferredLock));
  vel::base::Lock(ctx, base, lock);
  if ((StateFlags(base, resource) & kFlagQueuedForDestruction) == 0) {
    Rec<RZResource>(base, resource)->releaseFrame = vel::base::Load32(base, kFrameCounter);
    uint32_t slot = vel::array::PushSlot(ctx, base, LibMgrField(kResourceMgr, offsetof(RZResourceMgrBC, deferred)), 4);
    if (slot != 0) {
      vel::base::Store32(base, slot, resource);
      SetFlags(base, resource, kFlagQueuedForDestruction);
    } else {
      KILN_LOG_ERROR(vel, "[resource] the deferred-destruction list cannot grow: resource {:#x} stays alive", resource);
    }
  }
  vel::base::Unlock(ctx, base, lock);
}

// Unlinks a package's entry from the resource's package references; the
// last one gone unregisters the resource (name and handle) and queues it for
// destruction.
KILN_GUEST_FUNCTION(vel_RZResource_RemoveUser, 0x82172B48) {
  using namespace vel::resources;
  uint32_t resource = ctx.r3.u32, entry = ctx.r4.u32;
  if ((Call<uint32_t>(&vel_RZResource_LockUsers, ctx, base, resource) & 0xFF) == 0) return;
  auto* r = Rec<RZResource>(base, resource);
  uint32_t link = resource + static_cast<uint32_t>(offsetof(RZResource, packageRefs));
  for (uint32_t e = vel::base::Load32(base, link); e != 0;) {
    uint32_t next = Rec<RZPackageResourceEntry>(base, e)->next;
    if (e == entry) {
      vel::base::Store32(base, link, next);
      Rec<RZPackageResourceEntry>(base, e)->next = 0;
      break;
    }
    link = e + static_cast<uint32_t>(offsetof(RZPackageResourceEntry, next));
    e = next;
  }
  if (r->packageRefs == 0) {
    if (r->nameCrc != kUnnamed) Call(&vel_RZResourceMgrBC_RemoveRecord, ctx, base, resource);
    if (uint32_t handle = Rec<RZResource>(base, resource)->handle; handle != kNoHandle) {
      Call(&vel_RZResourceMgrBC_FreeHandle, ctx, base, handle);
      Rec<RZResource>(base, resource)->handle = kNoHandle;
    }
    Call(&vel_RZResourceMgrBC_QueueForDestruction, ctx, base, resource);
  }
  uint32_t held = 1;
  vel::mem::CompareExchange32(base, resource + static_cast<uint32_t>(offsetof(RZResource, unloadClaim)), held, 0);
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_RemovePackageRef, vel_RZResource_RemoveUser);

// (manager, package index): drops every resource the package's library
// lists or holds, then the library itself. Lock order: deferred list,
// registry, handle table.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_ReleasePackage, 0x821762B0) {
  using namespace vel::resources;
  uint32_t manager = ctx.r3.u32, index = ctx.r4.u32;
  uint32_t library = index < kMaxPackageIndex ? static_cast<uint32_t>(Rec<RZResourceMgrBC>(base, manager)->libraries[index]) : 0;
  if (library != 0) {
    uint32_t locks[3] = {LibMgrField(manager, offsetof(RZResourceMgrBC, deferredLock)),
                         LibMgrField(manager, offsetof(RZResourceMgrBC, registry) + offsetof(RZResourceRegistry, lock)),
                         kHandleTable};
    for (uint32_t lock : locks) vel::base::Lock(ctx, base, lock);
    for (uint32_t type = 0; type < kLibraryTypes; ++type) {
      auto* lib = Rec<RZPackageResourceLibrary>(base, library);
      uint32_t list = lib->entries[type];
      uint32_t count = lib->counts[type];
      uint32_t capacity = lib->capacities[type];
      if (count > capacity) count = capacity;
      for (uint32_t i = 0; list != 0 && i < count; ++i) {
        uint32_t entry = list + i * static_cast<uint32_t>(sizeof(RZPackageResourceEntry));
        auto* e = Rec<RZPackageResourceEntry>(base, entry);
        uint32_t resource = e->resource;
        if (resource == 0) continue;
        bool held = e->held != 0;
        Call(&vel_RZResource_RemoveUser, ctx, base, resource, entry);
        if (held) LibQueueRelease(ctx, base, manager, resource);
        Call(&vel_RZResource_Release, ctx, base, resource);
      }
      vel::memory::FreeUser(ctx, base, list);
      lib = Rec<RZPackageResourceLibrary>(base, library);
      lib->entries[type] = 0;
      lib->counts[type] = 0;
      lib->capacities[type] = 0;
      uint32_t acquired = lib->acquired[type];
      uint32_t acquired_count = lib->acquiredCounts[type];
      for (uint32_t i = 0; acquired != 0 && i < acquired_count; ++i) {
        uint32_t resource = vel::base::Load32(base, acquired + 4 * i);
        if (resource == 0) continue;
        LibQueueRelease(ctx, base, manager, resource);
        Call(&vel_RZResource_Release, ctx, base, resource);
      }
      vel::memory::FreeUser(ctx, base, acquired);
      lib = Rec<RZPackageResourceLibrary>(base, library);
      lib->acquired[type] = 0;
      lib->acquiredCounts[type] = 0;
    }
    auto* lib = Rec<RZPackageResourceLibrary>(base, library);
    uint32_t block = lib->block, records = lib->loadRecords;
    vel::memory::FreeUser(ctx, base, block);
    vel::memory::FreeUser(ctx, base, records);
    vel::memory::FreeUser(ctx, base, library);
    auto* m = Rec<RZResourceMgrBC>(base, manager);
    m->libraries[index] = 0;
    if (m->deferred.count != 0) m->purgePending = 1;
    for (int i = 2; i >= 0; --i) vel::base::Unlock(ctx, base, locks[i]);
  }
  Rec<RZResourceMgrBC>(base, manager)->libraryReleasePending = 0;
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_ReleasePackageLibrary, vel_RZResourceMgrBC_ReleasePackage);

// Engine shutdown: every package's library.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_ReleasePackageTables, 0x821760C8) {
  using namespace vel::resources;
  uint32_t manager = ctx.r3.u32;
  for (uint32_t index = 0; index < kMaxPackageIndex; ++index) {
    if (Rec<RZResourceMgrBC>(base, manager)->libraries[index] != 0)
      Call(&vel_RZResourceMgrBC_ReleasePackage, ctx, base, manager, index);
  }
}
KILN_GUEST_ALIAS(vel_RZResourceMgr_ReleaseAll, vel_RZResourceMgrBC_ReleasePackageTables);

// Manager destruction: unlinks every resource a library still lists, then
// destroys what the deferred-destruction list holds: first the unreferenced
// ones (a pending refresh runs before), repeated while that frees others;
// what stays referenced is released, unlinked and deleted all the same.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_DestroyAllResources, 0x82175E30) {
  using namespace vel::resources;
  uint32_t manager = ctx.r3.u32;
  for (uint32_t index = 0; index < kMaxPackageIndex; ++index) {
    uint32_t library = Rec<RZResourceMgrBC>(base, manager)->libraries[index];
    if (library == 0) continue;
    for (uint32_t type = 0; type < kLibraryTypes; ++type) {
      ForEachLibraryEntry(base, library, type,
                          [&](uint32_t, uint32_t resource) { vel::guest::CallVirtual(ctx, base, resource, kSlotUnlink); });
    }
  }
  uint32_t array = LibMgrField(manager, offsetof(RZResourceMgrBC, deferred));
  auto slot_of = [&](uint32_t i) { return static_cast<uint32_t>(Rec<BUArray>(base, array)->data) + 4 * i; };
  bool deleted = true, referenced = true;
  while (deleted && referenced) {
    deleted = referenced = false;
    uint32_t count = Rec<BUArray>(base, array)->count;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t resource = vel::base::Load32(base, slot_of(i));
      if (resource == 0) continue;
      auto* r = Rec<RZResource>(base, resource);
      if (r->state.acquisitions == 0 && (StateFlags(base, resource) & kFlagPackageLinked) != 0) {
        vel::guest::CallVirtual(ctx, base, resource, slot::kReleaseReferences);
        ClearFlags(base, resource, kFlagPackageLinked);
      }
      if (LibRefCount(base, resource) == 0) {
        vel::guest::CallVirtual(ctx, base, resource, kSlotUnlink);
        vel::guest::CallVirtual(ctx, base, resource, slot::kDeletingDestructor, 1u);
        vel::base::Store32(base, slot_of(i), 0);
        deleted = true;
      } else {
        referenced = true;
      }
    }
  }
  if (referenced) {
    uint32_t count = Rec<BUArray>(base, array)->count;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t resource = vel::base::Load32(base, slot_of(i));
      if (resource == 0) continue;
      ClearFlags(base, resource, kFlagConstructed);
      // Each call drops one acquisition; the count bounds the loop.
      while ((StateFlags(base, resource) & kFlagLoadAttempted) != 0 && Rec<RZResource>(base, resource)->state.acquisitions > 0) {
        vel::guest::StackFrame frame(ctx, base, 16);
        uint32_t entry = frame.local(0);
        vel::base::Store32(base, entry, 0);
        vel::base::Store32(base, entry + 4, resource);
        Call(&vel_RZResourceMgrBC_ReleaseDiscardableDataNow, ctx, base,
             resource + static_cast<uint32_t>(offsetof(RZResource, state)), entry);
      }
      vel::guest::CallVirtual(ctx, base, resource, slot::kReleaseReferences);
      vel::guest::CallVirtual(ctx, base, resource, kSlotUnlink);
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t resource = vel::base::Load32(base, slot_of(i));
      if (resource == 0) continue;
      vel::guest::CallVirtual(ctx, base, resource, slot::kDeletingDestructor, 1u);
      vel::base::Store32(base, slot_of(i), 0);
    }
  }
  Call(&vel_BUArray_Reserve4, ctx, base, array, 0u);
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_UnloadAllLibraries, vel_RZResourceMgrBC_DestroyAllResources);
