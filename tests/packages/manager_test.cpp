// The package manager: construction, reference counts, revive, shared
// dependencies, force unload, activation requests, dependency queries and
// the limits of the index and the mount queue.
#include <gtest/gtest.h>

#include "package_fixture.h"

namespace tavel::test {
namespace {

using namespace pkg_test;

TEST_F(PackageTest, ConstructionMakesTheEmptyManagerWithTheMainDescription) {
  EXPECT_EQ(M()->nameBucketCount, 109u);
  EXPECT_EQ(M()->nameCount, 0u);
  uint32_t buckets = M()->nameBuckets;
  ASSERT_NE(buckets, 0u);
  for (uint32_t b : {0u, 108u}) {
    uint32_t bucket = buckets + 20 * b;
    EXPECT_EQ(Load<uint32_t>(bucket), bucket);
    EXPECT_EQ(Load<uint32_t>(bucket + 4), bucket);
    EXPECT_EQ(Load<uint32_t>(bucket + 16), 0u);
  }
  EXPECT_EQ(M()->lock.spinCount, 4000u);
  EXPECT_EQ(Load<uint32_t>(pk::kChunkReaders + 4 * 56), pk::kManager);
  uint32_t main = M()->descriptions[1];
  ASSERT_NE(main, 0u);
  EXPECT_STREQ(vel::mem::at<PKPackageDesc>(main)->name, "main.pak");
  EXPECT_EQ(vel::mem::at<PKPackageDesc>(main)->dependencyCount, 0u);
  EXPECT_EQ(M()->descriptions[0], 0u);
  EXPECT_EQ(M()->descriptions[2], 0u);
}

TEST_F(PackageTest, TheMainPackageNameKeepsAtMostElevenCharacters) {
  *FLAGS_vel_main_package_name_storage_() = "abcdefghijklmnop";
  Call(&vel_PKPackageMgrBC_Construct, pk::kManager);
  EXPECT_STREQ(vel::mem::at<PKPackageDesc>(M()->descriptions[1])->name, "abcdefghijk");
}

TEST_F(PackageTest, LoadBuildsTheRecordAfterItsDependencies) {
  Describe(5, {});
  Describe(6, {5});
  Describe(7, {6, 5});  // 5 is also 6's dependency: referenced once per path
  uint32_t p = LoadPkg(7, 0x1234u, 0x40u, 1);
  ASSERT_NE(p, 0u);
  EXPECT_EQ(ListIndexes(), (std::vector<uint32_t>{5, 6, 7}));
  EXPECT_EQ(QueueIndexes(), (std::vector<uint32_t>{5, 6, 7}));
  EXPECT_EQ(Refs(5), 2);
  EXPECT_EQ(Refs(6), 1);
  EXPECT_EQ(Refs(7), 1);
  EXPECT_EQ(P(p)->owner, 0x1234u);
  EXPECT_EQ(P(p)->loadFlags, 0x40u);
  EXPECT_EQ(P(p)->priorityClass, 1u);
  EXPECT_EQ(P(p)->index, 7);
  EXPECT_EQ(P(p)->flags, pk::flag::kQueued);
  // Dependencies: owner -1, load flags 0, the caller's priority class.
  EXPECT_EQ(P(Pkg(5))->owner, 0xFFFFFFFFu);
  EXPECT_EQ(P(Pkg(5))->loadFlags, 0u);
  EXPECT_EQ(P(Pkg(5))->priorityClass, 1u);
  // The record as constructed.
  EXPECT_EQ(P(p)->renderCamMask, 15u);
  EXPECT_EQ(P(p)->stringLibraryOffset, ~0ull);
  EXPECT_EQ(P(p)->timeScale, 1.0f);
  EXPECT_EQ(P(p)->lock.spinCount, 4000u);
  ASSERT_NE(P(p)->stream, 0u);
  EXPECT_EQ(vel::mem::at<STIOStream>(P(p)->stream)->priority, 20);
  EXPECT_EQ(vel::mem::at<STIOStream>(P(p)->stream)->recordCount, 2u);
}

TEST_F(PackageTest, DefaultLoadFlagsOfTheDescriptionAreAdded) {
  Describe(5, {});
  vel::mem::at<PKPackageDesc>(M()->descriptions[5])->loadFlags = 0x80;
  EXPECT_EQ(P(LoadPkg(5, 0xFFFFFFFFu, 0x1))->loadFlags, 0x81u);
}

TEST_F(PackageTest, ReferenceCountsAndUnloadOfDependenciesOnce) {
  Describe(5, {});
  Describe(6, {5});
  uint32_t p = LoadPkg(6, 0x11u, 0, 2);
  EXPECT_EQ(LoadPkg(6, 0x22u, 0x40u, 0), p);  // same record; owner, flags and class unchanged
  EXPECT_EQ(Refs(6), 2);
  EXPECT_EQ(P(p)->owner, 0x11u);
  EXPECT_EQ(P(p)->loadFlags, 0u);
  Unload(6);
  EXPECT_EQ(Refs(6), 1);
  EXPECT_EQ(FlagsOf(6) & pk::flag::kUnloading, 0u);
  EXPECT_EQ(Refs(5), 1);
  Unload(6);
  EXPECT_EQ(Refs(6), 0);
  EXPECT_NE(FlagsOf(6) & pk::flag::kUnloading, 0u);
  EXPECT_EQ(Refs(5), 0);
  EXPECT_NE(FlagsOf(5) & pk::flag::kUnloading, 0u);
  Unload(6);  // unloading already: nothing moves
  EXPECT_EQ(Refs(6), 0);
}

TEST_F(PackageTest, LoadOfAnUnloadingPackageRevivesItAndItsDependencies) {
  Describe(5, {});
  Describe(6, {5});
  Describe(7, {6});
  LoadPkg(7);
  Unload(7);
  ASSERT_NE(FlagsOf(5) & pk::flag::kUnloading, 0u);
  uint32_t p = LoadPkg(7);
  EXPECT_EQ(p, Pkg(7));
  for (uint32_t i : {5u, 6u, 7u}) {
    EXPECT_EQ(FlagsOf(i) & pk::flag::kUnloading, 0u) << i;
    EXPECT_EQ(Refs(i), 1) << i;
  }
  // AddRef of an unloading package does the same.
  Unload(7);
  Call(&vel_PKPackageMgrBC_AddRef, pk::kManager, 7u);
  for (uint32_t i : {5u, 6u, 7u}) EXPECT_EQ(Refs(i), 1) << i;
}

TEST_F(PackageTest, ForceUnloadUnloadsDependantsFirstThenEveryReference) {
  Describe(5, {});
  Describe(6, {5});
  Describe(7, {5});
  Describe(8, {});
  LoadPkg(6);
  LoadPkg(7);
  LoadPkg(5);
  LoadPkg(8);
  ASSERT_EQ(Refs(5), 3);
  Call(&vel_EntityType_PropagateToChildren, pk::kManager, 5u);
  for (uint32_t i : {5u, 6u, 7u}) {
    EXPECT_NE(FlagsOf(i) & pk::flag::kUnloading, 0u) << i;
    EXPECT_EQ(Refs(i), 0) << i;
  }
  EXPECT_EQ(FlagsOf(8) & pk::flag::kUnloading, 0u);
  EXPECT_EQ(Refs(8), 1);
}

TEST_F(PackageTest, ActivationRequestAnswers) {
  Describe(5, {});
  uint32_t p = LoadPkg(5);
  struct Case {
    uint32_t flags;
    bool activate;
    uint32_t answer;
    uint32_t flags_after;
  } cases[] = {
      {pk::flag::kReady, true, 1, pk::flag::kReady | pk::flag::kActivationRequested},
      {pk::flag::kLinked | pk::flag::kActivationRequested, false, 1, pk::flag::kLinked},
      {pk::flag::kLoadFailed, true, 0, pk::flag::kLoadFailed},
      {pk::flag::kQueued | pk::flag::kReady, true, 0, pk::flag::kQueued | pk::flag::kReady},
      {pk::flag::kQueued, true, 0, pk::flag::kQueued},
  };
  for (const Case& c : cases) {
    P(p)->flags = c.flags;
    logs_.Clear();
    EXPECT_EQ(Call<uint32_t>(&vel_PKPackageMgrBC_RequestActivation, 5u, c.activate ? 1u : 0u), c.answer) << c.flags;
    EXPECT_EQ(P(p)->flags, c.flags_after) << c.flags;
  }
  // The broken precondition (queued, not failed) is reported.
  EXPECT_TRUE(logs_.Contains("[package]"));
  EXPECT_EQ(Call<uint32_t>(&vel_PKPackageMgrBC_RequestActivation, 9u, 1u), 0u);
}

TEST_F(PackageTest, IndexesOf4096AndAboveAndIndexesWithoutDescriptionAreRejected) {
  for (uint32_t index : {4096u, 4097u, 0xFFFFFFFFu, 9u}) {
    EXPECT_EQ(LoadPkg(index), 0u) << index;
    Unload(index);
    Call(&vel_PKPackageMgrBC_AddRef, pk::kManager, index);
    Call(&vel_EntityType_PropagateToChildren, pk::kManager, index);
    EXPECT_EQ(Call<uint32_t>(&vel_PKPackageMgrBC_RequestActivation, index, 1u), 0u);
  }
  EXPECT_EQ(M()->first, 0u);
  EXPECT_EQ(M()->queueCount, 0u);
  Describe(4095, {});
  EXPECT_NE(LoadPkg(4095), 0u);
}

TEST_F(PackageTest, The256thQueuedLoadIsRefused) {
  for (uint32_t i = 10; i < 10 + 256; ++i) Describe(i, {});
  for (uint32_t i = 10; i < 10 + 255; ++i) ASSERT_NE(LoadPkg(i), 0u) << i;
  EXPECT_EQ(M()->queueCount, 255u);
  logs_.Clear();
  EXPECT_EQ(LoadPkg(10 + 255), 0u);
  EXPECT_EQ(M()->queueCount, 255u);
  EXPECT_EQ(Pkg(10 + 255), 0u);
  EXPECT_EQ(ListIndexes().size(), 255u);
  EXPECT_TRUE(logs_.Contains("[package]"));
  // A package already loaded is only referenced.
  EXPECT_EQ(LoadPkg(10), Pkg(10));
}

TEST_F(PackageTest, DependencyQueries) {
  Describe(5, {});
  Describe(6, {5});
  Describe(7, {6});
  Describe(8, {});
  struct Case {
    uint32_t index, other;
    bool answer;
  } cases[] = {{7, 6, true}, {7, 5, true}, {6, 5, true}, {5, 6, false}, {7, 8, false}, {7, 7, false}, {4096, 5, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(Call<bool>(&vel_PKPackageMgrBC_DependsOn, pk::kManager, c.index, c.other), c.answer)
        << c.index << " " << c.other;
  }
  LoadPkg(6);
  LoadPkg(8);
  // Needed by a package of the list, whatever its state.
  EXPECT_TRUE(Call<bool>(&vel_EntityList_CheckActive, Pkg(5)));
  EXPECT_FALSE(Call<bool>(&vel_EntityList_CheckActive, Pkg(6)));
  Unload(6);
  EXPECT_TRUE(Call<bool>(&vel_EntityList_CheckActive, Pkg(5)));
  EXPECT_FALSE(Call<bool>(&vel_EntityList_CheckActive, Pkg(8)));
}

TEST_F(PackageTest, DestructionReleasesRecordsDescriptionsNamesAndTheChunkSlot) {
  Describe(5, {});
  uint32_t p = LoadPkg(5);
  ASSERT_NE(p, 0u);
  uint32_t key = Alloc(4), value = Alloc(4);
  Store<uint32_t>(key, 77);
  Store<uint32_t>(value, 5u << 16);
  Call(&vel_PKPackageMgrBC_AddEntityName, pk::kEntityNameMap, key, value);
  ASSERT_EQ(M()->nameCount, 1u);
  uint64_t used = Heap(General())->used;
  Call(&vel_PKPackageMgrBC_Destruct, pk::kManager);
  EXPECT_EQ(rec_.To(pk::kReleaseContentsEntry).size(), 1u);
  EXPECT_EQ(M()->first, 0u);
  EXPECT_EQ(M()->descriptions[1], 0u);
  EXPECT_EQ(M()->descriptions[5], 0u);
  EXPECT_EQ(M()->nameBuckets, 0u);
  EXPECT_EQ(Load<uint32_t>(pk::kChunkReaders + 4 * 56), 0u);
  EXPECT_LT(Heap(General())->used, used);
}

}  // namespace
}  // namespace tavel::test
