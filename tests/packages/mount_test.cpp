// The mount: the in-memory image, the stream priority from the priority
// class, the dependency wait and its abort, the one-time start of the
// package's objects, and the dependency check over resource tables.
#include <gtest/gtest.h>

#include "chunk_stream.h"
#include "logic/logic.h"
#include "package_fixture.h"

namespace tavel::test {
namespace {

using namespace pkg_test;

class MountTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    for (uint32_t a : {pk::kExtEndOfPackage, pk::kExtOnPackageRead}) DoubleRecorded(a);
    Double(kStartAddress, &RecordRoutine<kStartAddress>);
    Store<float>(vel::engine::kK0, 0.25f);
  }
  // Lays the package bytes out as the in-memory image.
  void Image(const std::string& script) {
    std::vector<uint8_t> bytes = WriteChunks("header 1 0 0\n" + script);
    uint32_t data = Alloc(static_cast<uint32_t>(bytes.size()));
    std::memcpy(vel::mem::at<uint8_t>(data), bytes.data(), bytes.size());
    Store<uint32_t>(pk::kMemoryImage + 0x10C, static_cast<uint32_t>(bytes.size()));
    Store<uint32_t>(pk::kMemoryImage + 0x110, data);
  }
  uint32_t Object(uint32_t flags, uint32_t instance) {
    uint32_t o = Alloc(sizeof(GOGameObj));
    vel::mem::at<GOGameObj>(o)->flags = flags;
    vel::mem::at<GOGameObj>(o)->logicInstance = instance;
    return o;
  }
  static constexpr uint32_t kStartAddress = 0x820DAB98u;
};

TEST_F(MountTest, TheInMemoryImageMountsAndStartsNewObjectsOnce) {
  Describe(5, {});
  uint32_t p = LoadPkg(5, 0xFFFFFFFFu, pk::load::kFetchedOnline, 0);
  Image("chunk 17\nu32 5 0\ntext image 128\ntext two 128\nend\nchunk 38\nu32 0\nend\n");
  uint32_t a = Object(0, 0x1000), b = Object(0x40000000u, 0x2000), c = Object(0, 0);
  P(p)->objects = a;
  vel::mem::at<GOGameObj>(a)->next = b;
  vel::mem::at<GOGameObj>(b)->next = c;
  Call(&vel_PKPackage_Mount, p);
  EXPECT_STREQ(P(p)->name, "image");
  EXPECT_EQ(rec_.To(pk::kExtEndOfPackage).size(), 1u);
  EXPECT_NE(P(p)->flags & pk::flag::kContentsRead, 0u);
  EXPECT_EQ(P(p)->flags & (pk::flag::kReading | pk::flag::kLinkingObjects | pk::flag::kLoadFailed), 0u);
  EXPECT_EQ(P(p)->time, 0.25f);
  EXPECT_EQ(vel::mem::at<STIOStream>(P(p)->stream)->priority, 40);
  auto starts = rec_.To(kStartAddress);
  ASSERT_EQ(starts.size(), 1u);  // b was initialised before, c has no instance
  EXPECT_EQ(starts[0].r[0], 0x1000u);
  for (uint32_t o : {a, b, c}) EXPECT_NE(vel::mem::at<GOGameObj>(o)->flags & 0x40000000u, 0u);
  EXPECT_GE(P(p)->loadTime, 0.0f);
}

TEST_F(MountTest, PriorityClassesGiveStreamPriorities) {
  Image("chunk 38\nu32 0\nend\n");
  struct Case {
    uint32_t priority_class;
    int32_t stream_priority;
  } cases[] = {{0, 40}, {1, 30}, {2, 20}, {3, 10}, {4, 20}};
  uint32_t index = 5;
  for (const Case& c : cases) {
    Describe(index, {});
    uint32_t p = LoadPkg(index, 0xFFFFFFFFu, pk::load::kFetchedOnline, c.priority_class);
    Call(&vel_PKPackage_Mount, p);
    EXPECT_EQ(vel::mem::at<STIOStream>(P(p)->stream)->priority, c.stream_priority) << c.priority_class;
    ++index;
  }
}

TEST_F(MountTest, TheAbortSwitchBeforeTheWaitSkipsTheObjects) {
  Describe(5, {});
  uint32_t p = LoadPkg(5, 0xFFFFFFFFu, pk::load::kFetchedOnline, 0);
  P(p)->objects = Object(0, 0x1000);
  Image("chunk 17\nu32 5 0\ntext image 128\ntext two 128\nend\n");
  rec_.effects[pk::kExtEndOfPackage] = [](PPCContext&, uint8_t* b) { *kiln::memory::Translate(b, pk::kAbortSwitch) = 1; };
  Call(&vel_PKPackage_Mount, p);
  // The walk ended by itself (end of data), then the switch was found set.
  EXPECT_TRUE(rec_.To(kStartAddress).empty());
  EXPECT_NE(P(p)->flags & pk::flag::kReading, 0u);
  Store<uint8_t>(pk::kAbortSwitch, 0);
}

