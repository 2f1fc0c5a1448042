// Acquiring and releasing discardable data at once: the acquisition walk,
// the start of a type's load, the release to zero and the end of the data.
#include "files/resources/request_queue.h"
#include "files/resources/walk.h"
#include "kiln/logging.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Load32;
using vel::base::Store32;
using vel::guest::Call;
namespace res = vel::resources;
namespace walk = vel::resources::walk;

namespace {

void ProtocolMarkEntry(uint8_t* base, uint32_t entry, uint16_t bits) {
  auto* r = walk::Ref(base, entry);
  r->flags = r->flags | bits;
}
void ProtocolAcquireDeps(PPCContext& ctx, uint8_t* base, uint32_t record, uint32_t priority) {
  for (uint32_t i = 0; i < walk::DepCount(base, record); ++i) {
    uint32_t d = walk::DepEntry(base, record, i);
    uint32_t y = walk::RecordOf(base, d);
    if (y != 0) Call(&vel_RZResource_LoadDiscardableData, ctx, base, y, d, priority);
  }
}
bool ProtocolThreadLoadedType(uint32_t type) { return type < 32 && ((res::kThreadLoadedTypes >> type) & 1) != 0; }

// A work record on the caller's stack handed to the loading thread.
void ProtocolHandToLoadingThread(PPCContext& ctx, uint8_t* base, uint32_t resource, uint32_t offset, uint16_t package,
                                 uint32_t kind, uint32_t level) {
  vel::guest::StackFrame frame(ctx, base, sizeof(RZDiscardableWorkRecord));
  uint32_t w = frame.local(0);
  auto* r = vel::base::Rec<RZDiscardableWorkRecord>(base, w);
  r->resource = resource;
  r->dataOffset = offset;
  r->package = package;
  r->pad10[0] = r->pad10[1] = 0;
  r->kind = kind;
  r->level = 0;
  r->zero = 0;
  vel::guest::CallAt(res::kLoadingThreadAddResToProcess, ctx, base, res::kLoadingThread, w, level);
}

}  // namespace

// (record R, entry E, priority P) -> 1 when this call made and completed the
// first acquisition. A walk the stack cannot hold is refused: nothing is
// counted.
KILN_GUEST_FUNCTION(vel_RZResource_LoadDiscardableData, 0x82174328) {
  uint32_t record = ctx.r3.u32, entry = ctx.r4.u32, priority = ctx.r5.u32;
  walk::Step step = walk::Enter(ctx, base, entry);
  ctx.r3.u64 = 0;
  if (step == walk::Step::kFull) return;
  auto* s = walk::State(base, record);
  walk::SetAcquisitions(base, record, static_cast<int16_t>(walk::Acquisitions(base, record) + 1));
  ProtocolMarkEntry(base, entry, res::ref::kHeld);
  if (step == walk::Step::kOnStack) {
    // E closes a cycle: it and every edge above R on the stack count once.
    s->tally = static_cast<uint16_t>(s->tally + 1);
    ProtocolMarkEntry(base, entry, res::ref::kCycle);
    for (uint32_t k = s->walkSlot + 1u, depth = walk::Depth(base); k < depth; ++k) {
      uint32_t q = walk::StackEntry(base, k);
      if (walk::Ref(base, q)->flags & res::ref::kCounted) continue;
      auto* qs = walk::State(base, walk::RecordOf(base, q));
      qs->tally = static_cast<uint16_t>(qs->tally + 1);
      ProtocolMarkEntry(base, q, res::ref::kCycle);
    }
    return;
  }
  if (walk::Acquisitions(base, record) > 1) {
    if (!(walk::State(base, record)->stateBits & res::dstate::kSettled)) {
      uint32_t limit = walk::Depth(base) - 1;
      for (uint32_t i = 0; i < walk::DepCount(base, record); ++i) {
        uint32_t d = walk::DepEntry(base, record, i);
        uint32_t y = walk::RecordOf(base, d);
        if (!(walk::Ref(base, d)->flags & res::ref::kHeld) || y == 0) continue;
        if (walk::State(base, y)->stateBits & res::dstate::kSettled) continue;
        Call(&vel_RZDiscardableData_PropagateCycles, ctx, base, y, d, limit);
      }
    }
    walk::Leave(ctx, base, false);
    ctx.r3.u64 = 0;
    return;
  }
  if (!(walk::State(base, record)->stateBits & res::dstate::kSettled) &&
      !walk::AppendWord(ctx, base, walk::kBatch, record)) {
    KILN_LOG_WARN(vel, "[resource] more than {} first acquisitions in one operation: {:08X} stays unsettled",
                  res::kBatchCapacity, record);
  }
  uint16_t kind = walk::Ref(base, entry)->kind;
  uint32_t target = walk::Ref(base, entry)->target;
  if (res::IsRefArrayKind(kind)) {
    vel::mem::AtomicAdd32(base, target + offsetof(RZRefArray, refCount), 1);
    vel::mem::AtomicAdd32(base, target + offsetof(RZRefArray, useCount), 1);
    ProtocolAcquireDeps(ctx, base, record, priority);
  } else if (target == 0) {
    ProtocolAcquireDeps(ctx, base, record, priority);
  } else {
    uint32_t flags = walk::ResourceFlags(base, target);
    Call(&vel_RZResource_BeginDiscardableLoad, ctx, base, target, priority);
    if (flags & res::kFlagConstructed) {
      vel::guest::CallVirtual(ctx, base, target, res::slot::kLoadDiscardable, priority);
      ProtocolAcquireDeps(ctx, base, record, priority);
    }
  }
  ProtocolMarkEntry(base, entry, res::ref::kCompleted);
  walk::Leave(ctx, base, false);
  ctx.r3.u64 = 1;
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_LoadDiscardableData, vel_RZResource_LoadDiscardableData);

