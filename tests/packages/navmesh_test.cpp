// The navigation-mesh set reader: triangle blocks (the Part's sizes: 744,
// 744 and 2 triangles share and open blocks; 1490 triangles get a block of
// their own), versions 2 and 3 alike, the triangle layout, the octree's
// relocation, group values and data, and the data it refuses.
#include <gtest/gtest.h>

#include "checksum/checksum.h"
#include "memory/shared_pool.h"
#include "package_fixture.h"

namespace tavel::test {
namespace {

using namespace pkg_test;

constexpr uint32_t kAllocRecord = 0x820DE5B0u;

struct PkgTestMesh {
  uint32_t crc;
  uint32_t triangles;
  uint32_t group;  // every triangle's group index
};

class NavMeshTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    GiveScratch(0x40000);
    Double(kAllocRecord, +[](PPCContext& c, uint8_t* b) { c.r3.u64 = vel::memory::Alloc(c, b, 16, 16); });
    DoubleRecorded(pk::kExtDestroySharedBlock);
    set_ = MMAlloc(sizeof(NavMeshSet));
  }
  // The script of a content 3007 chunk.
  static std::string Set(const std::vector<uint32_t>& groups, const std::vector<PkgTestMesh>& meshes, uint32_t version,
                         const std::string& tail = "", int size_list_error = -1) {
    std::string s = "chunk 3007\nchunk 1\n";
    for (uint32_t g : groups) s += "u32 " + std::to_string(g) + "\n";
    s += "end\nchunk 2 " + std::to_string(version) + "\nu32 " + std::to_string(meshes.size()) + "\n";
    if (version >= 3) {
      for (size_t i = 0; i < meshes.size(); ++i) {
        uint32_t bytes = meshes[i].triangles * 88 + (int(i) == size_list_error ? 88 : 0);
        s += "u32 " + std::to_string(bytes) + "\n";
      }
    }
    for (size_t i = 0; i < meshes.size(); ++i) s += "u32 " + std::to_string(meshes[i].crc) + " " + std::to_string(i) + "\n";
    for (const auto& m : meshes) {
      s += "fill 24 5\nu32 " + std::to_string(m.triangles) + "\n";
      for (uint32_t t = 0; t < m.triangles; ++t) {
        // Words 0..11, then the three vectors stored k-major {a_k, b_k, c_k}, then the group.
        s += "u32 " + std::to_string(t) + " 1 2 3 4 5 6 7 8 9 10 11 100 200 300 101 201 301 102 202 302 " +
             std::to_string(m.group) + "\n";
      }
    }
    return s + "end\n" + tail + "end\n";
  }
  uint32_t Read(const std::string& script) {
    Call<uint32_t>(&vel_PKPackage_Construct, MMAlloc(sizeof(PKPackage)));  // keeps the heaps busy alike
    std::memset(vel::mem::at<uint8_t>(set_), 0, sizeof(NavMeshSet));
    S()->meshMap.flags = 1;
    S()->groupMap.flags = 1;
    uint32_t chunk = 0;
    uint32_t stream = MemStream(script, &chunk);
    return Call<uint32_t>(&vel_PAK_LoadEntityVolume, set_, chunk, stream);
  }
  NavMeshSet* S() { return vel::mem::at<NavMeshSet>(set_); }
  NavMeshRecord* Mesh(uint32_t i) { return vel::mem::at<NavMeshRecord>(S()->meshes + 32 * i); }
  uint32_t Block(uint32_t b) { return Load<uint32_t>(S()->blockTable + 4 * b); }
  uint32_t set_ = 0;
};

TEST_F(NavMeshTest, TriangleBlocksFollowThePartsLayoutInBothVersions) {
  struct Case {
    std::vector<PkgTestMesh> meshes;
    uint32_t blocks;
    std::vector<std::pair<uint32_t, uint32_t>> places;  // {block, offset} per mesh
  } cases[] = {
      {{{1, 744, 0}, {2, 744, 0}, {3, 2, 0}}, 2, {{0, 0}, {0, 65472}, {1, 0}}},
      {{{1, 1490, 0}, {2, 1, 0}}, 2, {{0, 0}, {1, 0}}},
      {{{1, 744, 0}, {2, 744, 0}, {3, 1, 0}}, 1, {{0, 0}, {0, 65472}, {0, 130944}}},  // 131,032 bytes fit
  };
  for (const Case& c : cases) {
    for (uint32_t version : {2u, 3u}) {
      ASSERT_EQ(Read(Set({}, c.meshes, version)), 1u) << version;
      ASSERT_EQ(S()->blockCount, c.blocks) << version;
      for (size_t i = 0; i < c.meshes.size(); ++i) {
        EXPECT_EQ(Mesh(uint32_t(i))->triangles, Block(c.places[i].first) + c.places[i].second) << version << " " << i;
        EXPECT_EQ(Mesh(uint32_t(i))->triangleCount, c.meshes[i].triangles);
      }
      Call(&vel_PAK_FreeEntityVolume, set_);
    }
  }
}

