// Package data is outside input: corrupt environments are refused whole.
#include <gtest/gtest.h>

#include <vector>

#include "env_fixture.h"

namespace tavel::test {
namespace {

struct EnvCorruptRow {
  const char* name;
  std::string description;
  const char* log;  // part of the logged reason
};

std::string EnvBody(const std::string& tree, const std::string& extra = "") {
  return R"({"materials":[{},{}],"triangles":)" + EnvTriangles(3) + R"(,"tree":)" + tree + extra + "}";
}

std::vector<EnvCorruptRow> EnvCorruptRows() {
  const std::string leaf = R"({"leaf":true,"tris":[0,1,2]})";
  // An inner node (60 bytes) whose child 0 is the node itself.
  const std::string selfLoop =
      "00000001" "00000000" "00000000" "00000000" "3f800000" "3f800000" "3f800000" "00000000" +
      std::string(56, '0');
  // A leaf at 0 whose triangle list (offset 40) overlaps its own header.
  const std::string overlap =
      "00000100" + std::string(48, '0') + "00000001" "00000000" "00000000" "00000028" "00000000" "00000000";
  // A chain of 65 inner nodes, each with child 0 the next.
  std::string deep;
  for (int k = 0; k < 65; ++k) {
    char word[9];
    std::snprintf(word, sizeof(word), "%08x", (k + 1) * 60);
    deep += "00000001" + std::string(48, '0') + word + std::string(56, '0');
  }
  deep += "00000100" + std::string(48, '0') + std::string(48, '0');
  return {
      {"triangle count beyond the data", EnvBody(leaf, R"(,"header":{"triangleCount":4})"), "beyond the data"},
      {"materials beyond their section", EnvBody(leaf, R"(,"header":{"materialCount":3})"), "name map"},
      {"tree larger than tree and materials",
       EnvBody(leaf, R"(,"header":{"sizeTreeAndMaterials":10})"), "tree larger"},
      {"shape end before start", EnvBody(leaf, R"(,"header":{"shapeStart":8})"), "ends before"},
      {"triangle reference beyond M", EnvBody(R"({"leaf":true,"tris":[3]})"), "beyond its count"},
      {"box index beyond its count", EnvBody(R"({"leaf":true,"boxes":[0]})"), "beyond its count"},
      {"instance index beyond its count", EnvBody(R"({"leaf":true,"instances":[0]})"), "beyond its count"},
      {"child offset outside the tree", EnvBody(R"({"children":{"0":)" + leaf + "}}",
                                                 R"(,"tree_bytes":"00000001)" + std::string(48, '0') +
                                                     "00001000" + std::string(56, '0') + "\""),
       "outside the tree"},
      {"node visited twice", EnvBody(leaf, R"(,"tree_bytes":")" + selfLoop + "\""), "overlap"},
      {"leaf list overlapping its node", EnvBody(leaf, R"(,"tree_bytes":")" + overlap + "\""), "overlap"},
      {"tree deeper than 64 levels", EnvBody(leaf, R"(,"tree_bytes":")" + deep + "\""), "deeper"},
      {"shape instance's shape index",
       EnvBody(R"({"leaf":true})", R"(,"shapes":[{"type":0,"payload":[1]}],"instances":[[1,0]])"), "shape instance"},
      {"shape instance's material index",
       EnvBody(R"({"leaf":true})", R"(,"shapes":[{"type":0,"payload":[1]}],"instances":[[0,2]])"), "shape instance"},
      {"box's instance index",
       EnvBody(R"({"leaf":true})", R"(,"shapes":[{"type":0,"payload":[1]}],"instances":[[0,0]],)"
                                   R"("boxes":[{"instance":1}])"),
       "box 0"},
      {"shapes beyond the staging buffer",
       EnvBody(R"({"leaf":true})", R"(,"shapes":[)" + [] {
         std::string s;
         for (int k = 0; k < 391; ++k) s += std::string(k ? "," : "") + R"({"type":0,"payload":[1]})";
         return s;
       }() + R"(],"instances":[)" + [] {
         std::string s;
         for (int k = 0; k < 391; ++k) s += std::string(k ? "," : "") + "[0,0]";
         return s;
       }() + "]"),
       "staging"},
      {"shape record beyond its section",
       EnvBody(R"({"leaf":true})", R"(,"shapes":[{"type":0,"payload":[1]}],"instances":[[0,0],[0,0]])"),
       "outside its section"},
      {"old tree with shape instances",
       R"({"v2":768,"materials":[{}],"instances":[[0,0]],"tree":{"leaf":true}})", "old tree"},
      {"triangles without materials", R"({"triangles":)" + EnvTriangles(1) + R"(,"tree":{"leaf":true,"tris":[0]}})",
       "without materials"},
      {"data cut short", EnvBody(leaf, R"(,"data_truncate":100)"), "refused"},
  };
}

TEST_F(EnvTest, CorruptEnvironmentsAreRefusedWithNothingKept) {
  for (const auto& row : EnvCorruptRows()) {
    SCOPED_TRACE(row.name);
    logs_.Clear();
    uint64_t before = HeapUsed();
    uint32_t e = NewEnv();
    std::vector<uint8_t> fresh(sizeof(PSCollisionEnv));
    std::memcpy(fresh.data(), kiln::memory::Translate(base(), e), fresh.size());
    EXPECT_EQ(LoadInto(e, row.description), 0u);
    EXPECT_EQ(HeapUsed(), before);
    auto* env = Rec<PSCollisionEnv>(e);
    EXPECT_EQ(env->octree, 0u);
    EXPECT_EQ(env->triangleCount, 0u);
    // The record is as package reading created it.
    std::vector<uint8_t> after(sizeof(PSCollisionEnv));
    std::memcpy(after.data(), kiln::memory::Translate(base(), e), after.size());
    EXPECT_EQ(after, fresh);
    EXPECT_EQ(logs_.Count("refused"), 1u);
    EXPECT_TRUE(logs_.Contains(row.log)) << row.log;
  }
}

TEST_F(EnvTest, RefusingHeapLeavesTheEnvironmentEmpty) {
  uint32_t e = NewEnv();
  uint64_t before = HeapUsed();
  Heap(General())->flags = 0;  // refuse without the fatal assertion
  Heap(Small())->flags = 0;
  // Take the heaps' room first: what is left holds no block of 1024 triangles.
  while (MMAlloc(1u << 20) != 0) {
  }
  while (MMAlloc(1u << 16) != 0) {
  }
  uint64_t full = HeapUsed();
  EXPECT_EQ(LoadInto(e, R"({"materials":[{}],"triangles":)" + EnvTriangles(3000) +
                            R"(,"tree":{"leaf":true,"tris":[0,2999]}})"),
            0u);
  EXPECT_EQ(HeapUsed(), full);
  EXPECT_EQ(Rec<PSCollisionEnv>(e)->octree, 0u);
  EXPECT_EQ(Rec<PSCollisionEnv>(e)->triangleBlocks, 0u);
  EXPECT_GT(full, before);
}

}  // namespace
}  // namespace tavel::test
