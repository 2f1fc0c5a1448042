// The game info: the kit's fields and the custom fields on the wire.
#include "online/game_info.h"
#include "online/net_mgr.h"
#include "online_fixture.h"

namespace tavel::test {
namespace {

class GameInfo : public OnlineTest {
 protected:
  OLNetMgr* Mgr() { return reinterpret_cast<OLNetMgr*>(base() + vel::online::kNetMgr); }
  OLNetGameInfo* Info(uint32_t g) { return reinterpret_cast<OLNetGameInfo*>(base() + g); }
  // Custom fields: a text of 6 bytes behind a changed bit, then an INT32.
  void MakeFields() {
    uint32_t d = Alloc(56);
    Store<uint32_t>(d, 13);
    Store<uint32_t>(d + 4, 6);
    Store<uint32_t>(d + 20, 3);
    Store<uint32_t>(d + 28, 1);
    Store<uint32_t>(d + 28 + 20, 1);
    Mgr()->gameInfoFields.descs = d;
    Mgr()->gameInfoFields.count = 2;
    Mgr()->gameInfoFields.size = 12;
  }
  uint32_t NewInfo(bool with_data) {
    uint32_t g = Alloc(48);
    Call(&NetSdkGameInfo_Construct, g);
    Info(g)->kit.classTable = vel::online::kGameInfoClass;
    Info(g)->customData = with_data ? vel::memory::Alloc(ctx(), base(), 12) : 0;
    return g;
  }
  uint32_t Held(uint32_t buffer) {
    Store<uint32_t>(buffer + 4, 2);
    return buffer;
  }
};

TEST_F(GameInfo, SerializeAndDeserializeCarryTheKitFieldsAndTheCustomData) {
  MakeFields();
  uint32_t a = NewInfo(true);
  Info(a)->kit.titleId = 0x4D5307E6u;
  for (int i = 0; i < 8; ++i) Info(a)->kit.keyId[i] = uint8_t(0x10 + i);
  for (int i = 0; i < 16; ++i) Info(a)->kit.key[i] = uint8_t(0xA0 + i);
  std::memcpy(base() + Info(a)->customData, "arena", 6);
  Store<int32_t>(Info(a)->customData + 8, -12);
  uint32_t w = Held(NewBuffer(false));
  Call(&vel_OLNetGameInfo_Serialize, a, w);
  EXPECT_EQ(Bits(w).size(), 32u + 64 + 128 + 1 + 48 + 32);
  uint32_t b = NewInfo(true);
  uint32_t r = Held(ReaderOf(w));
  EXPECT_TRUE(Call<bool>(&vel_OLNetGameInfo_Deserialize, b, r));
  EXPECT_EQ(Load<uint32_t>(r + 4), 1u);
  EXPECT_EQ(Info(b)->kit.titleId, 0x4D5307E6u);
  EXPECT_EQ(std::memcmp(Info(b)->kit.keyId, Info(a)->kit.keyId, 24), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(base() + Info(b)->customData), "arena");
  EXPECT_EQ(Load<int32_t>(Info(b)->customData + 8), -12);

  // Against an equal baseline the text costs one bit.
  uint32_t w2 = NewBuffer(false);
  Call(&vel_OLNetGameInfo_WriteFields, a, w2, uint32_t(Info(a)->customData));
  EXPECT_EQ(Bits(w2), "0" + LsbBits(uint32_t(-12), 32));
}

TEST_F(GameInfo, AShortMessageChangesNoKitFieldAndReportsFalse) {
  MakeFields();
  uint32_t a = NewInfo(true), w = Held(NewBuffer(false));
  Info(a)->kit.titleId = 7;
  Call(&vel_OLNetGameInfo_Serialize, a, w);
  std::string bits = Bits(w);
  uint32_t b = NewInfo(true);
  EXPECT_FALSE(Call<bool>(&vel_OLNetGameInfo_Deserialize, b, Held(ReaderOver(bits.substr(0, 200), false))));
  EXPECT_EQ(Info(b)->kit.titleId, 0xFFFFFFFFu);
  // The kit fields whole but the custom fields cut: false.
  EXPECT_FALSE(Call<bool>(&vel_OLNetGameInfo_Deserialize, b, Held(ReaderOver(bits.substr(0, 240), false))));
  EXPECT_EQ(Info(b)->kit.titleId, 7u);
  // Without a custom data block nothing is stored, and the read counts.
  uint32_t c = NewInfo(false);
  EXPECT_TRUE(Call<bool>(&vel_OLNetGameInfo_Deserialize, c, Held(ReaderOver(bits, false))));
}

TEST_F(GameInfo, DeletionFreesTheDataAndDropsTheHostAddress) {
  uint32_t g = NewInfo(true), addr = Alloc(16);
  Store<uint32_t>(addr + 4, 2);
  Info(g)->kit.hostAddr = addr;
  EXPECT_EQ(Call<uint32_t>(&NetSdkGameInfo_getHostAddr, g), addr);
  EXPECT_EQ(Load<uint32_t>(addr + 4), 3u);
  uint32_t data = Info(g)->customData;
  Call(&vel_OLNetGameInfo_DeletingDtor, g, 0u);
  EXPECT_EQ(Load<uint32_t>(addr + 4), 2u);
  EXPECT_EQ(Header(data)->sizeWord & vel::memory::kUsedBit, 0u);
  EXPECT_EQ(Info(g)->kit.hostAddr, 0u);
}

}  // namespace
}  // namespace tavel::test
