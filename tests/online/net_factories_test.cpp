// The game's factories through their class tables, as the kit calls them:
// create (slot 1) gives an object of the game's class, the game info's with
// its custom data block of the configured size; the deleting destructor
// (slot 0) returns to the base class and frees only with flag 1.
#include "online/game_info.h"
#include "online/net_mgr.h"
#include "online/player.h"
#include "online/user_command.h"
#include "online_fixture.h"

namespace tavel::test {
namespace {

using NetFactories = OnlineTest;

TEST_F(NetFactories, CreateThroughTheClassTablesAndDeleteWithFlagOne) {
  Store<uint32_t>(vel::online::kNetMgr + 3264, 40);  // game-info data size
  struct Case {
    uint32_t table, created_class;
  } cases[] = {
      {0x82069C54u, vel::online::kUserCommandClass},
      {0x82069C60u, vel::online::kPlayerClass},
      {0x82069C6Cu, vel::online::kGameInfoClass},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const uint32_t factory = Alloc(4);
    Store<uint32_t>(factory, c.table);
    const uint32_t made = vel::guest::CallVirtual<uint32_t>(ctx(), base(), factory, 1);
    ASSERT_NE(made, 0u);
    EXPECT_EQ(Load<uint32_t>(made), c.created_class);
    if (c.created_class == vel::online::kGameInfoClass) {
      EXPECT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), factory, 2), 48u);
      EXPECT_EQ(Load<uint32_t>(made + 44), 0u);
      const uint32_t data = Load<uint32_t>(made + 40);
      ASSERT_NE(data, 0u);
      EXPECT_EQ(data % 16, 0u);
      EXPECT_GE(Load<uint32_t>(data - 4) & vel::memory::kSizeMask, 40u);
    }
    EXPECT_EQ(Header(made)->sizeWord & vel::memory::kUsedBit, vel::memory::kUsedBit);
    vel::guest::CallVirtual(ctx(), base(), made, 0, 1u);
    EXPECT_EQ(Header(made)->sizeWord & vel::memory::kUsedBit, 0u);
  }
  // Flag 0: the base class and the block kept; flag 1: the kit's free takes
  // the block back.
  for (uint32_t table : {0x82069C54u, 0x82069C60u, 0x82069C6Cu}) {
    const uint32_t factory = Call<uint32_t>(&NetSdk_Allocate, 4u);
    Store<uint32_t>(factory, table);
    vel::guest::CallVirtual(ctx(), base(), factory, 0, 0u);
    EXPECT_EQ(Load<uint32_t>(factory), 0x82069C3Cu);
    EXPECT_EQ(Header(factory)->sizeWord & vel::memory::kUsedBit, vel::memory::kUsedBit);
    Store<uint32_t>(factory, table);
    vel::guest::CallVirtual(ctx(), base(), factory, 0, 1u);
    EXPECT_EQ(Header(factory)->sizeWord & vel::memory::kUsedBit, 0u);
  }
  EXPECT_TRUE(Check(General()));
}

}  // namespace
}  // namespace tavel::test
