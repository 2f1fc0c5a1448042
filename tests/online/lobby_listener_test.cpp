// The lobby listener's account steps: the command walk frame by frame, the
// bounded wait for an online sign-in, the choice of a lobby server from the
// title-server list (r mod count) and the sign-in block, on doubles of the
// console's calls; and on the real layer, where no online service exists.
#include <map>
#include <string>

#include "netsdk/lobby.h"
#include "online/lobby_listener.h"
#include "online_fixture.h"

namespace tavel::test {
namespace {

std::map<std::string, int> g_lobby_calls;
uint32_t g_lobby_random = 0, g_lobby_signin = 0, g_lobby_servers = 3, g_lobby_size = 3 * 208;
uint32_t g_lobby_account = 0, g_lobby_task_status = 0, g_lobby_block = 0;

template <const char* Name>
void CountCall(PPCContext&, uint8_t*) {
  ++g_lobby_calls[Name];
}
constexpr char kSleepName[] = "Sleep", kCloseName[] = "CloseHandle";

void LobbySigninDouble(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = g_lobby_signin; }
void LobbyServiceInfoDouble(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 0; }
void LobbyEnumeratorDouble(PPCContext& ctx, uint8_t* base) {
  kiln::memory::Store<uint32_t>(base, ctx.r5.u32, g_lobby_size);
  kiln::memory::Store<uint32_t>(base, ctx.r6.u32, 0x4321u);
  ctx.r3.u64 = 0;
}
// Servers 10.0.0.1, 10.0.0.2, ... in 208-byte entries.
void LobbyEnumerateDouble(PPCContext& ctx, uint8_t* base) {
  for (uint32_t i = 0; i < g_lobby_servers && i < 50; ++i)
    kiln::memory::Store<uint32_t>(base, ctx.r4.u32 + 208 * i, 0x0A000001u + i);
  kiln::memory::Store<uint32_t>(base, ctx.r6.u32, g_lobby_servers);
  ctx.r3.u64 = 0;
}
// The next connection-changed notification's parameter, none when 0.
uint32_t g_lobby_note = 0;
void LobbyNotifyDouble(PPCContext& ctx, uint8_t* base) {
  ctx.r3.u64 = g_lobby_note != 0 && ctx.r4.u32 == 0x02000001u;
  if (g_lobby_note != 0) kiln::memory::Store<uint32_t>(base, ctx.r6.u32, g_lobby_note);
  g_lobby_note = 0;
}
void LobbyRandomDouble(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = g_lobby_random; }
void LobbySecureDouble(PPCContext& ctx, uint8_t* base) {
  kiln::memory::Store<uint32_t>(base, ctx.r6.u32, ctx.r4.u32 + 0x100);
  ctx.r3.u64 = 0;
}
void LobbyConnectDouble(PPCContext& ctx, uint8_t*) {
  ++g_lobby_calls["connect"];
  g_lobby_block = ctx.r5.u32;
  ctx.r3.u64 = 1;
}
void LobbyAccountDouble(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = g_lobby_account; }
void LobbyStatusDouble(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = g_lobby_task_status; }

class LobbyListener : public OnlineTest {
 protected:
  static constexpr uint32_t kL = vel::online::kLobbyListener;
  void SetUp() override {
    OnlineTest::SetUp();
    g_lobby_calls.clear();
    g_lobby_random = 0;
    g_lobby_signin = 1;
    g_lobby_servers = 3;
    g_lobby_size = 3 * 208;
    g_lobby_account = 0;
    Store<uint32_t>(kL, vel::online::kLobbyListenerClass);
    DoubleByName("Sleep", &CountCall<kSleepName>);
  }
  OLLobbyListener* L() { return reinterpret_cast<OLLobbyListener*>(base() + kL); }
  // One frame of the per-frame update's lobby steps.
  void Frame() {
    if (L()->status == 0) Call(&vel_OLLobbyListener_BeginStep, kL);
    if (L()->status >= 1 && L()->status <= 3) Call(&vel_OLLobbyListener_ServiceStep, kL);
    if (L()->status >= 2 && L()->status <= 3) Call(&vel_OLLobbyListener_ResultStep, kL);
  }
  void UsePlatformDoubles() {
    DoubleByName("XUserGetSigninState", &LobbySigninDouble);
    DoubleByName("XNotifyGetNext", &LobbyNotifyDouble);
    g_lobby_note = 0;
    DoubleByName("XOnlineGetServiceInfo", &LobbyServiceInfoDouble);
    DoubleByName("XTitleServerCreateEnumerator", &LobbyEnumeratorDouble);
    DoubleByName("XEnumerate", &LobbyEnumerateDouble);
    DoubleByName("CloseHandle", &CountCall<kCloseName>);
    DoubleByName("NetSdkRandom_next", &LobbyRandomDouble);
    DoubleByName("NetDll_XNetServerToInAddr", &LobbySecureDouble);
  }
};

TEST_F(LobbyListener, CommandWalkFrameByFrame) {
  struct Case {
    uint32_t command;
    uint32_t account;  // 0: no account service
    uint32_t task_status;
    std::vector<uint32_t> commands;  // after each frame
    uint32_t status_after;
  };
  const Case cases[] = {
      {1, 0, 0, {2, 4, 4, 4}, 0},  // no lobby service: 4 fails every frame
      {3, 0, 0, {1}, 0},
      {5, 0, 0, {5, 5}, 0},        // waits for an account service
      {6, 0, 0, {6, 6}, 0},        // no task: stays
      {6, 0x7000, 2, {0}, 0},      // query done
      {6, 0x7000, 3, {0}, 0},      // query failed: ends as well
      {5, 0x7000, 3, {5}, 0},      // registration failed: repeats
      {5, 0x7000, 2, {6}, 0},
      {5, 0x7000, 1, {5, 5}, 1},   // running: the service step follows it
  };
  DoubleByName("NetSdkLobbyService_getSocialAccount", &LobbyAccountDouble);
  DoubleByName("NetSdkRemoteTask_getStatus", &LobbyStatusDouble);
  for (const Case& c : cases) {
    std::memset(L(), 0, sizeof(OLLobbyListener));
    L()->command = c.command;
    L()->service = c.account != 0 ? 0x6000u : 0u;
    g_lobby_account = c.account;
    g_lobby_task_status = c.task_status;
    std::vector<uint32_t> seen;
    for (size_t f = 0; f < c.commands.size(); ++f) {
      Frame();
      seen.push_back(L()->command);
    }
    EXPECT_EQ(seen, c.commands) << "command " << c.command << " status " << c.task_status;
    EXPECT_EQ(uint32_t(L()->status), c.status_after) << c.command;
    if (c.account != 0 && c.task_status >= 2) {
      EXPECT_NE(uint32_t(L()->task), 0u);
      EXPECT_EQ(uint32_t(L()->resultCode), vel::netsdk::kTaskNoService) << "the task's code is kept";
    }
  }
  EXPECT_EQ(g_lobby_calls["Sleep"], 0);
}

TEST_F(LobbyListener, ConnectDoesNotWaitForAnOnlineSignIn) {
  UsePlatformDoubles();
  L()->command = 4;
  L()->service = 0x6000u;
  g_lobby_signin = 1;  // signed in locally only; no notification comes
  Frame();
  EXPECT_EQ(uint32_t(L()->command), 4u);
  EXPECT_EQ(g_lobby_calls["Sleep"], 0);
  EXPECT_EQ(g_lobby_calls["connect"], 0);
  EXPECT_EQ(g_lobby_calls["CloseHandle"], 1) << "the notification listener of the try is closed";
  // The connection-changed notification with "established" lets it go on.
  g_lobby_note = 0x001510F0u;
  DoubleByName("NetSdkLobbyService_connect", &LobbyConnectDouble);
  Call(&vel_OLLobbyListener_Connect, kL);
  EXPECT_EQ(g_lobby_calls["connect"], 1);
  EXPECT_EQ(uint32_t(L()->status), 1u);
  // Another connection status stops the step.
  g_lobby_note = 0x00151000u;
  Call(&vel_OLLobbyListener_Connect, kL);
  EXPECT_EQ(g_lobby_calls["connect"], 1);
  EXPECT_EQ(uint32_t(L()->status), 3u);
}

TEST_F(LobbyListener, ServerIsChosenByRandomModCountAndSignsIn) {
  UsePlatformDoubles();
  for (const uint32_t r : {0u, 1u, 2u, 3u, 7u, 0xFFFFFFFFu}) {
    g_lobby_random = r;
    const uint32_t out = Alloc(8);
    ASSERT_TRUE(Call<bool>(&vel_OLLobbyListener_FindServer, out)) << r;
    EXPECT_EQ(Load<uint32_t>(out), 0x0A000101u + r % 3) << r;
    EXPECT_EQ(Load<uint16_t>(out + 4), 9999);
  }
  // Fifty servers fill the buffer exactly; one byte more is refused.
  g_lobby_servers = 50;
  g_lobby_size = 10400;
  g_lobby_random = 49;
  const uint32_t out = Alloc(8);
  EXPECT_TRUE(Call<bool>(&vel_OLLobbyListener_FindServer, out));
  EXPECT_EQ(Load<uint32_t>(out), 0x0A000101u + 49);
  g_lobby_size = 10401;
  const int closed = g_lobby_calls["CloseHandle"];
  EXPECT_FALSE(Call<bool>(&vel_OLLobbyListener_FindServer, out));
  EXPECT_EQ(g_lobby_calls["CloseHandle"], closed + 1);
  g_lobby_size = 3 * 208;
  g_lobby_servers = 0;
  EXPECT_FALSE(Call<bool>(&vel_OLLobbyListener_FindServer, out));

  // Signed in online: no wait; the sign-in block carries title, name and authentication data.
  g_lobby_servers = 3;
  g_lobby_signin = 2;
  DoubleByName("NetSdkLobbyService_connect", &LobbyConnectDouble);
  L()->service = 0x6000u;
  Call(&vel_OLLobbyListener_Connect, kL);
  EXPECT_EQ(uint32_t(L()->status), 1u);
  ASSERT_EQ(g_lobby_calls["connect"], 1);
  EXPECT_EQ(Load<uint32_t>(g_lobby_block), 5311u);
  EXPECT_EQ(Load<uint32_t>(g_lobby_block + 8), 5311u) << "the kit's authentication data starts with the title";
  EXPECT_EQ(uint64_t(L()->xuid), 0xE000000000000001ull);
  EXPECT_NE(Load<uint8_t>(g_lobby_block + 160), 0) << "user 0's name";
}

TEST_F(LobbyListener, RealLayerFindsNoServerAndSaysWhyOnce) {
  const uint32_t out = Alloc(8);
  EXPECT_FALSE(Call<bool>(&vel_OLLobbyListener_FindServer, out));
  EXPECT_FALSE(Call<bool>(&vel_OLLobbyListener_FindServer, out));
  EXPECT_LE(logs_.Count("[online] online services are not available"), 1u);
  // No lobby server: connecting never starts, the account service is missing.
  const uint32_t service = Alloc(268);
  EXPECT_EQ(Call<uint32_t>(&NetSdkLobbyService_getSocialAccount, service), 0u);
  EXPECT_EQ(Call<uint32_t>(&NetSdkLobbyService_getConnectionState, service), 0u);
  const uint32_t task = Call<uint32_t>(&NetSdkSocialAccount_registerAccount, 0x7000u, 0u, 0u, 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_OLLobbyListener_TaskStatus, task), 3u) << "the task ended in failure and is released";
  EXPECT_EQ(Call<uint32_t>(&vel_OLLobbyListener_TaskStatus, 0u), 3u);
}

}  // namespace
}  // namespace tavel::test
