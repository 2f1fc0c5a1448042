// The render-target manager: texture and surface templates for the display
// size with their shared memory block and EDRAM layout, and one record of
// headers per render-target resource of the scene layer, created, refreshed
// and destroyed through a ring of operations that the render thread
// executes no earlier than the frame they were queued in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "kiln/ppc_context.h"
#include "vel/be.h"

namespace vel::renderer {

inline constexpr uint32_t kRenderTargetMgr = 0x824989E8u;
inline constexpr uint32_t kRenderTargetMgrPointer = 0x824E63DCu;
inline constexpr uint32_t kRenderTargetOps = 64;
inline constexpr uint32_t kRTBuckets = 109, kRTBucketBytes = 20;
inline constexpr uint32_t kRTTextureKinds = 35, kRTSurfaceKinds = 25;
inline constexpr uint32_t kTextureTemplates = 0x824FF400u, kSurfaceTemplates = 0x825001B0u;
inline constexpr uint32_t kPoolWidth = 0x824E63E0u, kPoolHeight = 0x824E63E4u, kPoolCleared = 0x824E63E8u;
inline constexpr uint32_t kSharedTemplateBlock = 0x824E63ECu, kResourceMemoryBudget = 0x824E63F0u;
inline constexpr uint32_t kHighDefinitionByte = 0x824E63CDu;
inline constexpr uint32_t kRenderFrameWord = 0x82499BC8u;  // the frame the render thread executes

enum RenderTargetOpKind : uint32_t { kRTCreate = 0, kRTRefresh = 1, kRTDestroy = 2 };

struct RenderTargetOp {
  be<uint32_t> op;          // +0
  be<uint32_t> id;          // +4
  be<uint32_t> params[2];   // +8
  be<float> width;          // +16
  be<float> height;         // +20
  be<uint32_t> memory;      // +24
  be<uint32_t> memorySize;  // +28
  be<uint32_t> frame;       // +32
};
static_assert(sizeof(RenderTargetOp) == 36);

struct RTRecordTable {
  be<uint32_t> buckets;     // +0
  be<uint32_t> bucketCount; // +4 109
  be<uint32_t> entries;     // +8 atomic
  be<uint32_t> nextId;      // +12
};

// Record node: +0 next, +4 previous, +8 key, +12 value, +16 the pool's owner.
struct RTRecordNode {
  be<uint32_t> next, previous, key, value, owner;
};
static_assert(sizeof(RTRecordNode) == 20);

struct RenderTargetMgr {
  BURecursiveLock enqueueLock;                  // +0x000
  BURecursiveLock executionLock;                // +0x014
  RenderTargetOp ops[kRenderTargetOps];         // +0x028
  be<uint32_t> readIndex;                       // +0x928
  be<uint32_t> writeIndex;                      // +0x92C
  RTRecordTable table;                          // +0x930
};
static_assert(offsetof(RenderTargetMgr, executionLock) == 0x014 && offsetof(RenderTargetMgr, ops) == 0x028);
static_assert(offsetof(RenderTargetMgr, readIndex) == 0x928 && offsetof(RenderTargetMgr, table) == 0x930);
static_assert(kRenderTargetMgr + offsetof(RenderTargetMgr, table) == 0x82499318u);

struct RenderTargetRecord {
  be<uint32_t> params[2];                       // +0x000
  be<float> width, height;                      // +0x008
  uint8_t textures[kRTTextureKinds][52];        // +0x010
  uint8_t surfaces[kRTSurfaceKinds][48];        // +0x72C
};
static_assert(offsetof(RenderTargetRecord, textures) == 0x010 && offsetof(RenderTargetRecord, surfaces) == 0x72C);
static_assert(sizeof(RenderTargetRecord) == 0xBDC);

// The engine's fatal assertion with a log line saying why.
[[noreturn]] void RenderTargetFatal(uint8_t* base, const char* why);

}  // namespace vel::renderer

KILN_GUEST_DECLARE(vel_RenderTargetMgr_Construct);         // (manager) -> manager
KILN_GUEST_DECLARE(vel_RenderTargetMgr_Shutdown);          // ()
KILN_GUEST_DECLARE(vel_RenderTargetMgr_InitializePools);   // (width, height)
KILN_GUEST_DECLARE(vel_RenderTargetMgr_EnqueueOp);         // (op, id, u64 params, u64 size, memory, memory size)
KILN_GUEST_DECLARE(vel_RenderTargetMgr_HandleOp);          // (force)
KILN_GUEST_DECLARE(vel_RenderTargetMgr_DestroyResourceRecord);  // (slot)
KILN_GUEST_DECLARE(vel_RenderTargetResource_PopulateHeaders);   // (record, slot)
KILN_GUEST_DECLARE(vel_RTRecordTable_Insert);  // (table, key address, value address)
KILN_GUEST_DECLARE(vel_RTRecordTable_Begin);   // (iterator {node, table}, table)
KILN_GUEST_DECLARE(vel_RTRecordTable_Next);    // (iterator)
KILN_GUEST_DECLARE(vel_RTRecordTable_Clear);   // (table)
