// The render-target manager's construction and shutdown, its operation ring
// and the records of headers it keeps per render-target resource in a
// chained hash table (one spin lock per bucket).
#include "renderer/render_targets.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/record.h"
#include "checksum/checksum.h"
#include "d3d/d3d.h"
#include "kiln/logging.h"
#include "logic/messages.h"
#include "memory/memory_manager.h"
#include "renderer/pools.h"
#include "renderer/templates.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kRTTable = kRenderTargetMgr + offsetof(RenderTargetMgr, table);
constexpr uint32_t kRTBucketArrayBytes = kRTBuckets * kRTBucketBytes;  // 0x884

RenderTargetMgr* Mgr(uint8_t* base) { return Rec<RenderTargetMgr>(base, kRenderTargetMgr); }
RTRecordNode* RTNode(uint8_t* base, uint32_t n) { return Rec<RTRecordNode>(base, n); }
void ReleaseBucket(uint8_t* base, uint32_t bucket) { vel::mem::AtomicStore32(base, bucket + 16, 0); }

uint32_t BucketOfKey(uint8_t* base, uint32_t table, uint32_t key) {
  const RTRecordTable* t = Rec<RTRecordTable>(base, table);
  return uint32_t(t->buckets) + kRTBucketBytes * (key % uint32_t(t->bucketCount));
}

// The record node of an id (the engine's hash lookup), or 0.
uint32_t FindRecordNode(PPCContext& ctx, uint8_t* base, uint32_t id) {
  vel::guest::StackFrame frame(ctx, base, 16);
  const uint32_t iter = frame.local(0), key = frame.local(8);
  vel::base::Store32(base, key, id);
  vel::guest::Call(&vel_BUHashTable_Find, ctx, base, iter, kRTTable, key);
  return vel::base::Load32(base, iter);
}

int32_t TruncateToInt(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

void FreeEngine(PPCContext& ctx, uint8_t* base, uint32_t user) { vel::memory::FreeUser(ctx, base, user); }

// Steps 2 to 4 of an execution pass; the execution lock is held.
void ExecuteQueued(PPCContext& ctx, uint8_t* base, bool force) {
  while (Mgr(base)->readIndex != Mgr(base)->writeIndex) {
    const uint32_t read = Mgr(base)->readIndex;
    const uint32_t slot = kRenderTargetMgr + offsetof(RenderTargetMgr, ops) + sizeof(RenderTargetOp) * read;
    const RenderTargetOp* op = Rec<RenderTargetOp>(base, slot);
    if (!force) {
      const uint32_t executing = vel::base::Load32(base, kRenderFrameWord);
      const uint32_t queued = op->frame;
      if (executing < queued || executing - queued > 0x80000000u) return;
    }
    switch (uint32_t(op->op)) {
      case kRTCreate: {
        if (FindRecordNode(ctx, base, op->id) != 0) RenderTargetFatal(base, "create of a record id that exists");
        const uint32_t record = vel::memory::Alloc(ctx, base, sizeof(RenderTargetRecord), 16);
        vel::guest::Call(&vel_RenderTargetResource_PopulateHeaders, ctx, base, record, slot);
        vel::guest::StackFrame frame(ctx, base, 8);
        vel::base::Store32(base, frame.local(0), Rec<RenderTargetOp>(base, slot)->id);
        vel::base::Store32(base, frame.local(4), record);
        vel::guest::Call(&vel_RTRecordTable_Insert, ctx, base, kRTTable, frame.local(0), frame.local(4));
        break;
      }
      case kRTRefresh: {
        const uint32_t node = FindRecordNode(ctx, base, op->id);
        if (node == 0) RenderTargetFatal(base, "refresh of a record id that does not exist");
        vel::guest::Call(&vel_RenderTargetResource_PopulateHeaders, ctx, base, uint32_t(RTNode(base, node)->value),
                         slot);
        break;
      }
      case kRTDestroy:
        vel::guest::Call(&vel_RenderTargetMgr_DestroyResourceRecord, ctx, base, slot);
        break;
      default:
        RenderTargetFatal(base, "render-target operation above 2");
    }
    Mgr(base)->readIndex = (read + 1) % kRenderTargetOps;
  }
}

}  // namespace

