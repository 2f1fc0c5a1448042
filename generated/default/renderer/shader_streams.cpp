// Shader streams: the vertex and pixel shader records a material's stream
// carries inline. A record whose 64-bit key is cached takes another
// reference to the node and skips its bytes; otherwise a node is made, its
// shader object and microcode copied into pooled buffers and the microcode
// registered with the console device.
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "d3d/d3d.h"
#include "globals/globals.h"
#include "kiln/logging.h"
#include "memory/linear_alloc.h"
#include "renderer/pools.h"
#include "renderer/shader_cache.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

ShaderCacheNode* StreamNode(uint8_t* base, uint32_t n) { return Rec<ShaderCacheNode>(base, n); }

uint32_t ReadWord(PPCContext& ctx, uint8_t* base, uint32_t s) {
  return vel::guest::Call<uint32_t>(&vel_BUStream_Read32, ctx, base, s);
}
void ReadBytes(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t dest, uint32_t count) {
  if (count != 0) vel::guest::Call(&vel_BUStream_Read, ctx, base, s, dest, count);
}
void SkipBytes(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t count) {
  if (count != 0) vel::guest::Call(&vel_BUStream_SetPos, ctx, base, s, uint64_t(count), 1u);
}
// Pads the stream position to the next multiple of 4.
void AlignStream(PPCContext& ctx, uint8_t* base, uint32_t s) {
  const BUStream* st = Rec<BUStream>(base, s);
  const uint32_t position = uint32_t(uint64_t(st->windowPos) + st->pos);
  if ((position & 3) != 0) SkipBytes(ctx, base, s, 4 - (position & 3));
}
// The object image and the microcode of a record not copied, each with its
// padding, so the stream stays in step.
void SkipPayload(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t object_bytes, uint32_t microcode_bytes) {
  SkipBytes(ctx, base, s, object_bytes);
  AlignStream(ctx, base, s);
  SkipBytes(ctx, base, s, microcode_bytes);
  AlignStream(ctx, base, s);
}

// A key word, or when it is 0 the 64-bit key that follows it.
uint64_t ReadKey(PPCContext& ctx, uint8_t* base, uint32_t s) {
  const uint32_t word = ReadWord(ctx, base, s);
  if (word != 0) return uint64_t(word) << 32;
  const uint64_t high = ReadWord(ctx, base, s);
  return high << 32 | ReadWord(ctx, base, s);
}

// The indexed node of a key with a reference taken under the index lock, or 0.
uint32_t FindNode(PPCContext& ctx, uint8_t* base, bool vertex, uint64_t key) {
  const uint32_t index = vertex ? kVSCacheIndex : kPSCacheIndex;
  const uint32_t lock = vertex ? kVSCacheIndexLock : kPSCacheIndexLock;
  vel::base::Lock(ctx, base, lock);
  uint32_t found = 0;
  if (const uint32_t buckets = Rec<ShaderCacheMap>(base, index)->buckets; buckets != 0) {
    const uint32_t bucket = ShaderCacheBucket(ctx, base, index, key);
    for (uint32_t n = vel::base::Load32(base, buckets + 4 * bucket); n != 0; n = StreamNode(base, n)->next) {
      if (StreamNode(base, n)->key == key) {
        vel::mem::AtomicAdd32(base, n + offsetof(ShaderCacheNode, refCount), 1);
        found = n;
        break;
      }
    }
  }
  vel::base::Unlock(ctx, base, lock);
  return found;
}

// A new node with one reference, indexed when its key is non-zero; 0 when
// the pool has none.
uint32_t NewNode(PPCContext& ctx, uint8_t* base, bool vertex, uint64_t key) {
  const uint32_t n = vel::guest::Call<uint32_t>(vertex ? &vel_VSCacheNode_Alloc : &vel_PSCacheNode_Alloc, ctx, base);
  if (n == 0) {
    KILN_LOG_ERROR(vel, "[renderer] no {} shader node for key {:016X}: record skipped", vertex ? "vertex" : "pixel",
                   key);
    return 0;
  }
  ShaderCacheNode* node = StreamNode(base, n);
  node->header = 0u;
  node->headerSlot = 0u;
  node->microcode = 0u;
  node->microcodeSlot = 0u;
  node->next = 0u;
  node->object = 0u;
  node->vertexShader = 0u;
  node->refCount = 1u;
  node->key = key;
  if (key != 0) {
    const uint32_t index = vertex ? kVSCacheIndex : kPSCacheIndex;
    const uint32_t lock = vertex ? kVSCacheIndexLock : kPSCacheIndexLock;
    vel::base::Lock(ctx, base, lock);
    auto* map = Rec<ShaderCacheMap>(base, index);
    if (map->buckets != 0u) {
      const uint32_t head = uint32_t(map->buckets) + 4 * ShaderCacheBucket(ctx, base, index, key);
      StreamNode(base, n)->next = vel::base::Load32(base, head);
      vel::base::Store32(base, head, n);
      map->nodes = uint32_t(map->nodes) + 1;
    }
    vel::base::Unlock(ctx, base, lock);
  }
  return n;
}

