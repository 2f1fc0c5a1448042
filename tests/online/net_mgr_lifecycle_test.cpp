// The net manager's construction, destruction and network start over our
// kit (loopback only): the factories and singletons the start installs, a
// second start, the kit's quit, the network states and the address texts.
#include <sys/resource.h>

#include <cstring>
#include <string>

#include "../support/call_recorder.h"
#include "netsdk/kit_network.h"
#include "netsdk/kit_sockets.h"
#include "online/net_mgr.h"
#include "online/net_singletons.h"
#include "online_fixture.h"

namespace tavel::test {
namespace {

constexpr uint32_t kLifeMgr = vel::online::kNetMgr;
constexpr uint32_t kClientConstruct = 0x821BF438u, kClientDestruct = 0x821BF650u;

class NetMgrLifecycle : public OnlineTest {
 protected:
  void SetUp() override {
    OnlineTest::SetUp();
    g_recorder = &rec_;
    Double(kClientConstruct, &RecordRoutine<kClientConstruct>);
    Double(kClientDestruct, &RecordRoutine<kClientDestruct>);
    vel::netsdk::sockets::SetLoopbackOnly(true);
    Store<float>(0x82067AC0u, 0.0f);
    Store<float>(0x82067AB4u, 1.0f);
    SetAddressFormat("%d.%d.%d.%d");
  }
  void TearDown() override {
    Call(&NetSdkCore_quit);  // closes the kit's socket
    vel::netsdk::sockets::SetLoopbackOnly(false);
    g_recorder = nullptr;
    OnlineTest::TearDown();
  }
  OLNetMgr* Mgr() { return reinterpret_cast<OLNetMgr*>(base() + kLifeMgr); }
  void Start(bool conditioned = false, float a = 0, float b = 0, float c = 0, float d = 0) {
    Call(&vel_OLNetMgr_StartNetwork, uint32_t(7), uint32_t(conditioned), a, b, c, d);
  }
  // The factory registered under replica class id 1, 0 when none.
  uint32_t ReplicaFactory() {
    const uint32_t reg = Load<uint32_t>(vel::online::kReplicaClassRegistry);
    if (reg == 0) return 0;
    const uint32_t id = Alloc(4);
    Store<uint32_t>(id, 1);
    const uint32_t node = Call<uint32_t>(&vel_OLNet_FindReplicaClass, reg + 4, id);
    return node == 0 ? 0 : Load<uint32_t>(node);
  }
  CallRecorder rec_;
};

TEST_F(NetMgrLifecycle, ConstructLaysOutTheEmbeddedObjectsAndDestructFreesOnlyWhatIsSet) {
  std::memset(base() + kLifeMgr, 0xAB, sizeof(OLNetMgr));
  Store<float>(0x82067AC0u, 0.25f);  // the initial float is the image's, whatever it holds
  Call(&vel_OLNetMgr_Construct, kLifeMgr);
  OLNetMgr* m = Mgr();
  EXPECT_EQ(m->started, 0);
  EXPECT_EQ(uint32_t(m->host.classTable), 0x82069CD8u);
  EXPECT_EQ(uint32_t(m->host.connectionListener), 0x82069CECu);
  EXPECT_EQ(uint32_t(m->host.server), 0u);
  EXPECT_EQ(m->host.hosting, 0);
  EXPECT_EQ(uint32_t(m->host.peers.count), 0u);
  EXPECT_EQ(float(m->host.tickAccumulator), 0.25f);
  EXPECT_EQ(float(m->host.time), 0.25f);
  EXPECT_EQ(uint32_t(m->discovery.classTable), 0x82069C04u);
  for (uint32_t k : {0u, 127u, 254u}) EXPECT_EQ(uint32_t(m->replicaTables[k]), 0u);
  EXPECT_EQ(uint32_t(m->replicaListener), 0u);
  EXPECT_EQ(uint32_t(m->commandEntries), 0u);
  EXPECT_EQ(uint32_t(m->gameInfoFields.size), 0u);
  EXPECT_EQ(uint32_t(m->logSink.classTable), 0x82069C34u);
  for (auto w : m->logSink.zeroed) EXPECT_EQ(uint32_t(w), 0u);
  EXPECT_EQ(std::string(m->localAddress, 16), std::string(16, '\0'));
  EXPECT_EQ(std::string(m->onlineAddress, 16), std::string(16, '\0'));
  // The client object's own bytes are the client constructor's.
  ASSERT_EQ(rec_.To(kClientConstruct).size(), 1u);
  EXPECT_EQ(rec_.To(kClientConstruct)[0].r[0], kLifeMgr + 1100);

  // Never started: nothing to free; the host goes back to its base class.
  Call(&vel_OLNetMgr_Destruct);
  EXPECT_EQ(rec_.To(kClientDestruct).size(), 1u);
  EXPECT_EQ(uint32_t(Mgr()->host.classTable), 0x82069CB8u);

  // Set blocks and table slots are freed and cleared.
  Call(&vel_OLNetMgr_Construct, kLifeMgr);
  Mgr()->peerFields.descs = Call<uint32_t>(&vel_OLNetMgr_AllocSlot2, 28u);
  Mgr()->replicaTables[200] = Call<uint32_t>(&vel_OLNetMgr_AllocSlot2, 192u);
  Call(&vel_OLNetMgr_Destruct);
  EXPECT_EQ(uint32_t(Mgr()->peerFields.descs), 0u);
  EXPECT_EQ(uint32_t(Mgr()->replicaTables[200]), 0u);
}

TEST_F(NetMgrLifecycle, StartInstallsTheFactoriesAndASecondStartKeepsTheFirst) {
  Call(&vel_OLNetMgr_Construct, kLifeMgr);
  Start();
  EXPECT_EQ(Mgr()->started, 1);
  const uint32_t replica_factory = ReplicaFactory();
  ASSERT_NE(replica_factory, 0u);
  EXPECT_EQ(Load<uint32_t>(replica_factory), vel::online::kReplicaFactoryClass);
  const uint32_t command = Load<uint32_t>(Load<uint32_t>(vel::online::kCommandFactoryHolder));
  const uint32_t player = Load<uint32_t>(Load<uint32_t>(vel::online::kPlayerFactoryHolder));
  const uint32_t info = Load<uint32_t>(Load<uint32_t>(vel::online::kGameInfoFactoryHolder));
  EXPECT_EQ(Load<uint32_t>(command), vel::online::kCommandFactoryClass);
  EXPECT_EQ(Load<uint32_t>(player), vel::online::kPlayerFactoryClass);
  EXPECT_EQ(Load<uint32_t>(info), vel::online::kGameInfoFactoryClass);

  // The replica factory makes 184-byte replicas.
  EXPECT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), replica_factory, 2), 184u);

  Store<uint8_t>(0x8249BC38u, 1);
  Start();
  EXPECT_EQ(ReplicaFactory(), replica_factory);
  EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(vel::online::kCommandFactoryHolder)), command);
  EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(vel::online::kGameInfoFactoryHolder)), info);
  EXPECT_EQ(Load<uint8_t>(0x8249BC38u), 0) << "the address texts are written again";

  // Quit destroys the singletons; the next start makes them again.
  Call(&NetSdkCore_quit);
  for (uint32_t g : {vel::online::kCommandFactoryHolder, vel::online::kPlayerFactoryHolder,
                     vel::online::kGameInfoFactoryHolder, vel::online::kReplicaClassRegistry})
    EXPECT_EQ(Load<uint32_t>(g), 0u) << std::hex << g;
  Start();
  EXPECT_NE(ReplicaFactory(), 0u);
}

