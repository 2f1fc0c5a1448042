// Player records and player lists.
#include "online/net_mgr.h"
#include "online/player.h"
#include "online_fixture.h"

namespace tavel::test {
namespace {

class PlayerList : public OnlineTest {
 protected:
  uint32_t NewPeer(uint8_t id) {
    uint32_t p = Call<uint32_t>(&NetSdk_Allocate, 64u);
    Call(&vel_OLNetPlayer_Construct, p);
    reinterpret_cast<OLNetPlayer*>(base() + p)->kit.id = id;
    return p;
  }
  OLNetPlayerList* List(uint32_t l) { return reinterpret_cast<OLNetPlayerList*>(base() + l); }
  // A list holding one reference to each peer; the test keeps one more.
  uint32_t MakeList(std::initializer_list<uint8_t> ids, std::vector<uint32_t>& peers) {
    uint32_t l = Alloc(1024);
    for (uint8_t id : ids) {
      uint32_t p = NewPeer(id);
      Store<uint32_t>(p + 4, 2);
      List(l)->peers[List(l)->count] = p;
      List(l)->count = List(l)->count + 1;
      peers.push_back(p);
    }
    return l;
  }
};

TEST_F(PlayerList, FindRemoveAndClearKeepOrderAndReferences) {
  std::vector<uint32_t> peers;
  uint32_t l = MakeList({5, 9, 0x107 & 0xFF, 9}, peers);
  EXPECT_EQ(Call<int32_t>(&vel_OLNetPlayerList_FindIndex, l, 9u), 1);
  EXPECT_EQ(Call<int32_t>(&vel_OLNetPlayerList_FindIndex, l, 0x307u), 2);  // the low byte counts
  EXPECT_EQ(Call<int32_t>(&vel_OLNetPlayerList_FindIndex, l, 8u), -1);
  EXPECT_EQ(Call<int32_t>(&vel_OLNetPlayerList_FindIndex, 0u, 5u), -1);
  EXPECT_EQ(Call<uint32_t>(&vel_OLNetPlayerList_Find, l, 5u), peers[0]);
  EXPECT_EQ(Call<uint32_t>(&vel_OLNetPlayerList_Find, l, 8u), 0u);

  Call(&vel_OLNetPlayerList_Remove, l, 9u);  // the first of the two
  EXPECT_EQ(List(l)->count, 3u);
  EXPECT_EQ(List(l)->peers[0], peers[0]);
  EXPECT_EQ(List(l)->peers[1], peers[2]);
  EXPECT_EQ(List(l)->peers[2], peers[3]);
  EXPECT_EQ(Load<uint32_t>(peers[1] + 4), 1u);
  Call(&vel_OLNetPlayerList_Remove, l, 9u);  // the last slot: nothing moves
  EXPECT_EQ(List(l)->count, 2u);
  EXPECT_EQ(List(l)->peers[1], peers[2]);
  Call(&vel_OLNetPlayerList_Remove, l, 77u);
  EXPECT_EQ(List(l)->count, 2u);

  // The list's last reference deletes the peer: its data block and command buffers go back.
  Store<uint32_t>(peers[0] + 4, 1);
  uint32_t data = Load<uint32_t>(peers[0] + 28);
  Call(&vel_OLNetPlayerList_Clear, l);
  EXPECT_EQ(List(l)->count, 0u);
  EXPECT_EQ(Header(data)->sizeWord & vel::memory::kUsedBit, 0u);
  EXPECT_EQ(Load<uint32_t>(peers[2] + 4), 1u);
}

TEST_F(PlayerList, AFullListAndABrokenCountStayWithinTheSlots) {
  std::vector<uint32_t> peers;
  uint32_t l = Alloc(1024 + 16);
  for (uint32_t i = 0; i < 255; ++i) {
    uint32_t p = Alloc(64);
    Store<uint8_t>(p + 12, uint8_t(i));
    List(l)->peers[i] = p;
  }
  List(l)->count = 255;
  EXPECT_EQ(Call<int32_t>(&vel_OLNetPlayerList_FindIndex, l, 254u), 254);
  List(l)->count = 300;  // a broken count reads no slot past the 255
  EXPECT_EQ(Call<int32_t>(&vel_OLNetPlayerList_FindIndex, l, 255u), -1);
}

TEST_F(PlayerList, APlayerOwnsItsPeerDataAndCommandBuffers) {
  auto* mgr = reinterpret_cast<OLNetMgr*>(base() + vel::online::kNetMgr);
  mgr->peerFields.size = 24;
  mgr->commandEntryCount = 2;
  mgr->commandExtraSize = 8;
  uint32_t p = NewPeer(3);
  auto* player = reinterpret_cast<OLNetPlayer*>(base() + p);
  EXPECT_EQ(player->kit.classTable, vel::online::kPlayerClass);
  EXPECT_EQ(player->command.classTable, vel::online::kUserCommandClass);
  EXPECT_NE(player->peerData, 0u);
  EXPECT_NE(player->command.inputValues, 0u);
  EXPECT_EQ(Call<uint32_t>(&NetSdkPlayer_getId, p), 3u);
  uint32_t replica = Alloc(16);
  Store<uint32_t>(replica + 4, 1);  // the test's own reference
  Call(&NetSdkPlayer_setControlledReplica, p, replica);
  EXPECT_EQ(Load<uint32_t>(replica + 4), 2u);
  uint32_t values = player->command.inputValues;
  Call(&vel_OLNetPlayer_Destroy, p, 0u);
  EXPECT_EQ(Header(values)->sizeWord & vel::memory::kUsedBit, 0u);
  EXPECT_EQ(Load<uint32_t>(replica + 4), 1u);
}

}  // namespace
}  // namespace tavel::test
