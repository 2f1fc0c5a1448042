// Loading and releasing collision environments from package bytes.
#include <gtest/gtest.h>

#include "env_fixture.h"
#include "physics/collision/shape_records.h"

namespace tavel::test {
namespace {

namespace pe = vel::physics::env;

std::string OneTriangle(const std::string& extra = "") {
  return R"({"materials":[{"categories":1},{"categories":2}],)"
         R"("triangles":[{"material":1,"v":[[0,0,0],[1,0,0],[0,0,1]],"flags":65797}],)"
         R"("tree":{"leaf":true,"tris":[0]})" + extra + "}";
}

TEST_F(EnvTest, LoadsTrianglesMaterialsTreeAndNameMap) {
  uint32_t e = NewEnv();
  ASSERT_EQ(LoadInto(e, OneTriangle()), 1u);
  auto* env = Rec<PSCollisionEnv>(e);
  EXPECT_EQ(env->triangleCount, 1u);
  EXPECT_EQ(env->triangleBlockCount, 1u);
  EXPECT_EQ(env->materialCount, 2u);
  EXPECT_EQ(env->nameMapCount, 2u);
  EXPECT_EQ(env->nameMapCount2, 2u);
  EXPECT_EQ(env->nameMapFlags, 1u);
  EXPECT_EQ(Load<uint32_t>(env->nameMapEntries + 8), 0x1001u);  // second entry's CRC
  EXPECT_EQ(Load<uint32_t>(env->nameMapEntries + 12), 1u);
  EXPECT_EQ(env->shapeBlock, 0u);
  EXPECT_EQ(env->shapeInstances, 0u);
  EXPECT_EQ(env->boxes, 0u);
  EXPECT_EQ(env->environmentId, 0x00030001u);
  EXPECT_EQ(env->queryStamp, pe::kStartStamp);
  // 0x00010105: bit 0, bit 16 (double-sided), bits 8-10 = 1, bits 0-2 = 5.
  EXPECT_EQ(Tri(e, 0)->tri.flags, 0x1u | 0x2u | (1u << 2) | (5u << 5));
  EXPECT_EQ(Tri(e, 0)->material, env->materials + 28u);
  EXPECT_FLOAT_EQ(Tri(e, 0)->tri.normal[1], -1.0f);
  auto* leaf = Rec<PSEnvOctreeLeaf>(env->octree);
  EXPECT_EQ(leaf->node.flags, pe::kLeafFlag);
  EXPECT_EQ(leaf->triangleCount, 1u);
  EXPECT_EQ(leaf->triangleList, env->octree + 52u);
  EXPECT_EQ(Load<uint32_t>(leaf->triangleList), TriAddress(e, 0));
  EXPECT_EQ(leaf->boxList, 0u);
  for (uint32_t k = 0; k < 2; ++k) EXPECT_EQ(Rec<PSColMaterial>(env->materials + 28 * k)->owner, e);
}

TEST_F(EnvTest, TriangleBlocksMaterialIndicesAndFlagBytes) {
  struct Row {
    uint32_t m, blocks, lastBlockSlots;
  };
  for (Row r : {Row{1024, 1, 1024}, Row{1025, 2, 1}, Row{0, 0, 0}}) {
    SCOPED_TRACE(r.m);
    uint32_t e = NewEnv();
    std::string tris = EnvTriangles(r.m);
    std::string refs = r.m ? "[0]" : "[]";
    ASSERT_EQ(LoadInto(e, R"({"materials":[{}],"triangles":)" + tris + R"(,"tree":{"leaf":true,"tris":)" + refs +
                              "}}"),
              1u);
    auto* env = Rec<PSCollisionEnv>(e);
    EXPECT_EQ(env->triangleCount, r.m);
    EXPECT_EQ(env->triangleBlockCount, r.blocks);
    if (r.blocks == 0) {
      EXPECT_EQ(env->triangleBlocks, 0u);
      continue;
    }
    uint32_t last = Load<uint32_t>(env->triangleBlocks + 4 * (r.blocks - 1));
    EXPECT_NE(last, 0u);
    EXPECT_EQ(r.m - 1024 * (r.blocks - 1), r.lastBlockSlots);
    EXPECT_FLOAT_EQ(Tri(e, r.m - 1)->tri.vertex[0][0], float((r.m - 1) % 100));
  }
  // Material indices: N and above become 0; flags 0x00010705 become 0xBF.
  uint32_t e = NewEnv();
  ASSERT_EQ(LoadInto(e, R"({"materials":[{},{}],"triangles":[)"
                        R"({"material":2,"v":[[0,0,0],[1,0,0],[0,0,1]],"flags":67333},)"
                        R"({"material":7,"v":[[0,0,0],[1,0,0],[0,0,1]]},)"
                        R"({"material":0,"v":[[0,0,0],[1,0,0],[0,0,1]]},)"
                        R"({"material":1,"v":[[0,0,0],[1,0,0],[0,0,1]]}],"tree":{"leaf":true,"tris":[0,1,2,3]}})"),
            1u);
  uint32_t materials = Rec<PSCollisionEnv>(e)->materials;
  EXPECT_EQ(Tri(e, 0)->material, materials);
  EXPECT_EQ(Tri(e, 1)->material, materials);
  EXPECT_EQ(Tri(e, 2)->material, materials);
  EXPECT_EQ(Tri(e, 3)->material, materials + 28);
  EXPECT_EQ(Tri(e, 0)->tri.flags, 0xBFu);
}

TEST_F(EnvTest, OldLayoutLeafBecomesA64ByteBlock) {
  uint32_t e = NewEnv();
  ASSERT_EQ(LoadInto(e, R"({"v1":768,"v2":768,"materials":[{}],"triangles":)" + EnvTriangles(3) +
                            R"(,"tree":{"leaf":true,"tris":[2,0,1],"c":[1,2,3],"h":[4,5,6]}})"),
            1u);
  auto* env = Rec<PSCollisionEnv>(e);
  auto* leaf = Rec<PSEnvOctreeLeaf>(env->octree);
  EXPECT_EQ(leaf->node.flags, pe::kLeafFlag);
  EXPECT_FLOAT_EQ(leaf->node.centre[2], 3.0f);
  EXPECT_FLOAT_EQ(leaf->node.half[0], 4.0f);
  EXPECT_EQ(leaf->triangleCount, 3u);
  EXPECT_EQ(leaf->boxCount, 0u);
  EXPECT_EQ(leaf->shapeInstanceCount, 0u);
  EXPECT_EQ(leaf->triangleList, env->octree + 52u);
  EXPECT_EQ(Load<uint32_t>(env->octree + 52), TriAddress(e, 2));
  EXPECT_EQ(Load<uint32_t>(env->octree + 56), TriAddress(e, 0));
  EXPECT_EQ(Load<uint32_t>(env->octree + 60), TriAddress(e, 1));
  EXPECT_EQ(env->shapeBlock, 0u);
  EXPECT_EQ(env->shapeInstances, 0u);
  EXPECT_EQ(env->boxes, 0u);
}

TEST_F(EnvTest, OldLayoutInnerNodeChildrenDepthFirst) {
  uint32_t e = NewEnv();
  ASSERT_EQ(LoadInto(e, R"({"v1":768,"v2":768,"materials":[{}],"triangles":)" + EnvTriangles(3) +
                            R"(,"tree":{"children":{"1":{"leaf":true,"tris":[0]},"6":{"leaf":true,"tris":[1,2]}}}})"),
            1u);
  uint32_t tree = Rec<PSCollisionEnv>(e)->octree;
  auto* inner = Rec<PSEnvOctreeInner>(tree);
  EXPECT_EQ(inner->node.flags, 0x42u);
  EXPECT_EQ(inner->child[1], tree + 60u);
  EXPECT_EQ(inner->child[6], tree + 60u + 56u);
  EXPECT_EQ(inner->child[0], 0u);
  EXPECT_EQ(Load<uint32_t>(Rec<PSEnvOctreeLeaf>(tree + 116)->triangleList + 4), TriAddress(e, 2));
}

TEST_F(EnvTest, ShapeRecordsWithoutObjectsTakeTheNextOffset) {
  // The plane's constructor belongs to the physics objects: a double that
  // does what it does to the record's first words.
  Double(vel::physics::kPlaneConstruct, +[](PPCContext& c, uint8_t* b) {
    kiln::memory::Store<uint32_t>(b, c.r3.u32, vel::physics::kPlaneClass);
    kiln::memory::Store<uint32_t>(b, c.r3.u32 + 4, vel::physics::kShapePlane);
  });
  uint32_t e = NewEnv();
  ASSERT_EQ(LoadInto(e, R"({"materials":[{},{}],"shapes":[{"type":0,"payload":[0.5]},)"
                        R"({"type":3,"counts":[4,6,4,4]},{"type":5}],"instances":[[0,1],[1,0],[2,0]],)"
                        R"("boxes":[{"min":[0,0,0],"max":[1,1,1],"instance":2}],)"
                        R"("tree":{"leaf":true,"boxes":[0],"instances":[2,0]}})"),
            1u);
  auto* env = Rec<PSCollisionEnv>(e);
  ASSERT_NE(env->shapeBlock, 0u);
  EXPECT_EQ(env->shapeInstanceCount, 3u);
  auto* si = Rec<PSEnvShapeInstance>(env->shapeInstances);
  EXPECT_EQ(Load<uint32_t>(env->shapeInstances - 4), 3u);
  EXPECT_EQ(si[0].shape, env->shapeBlock + 0u);
  EXPECT_EQ(si[1].shape, env->shapeBlock + 84u);
  EXPECT_EQ(si[2].shape, env->shapeBlock + 84u);
  EXPECT_EQ(si[0].material, env->materials + 28u);
  EXPECT_EQ(Load<uint32_t>(env->shapeBlock), vel::physics::kSphereClass);
  EXPECT_FLOAT_EQ(Rec<PSShape>(env->shapeBlock)->boundingRadius, 0.5f);
  EXPECT_EQ(Load<uint32_t>(env->shapeBlock + 84), vel::physics::kPlaneClass);
  auto* box = Rec<PSEnvBox>(env->boxes);
  EXPECT_EQ(box->shapeInstance, env->shapeInstances + 24u);
  EXPECT_FLOAT_EQ(box->boxMax[1], 1.0f);
  auto* leaf = Rec<PSEnvOctreeLeaf>(env->octree);
  EXPECT_EQ(Load<uint32_t>(leaf->boxList), env->boxes);
  EXPECT_EQ(Load<uint32_t>(leaf->shapeInstanceList), env->shapeInstances + 24u);
  EXPECT_EQ(Load<uint32_t>(leaf->shapeInstanceList + 4), env->shapeInstances);
  EXPECT_TRUE(logs_.Contains("build no object"));
}

TEST_F(EnvTest, EmptyDataSubChunkKeepsTheNameMap) {
  uint32_t e = NewEnv();
  EXPECT_EQ(LoadInto(e, OneTriangle(R"(,"empty_data":true)")), 0u);
  auto* env = Rec<PSCollisionEnv>(e);
  EXPECT_EQ(env->octree, 0u);
  EXPECT_EQ(env->nameMapCount, 2u);
  EXPECT_NE(env->nameMapEntries, 0u);
  EXPECT_EQ(env->triangleBlocks, 0u);
}

TEST_F(EnvTest, FreeGivesEveryBlockBack) {
  Double(vel::physics::kPlaneConstruct, +[](PPCContext& c, uint8_t* b) {
    kiln::memory::Store<uint32_t>(b, c.r3.u32, vel::physics::kPlaneClass);
    kiln::memory::Store<uint32_t>(b, c.r3.u32 + 4, vel::physics::kShapePlane);
  });
  uint64_t before = HeapUsed();
  uint32_t e = NewEnv();
  ASSERT_EQ(LoadInto(e, R"({"materials":[{}],"triangles":)" + EnvTriangles(1500) +
                            R"(,"shapes":[{"type":5}],"instances":[[0,0]],"boxes":[{"instance":0},{"instance":0}],)"
                            R"("tree":{"children":{"0":{"leaf":true,"tris":[1499],"boxes":[1]}}}})"),
            1u);
  EXPECT_GT(HeapUsed(), before);
  Call(&vel_PSCollisionEnv_Free, e);
  EXPECT_EQ(HeapUsed(), before);
  EXPECT_TRUE(Check(General()));
}

}  // namespace
}  // namespace tavel::test