TEST_F(NetMgrLifecycle, NetworkWaitsForItsAddressThenWritesTheTextsOnce) {
  Call(&vel_OLNetMgr_Construct, kLifeMgr);
  Start(true, 1.5f, 2.5f, 3.5f, 4.5f);
  const uint32_t net = Call<uint32_t>(&NetSdkSingleton_NetImpl_getInstance);
  EXPECT_EQ(Call<int32_t>(&NetSdkNetImpl_getStatus, net), 1);
  // The conditioning values are kept as given.
  const auto* n = reinterpret_cast<NetSdkNetImpl*>(base() + net);
  const auto* cond = reinterpret_cast<NetSdkConditioning*>(base() + uint32_t(n->conditioning));
  EXPECT_EQ(float(cond->single), 4.5f);
  EXPECT_EQ(float(cond->triple[0]), 1.5f);
  EXPECT_EQ(float(cond->triple[2]), 3.5f);
  EXPECT_EQ(cond->prepared, 1);
  EXPECT_EQ(uint32_t(cond->refCount), 1u) << "the start settings gave theirs back";

  Call(&vel_Engine_UpdateNetwork);  // pumps: the address is known now
  EXPECT_EQ(Call<int32_t>(&NetSdkNetImpl_getStatus, net), 2);
  EXPECT_EQ(Load<uint8_t>(0x8249BC38u), 0);
  Call(&vel_Engine_UpdateNetwork);
  EXPECT_STREQ(Mgr()->localAddress, "127.0.0.1");
  EXPECT_STREQ(Mgr()->onlineAddress, "");
  EXPECT_EQ(Load<uint8_t>(0x8249BC38u), 1);
  const uint32_t lobby = Load<uint32_t>(0x8249BE4Cu);
  ASSERT_NE(lobby, 0u);
  EXPECT_EQ(Load<uint32_t>(lobby + 8), 0x8249BE40u);
  std::memset(Mgr()->localAddress, 'x', 4);
  Call(&vel_Engine_UpdateNetwork);
  EXPECT_EQ(Mgr()->localAddress[0], 'x') << "written once";

  // One common address object per host address.
  const uint32_t a = Call<uint32_t>(&NetSdkNetImpl_getLocalCommonAddr, net);
  const uint32_t b = Call<uint32_t>(&NetSdkNetImpl_getLocalCommonAddr, net);
  EXPECT_EQ(a, b);
  vel::netsdk::ReleaseRef(ctx(), base(), a);
  vel::netsdk::ReleaseRef(ctx(), base(), b);
}

