// Content devices and the development kit's content, enumeration, device,
// overlapped and utility-drive functions, on temporary folders.
#include <fmt/format.h>
#include <sys/statvfs.h>

#include "files_fixture.h"
#include "kiln/cvar.h"
#include "kiln/vfs.h"
#include "xdk/xdk.h"
#include "xdk/xdk_content.h"
#include "xdk/xdk_system.h"

KILN_DECLARE_int32(utility_drive_free_kib);

namespace tavel::test {
namespace {

namespace fs = std::filesystem;

class Content : public FilesTest {
 protected:
  fs::path Folder(const fs::path& root, uint32_t type, const std::string& name, uint32_t title = kTitle) {
    return root / "0000000000000000" / fmt::format("{:08X}", title) / fmt::format("{:08X}", type) / name;
  }
  fs::path Header(const fs::path& root, uint32_t type, const std::string& name, uint32_t title = kTitle) {
    return root / "0000000000000000" / fmt::format("{:08X}", title) / "Headers" / fmt::format("{:08X}", type) /
           (name + ".header");
  }
  uint32_t Create(uint32_t record, uint32_t disposition, uint32_t* created = nullptr, const char* root = "save") {
    uint32_t out = Alloc(4);
    Store<uint32_t>(out, 0xAAAA);
    uint32_t r = Call<uint32_t>(&xdk::XContentCreate, 0u, AllocString(root), record, disposition, out, 0u, 0u);
    if (created) *created = Load<uint32_t>(out);
    return r;
  }
  std::string PyHeader(const fs::path& header) {
    return Run("python3 " FILES_TEST_DIR "/content_header.py read '" + header.string() + "'");
  }
  // Enumerates (device, type) with one item per call; names and device words.
  std::vector<std::pair<uint32_t, std::string>> List(uint32_t device, uint32_t type, bool cross = false) {
    uint32_t size = Alloc(4), handle = Alloc(4), buffer = Alloc(312), items = Alloc(4);
    uint32_t r = cross ? Call<uint32_t>(&xdk::XContentCreateCrossTitleEnumerator, 0u, device, type, 0u, 1u, size, handle)
                       : Call<uint32_t>(&xdk::XContentCreateEnumerator, 0u, device, type, 0u, 1u, size, handle);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(Load<uint32_t>(size), cross ? 312u : 308u);
    std::vector<std::pair<uint32_t, std::string>> out;
    auto* fn = cross ? &xdk::XEnumerateCrossTitle : &xdk::XEnumerate;
    while (Call<uint32_t>(fn, Load<uint32_t>(handle), buffer, 312u, items, 0u) == 0) {
      EXPECT_EQ(Load<uint32_t>(items), 1u);
      std::string name = GuestText(buffer + 264, 42);
      if (cross) name += fmt::format("@{:08X}", Load<uint32_t>(buffer + 308));
      out.emplace_back(Load<uint32_t>(buffer), name);
    }
    Call<uint32_t>(&xdk::CloseHandle, Load<uint32_t>(handle));
    return out;
  }
};

TEST_F(Content, CreateWritesTheLayoutAndAHeaderAnIndependentReaderAccepts) {
  std::string long_name(50, 'n');
  uint32_t record = ContentRecord(1, 1, long_name, u"Slot \u00e9 1");
  uint32_t created = 0;
  ASSERT_EQ(Create(record, 1, &created), 0u);
  EXPECT_EQ(created, 1u);
  std::string stored = long_name.substr(0, 42);
  EXPECT_TRUE(fs::is_directory(Folder(temp_ / "hdd", 1, stored)));
  ASSERT_EQ(fs::file_size(Header(temp_ / "hdd", 1, stored)), 332u);
  EXPECT_EQ(PyHeader(Header(temp_ / "hdd", 1, stored)), "1 1 4D5307E6 0 " + stored + " Slot \u00e9 1\n");
  // The package's folder is the drive of the root name.
  EXPECT_EQ(kiln::vfs::MountPoint("save"), Folder(temp_ / "hdd", 1, stored));
  EXPECT_EQ(Call<uint32_t>(&xdk::XContentClose, AllocString("save"), 0u), 0u);
  EXPECT_FALSE(kiln::vfs::MountPoint("save"));
  EXPECT_EQ(Call<uint32_t>(&xdk::XContentClose, AllocString("save"), 0u), 2u);
}

TEST_F(Content, AHeaderWrittenByPythonIsEnumerated) {
  Run("python3 " FILES_TEST_DIR "/content_header.py write '" + (temp_ / "hdd").string() +
      "' 4D5307E6 00000002 Pack01 'First pack'");
  uint32_t size = Alloc(4), handle = Alloc(4), buffer = Alloc(308), items = Alloc(4);
  ASSERT_EQ(Call<uint32_t>(&xdk::XamContentCreateEnumerator, 0u, 0u, 2u, 0u, 4u, size, handle), 0u);
  EXPECT_EQ(Load<uint32_t>(size), 4u * 308u);
  ASSERT_EQ(Call<uint32_t>(&xdk::XEnumerate, Load<uint32_t>(handle), buffer, 308u, items, 0u), 0u);
  EXPECT_EQ(Load<uint32_t>(items), 1u);
  EXPECT_EQ(Load<uint32_t>(buffer), 1u);
  EXPECT_EQ(Load<uint32_t>(buffer + 4), 2u);
  EXPECT_EQ(GuestText(buffer + 264, 42), "Pack01");
  EXPECT_EQ(Load<uint16_t>(buffer + 8), uint16_t('F'));
  EXPECT_EQ(Load<uint16_t>(buffer + 8 + 2 * 10), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::XEnumerate, Load<uint32_t>(handle), buffer, 308u, items, 0u), 18u);
}

TEST_F(Content, Dispositions) {
  struct Case {
    uint32_t disposition;
    bool present;
    uint32_t result;
    uint32_t created;
    bool old_file_kept;
  } cases[] = {
      {1, false, 0, 1, false},   {1, true, 183, 0, true},  {2, false, 0, 1, false}, {2, true, 0, 1, false},
      {3, false, 2, 0, false},   {3, true, 0, 2, true},    {4, false, 0, 1, false}, {4, true, 0, 2, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "case" + std::to_string(n++);
    uint32_t record = ContentRecord(1, 1, name);
    fs::path old_file = Folder(temp_ / "hdd", 1, name) / "old.bin";
    if (c.present) {
      ASSERT_EQ(Create(record, 1), 0u);
      WriteFile(old_file, "old");
    }
    uint32_t created = 0xAAAA;
    EXPECT_EQ(Create(record, c.disposition, &created), c.result) << name;
    if (c.result == 0) {
      EXPECT_EQ(created, c.created) << name;
    }
    EXPECT_EQ(fs::exists(old_file), c.old_file_kept) << name;
    EXPECT_EQ(fs::is_regular_file(Header(temp_ / "hdd", 1, name)), c.result == 0 || c.present) << name;
  }
}

TEST_F(Content, EnumerationGoesByDeviceThenNameAndKeepsEachDeviceWord) {
  kiln::content::AddDevice({3, kiln::content::kDeviceTypeMemoryUnit, temp_ / "mu", 0});
  for (auto [device, name] : {std::pair{3u, "b"}, {1u, "c"}, {3u, "a"}, {1u, "a"}}) {
    ASSERT_EQ(Create(ContentRecord(device, 1, name), 1), 0u);
  }
  // A folder without a header and a header without a folder are not content.
  fs::create_directories(Folder(temp_ / "hdd", 1, "nohead"));
  WriteFile(Header(temp_ / "hdd", 1, "nofolder"), std::string(332, '\0'));
  using L = std::vector<std::pair<uint32_t, std::string>>;
  EXPECT_EQ(List(0, 1), (L{{1, "a"}, {1, "c"}, {3, "a"}, {3, "b"}}));
  EXPECT_EQ(List(3, 1), (L{{3, "a"}, {3, "b"}}));
  EXPECT_EQ(List(1, 2), L{});
  uint32_t handle = Alloc(4);
  EXPECT_EQ(Call<uint32_t>(&xdk::XContentCreateEnumerator, 0u, 9u, 1u, 0u, 1u, 0u, handle), 1167u);
}

TEST_F(Content, DeleteRemovesFolderAndHeader) {
  uint32_t record = ContentRecord(1, 1, "gone");
  ASSERT_EQ(Create(record, 1), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::XContentDelete, 0u, record, 0u), 0u);
  EXPECT_FALSE(fs::exists(Folder(temp_ / "hdd", 1, "gone")));
  EXPECT_FALSE(fs::exists(Header(temp_ / "hdd", 1, "gone")));
  EXPECT_EQ(Call<uint32_t>(&xdk::XContentDelete, 0u, record, 0u), 2u);
  // A name that would leave the type folder is refused.
  EXPECT_EQ(Call<uint32_t>(&xdk::XContentDelete, 0u, ContentRecord(1, 1, ".."), 0u), 87u);
  EXPECT_EQ(Create(ContentRecord(1, 1, "a/b"), 1), 87u);
}

TEST_F(Content, CrossTitleListsOtherTitlesWithTheirIdentifiers) {
  for (const char* title : {"4D5307E6", "4D530001", "0000BEEF"}) {
    Run("python3 " FILES_TEST_DIR "/content_header.py write '" + (temp_ / "hdd").string() + "' " + title +
        " 00000001 Save 'x'");
  }
  using L = std::vector<std::pair<uint32_t, std::string>>;
  EXPECT_EQ(List(1, 1, true), (L{{1, "Save@0000BEEF"}, {1, "Save@4D530001"}}));
}

TEST_F(Content, CreatorIsTheOneOfflineProfile) {
  uint32_t record = ContentRecord(1, 1, "mine");
  uint32_t is_creator = Alloc(4), creator = Alloc(8);
  Store<uint64_t>(creator, ~0ull);
  EXPECT_EQ(Call<uint32_t>(&xdk::XContentGetCreator, 0u, record, is_creator, creator, 0u), 2u);
  ASSERT_EQ(Create(record, 1), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::XContentGetCreator, 0u, record, is_creator, creator, 0u), 0u);
  EXPECT_EQ(Load<uint32_t>(is_creator), 1u);
  EXPECT_EQ(Load<uint64_t>(creator), 0u);
}

