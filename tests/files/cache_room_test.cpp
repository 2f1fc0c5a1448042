// Free space of the utility drive under the runtime's cap, and eviction of
// idle cached files to make room.
#include <algorithm>

#include "io_fixture.h"
#include "kiln/cvar.h"
#include "kiln/vfs.h"
#include "xdk/xdk_content.h"

KILN_DECLARE_int32(utility_drive_free_kib);

namespace tavel::test {
namespace {

std::vector<uint32_t> g_room_deleted;

class CacheRoom : public IoTest {
 protected:
  static constexpr uint32_t kIsCachedDouble = 0x821BB5F4u, kDeleteDouble = 0x821BB5F8u;
  void SetUp() override {
    IoTest::SetUp();
    vel::files::LayOutFileClasses(ctx(), base());
    g_room_deleted.clear();
    Double(kIsCachedDouble, +[](PPCContext& c, uint8_t*) { c.r3.u64 = 1; });
    Double(kDeleteDouble, +[](PPCContext& c, uint8_t*) { g_room_deleted.push_back(c.r3.u32); });
    class_ = Alloc(56);
    std::memcpy(base() + class_, base() + vel::files::DiskFileClass(), 56);
    Store<uint32_t>(class_, kDeleteDouble);
    Store<uint32_t>(class_ + 4 * 13, kIsCachedDouble);
    Mgr()->cacheEnabled = 1;
  }
  void TearDown() override {
    *FLAGS_utility_drive_free_kib_storage_() = 0;
    IoTest::TearDown();
  }
  // The utility drive on a temp folder (also drive Z), its free space capped at 64 KiB.
  void MountDrive() {
    kiln::PathConfig paths;
    paths.cache_root = temp_ / "cache";
    paths.user_data_root = temp_ / "hdd";
    kiln::content::InitializeDevices(paths);
    ASSERT_EQ(Call<uint32_t>(&xdk::XMountUtilityDrive, 0u, 32768u, 131072u), 0u);
    ASSERT_TRUE(kiln::vfs::Mount("z", temp_ / "cache"));
    *FLAGS_utility_drive_free_kib_storage_() = 64;
  }
  STFileMgr* Mgr() { return vel::mem::at<STFileMgr>(vel::files::kFileMgr); }
  // A cached file appended to the open-file list: source size, copy size
  // (-1 unknown), open serial, references, caching on.
  uint32_t Listed(const std::string& name, uint64_t size, uint64_t copy_size, uint32_t serial, uint32_t refs = 0,
                  bool caching = true) {
    uint32_t file = Alloc(704), copy = Alloc(512);
    std::memset(base() + file, 0, 704);
    std::memset(base() + copy, 0, 512);
    std::memcpy(base() + file + 8, name.c_str(), name.size() + 1);
    Store<uint32_t>(file, class_);
    auto* f = vel::mem::at<STCachedFile>(file);
    f->disk.file.size = size;
    f->disk.file.openSerial = serial;
    f->disk.file.refs = refs;
    f->cachingOn = caching;
    f->cacheFile = copy;
    vel::mem::at<STFile>(copy)->size = copy_size;
    uint32_t link = vel::files::kFileMgr + uint32_t(offsetof(STFileMgr, openFiles));
    while (Load<uint32_t>(link) != 0) link = Load<uint32_t>(link) + uint32_t(offsetof(STDiskFile, next));
    Store<uint32_t>(link, file);
    return file;
  }
  std::vector<uint32_t> ListedFiles() {
    std::vector<uint32_t> out;
    for (uint32_t f = Mgr()->openFiles; f != 0; f = vel::mem::at<STDiskFile>(f)->next) out.push_back(f);
    return out;
  }
  uint32_t FreeSpace() { return Call<uint32_t>(&vel_STCache_GetFreeSpace); }
  uint32_t MakeRoom(uint32_t need) { return Call<uint32_t>(&vel_STCache_MakeRoom, need); }
  uint32_t class_ = 0;
};

TEST_F(CacheRoom, FreeSpaceLessTheBytesStillToCopy) {
  EXPECT_EQ(FreeSpace(), 0u);  // no utility drive
  MountDrive();
  EXPECT_EQ(FreeSpace(), 65536u);
  Listed("d:\\a.pak", 100000, 40000, 1);
  Listed("d:\\off.pak", 100000, 0, 2, 0, false);  // caching off: not counted
  Listed("d:\\new.pak", 100000, ~uint64_t(0), 3);  // copy size unknown: not counted
  EXPECT_EQ(FreeSpace(), 65536u - 60000u);
  Listed("d:\\b.pak", 40000, 10000, 4);
  EXPECT_EQ(FreeSpace(), 0u);  // below nothing: none, not a wrapped huge value
}

TEST_F(CacheRoom, EvictsIdleFilesOpenedLongestAgoUntilTheNeedFits) {
  MountDrive();
  uint32_t a = Listed("d:\\data\\a.pak", 30000, 0, 5);
  uint32_t b = Listed("d:\\data\\b.pak", 30000, 0, 3);
  uint32_t busy = Listed("d:\\data\\c.pak", 30000, 30000, 1, 1);
  WriteFile(temp_ / "cache" / "a.pak", "copy");
  WriteFile(temp_ / "cache" / "b.pak", "copy");
  EXPECT_EQ(MakeRoom(5536), 1u);  // reached before any eviction: 65536 - 60000
  EXPECT_TRUE(g_room_deleted.empty());
  EXPECT_EQ(MakeRoom(40000), 1u);  // 35536 after the first eviction
  EXPECT_EQ(g_room_deleted, (std::vector<uint32_t>{b, a}));
  EXPECT_EQ(ListedFiles(), std::vector<uint32_t>{busy});
  EXPECT_FALSE(fs::exists(temp_ / "cache" / "a.pak"));
  EXPECT_FALSE(fs::exists(temp_ / "cache" / "b.pak"));
  EXPECT_EQ(Mgr()->cacheEnabled, 1);
  // Only a file in use is left: no candidate, caching goes off.
  EXPECT_EQ(MakeRoom(65537), 0u);
  EXPECT_EQ(Mgr()->cacheEnabled, 0);
}

TEST_F(CacheRoom, EqualSerialsEvictTheFirstAndTooLittleIdleSpaceEvictsNothing) {
  MountDrive();
  uint32_t first = Listed("d:\\x.pak", 10000, 0, 7);
  uint32_t second = Listed("d:\\y.pak", 10000, 0, 7);
  // 65536 - 20000 free; the idle files' 20000 bytes bring the need in reach.
  EXPECT_EQ(MakeRoom(65536 - 20000 + 20001), 0u);
  EXPECT_TRUE(g_room_deleted.empty());
  EXPECT_EQ(Mgr()->cacheEnabled, 0);
  Mgr()->cacheEnabled = 1;
  EXPECT_EQ(MakeRoom(65536 - 10000), 1u);
  EXPECT_EQ(g_room_deleted, std::vector<uint32_t>{first});
  EXPECT_EQ(ListedFiles(), std::vector<uint32_t>{second});
}

TEST_F(CacheRoom, GivesUpAfterMoreThanAHundredPassesThatFreeNothing) {
  MountDrive();
  // Fully copied files: evicting one frees no estimated space.
  for (int i = 0; i < 150; ++i) Listed("d:\\f" + std::to_string(i) + ".pak", 1000, 1000, uint32_t(i));
  EXPECT_EQ(MakeRoom(66000), 0u);
  EXPECT_EQ(g_room_deleted.size(), 101u);
  EXPECT_EQ(ListedFiles().size(), 49u);
  EXPECT_EQ(Mgr()->cacheEnabled, 0);
}

}  // namespace
}  // namespace tavel::test