namespace vel::renderer {
[[noreturn]] void RenderTargetFatal(uint8_t* base, const char* why) {
  KILN_LOG_CRITICAL(vel, "[renderer] render-target manager: {}", why);
  vel::guest::FatalAssert(base, 0);
}
}  // namespace vel::renderer

KILN_IMAGE_ZERO("renderer: render-target pool words", kPoolWidth, 20);

KILN_GUEST_FUNCTION(vel_RenderTargetMgr_Construct, 0x82113AB0) {
  const uint32_t m = ctx.r3.u32;
  vel::base::InitLock(ctx, base, m + offsetof(RenderTargetMgr, enqueueLock));
  vel::base::InitLock(ctx, base, m + offsetof(RenderTargetMgr, executionLock));
  Rec<RenderTargetMgr>(base, m)->readIndex = 0u;
  Rec<RenderTargetMgr>(base, m)->writeIndex = 0u;
  const uint32_t buckets = vel::memory::Alloc(ctx, base, kRTBucketArrayBytes, 16);
  if (buckets != 0) {
    std::memset(Rec<uint8_t>(base, buckets), 0, kRTBucketArrayBytes);
    for (uint32_t b = 0; b < kRTBuckets; ++b) {
      const uint32_t bucket = buckets + kRTBucketBytes * b;
      vel::base::Store32(base, bucket, bucket);
      vel::base::Store32(base, bucket + 4, bucket);
    }
  }
  RTRecordTable& t = Rec<RenderTargetMgr>(base, m)->table;
  t.buckets = buckets;
  t.bucketCount = kRTBuckets;
  t.entries = 0u;
  t.nextId = 0u;
  ctx.r3.u64 = m;
}

KILN_GUEST_FUNCTION(vel_RenderTargetMgr_Shutdown, 0x82113BA0) {
  const uint32_t exec = kRenderTargetMgr + offsetof(RenderTargetMgr, executionLock);
  vel::base::Lock(ctx, base, exec);
  if (Mgr(base)->table.buckets != 0u) {
    vel::guest::StackFrame frame(ctx, base, 8);
    const uint32_t iter = frame.local(0);
    vel::guest::Call(&vel_RTRecordTable_Begin, ctx, base, iter, kRTTable);
    for (uint32_t n = vel::base::Load32(base, iter); n != 0; n = vel::base::Load32(base, iter)) {
      if (const uint32_t record = RTNode(base, n)->value; record != 0) FreeEngine(ctx, base, record);
      vel::guest::Call(&vel_RTRecordTable_Next, ctx, base, iter);
    }
    vel::guest::Call(&vel_RTRecordTable_Clear, ctx, base, kRTTable);
  }
  vel::base::Unlock(ctx, base, exec);
  if (const uint32_t buckets = Mgr(base)->table.buckets; buckets != 0) {
    vel::guest::Call(&vel_RTRecordTable_Clear, ctx, base, kRTTable);
    FreeEngine(ctx, base, buckets);
    Mgr(base)->table.buckets = 0u;
  }
  vel::base::CloseLockSemaphore(ctx, base, exec);
  vel::base::CloseLockSemaphore(ctx, base, kRenderTargetMgr + offsetof(RenderTargetMgr, enqueueLock));
}

// (op, id, r5 parameter words 0 and 1, r6 width and height as two floats,
// memory, memory size)
KILN_GUEST_FUNCTION(vel_RenderTargetMgr_EnqueueOp, 0x82115260) {
  const uint32_t op = ctx.r3.u32, id = ctx.r4.u32;
  const uint64_t params = ctx.r5.u64, size = ctx.r6.u64;
  const uint32_t memory = ctx.r7.u32, memory_size = ctx.r8.u32;
  const uint32_t lock = kRenderTargetMgr + offsetof(RenderTargetMgr, enqueueLock);
  vel::base::Lock(ctx, base, lock);
  if (Mgr(base)->readIndex == (uint32_t(Mgr(base)->writeIndex) + 1) % kRenderTargetOps) {
    vel::guest::Call(&vel_RenderTargetMgr_HandleOp, ctx, base, 1u);
  }
  const uint32_t write = Mgr(base)->writeIndex;
  RenderTargetOp& slot = Mgr(base)->ops[write];
  slot.op = op;
  slot.id = id;
  slot.params[0] = uint32_t(params >> 32);
  slot.params[1] = uint32_t(params);
  slot.width = std::bit_cast<float>(uint32_t(size >> 32));
  slot.height = std::bit_cast<float>(uint32_t(size));
  slot.memory = memory;
  slot.memorySize = memory_size;
  slot.frame = vel::base::Load32(base, vel::logic::kFrameCounterWord);
  Mgr(base)->writeIndex = (write + 1) % kRenderTargetOps;
  vel::base::Unlock(ctx, base, lock);
}

