// SharedPool48: the engine's pool of 48-byte slots (bounding-volume tree nodes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

struct SharedPool48 {
  vel::be<uint32_t> freshCount;  // unused slots at the end of the last page
  vel::be<uint32_t> growCount;   // slots per added page
  vel::be<uint32_t> freshPointer;
  vel::be<uint32_t> firstPage;
  vel::be<uint32_t> lastPage;
  vel::be<uint32_t> searchStart;
  BURecursiveLock lock;
  uint8_t flags;  // 0x80: the pool owns its first page
  uint8_t pad[3];
  vel::be<uint32_t> usedCount;
  vel::be<uint32_t> capacity;
};
static_assert(sizeof(SharedPool48) == 56);
static_assert(offsetof(SharedPool48, lock) == 24);
static_assert(offsetof(SharedPool48, flags) == 44);
static_assert(offsetof(SharedPool48, usedCount) == 48);
static_assert(offsetof(SharedPool48, capacity) == 52);

struct SharedPool48Page {
  vel::be<uint32_t> next;
  vel::be<uint32_t> freeList;
  vel::be<uint32_t> usedCount;
  vel::be<uint32_t> slotCount;
  uint8_t reserved[16];
};
static_assert(sizeof(SharedPool48Page) == 32);

namespace vel::memory {
inline constexpr uint32_t kSharedPool48 = 0x823A9AC0u;
}  // namespace vel::memory

KILN_GUEST_DECLARE(vel_SharedPool48_Init);          // ()
KILN_GUEST_DECLARE(vel_SharedPool48_Alloc);         // () -> slot
KILN_GUEST_DECLARE(vel_SharedPool48_Free);          // (slot)
KILN_GUEST_DECLARE(vel_SharedPool48_AllocElement);  // (pool) -> slot
KILN_GUEST_DECLARE(vel_SharedPool48_FreeElement);   // (pool, slot)
KILN_GUEST_DECLARE(vel_SharedPool48_AddPage);       // (pool, n)
KILN_GUEST_DECLARE(vel_SharedPool48_ReleasePage);   // (pool, page)
KILN_GUEST_DECLARE(vel_SharedPool48_ReleaseAll);    // (pool)