// Payload buffers for a new node; when they cannot be had (a payload above
// the largest slot, or an empty pool) the node is released again and false
// returned.
bool GivePayload(PPCContext& ctx, uint8_t* base, bool vertex, uint32_t n, uint32_t header_bytes,
                 uint32_t microcode_bytes) {
  vel::guest::Call(&vel_ShaderCacheNode_AllocatePayloadBuffers, ctx, base, n, header_bytes, microcode_bytes);
  if (StreamNode(base, n)->header != 0u && StreamNode(base, n)->microcode != 0u) return true;
  KILN_LOG_ERROR(vel, "[renderer] no buffers for a {} shader of {} + {} bytes: record skipped",
                 vertex ? "vertex" : "pixel", header_bytes, microcode_bytes);
  vel::guest::Call(vertex ? &vel_ShaderCacheNode_ReleaseVertexShader : &vel_ShaderCacheNode_ReleasePixelShader, ctx,
                   base, n);
  return false;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_ShaderStream_LoadVertexShaderCached, 0x82116810) {
  const uint32_t s = ctx.r3.u32;
  const uint32_t lead_bytes = ReadWord(ctx, base, s);
  // The leading block waits on the thread's scratch stack until the node's
  // header buffer exists (overflow is the scratch stack's fatal assertion).
  vel::guest::StackFrame frame(ctx, base, sizeof(MMScratchPiece));
  const uint32_t piece = frame.local(0);
  vel::guest::Call(&vel_MMScratchStack_Alloc, ctx, base, piece, lead_bytes);
  const uint32_t scratch = Rec<MMScratchPiece>(base, piece)->address;
  ReadBytes(ctx, base, s, scratch, lead_bytes);
  AlignStream(ctx, base, s);
  const uint64_t key = ReadKey(ctx, base, s);
  const uint32_t object_bytes = ReadWord(ctx, base, s), microcode_bytes = ReadWord(ctx, base, s);

  uint32_t n = FindNode(ctx, base, true, key);
  if (n != 0) {
    SkipPayload(ctx, base, s, object_bytes, microcode_bytes);
  } else {
    n = NewNode(ctx, base, true, key);
    const uint32_t lead_slot = (lead_bytes + 31) & ~31u;
    if (n != 0 && !GivePayload(ctx, base, true, n, lead_slot + object_bytes, microcode_bytes)) n = 0;
    if (n == 0) {
      SkipPayload(ctx, base, s, object_bytes, microcode_bytes);
    } else {
      const uint32_t header = StreamNode(base, n)->header, microcode = StreamNode(base, n)->microcode;
      std::memmove(Rec<uint8_t>(base, header), Rec<uint8_t>(base, scratch), lead_bytes);
      StreamNode(base, n)->object = header;
      const uint32_t shader = header + lead_slot;
      ReadBytes(ctx, base, s, shader, object_bytes);
      AlignStream(ctx, base, s);
      ReadBytes(ctx, base, s, microcode, microcode_bytes);
      AlignStream(ctx, base, s);
      vel::guest::Call(&xdk::XGRegisterVertexShader, ctx, base, shader, microcode);
      StreamNode(base, n)->vertexShader = shader;
    }
  }
  vel::guest::Call(&vel_MMScratchStack_Release, ctx, base, piece);
  ctx.r3.u64 = n;
}

KILN_GUEST_FUNCTION(vel_ShaderStream_LoadPixelShaderCached, 0x82116B78) {
  const uint32_t s = ctx.r3.u32;
  const uint64_t key = ReadKey(ctx, base, s);
  const uint32_t object_bytes = ReadWord(ctx, base, s), microcode_bytes = ReadWord(ctx, base, s);
  // An empty shader (no object image) ends after its microcode size.
  const uint32_t payload_microcode = object_bytes != 0 ? microcode_bytes : 0u;
  uint32_t n = FindNode(ctx, base, false, key);
  if (n == 0) {
    n = NewNode(ctx, base, false, key);
    if (n != 0 && object_bytes != 0) {
      if (!GivePayload(ctx, base, false, n, object_bytes, microcode_bytes)) {
        n = 0;
      } else {
        const uint32_t header = StreamNode(base, n)->header, microcode = StreamNode(base, n)->microcode;
        ReadBytes(ctx, base, s, header, object_bytes);
        AlignStream(ctx, base, s);
        ReadBytes(ctx, base, s, microcode, microcode_bytes);
        AlignStream(ctx, base, s);
        vel::guest::Call(&xdk::XGRegisterPixelShader, ctx, base, header, microcode);
        StreamNode(base, n)->object = header;
        ctx.r3.u64 = n;
        return;
      }
    }
  }
  if (object_bytes != 0) SkipPayload(ctx, base, s, object_bytes, payload_microcode);
  ctx.r3.u64 = n;
}
