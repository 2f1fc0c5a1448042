// Downloadable content: the enumeration of installed content over the
// content devices, mount and unmount steps, lookup by path, and the online
// requests that end at once without an online service.
#include <fmt/format.h>

#include <fstream>
#include <map>

#include "files/files/files.h"
#include "files/packages/dlc_records.h"
#include "files_fixture.h"
#include "kiln/function_registry.h"
#include "xdk/xdk.h"
#include "xdk/xdk_files.h"

namespace tavel::test {
namespace {

struct DlcEvent {
  uint32_t event, first, second;
};
std::vector<DlcEvent> g_dlc_events;
std::vector<std::pair<uint32_t, std::string>> g_dlc_names;
uint32_t g_dlc_signin = 1;

class Dlc : public FilesTest {
 protected:
  static constexpr uint32_t kListener = 0x00340012, kObject = 0x4500;
  void SetUp() override {
    FilesTest::SetUp();
    g_dlc_events.clear();
    g_dlc_names.clear();
    g_dlc_signin = 1;
    std::memset(kiln::memory::Translate(base(), vel::dlc::kMgr), 0, 0x258 + 4 * 64);
    M()->listener = kListener;
    M()->fetchedIndex = 0xFFFF;
    uint32_t object = Alloc(64);
    Store<uint32_t>(object + 20, kObject);
    object_ = object;
    Double(0x820F3130u, +[](PPCContext& c, uint8_t*) { c.r3.u64 = c.r3.u32 == kListener ? g_object : 0; });
    g_object = object;
    Double(0x820DAE70u, +[](PPCContext& c, uint8_t* b) {
      if (c.r3.u32 != kObject) return;
      uint32_t block = c.r5.u32;
      g_dlc_events.push_back({c.r4.u32, kiln::memory::Load<uint32_t>(b, block), kiln::memory::Load<uint32_t>(b, block + 4)});
    });
    Double(vel::dlc::kSetPackageName, +[](PPCContext& c, uint8_t* b) {
      std::string s;
      for (uint32_t i = 0; i < 128; ++i) {
        char ch = char(kiln::memory::Load<uint8_t>(b, c.r4.u32 + i));
        if (!ch) break;
        s.push_back(ch);
      }
      g_dlc_names.push_back({c.r3.u32, s});
    });
    Double(vel::dlc::kSigninState,
           +[](PPCContext& c, uint8_t*) { c.r3.u64 = g_dlc_signin; });
    kiln::content::AddDevice({2, kiln::content::kDeviceTypeMemoryUnit, temp_ / "mu", 0});
  }
  DLCContentMgr* M() { return vel::mem::at<DLCContentMgr>(vel::dlc::kMgr); }
  DLCContentRecord* R(uint32_t i) { return vel::mem::at<DLCContentRecord>(M()->content[i]); }

