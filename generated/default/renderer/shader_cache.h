// The shader cache: reference-counted nodes owning a header and a microcode
// buffer from the slab pools, indexed by their 64-bit shader key in one hash
// index for vertex and one for pixel shaders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "kiln/ppc_context.h"
#include "vel/be.h"

namespace vel::renderer {

inline constexpr uint32_t kVSCacheIndex = 0x82500D68u, kVSCacheIndexLock = 0x82500D54u;
inline constexpr uint32_t kPSCacheIndex = 0x82500D88u, kPSCacheIndexLock = 0x82500D74u;
inline constexpr uint32_t kLargestShaderSlot = 8192;

struct ShaderCacheNode {
  vel::be<uint32_t> header;       // +0
  vel::be<uint32_t> headerSlot;   // +4
  vel::be<uint32_t> microcode;    // +8
  vel::be<uint32_t> microcodeSlot;  // +12
  vel::be<uint32_t> next;         // +16 bucket chain
  vel::be<uint32_t> refCount;     // +20 atomic
  vel::be<uint64_t> key;          // +24
  vel::be<uint32_t> object;       // +32 pixel shader object, or the vertex stream's leading block
  vel::be<uint32_t> vertexShader; // +36
  vel::be<uint32_t> owner;        // +40 the pool element's owner word
};
static_assert(offsetof(ShaderCacheNode, refCount) == 20 && offsetof(ShaderCacheNode, key) == 24);
static_assert(offsetof(ShaderCacheNode, vertexShader) == 36 && offsetof(ShaderCacheNode, owner) == 40);

// The bucket of a key in an index (key mod bucket count; a count of 0 traps,
// logged, and gives bucket 0).
uint32_t ShaderCacheBucket(PPCContext& ctx, uint8_t* base, uint32_t index, uint64_t key);

// The slot size class of a payload request; 0 above the largest class.
uint32_t ShaderSlotClass(uint32_t bytes);

}  // namespace vel::renderer

KILN_GUEST_DECLARE(vel_ShaderCacheNode_AllocatePayloadBuffers);  // (node, header size, microcode size)
KILN_GUEST_DECLARE(vel_ShaderCacheNode_FreePayloadBuffers);      // (node)
KILN_GUEST_DECLARE(vel_ShaderCacheNode_ReleaseVertexShader);     // (node)
KILN_GUEST_DECLARE(vel_ShaderCacheNode_ReleasePixelShader);      // (node)
KILN_GUEST_DECLARE(vel_ShaderCacheNode_ReleasePassShaders);      // (technique record)
KILN_GUEST_DECLARE(vel_ShaderCache_RemoveNode);                  // (index, node), index lock held
KILN_GUEST_DECLARE(vel_ShaderCache_ClearIndex);                  // ()
KILN_GUEST_DECLARE(vel_ShaderStream_LoadVertexShaderCached);     // (stream) -> node with a reference, or 0
KILN_GUEST_DECLARE(vel_ShaderStream_LoadPixelShaderCached);      // (stream) -> node with a reference, or 0
