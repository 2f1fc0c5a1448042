// The shader cache: payload buffers by size class, reference-counted
// release, removal from the hash indexes and clearing them.
#include "renderer/shader_cache.h"

#include "base/record.h"
#include "base/recursive_lock.h"
#include "d3d/d3d.h"
#include "globals/globals.h"
#include "kiln/logging.h"
#include "kiln/ppc_trap.h"
#include "renderer/pools.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

struct SlotClass {
  uint32_t size;
  PPCFunc* headerAlloc;
  PPCFunc* headerFree;
  PPCFunc* microcodeAlloc;
  PPCFunc* microcodeFree;
};
const SlotClass kShaderSlotClasses[] = {
    {512, &vel_ShaderHeaderPool512_Alloc, &vel_ShaderHeaderPool512_Free, &vel_ShaderMicrocodePool512_Alloc,
     &vel_ShaderMicrocodePool512_Free},
    {1024, &vel_ShaderHeaderPool1024_Alloc, &vel_ShaderHeaderPool1024_Free, &vel_ShaderMicrocodePool1024_Alloc,
     &vel_ShaderMicrocodePool1024_Free},
    {2048, &vel_ShaderHeaderPool2048_Alloc, &vel_ShaderHeaderPool2048_Free, &vel_ShaderMicrocodePool2048_Alloc,
     &vel_ShaderMicrocodePool2048_Free},
    {4096, &vel_ShaderHeaderPool4096_Alloc, &vel_ShaderHeaderPool4096_Free, &vel_ShaderMicrocodePool4096_Alloc,
     &vel_ShaderMicrocodePool4096_Free},
    {6144, &vel_ShaderHeaderPool6144_Alloc, &vel_ShaderHeaderPool6144_Free, &vel_ShaderMicrocodePool6144_Alloc,
     &vel_ShaderMicrocodePool6144_Free},
    {8192, &vel_ShaderHeaderPool8192_Alloc, &vel_ShaderHeaderPool8192_Free, &vel_ShaderMicrocodePool8192_Alloc,
     &vel_ShaderMicrocodePool8192_Free},
};

const SlotClass* ClassOfSize(uint32_t slot) {
  for (const auto& c : kShaderSlotClasses) {
    if (c.size == slot) return &c;
  }
  return nullptr;
}

ShaderCacheNode* Node(uint8_t* base, uint32_t n) { return Rec<ShaderCacheNode>(base, n); }

void FreePayload(PPCContext& ctx, uint8_t* base, uint32_t n) {
  if (const SlotClass* c = ClassOfSize(Node(base, n)->headerSlot)) {
    vel::guest::Call(c->headerFree, ctx, base, uint32_t(Node(base, n)->header));
  }
  if (const SlotClass* c = ClassOfSize(Node(base, n)->microcodeSlot)) {
    vel::guest::Call(c->microcodeFree, ctx, base, uint32_t(Node(base, n)->microcode));
  }
  ShaderCacheNode* node = Node(base, n);
  node->header = 0u;
  node->headerSlot = 0u;
  node->microcode = 0u;
  node->microcodeSlot = 0u;
}

void RemoveFromIndex(PPCContext& ctx, uint8_t* base, uint32_t index, uint32_t n) {
  auto* map = Rec<ShaderCacheMap>(base, index);
  if (map->buckets == 0u) return;
  const uint32_t bucket = ShaderCacheBucket(ctx, base, index, Node(base, n)->key);
  uint32_t link = uint32_t(map->buckets) + 4 * bucket;
  for (uint32_t at = vel::base::Load32(base, link); at != 0; at = Node(base, at)->next) {
    if (at == n) {
      vel::base::Store32(base, link, Node(base, n)->next);
      map->nodes = uint32_t(map->nodes) - 1;
      return;
    }
    link = at + offsetof(ShaderCacheNode, next);
  }
}

void ReleaseNode(PPCContext& ctx, uint8_t* base, uint32_t n, bool vertex) {
  // An indexed node drops its last reference and leaves the index under the
  // index lock, so a loader that finds it there (and takes a reference under
  // the same lock) never gets a node that is being destroyed.
  const bool indexed = Node(base, n)->key != 0ull;
  const uint32_t lock = vertex ? kVSCacheIndexLock : kPSCacheIndexLock;
  if (indexed) vel::base::Lock(ctx, base, lock);
  const bool last = vel::mem::AtomicAdd32(base, n + offsetof(ShaderCacheNode, refCount), -1) == 0;
  if (indexed) {
    if (last) vel::guest::Call(&vel_ShaderCache_RemoveNode, ctx, base, vertex ? kVSCacheIndex : kPSCacheIndex, n);
    vel::base::Unlock(ctx, base, lock);
  }
  if (!last) return;
  if (Node(base, n)->header != 0u) {
    FreePayload(ctx, base, n);
    Node(base, n)->object = 0u;
    if (vertex) Node(base, n)->vertexShader = 0u;
  } else {
    const uint32_t object = Node(base, n)->object;
    if (object != 0) vel::guest::Call(&xdk::D3DResource_Release, ctx, base, object);
    const uint32_t shader = vertex ? uint32_t(Node(base, n)->vertexShader) : 0u;
    if (shader != 0) vel::guest::Call(&xdk::D3DResource_Release, ctx, base, shader);
  }
  FreePayload(ctx, base, n);
  vel::guest::Call(vertex ? &vel_VSCacheNode_Free : &vel_PSCacheNode_Free, ctx, base, n);
}

}  // namespace