// A socket layer that refuses (no descriptor left): status -1, which the
// network step takes like ready, with no address to show.
TEST_F(NetMgrLifecycle, ASocketLayerThatRefusesGivesStatusMinusOne) {
  Call(&vel_OLNetMgr_Construct, kLifeMgr);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 3;  // descriptors 0 to 2 are taken
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  Start();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  const uint32_t net = Call<uint32_t>(&NetSdkSingleton_NetImpl_getInstance);
  EXPECT_EQ(Call<int32_t>(&NetSdkNetImpl_getStatus, net), -1);
  EXPECT_EQ(Mgr()->started, 1);
  Call(&vel_Engine_UpdateNetwork);
  EXPECT_STREQ(Mgr()->localAddress, "0.0.0.0");
  EXPECT_EQ(Load<uint8_t>(0x8249BC38u), 1);
}

TEST_F(NetMgrLifecycle, ASingletonThatCannotBeRegisteredIsDestroyedAndNotReturned) {
  const uint32_t registry = Call<uint32_t>(&NetSdkSingletonRegistry_getInstance);
  const uint32_t other = vel::guest::AddressOf(&vel_OLNet_DestroySingletonB);
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(Call<bool>(&NetSdkSingletonRegistry_add, registry, other));
  EXPECT_FALSE(Call<bool>(&NetSdkSingletonRegistry_add, registry, other));
  EXPECT_EQ(Call<uint32_t>(&vel_OLNet_GetReplicaClassRegistry), 0u);
  EXPECT_EQ(Load<uint32_t>(vel::online::kReplicaClassRegistry), 0u);
}

TEST_F(NetMgrLifecycle, ReplicaRegistryTakesAnIdOnce) {
  const uint32_t reg = Call<uint32_t>(&vel_OLNet_GetReplicaClassRegistry);
  ASSERT_NE(reg, 0u);
  const uint32_t f1 = Call<uint32_t>(&NetSdk_Allocate, 4u), f2 = Call<uint32_t>(&NetSdk_Allocate, 4u);
  Store<uint32_t>(f1, vel::online::kFactoryBaseClass);
  Store<uint32_t>(f2, vel::online::kFactoryBaseClass);
  // Ids that share a bucket and ids that do not.
  EXPECT_TRUE(vel::guest::CallVirtual<bool>(ctx(), base(), reg, 1, 1u, f1));
  EXPECT_FALSE(vel::guest::CallVirtual<bool>(ctx(), base(), reg, 1, 1u, f2));
  EXPECT_TRUE(vel::guest::CallVirtual<bool>(ctx(), base(), reg, 1, 17u, f2));
  const uint32_t id = Alloc(4);
  for (uint32_t k : {1u, 17u, 2u}) {
    Store<uint32_t>(id, k);
    const uint32_t node = Call<uint32_t>(&vel_OLNet_FindReplicaClass, reg + 4, id);
    EXPECT_EQ(node == 0 ? 0u : Load<uint32_t>(node), k == 1 ? f1 : k == 17 ? f2 : 0u) << k;
  }
}

TEST_F(NetMgrLifecycle, LogSinkNamesTheLastBackslashOfTheFileName) {
  const uint32_t text = Alloc(32);
  const char path[] = "d:\\net\\kit\\core.cpp";
  std::memcpy(base() + text, path, sizeof(path));
  EXPECT_EQ(Call<uint32_t>(&vel_OLNetLogSink_OnMessage, kLifeMgr + 3268, 1u, 2u, text), text + 10);
  Store<uint8_t>(text, 0);
  std::memcpy(base() + text, "core.cpp", 9);
  EXPECT_EQ(Call<uint32_t>(&vel_OLNetLogSink_OnMessage, kLifeMgr + 3268, 1u, 2u, text), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_OLNetLogSink_OnMessage, kLifeMgr + 3268, 1u, 2u, 0u), 0u);
}

}  // namespace
}  // namespace tavel::test
