// LAN discovery on 127.0.0.1 with ephemeral ports: kit discovery servers
// answer a client search with their game info and custom fields; the holder
// lists one game per host (events 52 with indexes 0 and 1, event 53 at the
// end); malformed datagrams are ignored; a destination outside 127.0.0.0/8 is
// refused. Nothing is sent beyond the loopback interface.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "../support/event_recorder.h"
#include "netsdk/kit_network.h"
#include "netsdk/kit_sockets.h"
#include "netsdk/lan_discovery.h"
#include "online/game_info.h"
#include "online/net_mgr.h"
#include "online/net_singletons.h"
#include "online_fixture.h"

namespace tavel::test {
namespace {

namespace sk = vel::netsdk::sockets;

uint64_t g_discovery_now = 1000;
uint64_t DiscoveryClock() { return g_discovery_now; }

constexpr uint32_t kHolder = vel::online::kNetMgr + 3200;
constexpr uint32_t kDiscoveryListener = 0x00009100u;

class LanDiscovery : public OnlineTest {
 protected:
  void SetUp() override {
    OnlineTest::SetUp();
    sk::SetLoopbackOnly(true);
    sk::SetClockForTests(&DiscoveryClock);
    g_discovery_now = 1000;
    Store<float>(0x82067AC0u, 0.0f);
    Call(&vel_OLNetMgr_StartNetwork, 0u, 0u, 0.0f, 0.0f, 0.0f, 0.0f);
    Call(&vel_Engine_UpdateNetwork);  // the kit learns its address
    // Custom fields: INT32 at 0, STRING of 8 at 4.
    const uint32_t descs = Alloc(56);
    Store<uint32_t>(descs, vel::online::kInt32);
    Store<uint32_t>(descs + 20, 1);
    Store<uint32_t>(descs + 28, vel::online::kString);
    Store<uint32_t>(descs + 28 + 4, 8);
    Store<uint32_t>(descs + 28 + 20, 1);
    Mgr()->gameInfoFields.descs = descs;
    Mgr()->gameInfoFields.count = 2;
    Mgr()->gameInfoFields.size = 12;
    Store<uint32_t>(kHolder, 0x82069C04u);
    Mgr()->discovery.listener = kDiscoveryListener;
  }
  void TearDown() override {
    for (uint32_t s : servers_) Call(&NetSdkLANDiscoveryServer_Destruct, s);
    Mgr()->discovery.listener = 0;  // no listener outlives its test
    Call(&vel_OLNetDiscovery_Finish, kHolder);
    Call(&NetSdkCore_quit);
    sk::SetBroadcastAddress(0);
    sk::SetClockForTests(nullptr);
    sk::SetLoopbackOnly(false);
    OnlineTest::TearDown();
  }
  OLNetMgr* Mgr() { return reinterpret_cast<OLNetMgr*>(base() + vel::online::kNetMgr); }

  // A hosted game: title, a number and a name in its custom fields.
  uint32_t Server(uint32_t title, int32_t number, const char* name) {
    const uint32_t data = Alloc(12);
    Store<int32_t>(data, number);
    std::strncpy(reinterpret_cast<char*>(base() + data + 4), name, 8);
    const uint32_t info = Call<uint32_t>(&vel_OLNetMgr_MakeHostGameInfo, title, data);
    EXPECT_NE(info, 0u);
    const uint32_t server = Alloc(28);
    EXPECT_TRUE(Call<bool>(&NetSdkLANDiscoveryServer_Construct, server, info, 0u));
    vel::netsdk::ReleaseRef(ctx(), base(), info);  // the server holds its own
    servers_.push_back(server);
    return server;
  }
  uint32_t Port(uint32_t server) { return Load<uint32_t>(server + 8); }

