// Resource handles: 24576 slots {serial, resource}. Allocation and release
// run under the table's lock; resolution reads the table without it and
// relies on the serial check, so every slot word is read and written
// atomically.
#include "base/record.h"
#include "files/resources/resource.h"
#include "kiln/logging.h"
#include "vel/mem.h"

using namespace vel::resources;

KILN_IMAGE_ZERO("resource handle table", kHandleTable, sizeof(RZResourceHandleTable));

namespace {

constexpr uint32_t kHandleLock = kHandleTable;
constexpr uint32_t kHandleFreeCount = kHandleTable + offsetof(RZResourceHandleTable, freeCount);
constexpr uint32_t kHandleSearchStart = kHandleTable + offsetof(RZResourceHandleTable, searchStart);

constexpr uint32_t HandleSerialWord(uint32_t slot) {
  return kHandleTable + static_cast<uint32_t>(offsetof(RZResourceHandleTable, slots)) + slot * 8;
}
constexpr uint32_t HandleResourceWord(uint32_t slot) { return HandleSerialWord(slot) + 4; }

}  // namespace

namespace vel::resources {

void BindHandle(uint8_t* base, uint32_t handle, uint32_t resource) {
  uint32_t slot = handle >> 16;
  if (handle == kNoHandle || slot >= kHandleSlots) return;
  if ((vel::mem::AtomicLoad32(base, HandleSerialWord(slot)) & 0xFFFF) != (handle & 0xFFFF)) return;
  vel::mem::AtomicStore32(base, HandleResourceWord(slot), resource);
}

}  // namespace vel::resources

// The first free slot from the search start to the end, else from 0 up to
// the search start. A full table answers 0xFFFFFFFF with an error line: the
// callers do not check, and an unnamed resource then keeps no handle.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_AllocHandle, 0x82175030) {
  vel::base::Lock(ctx, base, kHandleLock);
  uint32_t free_count = vel::base::Load32(base, kHandleFreeCount);
  uint32_t start = vel::base::Load32(base, kHandleSearchStart);
  if (start >= kHandleSlots) start = 0;
  uint32_t found = kHandleSlots;
  if (free_count != 0) {
    for (uint32_t n = 0; n < kHandleSlots; ++n) {
      uint32_t slot = start + n < kHandleSlots ? start + n : start + n - kHandleSlots;
      if ((vel::mem::AtomicLoad32(base, HandleSerialWord(slot)) & kHandedOut) == 0 &&
          vel::mem::AtomicLoad32(base, HandleResourceWord(slot)) == 0) {
        found = slot;
        break;
      }
    }
  }
  uint32_t handle = kNoHandle;
  if (found < kHandleSlots) {
    uint32_t serial = vel::mem::AtomicLoad32(base, HandleSerialWord(found));
    vel::mem::AtomicStore32(base, HandleSerialWord(found), serial | kHandedOut);
    vel::base::Store32(base, kHandleFreeCount, free_count - 1);
    handle = (found << 16) | (serial & 0xFFFF);
  }
  vel::base::Unlock(ctx, base, kHandleLock);
  if (handle == kNoHandle) KILN_LOG_ERROR(vel, "[resource] the resource handle table is full: no handle given");
  ctx.r3.u64 = handle;
}

// Frees a handle whose serial still matches: the serial moves on (0xFFFF is
// followed by 1), the slot is empty and free again. A stale handle, or one
// whose slot is not handed out, changes nothing.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_FreeHandle, 0x82174F88) {
  uint32_t handle = ctx.r3.u32, slot = handle >> 16;
  if (slot >= kHandleSlots) return;
  vel::base::Lock(ctx, base, kHandleLock);
  uint32_t serial = vel::mem::AtomicLoad32(base, HandleSerialWord(slot));
  bool in_use = (serial & kHandedOut) != 0 || vel::mem::AtomicLoad32(base, HandleResourceWord(slot)) != 0;
  if (in_use && (serial & 0xFFFF) == (handle & 0xFFFF)) {
    uint32_t next = (serial + 1) & 0xFFFF;
    vel::mem::AtomicStore32(base, HandleResourceWord(slot), 0);
    vel::mem::AtomicStore32(base, HandleSerialWord(slot), next == 0 ? 1 : next);
    vel::base::Store32(base, kHandleFreeCount, vel::base::Load32(base, kHandleFreeCount) + 1);
  }
  vel::base::Unlock(ctx, base, kHandleLock);
}

// Lock-free: the slot's serial is checked before and after the resource word
// is read, then the resource gets one more reference.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_GetResourceByHandle, 0x82087060) {
  uint32_t handle = ctx.r3.u32, slot = handle >> 16;
  ctx.r3.u64 = 0;
  if (handle == kNoHandle || slot >= kHandleSlots) return;
  uint32_t want = handle & 0xFFFF;
  if ((vel::mem::AtomicLoad32(base, HandleSerialWord(slot)) & 0xFFFF) != want) return;
  uint32_t resource = vel::mem::AtomicLoad32(base, HandleResourceWord(slot));
  if (resource == 0) return;
  if ((vel::mem::AtomicLoad32(base, HandleSerialWord(slot)) & 0xFFFF) != want) return;
  vel::mem::AtomicAdd32(base, resource + offsetof(RZResource, refCount), 1);
  ctx.r3.u64 = resource;
}
