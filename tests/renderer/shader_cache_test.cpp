// The shader cache: payload size classes, reference-counted release of
// indexed and unindexed nodes, the pass-shader table release and clearing
// the indexes.
#include <algorithm>
#include <vector>

#include "shader_cache_fixture.h"

namespace tavel::test {
namespace {

using vel::renderer::ShaderCacheNode;

TEST_F(ShaderCache, PayloadSizeClasses) {
  const struct {
    uint32_t bytes, slot;
  } cases[] = {{0, 512},     {512, 512},   {513, 1024},  {1024, 1024}, {1025, 2048},
               {4097, 6144}, {6144, 6144}, {6145, 8192}, {8192, 8192}, {8193, 0}};
  for (const auto& c : cases) EXPECT_EQ(vel::renderer::ShaderSlotClass(c.bytes), c.slot) << c.bytes;
  const uint32_t n = Call<uint32_t>(&vel_PSCacheNode_Alloc);
  auto* node = vel::mem::at<ShaderCacheNode>(n);
  node->header = 0u;
  node->microcode = 0u;
  Call(&vel_ShaderCacheNode_AllocatePayloadBuffers, n, 513u, 6145u);
  EXPECT_EQ(uint32_t(node->headerSlot), 1024u);
  EXPECT_EQ(uint32_t(node->microcodeSlot), 8192u);
  EXPECT_EQ(uint32_t(node->header), Load<uint32_t>(0x82500B10u));  // slot 0 of the 1024-byte header pool
  EXPECT_EQ(uint32_t(node->microcode), Load<uint32_t>(0x82500CBCu));
  // Again: the old payload goes back first.
  Call(&vel_ShaderCacheNode_AllocatePayloadBuffers, n, 100u, 100u);
  EXPECT_EQ(Load<uint32_t>(0x82500B10u + 12), 0u);  // the 1024-byte slot is free again
  EXPECT_EQ(uint32_t(node->headerSlot), 512u);
  // Above the largest class: refused, no payload.
  Call(&vel_ShaderCacheNode_AllocatePayloadBuffers, n, 8193u, 10u);
  EXPECT_EQ(uint32_t(node->header), 0u);
  EXPECT_EQ(uint32_t(node->microcodeSlot), 0u);
  EXPECT_TRUE(logs_.Contains("exceeds the 8192-byte slots"));
  // A slot size of no class returns nothing.
  node->header = 0x1234u;
  node->headerSlot = 700u;
  Call(&vel_ShaderCacheNode_FreePayloadBuffers, n);
  EXPECT_EQ(uint32_t(node->header), 0u);
  EXPECT_EQ(uint32_t(node->headerSlot), 0u);
}

TEST_F(ShaderCache, ReleaseKeepsAReferencedNodeAndDestroysOnTheLast) {
  const uint64_t key = 0x1234567800000005ull;
  const uint32_t n = MakeNode(true, key, 2);
  const uint32_t header = vel::mem::at<ShaderCacheNode>(n)->header;
  ASSERT_EQ(BucketHead(0x82500D68u, key), n);
  const uint32_t used = Load<uint32_t>(0x82500CE4u + 48);
  Call(&vel_ShaderCacheNode_ReleaseVertexShader, n);
  EXPECT_EQ(uint32_t(vel::mem::at<ShaderCacheNode>(n)->refCount), 1u);
  EXPECT_EQ(BucketHead(0x82500D68u, key), n);
  EXPECT_EQ(uint32_t(vel::mem::at<ShaderCacheNode>(n)->header), header);
  Call(&vel_ShaderCacheNode_ReleaseVertexShader, n);
  EXPECT_EQ(BucketHead(0x82500D68u, key), 0u);
  EXPECT_EQ(Load<uint32_t>(0x82500D68u + 8), 0u);
  EXPECT_EQ(Load<uint32_t>(0x82500CE4u + 48), used - 1);  // back in its pool
  EXPECT_EQ(Load<uint32_t>(0x82500B10u + 12) & 1u, 0u);   // the 1024-byte header slot is free
}

TEST_F(ShaderCache, UnindexedNodesAndConsoleObjectsWithoutPayload) {
  // Two loads of a key-0 shader: two nodes, each destroyed by its own release.
  const uint32_t a = MakeNode(false, 0), b = MakeNode(false, 0);
  EXPECT_NE(a, b);
  Call(&vel_ShaderCacheNode_ReleasePixelShader, a);
  EXPECT_EQ(uint32_t(vel::mem::at<ShaderCacheNode>(b)->refCount), 1u);
  Call(&vel_ShaderCacheNode_ReleasePixelShader, b);
  // A node whose objects are console resources (no header buffer): released.
  const uint32_t c = Call<uint32_t>(&vel_VSCacheNode_Alloc);
  auto* node = vel::mem::at<ShaderCacheNode>(c);
  const uint32_t ps = Alloc(32), vs = Alloc(32);
  Store<uint32_t>(ps + 4, 2u);
  Store<uint32_t>(vs + 4, 2u);
  node->header = 0u;
  node->headerSlot = 0u;
  node->microcode = 0u;
  node->microcodeSlot = 0u;
  node->refCount = 1u;
  node->key = 0ull;
  node->object = ps;
  node->vertexShader = vs;
  xdk::d3d::CallTrace::SetEnabled(true);
  Call(&vel_ShaderCacheNode_ReleaseVertexShader, c);
  auto names = TakeNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "D3DResource_Release"), 2);
  EXPECT_EQ(Load<uint32_t>(ps + 4), 1u);
  EXPECT_EQ(Load<uint32_t>(vs + 4), 1u);
}