class DependencyTest : public PackageTest {
 protected:
  // A resource whose class slot 6 answers `answers` and whose flags word is `flags`.
  uint32_t Resource(bool answers, uint32_t flags) {
    uint32_t r = Alloc(0x50);
    Store<uint32_t>(r, answers ? yes_table_ : no_table_);
    Store<uint32_t>(r + 0x48, flags);
    return r;
  }
  // Puts resources of `type` into package index's resource table.
  void Users(uint32_t index, uint32_t type, std::vector<uint32_t> resources) {
    uint32_t table = Load<uint32_t>(pk::kResourceTables + 4 * index);
    if (table == 0) {
      table = Alloc(616);
      Store<uint32_t>(pk::kResourceTables + 4 * index, table);
    }
    uint32_t users = Alloc(16 * static_cast<uint32_t>(resources.size()));
    for (size_t i = 0; i < resources.size(); ++i) Store<uint32_t>(users + 16 * static_cast<uint32_t>(i), resources[i]);
    Store<uint32_t>(table + 4 * type, users);
    Store<uint32_t>(table + 120 + 4 * type, static_cast<uint32_t>(resources.size()));
  }
  bool Ready(uint32_t p) { return Call<uint32_t>(&vel_PKPackage_AreDependenciesReady, p, 0u) == 1; }
  void SetUp() override {
    PackageTest::SetUp();
    yes_table_ = Alloc(4 * 8);
    no_table_ = Alloc(4 * 8);
    uint32_t yes = kiln::runtime::GuestAddressOfName("package test answers yes");
    if (!kiln::runtime::FindFunctionByName("package test answers yes")) {
      yes = Synthetic("package test answers yes", +[](PPCContext& c, uint8_t*) { c.r3.u64 = 1; });
      Synthetic("package test answers no", +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0; });
    }
    Store<uint32_t>(yes_table_ + 24, kiln::runtime::GuestAddressOfName("package test answers yes"));
    Store<uint32_t>(no_table_ + 24, kiln::runtime::GuestAddressOfName("package test answers no"));
    (void)yes;
    std::memset(vel::mem::at<uint8_t>(pk::kResourceTables), 0, 4 * 4096);
  }
  static uint32_t Synthetic(const char* name, PPCFunc* fn) {
    kiln::runtime::AssignSyntheticAddress(name, fn);
    return kiln::runtime::GuestAddressOfName(name);
  }
  uint32_t yes_table_ = 0, no_table_ = 0;
};

TEST_F(DependencyTest, TheFirstAnsweringResourceDecides) {
  Describe(5, {});
  Describe(6, {5});
  uint32_t p = LoadPkg(6);
  EXPECT_TRUE(Ready(p));  // no resource table for 5
  // Types are gone through in increasing order: type 4 answers first.
  Users(5, 29, {Resource(true, 0)});
  Users(5, 4, {Resource(false, 0x1000), Resource(true, 0x2000)});
  EXPECT_FALSE(Ready(p));
  Users(5, 4, {Resource(false, 0x1000), Resource(true, 0x0FFF)});
  EXPECT_TRUE(Ready(p));
  // A type outside the waited ones is not looked at.
  Users(5, 2, {Resource(true, 0xF000)});
  EXPECT_TRUE(Ready(p));
  // An unloading package is ready at once.
  Users(5, 4, {Resource(true, 0x8000)});
  EXPECT_FALSE(Ready(p));
  P(p)->flags = P(p)->flags | pk::flag::kUnloading;
  EXPECT_TRUE(Ready(p));
}

TEST_F(DependencyTest, ACycleEndsAndEachIndexIsVisitedOnce) {
  Describe(5, {6});
  Describe(6, {5});
  uint32_t p = LoadPkg(5);  // the load does not follow the cycle back
  EXPECT_TRUE(logs_.Contains("which depends on it"));
  EXPECT_EQ(ListIndexes(), (std::vector<uint32_t>{6, 5}));
  EXPECT_TRUE(Ready(p));
  Users(6, 3, {Resource(true, 0x1000)});
  EXPECT_FALSE(Ready(p));
}

}  // namespace
}  // namespace tavel::test
