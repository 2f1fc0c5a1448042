// The shader cache fixture: the node pools, both indexes with their locks and
// the twelve slab pools made by their static constructors, as the engine's
// global construction leaves them.
#pragma once

#include "d3d/d3d_device.h"
#include "renderer/pools.h"
#include "renderer/shader_cache.h"
#include "renderer_fixture.h"

// The engine's static constructors of what the cache uses (global construction).
KILN_GUEST_DECLARE(vel_StaticInit_VSCacheNode);
KILN_GUEST_DECLARE(vel_StaticInit_PSCacheNode);
KILN_GUEST_DECLARE(vel_StaticInit_VSCacheMap);
KILN_GUEST_DECLARE(vel_StaticInit_PSCacheMap);
KILN_GUEST_DECLARE(vel_StaticInit_VSCacheMapLock);
KILN_GUEST_DECLARE(vel_StaticInit_PSCacheMapLock);
#define SHADER_CACHE_TEST_SLABS(X)                                                                     \
  X(ShaderHeaderPool512) X(ShaderHeaderPool1024) X(ShaderHeaderPool2048) X(ShaderHeaderPool4096)      \
  X(ShaderHeaderPool6144) X(ShaderHeaderPool8192) X(ShaderMicrocodePool512) X(ShaderMicrocodePool1024) \
  X(ShaderMicrocodePool2048) X(ShaderMicrocodePool4096) X(ShaderMicrocodePool6144) X(ShaderMicrocodePool8192)
#define SHADER_CACHE_TEST_DECLARE(name) KILN_GUEST_DECLARE(vel_StaticInit_##name);
SHADER_CACHE_TEST_SLABS(SHADER_CACHE_TEST_DECLARE)
#undef SHADER_CACHE_TEST_DECLARE

namespace tavel::test {

using vel::renderer::ShaderCacheNode;

class ShaderCache : public RendererEngineTest {
 protected:
  void SetUp() override {
    RendererEngineTest::SetUp();
    Double(0x8233C178u, +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0; });  // atexit
    for (PPCFunc* init : {&vel_StaticInit_VSCacheNode, &vel_StaticInit_PSCacheNode, &vel_StaticInit_VSCacheMap,
                          &vel_StaticInit_PSCacheMap, &vel_StaticInit_VSCacheMapLock, &vel_StaticInit_PSCacheMapLock}) {
      Call(init);
    }
#define SHADER_CACHE_TEST_INIT(name) Call(&vel_StaticInit_##name);
    SHADER_CACHE_TEST_SLABS(SHADER_CACHE_TEST_INIT)
#undef SHADER_CACHE_TEST_INIT
    // No never-used elements and a grow count of 128, as device
    // initialisation leaves the node pools (the image holds the counts).
    for (uint32_t pool : {0x82500CE4u, 0x82500D1Cu}) {
      Store<uint32_t>(pool, 0u);
      Store<uint32_t>(pool + 4, 128u);
    }
  }
  // A node from its pool with one reference, a payload and a key (entered
  // into the index when non-zero).
  uint32_t MakeNode(bool vertex, uint64_t key, uint32_t refs = 1) {
    const uint32_t n = Call<uint32_t>(vertex ? &vel_VSCacheNode_Alloc : &vel_PSCacheNode_Alloc);
    auto* node = vel::mem::at<ShaderCacheNode>(n);
    node->header = 0u;
    node->microcode = 0u;
    node->headerSlot = 0u;
    node->microcodeSlot = 0u;
    Call(&vel_ShaderCacheNode_AllocatePayloadBuffers, n, 600u, 100u);
    node->refCount = refs;
    node->key = key;
    node->object = node->header;
    node->vertexShader = vertex ? uint32_t(node->header) + 16 : 0u;
    node->next = 0u;
    if (key != 0) {
      const uint32_t index = vertex ? 0x82500D68u : 0x82500D88u;
      const uint32_t bucket = Load<uint32_t>(index) + 4 * uint32_t(key % 4096);
      node->next = Load<uint32_t>(bucket);
      Store<uint32_t>(bucket, n);
      Store<uint32_t>(index + 8, Load<uint32_t>(index + 8) + 1);
    }
    return n;
  }
  uint32_t BucketHead(uint32_t index, uint64_t key) { return Load<uint32_t>(Load<uint32_t>(index) + 4 * uint32_t(key % 4096)); }
};

}  // namespace tavel::test

#undef SHADER_CACHE_TEST_SLABS
