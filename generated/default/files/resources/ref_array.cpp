// Reference lists: reading one from a package chunk, resolving its names to
// targets, and dropping the references it holds; reference arrays (a game
// object's used-resource group) and their two counts.
#include "files/resources/walk.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Store32;
using vel::guest::Call;
namespace res = vel::resources;
namespace walk = vel::resources::walk;

namespace {
inline constexpr uint32_t kRefArrayAnyObjectType = 0x108;
inline constexpr uint32_t kRefArrayHandleNone = 0xFFFFFFFFu, kRefArrayHandleNoObject = 0x80000006u, kRefArrayHandleOwnObject = 0x80000001u;
inline constexpr uint32_t kRefArrayObjectGroup = 0xD0;  // the object's used-resource group
}  // namespace

// (record, chunk reader, stream, owner type, owner CRC): N = payload / 8
// entries; more than two go to a heap block. An entry naming the owner
// itself is stored with target 0xFFFFFFFF.
KILN_GUEST_FUNCTION(vel_RZRefArray_Read, 0x82174A88) {
  uint32_t record = ctx.r3.u32, reader = ctx.r4.u32, stream = ctx.r5.u32;
  uint32_t own_kind = ctx.r6.u32 & 0xFFFF, own_crc = ctx.r7.u32;
  uint32_t n = vel::base::Rec<LDChunk>(base, reader)->header.size >> 3;
  if (n > 0xFFFF) {
    KILN_LOG_ERROR(vel, "[resource] reference list of {} entries cannot be held: read as empty", n);
    n = 0;
  }
  uint32_t list = record;
  if (n > 2) {
    list = vel::memory::Alloc(ctx, base, n * 8, 16);
    if (list == 0) {
      KILN_LOG_ERROR(vel, "[resource] no memory for a reference list of {} entries: read as empty", n);
      n = 0;
      list = record;
    } else {
      Store32(base, record, list);
    }
  }
  auto* s = walk::State(base, record);
  s->deps = list;
  s->depCount = static_cast<uint16_t>(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t kind = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream) & 0xFFFF;
    uint32_t crc = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
    auto* r = walk::Ref(base, list + 8 * i);
    r->kind = static_cast<uint16_t>(kind);
    r->flags = 0;
    r->target = (kind == own_kind && crc == own_crc) ? 0xFFFFFFFFu : crc;
  }
}

// (record): every entry gets its target and a reference on it (flag 0x10).
KILN_GUEST_FUNCTION(vel_RZRefArray_Resolve, 0x82174888) {
  uint32_t record = ctx.r3.u32;
  for (uint32_t i = 0; i < walk::DepCount(base, record); ++i) {
    uint32_t e = walk::DepEntry(base, record, i);
    auto* r = walk::Ref(base, e);
    r->flags = r->flags | res::ref::kResolved;
    uint32_t crc = r->target;
    uint16_t kind = r->kind;
    uint32_t target = 0;
    if (crc != 0xFFFFFFFFu) {
      if (res::IsRefArrayKind(kind)) {
        uint32_t handle =
            vel::guest::CallAt<uint32_t>(res::kTextureFindHandleFromCRC, ctx, base, kRefArrayAnyObjectType, crc, 0u);
        uint32_t object = 0;
        if (handle == kRefArrayHandleOwnObject) {
          uint32_t instance = vel::guest::CallAt<uint32_t>(res::kCurrentLogicInstance, ctx, base);
          if (instance != 0) object = Load32(base, instance + 4);
        } else if (handle != kRefArrayHandleNone && handle != kRefArrayHandleNoObject) {
          object = vel::guest::CallAt<uint32_t>(res::kHandleResolve, ctx, base, handle, 0u, 0u, kRefArrayAnyObjectType, 0u);
        }
        if (object != 0) {
          target = Load32(base, object + kRefArrayObjectGroup);
          if (target != 0) vel::mem::AtomicAdd32(base, target + offsetof(RZRefArray, refCount), 1);
        }
      } else {
        target = Call<uint32_t>(&vel_RZResourceMgrBC_FindRecord, ctx, base, res::kResourceMgr,
                                static_cast<uint32_t>(kind), crc);
      }
    }
    walk::Ref(base, e)->target = target;
  }
}

// (record): drops the reference of every resolved entry; targets become 0
// and every entry loses 0x10.
KILN_GUEST_FUNCTION(vel_RZDiscardableData_ReleaseReferences, 0x821749D8) {
  uint32_t record = ctx.r3.u32;
  for (uint32_t i = 0; i < walk::DepCount(base, record); ++i) {
    uint32_t e = walk::DepEntry(base, record, i);
    auto* r = walk::Ref(base, e);
    uint32_t target = r->target;
    if ((r->flags & res::ref::kResolved) && target != 0) {
      if (res::IsRefArrayKind(r->kind))
        Call(&vel_RZRefArray_ReleaseStorage, ctx, base, target);
      else
        Call(&vel_RZResource_Release, ctx, base, target);
      walk::Ref(base, e)->target = 0;
    }
    r = walk::Ref(base, e);
    r->flags = r->flags & static_cast<uint16_t>(~res::ref::kResolved);
  }
}
KILN_GUEST_ALIAS(vel_RZRefArray_ReleaseRefs, vel_RZDiscardableData_ReleaseReferences);
KILN_GUEST_ALIAS(vel_RZRefArray_ReleaseResolved, vel_RZDiscardableData_ReleaseReferences);

// (resource): the references of its resolved dependency entries.
KILN_GUEST_FUNCTION(vel_RZResource_ReleaseReferences, 0x82172CD0) {
  Call(&vel_RZDiscardableData_ReleaseReferences, ctx, base, ctx.r3.u32 + static_cast<uint32_t>(offsetof(RZResource, state)));
}
KILN_GUEST_ALIAS(vel_RZResource_ReleaseRefs, vel_RZResource_ReleaseReferences);

// (array): one reference less; at zero its entry block and the array go.
KILN_GUEST_FUNCTION(vel_RZRefArray_ReleaseStorage, 0x82174B50) {
  uint32_t array = ctx.r3.u32;
  if (vel::mem::AtomicAdd32(base, array + offsetof(RZRefArray, refCount), -1) != 0) return;
  uint32_t record = array + offsetof(RZRefArray, state);
  auto* s = walk::State(base, record);
  if (s->depCount > 2 && Load32(base, record) != 0) vel::memory::FreeUser(ctx, base, Load32(base, record));
  walk::State(base, record)->depCount = 0;
  vel::memory::FreeUser(ctx, base, array);
}
KILN_GUEST_ALIAS(vel_RZRefArray_FreeShared, vel_RZRefArray_ReleaseStorage);

// (array): one use less (the last use drops the entries' references) and one
// reference less.
KILN_GUEST_FUNCTION(vel_RZRefArray_Release, 0x82174BF0) {
  uint32_t array = ctx.r3.u32;
  if (vel::mem::AtomicAdd32(base, array + offsetof(RZRefArray, useCount), -1) == 0)
    Call(&vel_RZDiscardableData_ReleaseReferences, ctx, base, array + static_cast<uint32_t>(offsetof(RZRefArray, state)));
  Call(&vel_RZRefArray_ReleaseStorage, ctx, base, array);
}
