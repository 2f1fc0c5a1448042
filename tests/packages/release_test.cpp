// The release of a package's contents: objects destroyed when they allow it
// and otherwise handed to the manager's dying list, entity parts, string
// tables, names, windows, the stream and the pending links.
#include <gtest/gtest.h>

#include "logic/logic.h"
#include "package_fixture.h"

namespace tavel::test {
namespace {

using namespace pkg_test;

// Recorded tags of the neighbours called by name.
constexpr uint32_t kTagRemoveLeaf = 1, kTagEnvFree = 2, kTagBankFree = 3, kTagLightProxies = 4, kTagTree = 5,
                   kTagWindows = 6, kTagHudLibrary = 7, kTagEnvMesh = 8;

class ReleaseTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    Name(pk::kRemoveLeafName, &RecordRoutine<kTagRemoveLeaf>);
    Name(pk::kCollisionEnvFreeName, &RecordRoutine<kTagEnvFree>);
    Name(pk::kAudioBankFreeName, &RecordRoutine<kTagBankFree>);
    Name(pk::kClearLightProxiesName, &RecordRoutine<kTagLightProxies>);
    Name(pk::kDestroyWindowTreeName, &RecordRoutine<kTagTree>);
    Name(pk::kReleasePackageWindowsName, &RecordRoutine<kTagWindows>);
    Name(pk::kReleaseHudLibraryName, &RecordRoutine<kTagHudLibrary>);
    Name(pk::kQueueEnvMeshReleaseName, &RecordRoutine<kTagEnvMesh>);
    for (uint32_t a : {pk::kExtReleasePackageResources, pk::kExtObjectRemoveChild, pk::kExtDestroySharedBlock}) {
      DoubleRecorded(a);
    }
    vel::base::InitLock(ctx(), base(), pk::kDeferredReleaseLock, 4000);
    Store<uint32_t>(pk::kDeferredReleaseList, 0);
    Store<uint32_t>(pk::kDeferredReleaseStamp, 77);
    table_ = Alloc(4 * 8);
    FillRecordingTable(base(), table_, std::make_index_sequence<8>());
    Describe(5, {});
    package_ = LoadPkg(5);
    GiveScratch();
  }
  static void Name(const char* name, PPCFunc* fn) {
    if (!kiln::runtime::FindFunctionByName(name)) kiln::runtime::AssignSyntheticAddress(name, fn);
    kiln::runtime::SetFunction(kiln::runtime::GuestAddressOfName(name), fn);
  }
  uint32_t Object(uint32_t next) {
    uint32_t o = Alloc(sizeof(GOGameObj));
    Store<uint32_t>(o, table_);
    vel::mem::at<GOGameObj>(o)->next = next;
    vel::mem::at<GOGameObj>(o)->logicInstance = Alloc(sizeof(GLLogicInstance));
    return o;
  }
  uint32_t table_ = 0, package_ = 0;
};

TEST_F(ReleaseTest, ObjectsThatRefuseGoToTheDyingList) {
  uint32_t c = Object(0), b = Object(c), a = Object(b);
  P(package_)->objects = a;
  // b refuses until a pass destroys nothing; a and c go in the first pass.
  rec_.slot_effects[2] = [&](PPCContext& ctx, uint8_t*) { ctx.r3.u64 = ctx.r3.u32 != b; };
  uint32_t old_dying = Object(0);
  M()->dying = old_dying;
  Call(&vel_PKPackage_ReleaseContents, package_);
  EXPECT_EQ(rec_.To(pk::kExtObjectRemoveChild).size(), 3u);
  EXPECT_EQ(rec_.To(0, true).size(), 2u);  // a and c deleted
  EXPECT_EQ(P(package_)->objects, 0u);
  EXPECT_EQ(M()->dying, b);
  EXPECT_EQ(vel::mem::at<GOGameObj>(b)->next, old_dying);
  EXPECT_NE(vel::mem::at<GLLogicInstance>(vel::mem::at<GOGameObj>(a)->logicInstance)->flags & 0x200u, 0u);
  EXPECT_EQ(vel::mem::at<GLLogicInstance>(vel::mem::at<GOGameObj>(b)->logicInstance)->flags & 0x200u, 0u);
}