  // A marketplace content package on a device folder, with files (name, bytes).
  void Content(const fs::path& root, const std::string& name, const std::u16string& display,
               const std::vector<std::pair<std::string, std::string>>& files = {}) {
    fs::path title = root / "0000000000000000" / fmt::format("{:08X}", kTitle);
    fs::create_directories(title / "00000002" / name);
    kiln::content::ContentData data;
    data.type = 2;
    data.display_name = display;
    data.file_name = name;
    auto header = kiln::content::EncodeHeader(data, kTitle);
    fs::create_directories(title / "Headers" / "00000002");
    std::ofstream(title / "Headers" / "00000002" / (name + ".header"), std::ios::binary)
        .write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    for (const auto& [file, bytes] : files) WriteFile(title / "00000002" / name / file, bytes);
  }
  // A package file: 24 bytes, the big-endian index, then padding to n bytes.
  static std::string PackageFile(uint32_t index, size_t n = 40) {
    std::string s(24, 'p');
    for (int k = 24; k >= 0; k -= 8) s.push_back(char(index >> k));
    s.resize(n, 'x');
    return s;
  }
  void Step(uint32_t state) {
    M()->state = state;
    Call(&vel_DLCContentMgr_Update);
  }
  uint32_t object_ = 0;
  static inline uint32_t g_object = 0;
};

TEST_F(Dlc, OneRecordPerContentAndTheHardDiskCopyIsTaken) {
  Content(temp_ / "mu", "AAAA0001", u"Pack One");
  Content(temp_ / "hdd", "AAAA0001", u"Pack One");
  Content(temp_ / "mu", "BBBB0002", u"Pack Two");
  Step(2);
  ASSERT_EQ(M()->contentCount, 2u);
  EXPECT_EQ(M()->state, 0u);
  EXPECT_EQ(M()->result, 0u);
  std::map<std::string, uint32_t> device;
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(R(i)->index, i);
    EXPECT_EQ(R(i)->flags, 0x5u);
    device[R(i)->fileName] = R(i)->device;
  }
  EXPECT_EQ(device["AAAA0001"], 1u);  // the memory unit is enumerated first: the hard disk copy wins
  EXPECT_EQ(device["BBBB0002"], 2u);
  ASSERT_EQ(g_dlc_events.size(), 1u);
  EXPECT_EQ(g_dlc_events[0].event, 111u);
  EXPECT_EQ(g_dlc_events[0].first, 0u);
  EXPECT_EQ(g_dlc_events[0].second, 2u);
}

TEST_F(Dlc, EnumerationRefusalsAndTheFullTable) {
  struct Case {
    uint32_t user, signin, blocked, records, result;
  } cases[] = {{4, 1, 0, 0, 2}, {0, 0, 0, 0, 3}, {0, 1, 1, 0, 3}, {0, 1, 0, 32, 0}};
  Content(temp_ / "hdd", "CCCC0003", u"Pack");
  for (const auto& c : cases) {
    g_dlc_events.clear();
    M()->user = c.user;
    g_dlc_signin = c.signin;
    Store<uint32_t>(vel::dlc::kUserRecords, c.blocked ? 2 : 0);
    M()->contentCount = c.records;
    Step(2);
    EXPECT_EQ(M()->result, c.result) << c.user << " " << c.signin << " " << c.blocked;
    EXPECT_EQ(M()->contentCount, c.records);  // nothing enumerated
    ASSERT_EQ(g_dlc_events.size(), 1u);
    EXPECT_EQ(g_dlc_events[0].event, 111u);
    EXPECT_EQ(g_dlc_events[0].second, c.records);
    M()->contentCount = 0;
  }
}

TEST_F(Dlc, MountReadsThePackageListAndNamesThePackages) {
  Content(temp_ / "hdd", "DDDD0004", u"Pack",
          {{"a.pkz", PackageFile(7)},
           {"b.pkz", PackageFile(4095, 28)},
           {"short.bin", PackageFile(9, 27)},  // 27 bytes: no index
           {"far.pkz", PackageFile(4096)}});   // no such package index
  Step(2);
  ASSERT_EQ(M()->contentCount, 1u);
  uint32_t record = M()->content[0];
  EXPECT_EQ(Call<uint32_t>(&vel_DLCContent_FindByPath, AllocString("dlc_0:\\a.pkz")), record);
  EXPECT_EQ(Call<uint32_t>(&vel_DLCContent_FindByPath, AllocString("dlc_1:\\a.pkz")), 0u);  // index = count
  EXPECT_EQ(Call<uint32_t>(&vel_DLCContent_FindByPath, AllocString("game:\\a.pkz")), 0u);
  g_dlc_events.clear();
  R(0)->mountState = 1;
  Call(&vel_DLCContentMgr_Update);
  EXPECT_EQ(R(0)->mountState, 0u);
  EXPECT_EQ(R(0)->result, 0u);
  EXPECT_EQ(R(0)->mounted, 1);
  EXPECT_EQ(R(0)->readThroughMemory, 0);
  EXPECT_EQ(Call<uint32_t>(&vel_DLCContent_IsMounted, record), 1u);
  ASSERT_EQ(R(0)->fileCount, 2u);
  std::vector<std::pair<uint32_t, std::string>> want{{7, "a.pkz"}, {4095, "b.pkz"}};
  EXPECT_EQ(g_dlc_names, want);
  auto* entry = vel::mem::at<DLCFileEntry>(R(0)->files[0]);
  EXPECT_STREQ(entry->path, "dlc_0:\\a.pkz");
  ASSERT_EQ(g_dlc_events.size(), 1u);
  EXPECT_EQ(g_dlc_events[0].event, 112u);
  EXPECT_EQ(g_dlc_events[0].first, 0u);
  EXPECT_EQ(g_dlc_events[0].second, 0u);
  // The content's files are reachable under its root name.
  uint32_t h = Call<uint32_t>(&xdk::CreateFileA, AllocString("dlc_0:\\a.pkz"), 0x80000000u, 1u, 0u, 3u, 0x80u, 0u);
  EXPECT_NE(h, 0xFFFFFFFFu);
  Call<uint32_t>(&xdk::CloseHandle, h);

  // A prune keeps the mounted record.
  Content(temp_ / "hdd", "EEEE0005", u"Other");
  Step(1);
  EXPECT_EQ(M()->state, 2u);
  EXPECT_EQ(M()->contentCount, 1u);
  Call(&vel_DLCContentMgr_Update);
  EXPECT_EQ(M()->contentCount, 2u);

  // Unmount: the close, then its result a frame later.
  g_dlc_events.clear();
  g_dlc_names.clear();
  R(0)->mountState = 2;
  Call(&vel_DLCContentMgr_Update);
  Call(&vel_DLCContentMgr_Update);
  EXPECT_EQ(R(0)->mountState, 0u);
  EXPECT_EQ(R(0)->mounted, 0);
  EXPECT_EQ(R(0)->flags & 0x2u, 0u);
  EXPECT_EQ(R(0)->fileCount, 0u);
  ASSERT_EQ(g_dlc_names.size(), 2u);
  EXPECT_EQ(g_dlc_names[0].first, 7u);
  ASSERT_EQ(g_dlc_events.size(), 1u);
  EXPECT_EQ(g_dlc_events[0].event, 113u);
  EXPECT_EQ(g_dlc_events[0].second, 0u);
  h = Call<uint32_t>(&xdk::CreateFileA, AllocString("dlc_0:\\a.pkz"), 0x80000000u, 1u, 0u, 3u, 0x80u, 0u);
  EXPECT_EQ(h, 0xFFFFFFFFu);  // the root is gone
}

TEST_F(Dlc, ARecordNotPresentOrGoneEndsItsMountWithAnError) {
  Content(temp_ / "mu", "FFFF0006", u"Card");
  Step(2);
  ASSERT_EQ(M()->contentCount, 1u);
  g_dlc_events.clear();
  R(0)->flags = 0x4;  // not present
  R(0)->mountState = 1;
  Call(&vel_DLCContentMgr_Update);
  ASSERT_EQ(g_dlc_events.size(), 1u);
  EXPECT_EQ(g_dlc_events[0].event, 112u);
  EXPECT_EQ(g_dlc_events[0].second, 6u);
  EXPECT_EQ(R(0)->mounted, 0);
  // Present on a memory unit: mounted, read through memory; the card then
  // goes and the device check closes it.
  R(0)->flags = 0x5;
  R(0)->mountState = 1;
  Call(&vel_DLCContentMgr_Update);
  EXPECT_EQ(R(0)->mounted, 1);
  EXPECT_EQ(R(0)->readThroughMemory, 1);
  g_dlc_events.clear();
  kiln::content::RemoveDevice(2);
  Call(&vel_DLCContentMgr_CheckDevices);
  EXPECT_EQ(R(0)->mounted, 0);
  ASSERT_EQ(g_dlc_events.size(), 1u);
  EXPECT_EQ(g_dlc_events[0].event, 113u);
  EXPECT_EQ(g_dlc_events[0].second, 6u);
}

TEST_F(Dlc, OffersAndTheFetchEndAtOnceWithoutTheOnlineService) {
  struct Case {
    uint32_t state, signin, result, event, first, second;
  } cases[] = {
      {3, 1, 4, 142, 4, 0},       // offers: not signed in online
      {3, 2, 2, 142, 2, 0},       // offers: the enumerator cannot be made
      {4, 1, 4, 144, 6, 0xFFFF},  // fetch: not signed in online
      {4, 2, 2, 144, 6, 0xFFFF},  // fetch: no server path
  };
  for (const auto& c : cases) {
    g_dlc_events.clear();
    g_dlc_signin = c.signin;
    Step(c.state);
    EXPECT_EQ(M()->state, 0u);
    EXPECT_EQ(M()->result, c.result) << c.state << " " << c.signin;
    ASSERT_EQ(g_dlc_events.size(), 1u);
    EXPECT_EQ(g_dlc_events[0].event, c.event);
    EXPECT_EQ(g_dlc_events[0].first, c.first);
    EXPECT_EQ(g_dlc_events[0].second, c.second);
  }
  // Releasing the fetch results: event 145, no package.
  g_dlc_events.clear();
  M()->fetchedIndex = 12;
  M()->fetchBuffer = MMAlloc(64, 16);
  Step(5);
  EXPECT_EQ(M()->fetchedIndex, 0xFFFFu);
  EXPECT_EQ(M()->fetchBuffer, 0u);
  ASSERT_EQ(g_dlc_events.size(), 1u);
  EXPECT_EQ(g_dlc_events[0].event, 145u);
}

TEST_F(Dlc, AFinishedFetchNamesItsPackageAndMarksItInMemory) {
  uint32_t descriptor = Alloc(152);
  Store<uint32_t>(vel::dlc::kDescriptorTable + 4 * 300, descriptor);
  uint32_t block = Alloc(8);
  Store<uint32_t>(block, 0);
  Store<uint32_t>(block + 4, 300);
  M()->state = 4;
  Call(&vel_DLCContentMgr_FinishFetch, 0u, block);
  EXPECT_EQ(Load<uint32_t>(descriptor + 0x94), 0x80u);
  ASSERT_EQ(g_dlc_names.size(), 1u);
  EXPECT_EQ(g_dlc_names[0].first, 300u);
  EXPECT_EQ(M()->state, 0u);
  ASSERT_EQ(g_dlc_events.size(), 1u);
  EXPECT_EQ(g_dlc_events[0].event, 144u);
  EXPECT_EQ(g_dlc_events[0].second, 300u);
}

TEST_F(Dlc, InitRecordCutsTheFileNameAndTheListenerMayBeNobody) {
  uint32_t record = Alloc(sizeof(DLCContentRecord));
  std::string name(50, 'n');
  Call(&vel_DLCContent_InitRecord, record, 5u, 0u, AllocString(name), 50u);
  auto* r = vel::mem::at<DLCContentRecord>(record);
  EXPECT_EQ(r->fileNameLength, 42u);
  EXPECT_EQ(std::string(r->fileName, 42), std::string(42, 'n'));
  EXPECT_EQ(Load<uint8_t>(record + 0x960 + 42), 0u);
  EXPECT_EQ(r->index, 5u);
  M()->listener = 0xFFFFFFFFu;
  Call(&vel_DLCContent_Notify, 112u, Alloc(8));
  EXPECT_TRUE(g_dlc_events.empty());
}

}  // namespace
}  // namespace tavel::test

