// The save-game service over the content devices, one update per frame.
#include <fmt/format.h>

#include "checksum/checksum.h"
#include "files/files/save_games.h"
#include "files_fixture.h"
#include "kiln/function_registry.h"
#include "xdk/xdk.h"
#include "xdk/xdk_system.h"

namespace tavel::test {
namespace {

std::vector<std::pair<uint32_t, uint32_t>>& Events() {
  static std::vector<std::pair<uint32_t, uint32_t>> events;
  return events;
}
uint32_t g_listener_object = 0;
uint32_t g_resolved_handle = 0;

class SaveGames : public FilesTest {
 protected:
  static constexpr uint32_t kHandle = 0x00120034;
  void SetUp() override {
    FilesTest::SetUp();
    Call(&Crc32_Init);
    Events().clear();
    std::memset(kiln::memory::Translate(base(), vel::files::save::kMgr), 0, sizeof(STSaveGameMgr));
    M()->handle = 0xFFFFFFFFu;
    M()->enumHandle = 0xFFFFFFFFu;
    // The manager object: a handle that resolves to an object with a logic
    // instance, whose events the test records.
    g_listener_object = Alloc(64);
    Store<uint32_t>(g_listener_object + 20, 0x4400);
    M()->listener = kHandle;
    Double(vel::files::save::kResolveHandle, +[](PPCContext& c, uint8_t*) {
      g_resolved_handle = c.r3.u32;
      c.r3.u64 = c.r3.u32 == kHandle ? g_listener_object : 0;
    });
    Double(vel::files::save::kDispatchEvent, +[](PPCContext& c, uint8_t*) {
      if (c.r3.u32 == 0x4400) Events().push_back({c.r4.u32, c.r5.u32});
      c.r3.u64 = 1;
    });
  }
  STSaveGameMgr* M() { return vel::mem::at<STSaveGameMgr>(vel::files::save::kMgr); }
  // Runs frames until the operation is idle (at most 20).
  int Frames() {
    int n = 0;
    while (M()->operation != 0 && n < 20) {
      Call(&vel_STSaveGameMgr_Update);
      ++n;
    }
    return n;
  }
  uint32_t Wide(const std::u16string& s) {
    uint32_t a = Alloc(2 * uint32_t(s.size()) + 2);
    for (size_t i = 0; i < s.size(); ++i) Store<uint16_t>(a + 2 * uint32_t(i), s[i]);
    return a;
  }
  uint32_t SelectDevice() {
    EXPECT_EQ(Call<uint32_t>(&vel_STSaveGameMgr_BeginSelectDevice, uint64_t(0), 0u, 0u), 1u);
    Frames();
    return M()->device;
  }
  uint32_t Save(const std::string& name, const std::string& payload) {
    uint32_t data = Alloc(uint32_t(payload.size()) + 1);
    for (size_t i = 0; i < payload.size(); ++i) Store<uint8_t>(data + uint32_t(i), uint8_t(payload[i]));
    uint32_t r = Call<uint32_t>(&vel_STSaveGameMgr_BeginSave, AllocString(name), Wide(u"Slot"), data,
                                uint32_t(payload.size()), 7u);
    Frames();
    return r;
  }
  fs::path SaveFile(const std::string& name) {
    return temp_ / "hdd" / "0000000000000000" / fmt::format("{:08X}", kTitle) / "00000001" / name / "savedata";
  }
  std::string Loaded() {
    std::string s;
    for (uint32_t i = 0; i < M()->loadSize; ++i) s.push_back(char(Load<uint8_t>(M()->loadBuffer + i)));
    return s;
  }
  uint32_t Result() { return M()->result; }
  std::vector<uint32_t> EventIds() {
    std::vector<uint32_t> ids;
    for (auto [id, arg] : Events()) ids.push_back(id);
    return ids;
  }
};

TEST_F(SaveGames, SaveRefreshLoadDelete) {
  EXPECT_EQ(SelectDevice(), 1u);
  EXPECT_EQ(EventIds(), std::vector<uint32_t>{24});
  EXPECT_EQ(Events()[0].second, vel::files::save::kResultWord);
  EXPECT_EQ(Result(), 0u);

  // Save: event 9, then a silent refresh that lists the save.
  Events().clear();
  std::string payload = "the player's progress \x01\x02\x03";
  EXPECT_EQ(Save("slot1", payload), 1u);
  EXPECT_EQ(EventIds(), std::vector<uint32_t>{9});
  EXPECT_EQ(Result(), 0u);
  EXPECT_EQ(M()->listCount, 1u);
  EXPECT_EQ(M()->lastUser, 0u);
  // The file: big-endian zlib CRC-32 of the payload, then the payload.
  std::string hex;
  for (unsigned char ch : payload) hex += fmt::format("{:02x}", ch);
  EXPECT_EQ(Run("python3 -c \"import sys,zlib,struct; d=open(sys.argv[1],'rb').read(); "
                "print(struct.unpack('>I',d[:4])[0]==zlib.crc32(d[4:]), d[4:].hex())\" '" +
                SaveFile("slot1").string() + "'"),
            "True " + hex + "\n");

  // An announced refresh: event 26 with the list.
  Events().clear();
  EXPECT_EQ(Call<uint32_t>(&vel_STSaveGameMgr_BeginRefresh, 1u), 1u);
  Frames();
  EXPECT_EQ(EventIds(), std::vector<uint32_t>{26});
  ASSERT_EQ(M()->listCount, 1u);
  uint32_t entry = Load<uint32_t>(M()->list);
  EXPECT_EQ(GuestText(entry), "slot1");
  EXPECT_EQ(GuestText(entry + 260), "Slot");

  // Load: event 10, the payload back.
  Events().clear();
  EXPECT_EQ(Call<uint32_t>(&vel_STSaveGameMgr_BeginLoad, AllocString("slot1")), 1u);
  Frames();
  EXPECT_EQ(EventIds(), std::vector<uint32_t>{10});
  EXPECT_EQ(Result(), 0u);
  EXPECT_EQ(Loaded(), payload);
  EXPECT_EQ(Call<uint32_t>(&vel_STSaveGameMgr_BeginLoad, AllocString("nosuch")), 2u);

  // Delete: event 23, then a silent refresh.
  Events().clear();
  EXPECT_EQ(Call<uint32_t>(&vel_STSaveGameMgr_BeginDelete, AllocString("slot1")), 1u);
  Frames();
  EXPECT_EQ(EventIds(), std::vector<uint32_t>{23});
  EXPECT_EQ(Result(), 0u);
  EXPECT_FALSE(fs::exists(SaveFile("slot1").parent_path()));
  EXPECT_EQ(M()->listCount, 0u);
}

TEST_F(SaveGames, DamagedSavesGiveThree) {
  SelectDevice();
  Save("slot", "0123456789");
  struct Case {
    std::string bytes;
  } cases[] = {{std::string("\0\0\0\0", 4) + "0123456789"}, {"abc"}, {""}};
  for (const auto& c : cases) {
    WriteFile(SaveFile("slot"), c.bytes);
    EXPECT_EQ(Call<uint32_t>(&vel_STSaveGameMgr_BeginLoad, AllocString("slot")), 1u);
    Frames();
    EXPECT_EQ(Result(), 3u) << c.bytes.size();
  }
}

TEST_F(SaveGames, OneOperationAtATimeAndOverlongNamesAreCut) {
  SelectDevice();
  uint32_t data = AllocString("x");
  std::string long_name(300, 'n');
  std::u16string long_display(300, u'd');
  EXPECT_EQ(Call<uint32_t>(&vel_STSaveGameMgr_BeginSave, AllocString(long_name), Wide(long_display), data, 1u, 0u), 1u);
  // A load while the save runs is refused.
  EXPECT_EQ(Call<uint32_t>(&vel_STSaveGameMgr_BeginLoad, AllocString("x")), 2u);
  EXPECT_EQ(std::string(M()->fileName), long_name.substr(0, 259));
  EXPECT_EQ(uint32_t(M()->displayName[128]), uint32_t(u'd'));
  EXPECT_EQ(uint32_t(M()->displayName[129]), 0u);
  Frames();
  EXPECT_EQ(Result(), 0u);
  EXPECT_TRUE(fs::exists(SaveFile(long_name.substr(0, 42))));
}

TEST_F(SaveGames, AFailedDeviceCheckForgetsTheDevice) {
  SelectDevice();
  kiln::content::RemoveDevice(1);
  // The main loop's start of the check.
  uint32_t o = vel::files::save::kMgr + 0x238;
  Call<uint32_t>(&xdk::XamContentGetDeviceState, 1u, o);
  M()->operation = 7;
  Events().clear();
  Frames();
  EXPECT_EQ(M()->device, 0u);
  EXPECT_EQ(M()->deviceStatus, 1u);
  EXPECT_EQ(Events(), (std::vector<std::pair<uint32_t, uint32_t>>{{29, 0}}));
  EXPECT_EQ(Call<uint32_t>(&vel_STSaveGameMgr_BeginLoad, AllocString("slot")), 6u);
}

TEST_F(SaveGames, ExistsCheck) {
  SelectDevice();
  Run("python3 " FILES_TEST_DIR "/content_header.py write '" + (temp_ / "hdd").string() + "' 0000BEEF 00000001 Other 'o'");
  struct Case {
    const char* title;
    uint32_t result;
  } cases[] = {{"0000BEEF", 0}, {"12345678", 7}};
  for (auto c : cases) {
    Events().clear();
    EXPECT_EQ(Call<uint32_t>(&vel_STSaveGameMgr_BeginExistsCheck, AllocString(c.title)), 1u);
    Frames();
    EXPECT_EQ(Result(), c.result) << c.title;
    EXPECT_EQ(EventIds(), std::vector<uint32_t>{85});
    EXPECT_EQ(M()->enumHandle, 0xFFFFFFFFu);
  }
}

TEST_F(SaveGames, ErrorResults) {
  struct Case {
    uint32_t error, result, status;
  } cases[] = {{3, 6, 0},  {21, 6, 0},   {29, 6, 0},   {31, 6, 0},    {1110, 6, 0}, {1167, 6, 0}, {1617, 6, 0},
               {5, 4, 0},  {8, 2, 6},    {14, 2, 6},   {112, 2, 6},   {1392, 3, 0}, {4, 2, 0},    {28, 2, 0},
               {32, 2, 0}, {0x10070, 2, 6}};  // only the low 16 bits count: 0x10070 is 112
  for (auto c : cases) {
    M()->deviceStatus = 0;
    Call(&vel_STSaveGameMgr_SetErrorResult, c.error);
    EXPECT_EQ(Result(), c.result) << c.error;
    EXPECT_EQ(M()->deviceStatus, c.status) << c.error;
  }
}

TEST_F(SaveGames, EventsGoToTheRegisteredObject) {
  M()->listener = 0xFFFFFFFFu;
  Call(&vel_STSaveGameMgr_PostEvent, 9u, 1u);
  M()->listener = 0x80000006u;
  Call(&vel_STSaveGameMgr_PostEvent, 9u, 1u);
  EXPECT_TRUE(Events().empty());
  M()->listener = kHandle;
  Call(&vel_STSaveGameMgr_PostEvent, 9u, 5u);
  EXPECT_EQ(g_resolved_handle, kHandle);
  EXPECT_EQ(Events(), (std::vector<std::pair<uint32_t, uint32_t>>{{9, 5}}));
  // The listener word is +8 (0x8249C3B8).
  EXPECT_EQ(vel::files::save::kMgr + offsetof(STSaveGameMgr, listener), 0x8249C3B8u);
}

}  // namespace
}  // namespace tavel::test