TEST_F(ReleaseTest, EntitiesStringsNamesWindowsStreamAndLinks) {
  uint64_t used = Heap(General())->used + Heap(Small())->used;
  // Two entities: the first with every part, the second with nothing.
  // The entity array follows its block's count word.
  uint32_t block = MMAlloc(4 + 2 * sizeof(PKEntity));
  uint32_t array = block + 4;
  std::memset(vel::mem::at<uint8_t>(block), 0, 4 + 2 * sizeof(PKEntity));
  Store<uint32_t>(block, 2);
  auto* e = vel::mem::at<PKEntity>(array);
  e->collision = MMAlloc(64);
  e->audioBank = MMAlloc(64);
  uint32_t render = MMAlloc(64);
  e->renderData = render;
  e->occluders = MMAlloc(68);
  e->occluderIndex = MMAlloc(32);
  e->flags = 1;
  uint32_t volume = MMAlloc(64);
  std::memset(vel::mem::at<uint8_t>(volume), 0, 64);
  Store<uint32_t>(volume + 52, 0x1234);  // its leaf
  Store<uint32_t>(volume + 16, MMAlloc(32));
  Store<uint32_t>(volume + 40, 1);
  Store<uint32_t>(volume + 32, MMAlloc(32));
  Store<uint32_t>(volume + 44, 1);
  uint32_t shared = MMAlloc(8);
  Store<uint32_t>(shared + 4, 0x5678);
  Store<uint32_t>(volume + 48, shared);
  uint32_t other = MMAlloc(64);
  std::memset(vel::mem::at<uint8_t>(other), 0, 64);
  Store<uint32_t>(other + 56, volume);
  Store<uint32_t>(pk::kVolumeList, other);
  Store<uint32_t>(pk::kVolumeList + 8, 2);
  e->navMeshSet = volume;
  uint32_t lights = MMAlloc(8);
  Store<uint32_t>(lights, MMAlloc(160));
  Store<uint32_t>(lights + 4, 0);
  e->lightCount = 2;
  e->lights = lights;
  P(package_)->entities = array;
  P(package_)->entityCount = 2;
  // A HUD window array: a root window, a child, an empty slot.
  uint32_t windows = MMAlloc(12), root = Alloc(96), child = Alloc(96);
  Store<uint32_t>(child + 80, root);
  Store<uint32_t>(windows, root);
  Store<uint32_t>(windows + 4, child);
  Store<uint32_t>(windows + 8, 0);
  P(package_)->hudWindows = windows;
  P(package_)->hudWindowsBuilt = 3;
  P(package_)->linkTable = MMAlloc(24);
  P(package_)->linkCount = 2;
  Call(&vel_PKPackage_ReleaseContents, package_);
  EXPECT_EQ(rec_.To(kTagEnvFree).size(), 1u);
  EXPECT_EQ(rec_.To(kTagBankFree).size(), 1u);
  EXPECT_EQ(rec_.To(kTagLightProxies).size(), 1u);
  auto leaf = rec_.To(kTagRemoveLeaf);
  ASSERT_EQ(leaf.size(), 1u);
  EXPECT_EQ(leaf[0].r[0], pk::kVolumeTree);
  EXPECT_EQ(leaf[0].r[1], 0x1234u);
  EXPECT_EQ(Load<uint32_t>(other + 56), 0u);  // unlinked
  EXPECT_EQ(Load<uint32_t>(pk::kVolumeList + 8), 1u);
  EXPECT_EQ(rec_.To(pk::kExtDestroySharedBlock).size(), 1u);
  EXPECT_EQ(rec_.To(pk::kExtDestroySharedBlock)[0].r[0], 0x5678u);
  // The render data waits on the deferred-release list.
  EXPECT_EQ(Load<uint32_t>(pk::kDeferredReleaseList), render);
  EXPECT_EQ(Load<uint32_t>(render + 4), 77u);
  auto trees = rec_.To(kTagTree);
  ASSERT_EQ(trees.size(), 1u);
  EXPECT_EQ(trees[0].r[1], root);
  ASSERT_EQ(rec_.To(kTagWindows).size(), 1u);
  EXPECT_EQ(rec_.To(kTagWindows)[0].r[1], 5u);
  EXPECT_EQ(rec_.To(kTagHudLibrary)[0].r[0], 5u);
  EXPECT_EQ(rec_.To(kTagEnvMesh)[0].r[1], 5u);
  EXPECT_EQ(rec_.To(pk::kExtReleasePackageResources)[0].r[1], 5u);
  EXPECT_EQ(P(package_)->stream, 0u);
  EXPECT_EQ(P(package_)->entities, 0u);
  EXPECT_EQ(P(package_)->linkTable, 0u);
  // Everything allocated above but the render data (the renderer frees it)
  // and the other volume record went back, and so did the record's stream.
  MMFree(other);
  MMFree(render);
  // The stream's block (its 16-byte header and 96 bytes) is the only one less.
  EXPECT_EQ(Heap(General())->used + Heap(Small())->used, used - (16 + sizeof(STIOStream)));
}

}  // namespace
}  // namespace tavel::test