namespace vel::renderer {
uint32_t ShaderCacheBucket(PPCContext& ctx, uint8_t* base, uint32_t index, uint64_t key) {
  const uint32_t count = Rec<ShaderCacheMap>(base, index)->bucketCount;
  if (count == 0) {
    ppc_trap(ctx, base, 0);
    return 0;
  }
  return uint32_t(key % count);
}

uint32_t ShaderSlotClass(uint32_t bytes) {
  for (const auto& c : kShaderSlotClasses) {
    if (bytes <= c.size) return c.size;
  }
  return 0;
}
}  // namespace vel::renderer

KILN_GUEST_FUNCTION(vel_ShaderCacheNode_FreePayloadBuffers, 0x82116548) { FreePayload(ctx, base, ctx.r3.u32); }

KILN_GUEST_FUNCTION(vel_ShaderCacheNode_AllocatePayloadBuffers, 0x82116398) {
  const uint32_t n = ctx.r3.u32, header_bytes = ctx.r4.u32, microcode_bytes = ctx.r5.u32;
  if (Node(base, n)->header != 0u || Node(base, n)->microcode != 0u) FreePayload(ctx, base, n);
  const uint32_t header_slot = ShaderSlotClass(header_bytes), microcode_slot = ShaderSlotClass(microcode_bytes);
  if (header_slot == 0 || microcode_slot == 0) {
    // Beyond the largest slot class: the node keeps no payload.
    KILN_LOG_ERROR(vel, "[renderer] shader payload of {} + {} bytes exceeds the {}-byte slots: refused", header_bytes,
                   microcode_bytes, kLargestShaderSlot);
    return;
  }
  const uint32_t header = vel::guest::Call<uint32_t>(ClassOfSize(header_slot)->headerAlloc, ctx, base);
  const uint32_t microcode = vel::guest::Call<uint32_t>(ClassOfSize(microcode_slot)->microcodeAlloc, ctx, base);
  ShaderCacheNode* node = Node(base, n);
  node->header = header;
  node->headerSlot = header != 0 ? header_slot : 0u;
  node->microcode = microcode;
  node->microcodeSlot = microcode != 0 ? microcode_slot : 0u;
}

KILN_GUEST_FUNCTION(vel_ShaderCacheNode_ReleaseVertexShader, 0x82116DE8) { ReleaseNode(ctx, base, ctx.r3.u32, true); }
KILN_GUEST_FUNCTION(vel_ShaderCacheNode_ReleasePixelShader, 0x82116ED0) { ReleaseNode(ctx, base, ctx.r3.u32, false); }

KILN_GUEST_FUNCTION(vel_ShaderCacheNode_ReleasePassShaders, 0x82116FA8) {
  const uint32_t record = ctx.r3.u32;
  for (uint32_t i = 0; i < 11; ++i) {
    const uint32_t pixel = vel::base::Load32(base, record + 44 + 4 * i);
    if (pixel != 0) {
      vel::guest::Call(&vel_ShaderCacheNode_ReleasePixelShader, ctx, base, pixel);
      vel::base::Store32(base, record + 44 + 4 * i, 0);
    }
    const uint32_t vertex = vel::base::Load32(base, record + 4 * i);
    if (vertex != 0) {
      vel::guest::Call(&vel_ShaderCacheNode_ReleaseVertexShader, ctx, base, vertex);
      vel::base::Store32(base, record + 4 * i, 0);
    }
  }
}

KILN_GUEST_FUNCTION(vel_ShaderCache_RemoveNode, 0x82119C50) { RemoveFromIndex(ctx, base, ctx.r3.u32, ctx.r4.u32); }

KILN_GUEST_FUNCTION(vel_ShaderCache_ClearIndex, 0x82116688) {
  for (uint32_t index : {kVSCacheIndex, kPSCacheIndex}) {
    auto* map = Rec<ShaderCacheMap>(base, index);
    const uint32_t buckets = map->buckets, count = map->bucketCount;
    if (buckets == 0) continue;
    for (uint32_t b = 0; b < count; ++b) {
      while (uint32_t n = vel::base::Load32(base, buckets + 4 * b)) {
        vel::guest::Call(&vel_ShaderCache_RemoveNode, ctx, base, index, n);
        if (vel::base::Load32(base, buckets + 4 * b) == n) break;  // not removable: leave it
      }
    }
  }
}
KILN_GUEST_ALIAS(vel_GfxDevice_ClearDeviceHashTable, vel_ShaderCache_ClearIndex);
