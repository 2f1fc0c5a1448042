// The package manager's per-frame update with its free passes, the mount
// queue, the mount thread (one at a time, on hardware thread 4), the
// teardown of a package record and the unload of everything at shutdown.
#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread.h"
#include "base/thread_data.h"
#include "files/packages/packages.h"
#include "files/resources/request_queue.h"
#include "kiln/logging.h"
#include "logic/logic.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using vel::guest::Call;
using vel::guest::CallAt;

namespace vel::packages {
namespace {

uint32_t PkgIndexOf(uint8_t* base, uint32_t p) {
  return static_cast<uint32_t>(static_cast<int32_t>(Rec<PKPackage>(base, p)->index));
}

uint8_t* PkgByte(uint8_t* base, uint32_t address) { return kiln::memory::Translate(base, address); }

// True when any object of the package's own list is still held by queued
// messages it sent.
bool PkgObjectsHeld(uint8_t* base, uint32_t p) {
  for (uint32_t o = Rec<PKPackage>(base, p)->objects; o != 0; o = Rec<GOGameObj>(base, o)->next) {
    if (Rec<GOGameObj>(base, o)->sentMessages != 0) return true;
  }
  return false;
}

// Marks the package for freeing under the package-table lock, then waits
// until neither its mount nor the discardable-data loader works on it.
void PkgMarkForFreeing(PPCContext& ctx, uint8_t* base, uint32_t p) {
  vel::base::Lock(ctx, base, kPackageLock);
  vel::base::AtomicStore8(PkgByte(base, kLibraryReleasePending), 1);
  constexpr uint32_t kBusy = flag::kMounting | flag::kAcquired;
  bool busy = (Flags(base, p) & kBusy) == kBusy;
  vel::base::Unlock(ctx, base, kPackageLock);
  while (busy && (Flags(base, p) & (flag::kMounting | flag::kAcquired)) != 0) SleepMs(ctx, base, 10);
}

void PkgFree(PPCContext& ctx, uint8_t* base, uint32_t p) {
  Call(&vel_PKPackage_FinishAndRelease, ctx, base, p);
  vel::memory::FreeUser(ctx, base, p);
}

}  // namespace
}  // namespace vel::packages

// (force): ticks every package, flushes the dying objects, frees the
// unloading packages nothing holds, and starts the next mount.
KILN_GUEST_FUNCTION(vel_PKPackageMgrBC_Update, 0x821B0840) {
  using namespace vel::packages;
  uint32_t force = ctx.r3.u32 & 0xFF;
  auto* m = Rec<PKPackageMgrBC>(base, kManager);
  for (uint32_t p = m->first; p != 0; p = Rec<PKPackage>(base, p)->next) Call(&vel_Entity_Tick, ctx, base, p);
  Call(&vel_EntityList_Flush, ctx, base, kManager, 0u);
  Call(&vel_RefResAsyncQueue_HoldWakeups, ctx, base, kAsyncQueue, 1u);
  uint32_t previous = 0;
  for (;;) {
    uint32_t seen = 0, kept = 0;
    for (uint32_t p = m->first; p != 0;) {
      uint32_t next = Rec<PKPackage>(base, p)->next;
      uint32_t f = Flags(base, p);
      bool stays = !(f & flag::kUnloading);
      if (!stays) {
        ++seen;
        stays = (f & (flag::kAcquired | flag::kKept)) != 0 || Call<bool>(&vel_EntityList_CheckActive, ctx, base, p);
      }
      if (!stays) {
        if (f & flag::kActive) CallAt(kExtDeactivate, ctx, base, p);
        stays = PkgObjectsHeld(base, p) || Rec<PKPackage>(base, p)->mountThread != 0 ||
                (Flags(base, p) & flag::kAssetsQueued) != 0;
      }
      if (stays) {
        kept = p;
        p = next;
        continue;
      }
      uint32_t index = PkgIndexOf(base, p);
      if (Flags(base, p) & flag::kQueued) {
        if (m->currentMount == p) {
          vel::base::RelaxedStore(m->currentMount, 0);
        } else {
          RemoveFromQueue(base, kManager, index);
        }
      }
      PkgMarkForFreeing(ctx, base, p);
      if (index < kMaxPackages) m->packages[index] = 0;
      PkgFree(ctx, base, p);
      if (kept != 0) {
        Rec<PKPackage>(base, kept)->next = next;
      } else {
        m->first = next;
      }
      p = next;
    }
    if (seen == 0 || seen == previous) break;
    previous = seen;
  }
  Call(&vel_RefResAsyncQueue_HoldWakeups, ctx, base, kAsyncQueue, 0u);
  Call(&vel_PKPackageMgrBC_ProcessRequests, ctx, base, force);
}