// (resource X, priority P) -> 1: takes the acquisition's reference and starts
// the type's load, unless X belongs to the package being mounted on this
// very thread and that package's library is not read completely yet.
KILN_GUEST_FUNCTION(vel_RZResource_BeginDiscardableLoad, 0x82177EC8) {
  uint32_t resource = ctx.r3.u32, priority = ctx.r4.u32;
  vel::mem::AtomicAdd32(base, resource + offsetof(RZResource, refCount), 1);
  ctx.r3.u64 = 1;
  auto* r = vel::base::Rec<RZResource>(base, resource);
  uint32_t first = r->packageRefs;
  uint32_t current = Load32(base, res::kCurrentPackage);
  if (current != 0) {
    uint32_t mount = Load32(base, current + 0x224);
    if (mount != 0 && Load32(base, mount + 20) == Call<uint32_t>(&xdk::GetCurrentThreadId, ctx, base)) {
      uint32_t u = first;
      for (int n = 0; u != 0 && n < 16; ++n, u = Load32(base, u + 12)) {
        uint32_t index = vel::base::Rec<vel::be<uint16_t>>(base, u + 6)->get();
        if (index > 4095) continue;
        if (Load32(base, res::kPackageTable + 4 * index) == current && !(Load32(base, current + 0xA0) & 0x8000)) {
          ctx.r3.u64 = 1;
          return;
        }
      }
    }
  }
  if (ProtocolThreadLoadedType(vel::base::Rec<RZResource>(base, resource)->typeCode)) {
    if (first != 0) {
      uint16_t package = vel::base::Rec<vel::be<uint16_t>>(base, first + 6)->get();
      ProtocolHandToLoadingThread(ctx, base, resource, Load32(base, first + 8), package, 0, priority);
    }
  } else {
    vel::resources::SetFlags(base, resource, res::kFlagResident);
    vel::resources::SetFlags(base, resource, res::kFlagLoadAttempted);
  }
  ctx.r3.u64 = 1;
}

