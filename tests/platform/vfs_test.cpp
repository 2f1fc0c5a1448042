#include <gtest/gtest.h>

#include <optional>

#include "kiln/vfs.h"
#include "platform_test_support.h"

namespace tavel::test {
namespace {

namespace fs = std::filesystem;

// A guest path and the host path it should resolve to (nullopt: refused).
struct PathCase {
  const char* guest;
  std::optional<fs::path> host;
};

class Vfs : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = dir_.path() / "game";
    dir_.Write("game/Data/Levels/Level1.PKG", "level");
    dir_.Write("game/Movies/intro.bik", "movie");
    dir_.Write("game/Mixed/Aa/x", "");
    dir_.Write("game/Mixed/aA/y", "");
    dir_.Write("update/Title/patch.bin", "patch");
    dir_.Write("secret.txt", "outside the root");
    kiln::vfs::MountGameData(game_);
  }
  void TearDown() override { kiln::vfs::UnmountAll(); }

  TempDir dir_;
  fs::path game_;
};

TEST_F(Vfs, ResolvesWithoutRegardToCaseOrSeparator) {
  const fs::path level = game_ / "Data/Levels/Level1.PKG";
  const PathCase cases[] = {
      {"game:\\Data\\Levels\\Level1.PKG", level},
      {"game:\\data\\levels\\level1.pkg", level},
      {"GAME:/DATA/LEVELS/LEVEL1.PKG", level},
      {"game:\\\\data//levels\\.\\level1.pkg", level},
      {"d:\\data\\levels\\level1.pkg", level},
      {"D:/Movies/INTRO.BIK", game_ / "Movies/intro.bik"},
      {"data\\levels\\level1.pkg", level},  // no drive: the title's own folder
      {"game:\\", game_},
      {"game:", game_},
      {"game:\\DATA", game_ / "Data"},
      {"game:\\data\\levels\\level2.pkg", std::nullopt},
      {"game:\\movies\\intro.bik\\more", std::nullopt},  // a file is no folder
      {"update:\\title\\patch.bin", std::nullopt},     // not mounted
      {"hdd:\\data", std::nullopt},
      {"bad drive:\\data", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guest);
    EXPECT_EQ(kiln::vfs::Resolve(c.guest), c.host);
  }
}

TEST_F(Vfs, CaseVariantsPreferTheExactNameThenTheFirstInOrder) {
  EXPECT_EQ(kiln::vfs::Resolve("game:\\mixed\\aA\\y"), game_ / "Mixed/aA/y");
  EXPECT_EQ(kiln::vfs::Resolve("game:\\mixed\\Aa\\x"), game_ / "Mixed/Aa/x");
  EXPECT_EQ(kiln::vfs::Resolve("game:\\mixed\\AA"), game_ / "Mixed/Aa");
}

TEST_F(Vfs, DotDotNeverLeavesTheRoot) {
  ASSERT_TRUE(fs::exists(game_ / "../secret.txt"));
  for (const char* guest : {"game:\\..\\secret.txt", "game:\\..", "game:/data/../../secret.txt",
                            "game:\\data\\levels\\..\\..\\..\\secret.txt", "..\\secret.txt",
                            "d:\\movies\\..\\..\\update\\title\\patch.bin"}) {
    SCOPED_TRACE(guest);
    EXPECT_EQ(kiln::vfs::Resolve(guest), std::nullopt);
    EXPECT_EQ(kiln::vfs::ResolveForCreate(guest), std::nullopt);
  }
  // Climbing back down inside the root is fine.
  EXPECT_EQ(kiln::vfs::Resolve("game:\\data\\..\\movies\\intro.bik"), game_ / "Movies/intro.bik");
}

TEST_F(Vfs, MountsMoreDrivesAndReplacesOrRemovesThem) {
  const fs::path update = dir_.path() / "update";
  EXPECT_TRUE(kiln::vfs::Mount("update:", update));
  EXPECT_EQ(kiln::vfs::Resolve("UPDATE:\\title\\PATCH.BIN"), update / "Title/patch.bin");
  EXPECT_EQ(kiln::vfs::MountPoint("Update"), update);

  EXPECT_TRUE(kiln::vfs::Mount("d:\\", update));
  EXPECT_EQ(kiln::vfs::Resolve("d:\\title\\patch.bin"), update / "Title/patch.bin");
  EXPECT_EQ(kiln::vfs::Resolve("d:\\movies\\intro.bik"), std::nullopt);

  EXPECT_TRUE(kiln::vfs::Unmount("update"));
  EXPECT_FALSE(kiln::vfs::Unmount("update"));
  EXPECT_EQ(kiln::vfs::Resolve("update:\\title\\patch.bin"), std::nullopt);

  for (const char* bad : {"", ":", "a b", "../x", "c:d"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(kiln::vfs::Mount(bad, update));
  }
}

TEST_F(Vfs, ResolveForCreateMatchesParentsAndKeepsExistingNames) {
  const PathCase cases[] = {
      {"game:\\DATA\\levels\\New.sav", game_ / "Data/Levels/New.sav"},
      {"game:\\data\\LEVELS\\LEVEL1.pkg", game_ / "Data/Levels/Level1.PKG"},  // the existing file, not a twin
      {"game:\\newfolder", game_ / "newfolder"},
      {"game:\\missing\\New.sav", std::nullopt},
      {"game:\\movies\\intro.bik\\New.sav", std::nullopt},
      {"game:\\", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guest);
    EXPECT_EQ(kiln::vfs::ResolveForCreate(c.guest), c.host);
  }
}

TEST(VfsWithoutMounts, ResolvesNothing) {
  kiln::vfs::UnmountAll();
  EXPECT_EQ(kiln::vfs::Resolve("game:\\"), std::nullopt);
  EXPECT_EQ(kiln::vfs::ResolveForCreate("game:\\x"), std::nullopt);
}

}  // namespace
}  // namespace tavel::test