// (force): starts the next queued mount when the previous one has handed its
// assets over and, unless forced, no resource library release or purge waits.
KILN_GUEST_FUNCTION(vel_PKPackageMgrBC_ProcessRequests, 0x821B0B40) {
  using namespace vel::packages;
  bool force = (ctx.r3.u32 & 0xFF) != 0;
  auto* m = Rec<PKPackageMgrBC>(base, kManager);
  if (uint32_t current = m->currentMount) {
    if (Flags(base, current) & (flag::kQueued | flag::kAssetsQueued)) return;
    vel::base::RelaxedStore(m->currentMount, 0);
  }
  if (!force && (vel::base::AtomicLoad8(PkgByte(base, kLibraryReleasePending)) != 0 ||
                 vel::base::AtomicLoad8(PkgByte(base, kPurgePending)) != 0)) {
    return;
  }
  uint32_t count = m->queueCount;
  if (count == 0) return;
  if (uint32_t p = m->queue[0]) {
    // Mount threads read the current mount while they wait for their turn.
    vel::base::RelaxedStore(m->currentMount, p);
    Call(&vel_PKPackageMgrBC_StartMountThread, ctx, base, p);
    if (uint32_t t = Rec<PKPackage>(base, p)->mountThread) {
      if (uint32_t handle = Rec<PKMountThread>(base, t)->thread.handle) {
        Call<uint32_t>(&xdk::XSetThreadProcessor, ctx, base, handle, kMountProcessor);
      }
    }
  }
  for (uint32_t j = 1; j < count; ++j) m->queue[j - 1] = static_cast<uint32_t>(m->queue[j]);
  m->queueCount = static_cast<uint8_t>(count - 1);
}

// (package): creates and starts the package's mount thread.
KILN_GUEST_FUNCTION(vel_PKPackageMgrBC_StartMountThread, 0) {
  using namespace vel::packages;
  uint32_t p = ctx.r3.u32;
  OrFlags(base, p, flag::kMounting);
  uint32_t t = vel::memory::Alloc(ctx, base, sizeof(PKMountThread), 16);
  if (t == 0) {
    // No thread, no mount: the package fails and the queue moves on.
    KILN_LOG_ERROR(vel, "[package] no memory for the mount thread of package {}", PkgIndexOf(base, p));
    OrFlags(base, p, flag::kLoadFailed);
    AndFlags(base, p, ~(flag::kQueued | flag::kMounting));
    return;
  }
  auto* mt = Rec<PKMountThread>(base, t);
  vel::base::InitThreadObject(mt->thread, t + offsetof(PKMountThread, classSlots));
  mt->package = p;
  mt->classSlots[0] = vel::guest::AddressOf(&vel_PKMountThread_DeletingDtor);
  mt->classSlots[1] = vel::guest::AddressOf(&vel_PKPackage_MountJob);
  Rec<PKPackage>(base, p)->mountThread = t;
  uint32_t stack = vel::base::Load32(base, vel::base::kStackExtraWord) + kMountStackExtra;
  Call<uint32_t>(&vel_Thread_Create, ctx, base, t, 0u, stack, 0u);
}

// (mount thread) -> 0: the mount thread's body.
KILN_GUEST_FUNCTION(vel_PKPackage_MountJob, 0x821AF3B0) {
  using namespace vel::packages;
  uint32_t p = Rec<PKMountThread>(base, ctx.r3.u32)->package;
  for (;;) {
    uint32_t current = vel::base::RelaxedLoad(Rec<PKPackageMgrBC>(base, kManager)->currentMount);
    if (current == 0 || current == p || !(Flags(base, current) & flag::kQueued)) break;
    SleepMs(ctx, base, 10);
  }
  uint32_t data = vel::base::ThreadData(ctx, base);
  auto* td = Rec<MTStaticThreadData>(base, data);
  if (td->scratchBase == 0 || td->scratchNotOwned) {
    uint32_t arena = vel::memory::Alloc(ctx, base, kMountScratchBytes, 16);
    if (arena != 0) {
      td->scratchCapacity = kMountScratchBytes;
      td->scratchUsed = 0;
      td->scratchBase = arena;
      td->scratchNotOwned = 0;
    }
  }
  td->currentContext = p + offsetof(PKPackage, heldTimers);
  CallAt(kMountEntry, ctx, base, p);
  td->currentContext = 0;
  // One store ends the mount: the tick sees the mount running or finished.
  AndFlags(base, p, ~(flag::kQueued | flag::kMounting));
  ctx.r3.u64 = 0;
}