TEST_F(ShaderCache, PassShaderTableReleasesPixelBeforeVertexAndClearsAll) {
  const uint32_t record = Alloc(88);
  const uint32_t v0 = MakeNode(true, 0), p0 = MakeNode(false, 0), v10 = MakeNode(true, 0), p4 = MakeNode(false, 0, 2);
  Store<uint32_t>(record + 0, v0);
  Store<uint32_t>(record + 44, p0);
  Store<uint32_t>(record + 40, v10);
  Store<uint32_t>(record + 44 + 16, p4);
  const uint32_t vs_used = Load<uint32_t>(0x82500CE4u + 48), ps_used = Load<uint32_t>(0x82500D1Cu + 48);
  Call(&vel_ShaderCacheNode_ReleasePassShaders, record);
  for (uint32_t i = 0; i < 22; ++i) EXPECT_EQ(Load<uint32_t>(record + 4 * i), 0u) << i;
  EXPECT_EQ(Load<uint32_t>(0x82500CE4u + 48), vs_used - 2);
  EXPECT_EQ(Load<uint32_t>(0x82500D1Cu + 48), ps_used - 1);  // p4 keeps its other reference
  EXPECT_EQ(uint32_t(vel::mem::at<ShaderCacheNode>(p4)->refCount), 1u);
}

TEST_F(ShaderCache, ClearIndexLeavesNodesAliveButUnfindable) {
  const uint64_t k1 = 7, k2 = 7 + 4096, k3 = 9;  // k1 and k2 share a bucket
  const uint32_t a = MakeNode(true, k1), b = MakeNode(true, k2), c = MakeNode(false, k3);
  ASSERT_EQ(BucketHead(0x82500D68u, k1), b);
  Call(&vel_ShaderCache_ClearIndex);
  EXPECT_EQ(BucketHead(0x82500D68u, k1), 0u);
  EXPECT_EQ(BucketHead(0x82500D88u, k3), 0u);
  EXPECT_EQ(Load<uint32_t>(0x82500D68u + 8), 0u);
  EXPECT_EQ(Load<uint32_t>(0x82500D88u + 8), 0u);
  EXPECT_NE(uint32_t(vel::mem::at<ShaderCacheNode>(a)->header), 0u);
  // Later releases still destroy them; the removal finds nothing.
  Call(&vel_ShaderCacheNode_ReleaseVertexShader, a);
  Call(&vel_ShaderCacheNode_ReleaseVertexShader, b);
  Call(&vel_ShaderCacheNode_ReleasePixelShader, c);
  EXPECT_EQ(Load<uint32_t>(0x82500D68u + 8), 0u);
}

}  // namespace
}  // namespace tavel::test