KILN_GUEST_FUNCTION(vel_RenderTargetMgr_HandleOp, 0x82113C78) {
  const bool force = (ctx.r3.u32 & 0xFF) != 0;
  const uint32_t lock = kRenderTargetMgr + offsetof(RenderTargetMgr, executionLock);
  vel::base::Lock(ctx, base, lock);
  ExecuteQueued(ctx, base, force);
  vel::base::Unlock(ctx, base, lock);
}

KILN_GUEST_FUNCTION(vel_RenderTargetMgr_DestroyResourceRecord, 0x82115358) {
  const uint32_t id = Rec<RenderTargetOp>(base, ctx.r3.u32)->id;
  const uint32_t node = FindRecordNode(ctx, base, id);
  if (node == 0) RenderTargetFatal(base, "destroy of a record id that does not exist");
  const uint32_t record = RTNode(base, node)->value;
  const uint32_t bucket = BucketOfKey(base, kRTTable, id);
  vel::guest::Call(&vel_SpinLock_Acquire, ctx, base, bucket);
  const uint32_t next = RTNode(base, node)->next, previous = RTNode(base, node)->previous;
  vel::base::Store32(base, previous + offsetof(RTRecordNode, next), next);
  vel::base::Store32(base, next + offsetof(RTRecordNode, previous), previous);
  vel::guest::Call(&vel_RTRecordNode_Free, ctx, base, node);
  vel::mem::AtomicAdd32(base, kRTTable + offsetof(RTRecordTable, entries), -1);
  ReleaseBucket(base, bucket);
  if (record != 0) FreeEngine(ctx, base, record);
}

KILN_GUEST_FUNCTION(vel_RenderTargetResource_PopulateHeaders, 0x82115438) {
  const uint32_t record = ctx.r3.u32, slot = ctx.r4.u32;
  const RenderTargetOp* op = Rec<RenderTargetOp>(base, slot);
  RenderTargetRecord* r = Rec<RenderTargetRecord>(base, record);
  r->params[0] = uint32_t(op->params[0]);
  r->params[1] = uint32_t(op->params[1]);
  r->width = float(op->width);
  r->height = float(op->height);
  const uint32_t w = uint32_t(TruncateToInt(op->width)), h = uint32_t(TruncateToInt(op->height));
  const uint32_t memory = op->memory, memory_size = op->memorySize;
  uint32_t cursor = memory;
  for (uint32_t k = 0; k < kRTTextureKinds; ++k) {
    const uint32_t header = record + offsetof(RenderTargetRecord, textures) + 52 * k;
    const uint32_t n = vel::guest::Call<uint32_t>(&vel_TextureMgr_BuildPhysicalTextureHeader, ctx, base,
                                                  kTextureTemplates + 96 * k, w, h, header);
    if (memory_size == 0 || n == 0) continue;
    if (n > memory_size) RenderTargetFatal(base, "a texture needs more memory than the resource supplied");
    uint32_t address = memory;
    if (memory + memory_size - cursor >= n) {
      address = cursor;
      cursor += n;
    }
    vel::guest::Call(&xdk::XGOffsetResourceAddress, ctx, base, header, address);
  }
  for (uint32_t k = 0; k < kRTSurfaceKinds; ++k) {
    vel::guest::Call(&vel_SurfacePool_BuildHeader, ctx, base, kSurfaceTemplates + 92 * k, w, h,
                     record + uint32_t(offsetof(RenderTargetRecord, surfaces)) + 48 * k);
  }
}

