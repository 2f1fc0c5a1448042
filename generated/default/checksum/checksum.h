// CRC-32 and CRC-64 tables and sums, the keyed hash-table lookup with
// per-bucket spin locks, and reference-counted shared data blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct SharedDataBlock {
  vel::be<uint32_t> data;   // self-sized block (first word: byte size) or 0
  vel::be<uint32_t> count;  // references
  vel::be<uint32_t> key;    // 0xFFFFFFFF: private, not in the global hash
  vel::be<uint32_t> next;   // global hash chain
};
static_assert(sizeof(SharedDataBlock) == 16);

struct BUHashBucket {
  vel::be<uint32_t> word0;
  vel::be<uint32_t> first;  // the bucket's own address when empty
  vel::be<uint32_t> word8;
  vel::be<uint32_t> word12;
  vel::be<uint32_t> lock;   // spin-lock word
};
static_assert(sizeof(BUHashBucket) == 20);

namespace vel::checksum {
inline constexpr uint32_t kCrc32Table = 0x823A96C0u;
inline constexpr uint32_t kCrc64Table = 0x823A9B08u;
inline constexpr uint32_t kKeyedBuckets = 0x824A18CCu;
inline constexpr uint32_t kKeyedBucketCount = 0x824A18D0u;
inline constexpr uint32_t kKeyedCount = 0x824A18D4u;
inline constexpr uint32_t kKeyedLock = 0x824A18D8u;
inline constexpr uint32_t kRecordPool = 0x824E703Cu;
inline constexpr uint32_t kRecordSlotSize = 32;
inline constexpr uint32_t kRecordSlotPage = 16;  // a slot's word naming its page
inline constexpr uint32_t kAddRecordPage = 0x820DF030u;   // logic side: (n) adds a page of n slots
inline constexpr uint32_t kAllocRecordTagged = 0x820DE5B0u;  // logic side: record with heap tag 0
inline constexpr uint32_t kDataBlockAssign = 0x820DE620u;    // logic side: (slot, source)
inline constexpr uint32_t kPrivateKey = 0xFFFFFFFFu;
inline constexpr uint32_t kChunkSharedA = 0x1391;
inline constexpr uint32_t kChunkSharedB = 0x0C81;
}  // namespace vel::checksum

KILN_GUEST_DECLARE(Crc32_Init);        // ()
KILN_GUEST_DECLARE(Crc32_BuildTable);  // ()
KILN_GUEST_DECLARE(Crc32_String);      // (string) -> crc
KILN_GUEST_DECLARE(Crc32_Buffer);      // (address, count) -> crc
KILN_GUEST_DECLARE(Crc64_BuildTable);  // (table)
KILN_GUEST_DECLARE(vel_CompareU16);    // (a, b) -> difference
KILN_GUEST_DECLARE(vel_BUHashTable_Find);             // (iterator, table, key address)
KILN_GUEST_DECLARE(vel_SharedDataBlock_Read);         // (chunk, stream, private flag, slot) -> 1/0
KILN_GUEST_DECLARE(vel_SharedDataBlock_Share);        // (block, copy flag) -> block
KILN_GUEST_DECLARE(vel_SharedDataBlock_Copy);         // (data, slot)
KILN_GUEST_DECLARE(vel_SharedDataBlock_AllocRecord);  // () -> record
KILN_GUEST_DECLARE(vel_SharedDataBlock_FreeRecord);   // (record)