TEST_F(Content, OverlappedCallsCompleteBeforeReturningAndRemovedDevicesAnswer1167) {
  uint32_t event = Call<uint32_t>(&xdk::CreateEventA, 0u, 1u, 0u, 0u);
  uint32_t o = Alloc(28);
  Store<uint32_t>(o + 12, event);
  kiln::content::AddDevice({2, kiln::content::kDeviceTypeMemoryUnit, temp_ / "mu", 0});
  struct Case {
    uint32_t device, result;
  } cases[] = {{1, 0}, {2, 0}, {5, 1167}};
  for (auto c : cases) {
    Store<uint32_t>(o, 997);
    Store<uint32_t>(o + 24, 0xFFFF);
    EXPECT_EQ(Call<uint32_t>(&xdk::XamContentGetDeviceState, c.device, o), 997u);
    EXPECT_EQ(Load<uint32_t>(o), c.result);
    EXPECT_EQ(Load<uint32_t>(o + 24), c.result);
    EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, event, 0u), 0u);
    uint32_t length = Alloc(4);
    EXPECT_EQ(Call<uint32_t>(&xdk::XGetOverlappedResult, o, length, 1u), c.result);
    EXPECT_EQ(Call<uint32_t>(&xdk::XGetOverlappedExtendedError, o), c.result);
    Call<uint32_t>(&xdk::ResetEvent, event);
  }
  ASSERT_TRUE(kiln::content::RemoveDevice(2));
  EXPECT_EQ(Call<uint32_t>(&xdk::XamContentGetDeviceState, 2u, 0u), 1167u);
  // A pending request reads as incomplete.
  Store<uint32_t>(o, 997);
  EXPECT_EQ(Call<uint32_t>(&xdk::XGetOverlappedResult, o, 0u, 0u), 996u);
  // Create through an overlapped record: 997, result in the record.
  Store<uint32_t>(o, 997);
  EXPECT_EQ(Call<uint32_t>(&xdk::XContentCreate, 0u, AllocString("save"), ContentRecord(1, 1, "ov"), 3u, 0u, 0u, o), 997u);
  EXPECT_EQ(Load<uint32_t>(o), 2u);
  // The selector answers device 1 at once.
  uint32_t device = Alloc(4);
  Store<uint32_t>(o, 997);
  EXPECT_EQ(Call<uint32_t>(&xdk::XShowDeviceSelectorUI, 0u, 1u, 0u, uint64_t(0), device, o), 997u);
  EXPECT_EQ(Load<uint32_t>(o), 0u);
  EXPECT_EQ(Load<uint32_t>(device), 1u);
}