// (mount thread, flags) -> mount thread: joins the thread, frees the object
// when bit 0 is set.
KILN_GUEST_FUNCTION(vel_PKMountThread_DeletingDtor, 0) {
  using namespace vel::packages;
  uint32_t t = ctx.r3.u32, flags = ctx.r4.u32;
  Call(&vel_ThreadHandle_WaitAndClose, ctx, base, t);
  if (flags & 1u) vel::memory::FreeUser(ctx, base, t);
  ctx.r3.u64 = t;
}

// (package): waits until the package's mount thread is gone (ticking it
// every 20 ms), then releases its contents; the caller frees the record.
KILN_GUEST_FUNCTION(vel_PKPackage_FinishAndRelease, 0x821AF120) {
  using namespace vel::packages;
  uint32_t p = ctx.r3.u32;
  while (Rec<PKPackage>(base, p)->mountThread != 0) {
    SleepMs(ctx, base, 20);
    Call(&vel_Entity_Tick, ctx, base, p);
  }
  CallAt(kReleaseContentsEntry, ctx, base, p);
}

// (manager): frees every package at engine shutdown, dependants first.
KILN_GUEST_FUNCTION(vel_PKPackageMgrBC_UnloadAll, 0x821B0520) {
  using namespace vel::packages;
  uint32_t manager = ctx.r3.u32;
  auto* m = Rec<PKPackageMgrBC>(base, manager);
  for (uint32_t i = 0; i < kMaxPackages; ++i) {
    uint32_t p = m->packages[i];
    if (p == 0 || !(Flags(base, p) & flag::kQueued) || m->currentMount != p) continue;
    OrFlags(base, p, flag::kUnloading);
    while ((Flags(base, p) & (flag::kQueued | flag::kLoadFailed)) == flag::kQueued) SleepMs(ctx, base, 10);
    AndFlags(base, p, ~(flag::kQueued | flag::kMounting));
  }
  while (m->first != 0) {
    uint32_t victim = 0, before = 0, last = 0, last_before = 0;
    for (uint32_t p = m->first, prev = 0; p != 0; prev = p, p = Rec<PKPackage>(base, p)->next) {
      last = p;
      last_before = prev;
      if (victim == 0 && !Call<bool>(&vel_EntityList_CheckActive, ctx, base, p)) {
        victim = p;
        before = prev;
      }
    }
    if (victim == 0) {
      victim = last;
      before = last_before;
    }
    AndFlags(base, victim, ~flag::kActivationRequested);
    Call(&vel_Entity_Tick, ctx, base, victim);
    OrFlags(base, victim, flag::kUnloading);
    vel::base::Lock(ctx, base, manager + offsetof(PKPackageMgrBC, lock));
    vel::base::AtomicStore8(PkgByte(base, kLibraryReleasePending), 1);
    while (Flags(base, victim) & flag::kAcquired) {
      uint32_t stream = Rec<PKPackage>(base, victim)->stream;
      if (stream != 0 && vel::guest::CallVirtual<bool>(ctx, base, stream, 1)) break;
      SleepMs(ctx, base, 10);
    }
    vel::base::Unlock(ctx, base, manager + offsetof(PKPackageMgrBC, lock));
    uint32_t next = Rec<PKPackage>(base, victim)->next;
    uint32_t index = PkgIndexOf(base, victim);
    PkgFree(ctx, base, victim);
    if (before != 0) {
      Rec<PKPackage>(base, before)->next = next;
    } else {
      m->first = next;
    }
    if (index < kMaxPackages) m->packages[index] = 0;
    Call(&vel_EntityList_Flush, ctx, base, manager, 1u);
  }
  for (uint32_t i = 0; i < kMaxPackages; ++i) m->packages[i] = 0;
}

KILN_GUEST_ALIAS(vel_PKPackageMgrBC_StartNextMount, vel_PKPackageMgrBC_ProcessRequests);
KILN_GUEST_ALIAS(vel_PKMountThread_Run, vel_PKPackage_MountJob);
KILN_GUEST_ALIAS(vel_PKPackage_Teardown, vel_PKPackage_FinishAndRelease);