// (record R, entry E): drops one acquisition at once. At zero the
// dependencies are released and the data unloaded. A record without an
// acquisition has nothing to drop: the release is ignored.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_ReleaseDiscardableDataNow, 0x821746E8) {
  uint32_t record = ctx.r3.u32, entry = ctx.r4.u32;
  // A record being freed with its cycle ignores releases (looked at under
  // the lock: the flag is only ever set under it).
  if (walk::Enter(ctx, base, entry) != walk::Step::kEntered) return;
  auto* s = walk::State(base, record);
  if (s->stateBits & res::dstate::kFreeing) {
    walk::Leave(ctx, base, false);
    return;
  }
  if (walk::Acquisitions(base, record) <= 0) {
    KILN_LOG_WARN(vel, "[resource] release of discardable data {:08X} that is not acquired: ignored",
                  static_cast<uint32_t>(walk::Ref(base, entry)->target));
    walk::Leave(ctx, base, false);
    return;
  }
  int16_t n = static_cast<int16_t>(walk::Acquisitions(base, record) - 1);
  walk::SetAcquisitions(base, record, n);
  int16_t c = walk::Tally(base, record);
  if (c < n) {
    walk::Leave(ctx, base, false);
    return;
  }
  if (n >= 1) {
    Call(&vel_RZDiscardableData_AddCycleCandidate, ctx, base, entry);
    walk::Leave(ctx, base, false);
    return;
  }
  walk::ReleaseToZero(ctx, base, record, entry, false);
}

void walk::ReleaseToZero(PPCContext& ctx, uint8_t* base, uint32_t record, uint32_t entry, bool nested) {
  // Not acquired any more: neither settled nor a cycle candidate, so a later
  // acquisition starts afresh and can be collected again.
  auto* s = State(base, record);
  s->stateBits = s->stateBits & static_cast<uint8_t>(~(res::dstate::kSettled | res::dstate::kCandidate));
  uint16_t kind = Ref(base, entry)->kind;
  uint32_t target = Ref(base, entry)->target;
  bool array = res::IsRefArrayKind(kind);
  bool deep = array || (target != 0 && (ResourceFlags(base, target) & res::kFlagConstructed));
  if (deep) {
    for (uint32_t i = 0; i < DepCount(base, record); ++i) {
      uint32_t d = DepEntry(base, record, i);
      auto* r = Ref(base, d);
      uint16_t flags = r->flags;
      r->flags = flags & static_cast<uint16_t>(~(res::ref::kHeld | res::ref::kCounted));
      uint32_t y = RecordOf(base, d);
      if (y != 0 && (flags & res::ref::kResolved)) Call(&vel_RZResourceMgrBC_ReleaseDiscardableDataNow, ctx, base, y, d);
    }
  }
  if (array) {
    Leave(ctx, base, nested);
    // The acquisition took a use and a reference of the array: both go.
    Call(&vel_RZRefArray_Release, ctx, base, target);
    return;
  }
  if (target != 0) {
    if (deep) vel::guest::CallVirtual(ctx, base, target, res::slot::kUnloadDiscardable);
    Call(&vel_RZResource_EndDiscardableData, ctx, base, target);
  }
  Leave(ctx, base, nested);
}

// (resource) -> 1: stamps the release frame, unloads the data (at once when
// the game quits, else on the loading thread for its types) and drops the
// acquisition's reference.
KILN_GUEST_FUNCTION(vel_RZResource_EndDiscardableData, 0x82178148) {
  uint32_t resource = ctx.r3.u32;
  auto* r = vel::base::Rec<RZResource>(base, resource);
  r->releaseFrame = Load32(base, res::kFrameCounter);
  constexpr uint32_t kDataBits = 0x01 | 0x02 | 0x20 | 0x80;
  if (ProtocolThreadLoadedType(r->typeCode)) {
    if (kiln::memory::Load<uint8_t>(base, res::kAbortByte) != 0) {
      vel::guest::CallVirtual(ctx, base, resource, res::kSlotDropData);
      walk::ClearResourceFlags(base, resource, kDataBits);
    } else {
      ProtocolHandToLoadingThread(ctx, base, resource, 0xFFFFFFFFu, 0xFFFF, 1, 2);
    }
  } else {
    walk::ClearResourceFlags(base, resource, kDataBits);
  }
  Call(&vel_RZResource_Release, ctx, base, resource);
  ctx.r3.u64 = 1;
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_UnloadDiscardableData, vel_RZResource_EndDiscardableData);