TEST_F(Content, DeviceDataAndUtilityDriveFreeSpaceAreCapped) {
  kiln::content::AddDevice({2, kiln::content::kDeviceTypeMemoryUnit, temp_ / "mu", 123456});
  uint32_t data = Alloc(80);
  ASSERT_EQ(Call<uint32_t>(&xdk::XContentGetDeviceData, 2u, data), 0u);
  EXPECT_EQ(Load<uint32_t>(data), 2u);
  EXPECT_EQ(Load<uint32_t>(data + 4), 2u);
  EXPECT_GT(Load<uint64_t>(data + 8), 123456u);
  EXPECT_EQ(Load<uint64_t>(data + 16), 123456u);
  EXPECT_EQ(Call<uint32_t>(&xdk::XContentGetDeviceData, 7u, data), 1167u);

  // Utility drive: not mounted without a cache folder; on one, capped by
  // the setting.
  EXPECT_NE(Call<uint32_t>(&xdk::XMountUtilityDrive, 0u, 32768u, 131072u), 0u);
  kiln::PathConfig paths;
  paths.cache_root = temp_ / "cache";
  paths.user_data_root = temp_ / "hdd";
  kiln::content::InitializeDevices(paths);
  ASSERT_EQ(Call<uint32_t>(&xdk::XMountUtilityDrive, 0u, 32768u, 131072u), 0u);
  EXPECT_EQ(kiln::vfs::MountPoint("cache"), temp_ / "cache");
  EXPECT_EQ(Call<uint32_t>(&xdk::XFlushUtilityDrive), 0u);
  *FLAGS_utility_drive_free_kib_storage_() = 64;
  uint32_t free_bytes = Alloc(8), total = Alloc(8), total_free = Alloc(8);
  ASSERT_EQ(Call<uint32_t>(&xdk::GetDiskFreeSpaceExA, AllocString("cache:\\"), free_bytes, total, total_free), 1u);
  EXPECT_EQ(Load<uint64_t>(free_bytes), 65536u);
  EXPECT_EQ(Load<uint64_t>(total_free), 65536u);
  *FLAGS_utility_drive_free_kib_storage_() = 0;
  ASSERT_EQ(Call<uint32_t>(&xdk::GetDiskFreeSpaceExA, AllocString("cache:\\"), free_bytes, total, total_free), 1u);
  struct statvfs st {};
  ASSERT_EQ(statvfs((temp_ / "cache").c_str(), &st), 0);
  EXPECT_GT(Load<uint64_t>(free_bytes), 65536u);
  EXPECT_EQ(Call<uint32_t>(&xdk::GetDiskFreeSpaceExA, AllocString("nowhere:\\"), free_bytes, total, total_free), 0u);
}

TEST_F(Content, OnlineServicesFailAtOnceAndSaySoOnce) {
  EXPECT_NE(CallAt<uint32_t>(0x82311CB8, 0u, 2u, 0u, 0u, 0u, 0u, 0u), 0u);
  EXPECT_NE(CallAt<uint32_t>(0x823115C0, 0u, 0u, 0u, 1u, 587u, 0u, 0u), 0u);
  EXPECT_EQ(logs_.Count("[dlc] online services are not available"), 1u);
}

}  // namespace
}  // namespace tavel::test