// Insert: the key's node gets the value; a missing key gets a node linked
// first in its bucket.
KILN_GUEST_FUNCTION(vel_RTRecordTable_Insert, 0x82115860) {
  const uint32_t table = ctx.r3.u32, key = vel::base::Load32(base, ctx.r4.u32), value_at = ctx.r5.u32;
  const uint32_t bucket = BucketOfKey(base, table, key);
  vel::guest::Call(&vel_SpinLock_Acquire, ctx, base, bucket);
  uint32_t node = 0;
  for (uint32_t n = RTNode(base, bucket)->next; n != bucket && n != 0; n = RTNode(base, n)->next) {
    if (RTNode(base, n)->key == key) {
      node = n;
      break;
    }
  }
  if (node == 0) {
    node = vel::guest::Call<uint32_t>(&vel_RTRecordNode_Alloc, ctx, base);
    if (node == 0) {
      ReleaseBucket(base, bucket);
      KILN_LOG_ERROR(vel, "[renderer] no record node for render target {}: not inserted", key);
      return;
    }
    const uint32_t first = RTNode(base, bucket)->next;
    RTNode(base, node)->key = key;
    RTNode(base, node)->next = first;
    RTNode(base, node)->previous = bucket;
    RTNode(base, first)->previous = node;
    RTNode(base, bucket)->next = node;
    vel::mem::AtomicAdd32(base, table + offsetof(RTRecordTable, entries), 1);
  }
  RTNode(base, node)->value = vel::base::Load32(base, value_at);
  ReleaseBucket(base, bucket);
}

namespace {
// From bucket `from` on, the first node of a non-empty bucket, or 0.
uint32_t FirstNodeFrom(PPCContext& ctx, uint8_t* base, uint32_t table, uint32_t from) {
  const RTRecordTable* t = Rec<RTRecordTable>(base, table);
  const uint32_t buckets = t->buckets, count = t->bucketCount;
  for (uint32_t b = from; b < count; ++b) {
    const uint32_t bucket = buckets + kRTBucketBytes * b;
    vel::guest::Call(&vel_SpinLock_Acquire, ctx, base, bucket);
    const uint32_t first = RTNode(base, bucket)->next;
    ReleaseBucket(base, bucket);
    if (first != bucket && first != 0) return first;
  }
  return 0;
}
}  // namespace

KILN_GUEST_FUNCTION(vel_RTRecordTable_Begin, 0x82115558) {
  const uint32_t iter = ctx.r3.u32, table = ctx.r4.u32;
  vel::base::Store32(base, iter + 4, table);
  vel::base::Store32(base, iter, FirstNodeFrom(ctx, base, table, 0));
}

KILN_GUEST_FUNCTION(vel_RTRecordTable_Next, 0x82115748) {
  const uint32_t iter = ctx.r3.u32;
  const uint32_t node = vel::base::Load32(base, iter), table = vel::base::Load32(base, iter + 4);
  if (node == 0) return;
  const uint32_t bucket = BucketOfKey(base, table, RTNode(base, node)->key);
  vel::guest::Call(&vel_SpinLock_Acquire, ctx, base, bucket);
  const uint32_t next = RTNode(base, node)->next;
  ReleaseBucket(base, bucket);
  if (next != bucket && next != 0) {
    vel::base::Store32(base, iter, next);
    return;
  }
  const uint32_t index = (bucket - uint32_t(Rec<RTRecordTable>(base, table)->buckets)) / kRTBucketBytes;
  vel::base::Store32(base, iter, FirstNodeFrom(ctx, base, table, index + 1));
}

KILN_GUEST_FUNCTION(vel_RTRecordTable_Clear, 0x82115648) {
  const uint32_t table = ctx.r3.u32;
  const RTRecordTable* t = Rec<RTRecordTable>(base, table);
  const uint32_t buckets = t->buckets, count = t->bucketCount;
  for (uint32_t b = 0; b < count && buckets != 0; ++b) {
    const uint32_t bucket = buckets + kRTBucketBytes * b;
    vel::guest::Call(&vel_SpinLock_Acquire, ctx, base, bucket);
    for (uint32_t n = RTNode(base, bucket)->next; n != bucket && n != 0;) {
      const uint32_t next = RTNode(base, n)->next;
      vel::guest::Call(&vel_RTRecordNode_Free, ctx, base, n);
      n = next;
    }
    RTNode(base, bucket)->next = bucket;
    RTNode(base, bucket)->previous = bucket;
    ReleaseBucket(base, bucket);
  }
  vel::mem::AtomicStore32(base, table + offsetof(RTRecordTable, entries), 0);
}