  uint32_t Search(uint32_t port, uint32_t duration = 5000) {
    Call(&vel_OLNetDiscovery_Finish, kHolder);
    Call(&vel_OLNetDiscovery_ClearGames, kHolder);
    const uint32_t client = Call<uint32_t>(&NetSdk_Allocate, 56u);
    Call<uint32_t>(&NetSdkLANDiscoveryClient_Construct, client);
    Call(&NetSdkLANDiscoveryClient_addListener, client, kHolder);
    Mgr()->discovery.client = client;
    started_ = Call<bool>(&NetSdkLANDiscoveryClient_discover, client, port, duration);
    return client;
  }
  // Serves and takes answers until the holder lists `games` (or time runs out).
  void Pump(uint32_t client, uint32_t games) {
    for (int i = 0; i < 200 && Mgr()->discovery.count < games; ++i) {
      for (uint32_t s : servers_) Call(&NetSdkLANDiscoveryServer_update, s);
      Call(&NetSdkLANDiscoveryClient_update, client);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Whatever is still on its way.
    for (int i = 0; i < 5; ++i) {
      for (uint32_t s : servers_) Call(&NetSdkLANDiscoveryServer_update, s);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      Call(&NetSdkLANDiscoveryClient_update, client);
    }
  }
  std::vector<uint32_t> servers_;
  bool started_ = false;
};

TEST_F(LanDiscovery, AServerAnswersASearchWithItsGameInfo) {
  EventRecorder events(8);
  const uint32_t server = Server(0x4D5307D1u, -42, "arena");
  const uint32_t client = Search(Port(server));
  ASSERT_TRUE(started_);
  EXPECT_EQ(Load<uint32_t>(client + 52), 1u);
  Pump(client, 1);
  ASSERT_EQ(uint32_t(Mgr()->discovery.count), 1u);
  const uint32_t found = Mgr()->discovery.head;
  const auto* g = reinterpret_cast<OLNetGameInfo*>(base() + found);
  const auto* hosted = reinterpret_cast<OLNetGameInfo*>(base() + Load<uint32_t>(server));
  EXPECT_EQ(uint32_t(g->kit.titleId), 0x4D5307D1u);
  EXPECT_EQ(std::memcmp(g->kit.key, hosted->kit.key, 16), 0);
  EXPECT_EQ(std::memcmp(g->kit.keyId, hosted->kit.keyId, 8), 0);
  EXPECT_EQ(Load<int32_t>(g->customData), -42);
  EXPECT_STREQ(reinterpret_cast<const char*>(base() + g->customData + 4), "arena");
  const auto* host = reinterpret_cast<NetSdkCommonAddr*>(base() + uint32_t(g->kit.hostAddr));
  EXPECT_EQ(uint32_t(host->ipv4), 0x7F000001u) << "the datagram's source";
  EXPECT_EQ(uint32_t(host->port), Port(server));
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].receiver, kDiscoveryListener);
  EXPECT_EQ(events.events[0].event, 52u);
  EXPECT_EQ(BeWord(events.events[0].bytes, 0), 0u);
  EXPECT_EQ(BeWord(events.events[0].bytes, 4), found);
}

TEST_F(LanDiscovery, OneEntryPerHostIndexesInOrderAndEndOfSearch) {
  EventRecorder events(8);
  const uint32_t first = Server(1, 1, "one");
  const uint32_t client = Search(Port(first));
  Pump(client, 1);
  // The search goes out again: the same host answers a second time.
  g_discovery_now += 1500;
  Pump(client, 2);
  EXPECT_EQ(uint32_t(Mgr()->discovery.count), 1u);
  EXPECT_EQ(uint32_t(Load<uint32_t>(first + 12)), 2u) << "the server answered twice";
  // A second host (another port of the loopback address) answers a search
  // on its port; the first stays listed.
  const uint32_t second = Server(2, 2, "two");
  Call(&NetSdkLANDiscoveryClient_discover, client, Port(second), 5000u);
  Pump(client, 2);
  ASSERT_EQ(uint32_t(Mgr()->discovery.count), 2u);
  std::vector<uint32_t> indexes;
  for (const auto& e : events.events)
    if (e.event == 52) indexes.push_back(BeWord(e.bytes, 0));
  EXPECT_EQ(indexes, (std::vector<uint32_t>{0, 1}));
  // The time runs out: the search ends and finishing it tells the listener.
  g_discovery_now += 60000;
  Call(&NetSdkLANDiscoveryClient_update, client);
  EXPECT_EQ(Load<uint32_t>(client + 52), 2u);
  Call(&vel_OLNetDiscovery_Finish, kHolder);
  EXPECT_EQ(uint32_t(Mgr()->discovery.client), 0u);
  ASSERT_FALSE(events.events.empty());
  EXPECT_EQ(events.events.back().event, 53u);
  EXPECT_EQ(uint32_t(Mgr()->discovery.count), 2u) << "the games found stay listed";
}

TEST_F(LanDiscovery, CancellingWithoutASearchSendsNothing) {
  EventRecorder events(8);
  Call(&vel_OLNetDiscovery_Finish, kHolder);
  EXPECT_TRUE(events.events.empty());
}

TEST_F(LanDiscovery, ADestinationBeyondLoopbackIsRefused) {
  sk::SetBroadcastAddress(0x0A000001u);  // 10.0.0.1
  const uint32_t client = Search(1200);
  EXPECT_FALSE(started_);
  EXPECT_EQ(Load<uint32_t>(client + 52), 3u);
  EXPECT_EQ(Load<int32_t>(client + 8), -1);
}

// Datagrams from a peer that does not follow the format are dropped before
// anything of them is read into guest memory.
TEST_F(LanDiscovery, MalformedAnswersAreIgnored) {
  EventRecorder events(8);
  const uint32_t server = Server(7, 7, "seven");
  const uint32_t client = Search(Port(server));
  const uint16_t client_port = sk::BoundPort(Load<int32_t>(client + 8));
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(client_port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto send = [&](std::vector<uint8_t> d) {
    ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  };
  const std::vector<uint8_t> good_header = {'T', 'V', 'L', 'D', 1, 2, 0, 4, 0, 0, 0, 32, 0, 0, 0, 0};
  std::vector<uint8_t> bad_magic = good_header, bad_version = good_header, too_long = good_header,
                       too_many_bits = good_header, search = good_header;
  bad_magic[0] = 'X';
  bad_version[4] = 2;
  too_long[7] = 5;        // claims 5 payload bytes, carries 4
  too_many_bits[11] = 33;  // 33 bits in 4 bytes
  search[5] = 1;
  for (const auto& d : {bad_magic, bad_version, too_long, too_many_bits, search,
                        std::vector<uint8_t>{'T', 'V', 'L'}, std::vector<uint8_t>{}})
    send(d);
  ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Call(&NetSdkLANDiscoveryClient_update, client);
  EXPECT_EQ(uint32_t(Mgr()->discovery.count), 0u);
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(Load<uint32_t>(client + 20), 0u);
  // The real answer still comes through.
  Pump(client, 1);
  EXPECT_EQ(uint32_t(Mgr()->discovery.count), 1u);
}

}  // namespace
}  // namespace tavel::test