TEST_F(NavMeshTest, TrianglesGroupsAndTheCrcMaps) {
  // Group 2 (third name) gets a value and data; group 0 a value without data.
  std::string tail = "chunk 3009\nu32 300 7 900 1 100 9\nend\nchunk 5\n"
                     "chunk 3201\nu32 4294967295\nfill 20 6\nend\n"   // value 0: group 2, 20 bytes of data
                     "chunk 3201\nu32 4294967295\nfill 20 6\nend\n"   // value 1: no group, skipped
                     "chunk 3201\nu32 4294967295\nfill 4 6\nend\n"    // value 2: group 0, too short for data
                     "end\n";
  ASSERT_EQ(Read(Set({100, 50, 300}, {{77, 2, 2}, {11, 1, 0}, {44, 1, 9}}, 3, tail)), 1u);
  // Maps sorted by CRC.
  EXPECT_EQ(Load<uint32_t>(S()->groupMap.entries), 50u);
  EXPECT_EQ(Load<uint32_t>(S()->groupMap.entries + 4), 1u);
  EXPECT_EQ(Load<uint32_t>(S()->groupMap.entries + 16), 300u);
  EXPECT_EQ(S()->groupMap.count, 3u);
  EXPECT_EQ(S()->meshMap.count, 3u);
  // Slots: value 7 on group 2 (with data), 9 on group 0 (without).
  EXPECT_EQ(Load<uint32_t>(S()->groupSlots + 16), 7u);
  EXPECT_EQ(Load<uint32_t>(S()->groupSlots + 0), 9u);
  EXPECT_EQ(Load<uint32_t>(S()->groupSlots + 8), 0xFFFFFFFFu);
  uint32_t data = Load<uint32_t>(S()->groupSlots + 20);
  ASSERT_NE(data, 0u);
  EXPECT_NE(vel::mem::at<SharedDataBlock>(data)->data, 0u);
  // Triangle words: the vectors regrouped, the group kept only with data.
  uint32_t t = Mesh(0)->triangles + 88;
  EXPECT_EQ(Load<uint32_t>(t), 1u);
  EXPECT_EQ(Load<uint32_t>(t + 4 * 11), 11u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(Load<uint32_t>(t + 4 * (12 + k)), 100u + k);
    EXPECT_EQ(Load<uint32_t>(t + 4 * (15 + k)), 200u + k);
    EXPECT_EQ(Load<uint32_t>(t + 4 * (18 + k)), 300u + k);
  }
  EXPECT_EQ(Load<uint32_t>(t + 84), 2u);
  EXPECT_EQ(Load<uint32_t>(Mesh(1)->triangles + 84), 0xFFFFFFFFu);  // group 0 has no data
  EXPECT_EQ(Load<uint32_t>(Mesh(2)->triangles + 84), 0xFFFFFFFFu);  // out of range
  EXPECT_EQ(S()->octree, 0u);  // no 0x0BC3 child: the header after the meshes was the values
}

TEST_F(NavMeshTest, TheOctreeIsRelocatedWithinItsBlock) {
  // Root with children 0 and 2 at 64 and 128; child 2 claims a child far outside.
  std::string octree = "chunk 3011\nu32 5\nfill 24\nu32 64 0 128 0 0 0 0 0\nfill 4\n"
                       "u32 256\nfill 56\nfill 4\n"
                       "u32 1\nfill 24\nu32 4096 0 0 0 0 0 0 0\nfill 4\nend\n";
  ASSERT_EQ(Read(Set({}, {{1, 1, 0}}, 3, octree)), 1u);
  uint32_t root = S()->octree;
  ASSERT_NE(root, 0u);
  EXPECT_EQ(Load<uint32_t>(root + 28), root + 64);
  EXPECT_EQ(Load<uint32_t>(root + 36), root + 128);
  EXPECT_EQ(Load<uint32_t>(root + 32), 0u);        // not present: left as read
  EXPECT_EQ(Load<uint32_t>(root + 128 + 28), 0u);  // outside the block: cleared
}