namespace tavel::test {
namespace {

// The online storage as a test double: the download's bytes and whether the
// enumeration finds the file.
std::string g_dlc_download;
bool g_dlc_file_found = true;

TEST_F(Dlc, TheFetchedFileNamesAPackageOnlyWhenItsIndexIsThere) {
  Double(kiln::runtime::GuestAddressOfName("XStorageBuildServerPath"), +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0; });
  Double(vel::dlc::kStorageEnumerate, +[](PPCContext& c, uint8_t* b) {
    uint32_t results = c.r8.u32, items = results + 16;
    kiln::memory::Store<uint32_t>(b, results, 1);
    kiln::memory::Store<uint32_t>(b, results + 4, g_dlc_file_found ? 1 : 0);
    kiln::memory::Store<uint32_t>(b, results + 8, items);
    kiln::memory::Store<uint32_t>(b, items, 8);  // storage size smaller than the installed size
    kiln::memory::Store<uint32_t>(b, items + 4, uint32_t(g_dlc_download.size()));
    c.r3.u64 = 997;
  });
  Double(kiln::runtime::GuestAddressOfName("XStorageDownloadToMemory"), +[](PPCContext& c, uint8_t* b) {
    uint32_t buffer = c.r6.u32, result = c.r7.u32;
    for (size_t i = 0; i < g_dlc_download.size() && i < c.r5.u32; ++i) kiln::memory::Store<uint8_t>(b, buffer + uint32_t(i), uint8_t(g_dlc_download[i]));
    kiln::memory::Store<uint32_t>(b, result, uint32_t(g_dlc_download.size()));
    c.r3.u64 = 997;
  });
  struct Case {
    std::string bytes;
    bool found;
    uint32_t result, code, index;
  } cases[] = {
      {PackageFile(4095, 28), true, 0, 0, 4095},
      {PackageFile(4095, 27), true, 2, 2, 0xFFFF},  // 27 bytes: no index word
      {PackageFile(4096, 28), true, 2, 2, 0xFFFF},  // no such package index
      {PackageFile(5, 28), false, 2, 4, 0xFFFF},    // the file is missing
  };
  g_dlc_signin = 2;
  for (const auto& c : cases) {
    g_dlc_events.clear();
    g_dlc_names.clear();
    g_dlc_download = c.bytes;
    g_dlc_file_found = c.found;
    M()->state = 4;
    for (int frame = 0; frame < 5 && M()->state == 4; ++frame) Call(&vel_DLCContentMgr_Update);
    EXPECT_EQ(M()->state, 0u);
    EXPECT_EQ(M()->result, c.result) << c.bytes.size();
    EXPECT_EQ(M()->fetchedIndex, c.index);
    EXPECT_EQ(M()->requestContext, 0u);
    ASSERT_EQ(g_dlc_events.size(), 1u);
    EXPECT_EQ(g_dlc_events[0].event, 144u);
    EXPECT_EQ(g_dlc_events[0].first, c.code);
    EXPECT_EQ(g_dlc_events[0].second, c.index);
    EXPECT_EQ(g_dlc_names.size(), c.result == 0 ? 1u : 0u);
    if (c.result != 0) EXPECT_EQ(M()->fetchBuffer, 0u);
    Step(5);  // release the results
  }
}

}  // namespace
}  // namespace tavel::test
