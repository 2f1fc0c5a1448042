// Per-thread engine record (MTStaticThreadData), found through one console
// thread-local slot, with the thread's heap-tag stack and scratch stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct MTStaticThreadData {
  vel::be<uint32_t> threadId;
  vel::be<uint32_t> tagCount;  // 0..8
  uint8_t tags[8];             // bottom entry first
  vel::be<uint32_t> currentContext;  // its first 12 bytes: the delayed-message list this thread posts to
  vel::be<uint32_t> scratchCapacity;
  vel::be<uint32_t> scratchUsed;
  vel::be<uint32_t> scratchBase;
  uint8_t scratchNotOwned;  // 0: the base came from the memory manager and is freed with the record
  uint8_t pad[3];
  vel::be<uint32_t> logicInstanceCount;
  vel::be<uint32_t> logicInstances[32];
  vel::be<uint32_t> reserved168;
};
static_assert(sizeof(MTStaticThreadData) == 172);
static_assert(offsetof(MTStaticThreadData, tagCount) == 4);
static_assert(offsetof(MTStaticThreadData, tags) == 8);
static_assert(offsetof(MTStaticThreadData, scratchCapacity) == 20);
static_assert(offsetof(MTStaticThreadData, scratchUsed) == 24);
static_assert(offsetof(MTStaticThreadData, scratchBase) == 28);
static_assert(offsetof(MTStaticThreadData, scratchNotOwned) == 32);
static_assert(offsetof(MTStaticThreadData, logicInstanceCount) == 36);
static_assert(offsetof(MTStaticThreadData, logicInstances) == 40);

namespace vel::base {
inline constexpr uint32_t kThreadDataSize = 172;
inline constexpr uint32_t kTlsSlotWord = 0x823A9628u;
inline constexpr uint32_t kMainThreadData = 0x82552850u;
inline constexpr uint32_t kThreadDataPoolLock = 0x82541F4Cu;
inline constexpr uint32_t kThreadDataPool = 0x82541F60u;
inline constexpr uint32_t kThreadDataPoolSize = 4;
inline constexpr uint32_t kThreadDataPoolCount = 0x824E665Cu;
inline constexpr uint32_t kThreadNameFormat = 0x82069870u;
inline constexpr uint32_t kMemoryMgrWord = 0x824E61F0u;
inline constexpr uint32_t kMaxHeapTags = 8;

// The calling thread's record (made on first use), for host helpers.
uint32_t ThreadData(PPCContext& ctx, uint8_t* base);
// Pushes a tag on a record's stack when fewer than eight are stacked.
void PushTag(uint8_t* base, uint32_t record, uint8_t tag);
// Lowers a record's tag count when it is not 0.
void PopTag(uint8_t* base, uint32_t record);
}  // namespace vel::base

KILN_GUEST_DECLARE(vel_MMMemoryMgr_PopHeapTag);            // ()
KILN_GUEST_DECLARE(vel_MTThreadMgr_GetThreadData);         // () -> record
KILN_GUEST_DECLARE(vel_MMMemoryMgr_PushHeapTag);           // (tag)
KILN_GUEST_DECLARE(vel_MTThreadMgr_FreeStaticThreadData);  // (thread) -> procedure's result
KILN_GUEST_DECLARE(vel_MTThreadMgr_GetStaticThreadData);   // () -> pool record
KILN_GUEST_DECLARE(vel_MTThreadMgr_AllocTlsSlot);          // ()
