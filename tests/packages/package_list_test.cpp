// The package-list chunk (56): descriptions from its entries, later entries
// replacing earlier ones, skipped indexes, clamped dependency counts and the
// path prefix of the containing package.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "chunk_stream.h"
#include "kiln/vfs.h"
#include "package_fixture.h"
#include "resource_types/chunk.h"

namespace tavel::test {
namespace {

using namespace pkg_test;

class PackageListTest : public PackageTest {
 protected:
  // Runs the manager's chunk operation (through its class table slot 1 as
  // the contents reader does) on a chunk-writer script holding one chunk 56.
  void ReadList(const std::string& script, uint32_t containing_index) {
    uint32_t chunk = 0;
    uint32_t stream = MemStream(script, &chunk);
    uint32_t package = Alloc(sizeof(PKPackage));
    P(package)->index = static_cast<int32_t>(containing_index);
    Store<uint32_t>(pk::kManager, 0x8206A994u);  // the manager's class table
    EXPECT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), pk::kManager, 1, chunk, stream, package), 0u);
  }
  static std::string Entry(uint32_t index, const std::string& name, uint32_t count,
                           std::initializer_list<uint16_t> deps) {
    std::string s = "chunk 1\nu32 " + std::to_string(index) + "\ntext " + name + " 128\nu32 " +
                    std::to_string(count) + "\nu16";
    size_t n = 0;
    for (uint16_t d : deps) s += " " + std::to_string(d), ++n;
    for (; n < 8; ++n) s += " 0";
    return s + "\nend\n";
  }
  PKPackageDesc* D(uint32_t index) { return vel::mem::at<PKPackageDesc>(M()->descriptions[index]); }
};

TEST_F(PackageListTest, EntriesBecomeDescriptionsWithThePrefixOfTheContainingPackage) {
  Describe(3, {}, "game:\\levels\\main.pkg");  // prefix: the name less its last 8 characters
  Describe(12, {}, "old");
  ReadList("chunk 56\n" + Entry(10, "ten.pkg", 0, {}) + Entry(11, "eleven.pkg", 2, {10, 4}) +
               Entry(12, "twelve.pkg", 1, {11}) + Entry(12, "twelve2.pkg", 3, {1, 2, 3}) + "end\n",
           3);
  EXPECT_STREQ(D(10)->name, "game:\\levels\\ten.pkg");
  EXPECT_EQ(D(10)->dependencyCount, 0u);
  EXPECT_STREQ(D(11)->name, "game:\\levels\\eleven.pkg");
  EXPECT_EQ(D(11)->dependencyCount, 2u);
  EXPECT_EQ(D(11)->dependencies[0], 10u);
  EXPECT_EQ(D(11)->dependencies[1], 4u);
  EXPECT_EQ(D(11)->loadFlags, 0u);
  EXPECT_STREQ(D(12)->name, "game:\\levels\\twelve2.pkg");  // the later entry wins
  EXPECT_EQ(D(12)->dependencyCount, 3u);
  EXPECT_EQ(M()->descriptions[13], 0u);
  // A package with no dependencies loads alone.
  EXPECT_NE(LoadPkg(10), 0u);
  EXPECT_EQ(ListIndexes(), (std::vector<uint32_t>{10}));
}

TEST_F(PackageListTest, OutOfRangeIndexesAreSkippedAndCountsClampedToEight) {
  Describe(3, {}, "short");  // fewer than 8 characters: empty prefix
  ReadList("chunk 56\n" + Entry(4095, "last", 9, {1, 2, 3, 4, 5, 6, 7, 8}) + Entry(4096, "over", 0, {}) +
               Entry(0xFFFFFFFFu, "far", 0, {}) + "end\n",
           3);
  EXPECT_STREQ(D(4095)->name, "last");
  EXPECT_EQ(D(4095)->dependencyCount, 8u);
  EXPECT_EQ(D(4095)->dependencies[7], 8u);
  EXPECT_TRUE(logs_.Contains("index 4096"));
  EXPECT_TRUE(logs_.Contains("index 4294967295"));
}

TEST_F(PackageListTest, AnEntryNameCannotReachAboveTheGameRoot) {
  namespace fs = std::filesystem;
  fs::path root = fs::path(::testing::TempDir()) / ("pkg_root_" + std::to_string(::getpid()));
  fs::create_directories(root / "game" / "levels");
  std::ofstream(root / "x") << "outside";
  std::ofstream(root / "game" / "levels" / "in.pkg") << "inside";
  kiln::vfs::MountGameData(root / "game");
  Describe(3, {}, "game:\\levels\\main.pkg");
  ReadList("chunk 56\n" + Entry(10, "..\\..\\x", 0, {}) + Entry(11, "in.pkg", 0, {}) + "end\n", 3);
  EXPECT_STREQ(D(10)->name, "game:\\levels\\..\\..\\x");
  EXPECT_FALSE(kiln::vfs::Resolve(D(10)->name).has_value());
  EXPECT_TRUE(kiln::vfs::Resolve(D(11)->name).has_value());
  kiln::vfs::UnmountAll();
  fs::remove_all(root);
}

}  // namespace
}  // namespace tavel::test