TEST_F(NavMeshTest, BrokenInvariantsRefuseTheSet) {
  struct Case {
    const char* what;
    std::string script;
  } cases[] = {
      {"a size list that disagrees", Set({}, {{1, 3, 0}, {2, 4, 0}}, 3, "", 1)},
      {"more data than values",
       Set({5}, {{1, 1, 0}}, 3,
           "chunk 3009\nu32 5 1\nend\nchunk 5\nchunk 3201\nu32 4294967295\nfill 20\nend\n"
           "chunk 3201\nu32 4294967295\nfill 20\nend\nend\n")},
  };
  for (const Case& c : cases) {
    logs_.Clear();
    EXPECT_EQ(Read(c.script), 0u) << c.what;
    EXPECT_EQ(S()->meshes, 0u) << c.what;
    EXPECT_EQ(S()->blockTable, 0u) << c.what;
    EXPECT_EQ(S()->groupSlots, 0u) << c.what;
    EXPECT_TRUE(logs_.Contains("navigation mesh")) << c.what;
  }
  // More than 1000 blocks: 1001 meshes of 1490 triangles each (sizes from the list only).
  std::string s = "chunk 3007\nchunk 1\nend\nchunk 2 3\nu32 1001\n";
  for (int i = 0; i < 1001; ++i) s += "u32 131120\n";
  s += "end\nend\n";
  EXPECT_EQ(Read(s), 0u);
  EXPECT_TRUE(logs_.Contains("more than 1000 triangle blocks"));
  // Group names that do not fit the scratch block.
  std::string big = "chunk 3007\nchunk 1\nfill 300000\nend\nchunk 2 3\nu32 0\nend\nend\n";
  EXPECT_EQ(Read(big), 0u);
  EXPECT_TRUE(logs_.Contains("do not fit the scratch block"));
}

class EntityVolumeTest : public NavMeshTest {
 protected:
  static constexpr uint32_t kTagInsert = 21, kTagBox = 22;
  void SetUp() override {
    NavMeshTest::SetUp();
    Call(&vel_SharedPool48_Init);
    for (auto [name, fn] : {std::pair{pk::kInsertLeafName, &RecordRoutine<kTagInsert>},
                            std::pair{pk::kBoxFromCenterExtentsName, &RecordRoutine<kTagBox>}}) {
      if (!kiln::runtime::FindFunctionByName(name)) kiln::runtime::AssignSyntheticAddress(name, fn);
      kiln::runtime::SetFunction(kiln::runtime::GuestAddressOfName(name), fn);
    }
    for (uint32_t w : {0u, 4u, 8u}) Store<uint32_t>(pk::kVolumeList + w, 0);
    Describe(5, {});
    package_ = LoadPkg(5);
    P(package_)->entities = Alloc(48 * 2);
    P(package_)->entityCount = 2;
  }
  void Create(const std::string& script, uint32_t entity) {
    uint32_t chunk = 0;
    uint32_t stream = MemStream(script, &chunk);
    Call(&vel_PAK_CreateEntityVolume, package_, chunk, stream, entity);
  }
  uint32_t package_ = 0;
};

TEST_F(EntityVolumeTest, ASetWithAnOctreeIsAttachedListedAndPlaced) {
  std::string octree = "chunk 3011\nu32 256\nf32 1 2 3 4 5 6\nfill 32\nend\n";
  Create(Set({}, {{1, 1, 0}}, 3, octree), 1);
  uint32_t set = vel::mem::at<PKEntity>(P(package_)->entities + 48)->navMeshSet;
  ASSERT_NE(set, 0u);
  EXPECT_EQ(vel::mem::at<NavMeshSet>(set)->tag, (5u << 16) | 1u);
  EXPECT_EQ(Load<uint32_t>(pk::kVolumeList), set);
  EXPECT_EQ(Load<uint32_t>(pk::kVolumeList + 8), 1u);
  uint32_t leaf = vel::mem::at<NavMeshSet>(set)->treeLeaf;
  ASSERT_NE(leaf, 0u);
  EXPECT_EQ(Load<uint32_t>(leaf + 36), set);
  auto box = rec_.To(kTagBox);
  ASSERT_EQ(box.size(), 1u);
  EXPECT_EQ(box[0].r[0], leaf + 12);
  EXPECT_EQ(box[0].r[1], vel::mem::at<NavMeshSet>(set)->octree + 4);
  EXPECT_EQ(rec_.To(kTagInsert)[0].r[0], pk::kVolumeTree);
}

TEST_F(EntityVolumeTest, RefusedUnplaceableOrUnownedSetsAreDroppedWhole) {
  uint64_t used = Heap(General())->used + Heap(Small())->used;
  std::string octree = "chunk 3011\nu32 256\nf32 1 2 3 4 5 6\nfill 32\nend\n";
  Create(Set({}, {{1, 3, 0}, {2, 4, 0}}, 3, "", 1), 0);  // refused size list
  Create(Set({}, {{1, 1, 0}}, 3), 0);                     // no octree
  Create(Set({}, {{1, 1, 0}}, 3, octree), 2);             // entity 2 of 2
  EXPECT_EQ(vel::mem::at<PKEntity>(P(package_)->entities)->navMeshSet, 0u);
  EXPECT_EQ(Load<uint32_t>(pk::kVolumeList), 0u);
  EXPECT_TRUE(rec_.To(kTagInsert).empty());
  EXPECT_EQ(Heap(General())->used + Heap(Small())->used, used);  // nothing kept
  EXPECT_TRUE(logs_.Contains("belongs to no entity"));
  EXPECT_TRUE(logs_.Contains("no octree"));
}

}  // namespace
}  // namespace tavel::test
