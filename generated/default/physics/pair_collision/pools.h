// The physics pools and the request table's fields that their operations use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "memory/pool48.h"
#include "memory/pool_row.h"
#include "vel/be.h"

KILN_GUEST_DECLARE(vel_PSColPrim_Alloc);
KILN_GUEST_DECLARE(vel_PSColPrimPool_Alloc);
KILN_GUEST_DECLARE(vel_PSColPrimPool_Free);
KILN_GUEST_DECLARE(vel_PSColPrimPool_AddPage);
KILN_GUEST_DECLARE(vel_PSEnvColPrimInstances_AddPage);
KILN_GUEST_DECLARE(vel_PSRequestPool_Free);
KILN_GUEST_DECLARE(vel_PSRequestPool_AddPage);
KILN_GUEST_DECLARE(vel_PSRequestTable_Clear);

namespace vel::physics {

namespace pools {
// Collision primitives: 236-byte records, the page word at +236, stride 240.
inline constexpr vel::memory::PoolRow kColPrim{0x82542478, 236, 240, 0x822014E8, 0x822013D0, 0x82201688};
// Environment primitive instances: 88 bytes, page word +88, stride 96.
inline constexpr uint32_t kEnvInstances = 0x82542440;
inline constexpr vel::memory::pool48::ItemLayout kEnvInstanceItems{96, 88};
inline constexpr uint32_t kEnvInstancesFirstPage = 24;
// Physics request records: 292 bytes, page word +292, stride 304.
inline constexpr uint32_t kRequests = 0x825424B0;
inline constexpr vel::memory::pool48::ItemLayout kRequestItems{304, 292};
inline constexpr uint32_t kRequestsFirstPage = 16;
}  // namespace pools

// A request record's link to the next record of its bucket chain.
inline constexpr uint32_t kRequestNext = 284;

// The fields of the world's physics request table that its emptying uses.
struct PSRequestTable {
  vel::be<uint32_t> unknown0;
  vel::be<uint32_t> bucketCount;
  vel::be<uint32_t> unknown8[3];
  vel::be<uint32_t> buckets;      // bucketCount words, each a chain head
  vel::be<uint32_t> counters[4];  // reset to 1, 1, 0, 0 when emptied
};
static_assert(offsetof(PSRequestTable, bucketCount) == 4);
static_assert(offsetof(PSRequestTable, buckets) == 20);
static_assert(offsetof(PSRequestTable, counters) == 24);

}  // namespace vel::physics
