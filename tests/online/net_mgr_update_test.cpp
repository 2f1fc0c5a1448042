// The net manager's per-frame steps over doubles of the kit's network and of
// the later online issue's steps: nothing runs before the start, only the
// pump while the network waits for its address, the address texts and the
// lobby service once, then receive and dispatch; the online step's order.
#include <cstring>
#include <string>

#include "../support/call_recorder.h"
#include "kiln/function_registry.h"
#include "online/net_mgr.h"
#include "online_fixture.h"

namespace tavel::test {
namespace {

// Recorded stand-ins for the kit's network calls (synthetic targets).
enum : uint32_t {
  kGetInstance = 0x8E7F2000u,
  kGetStatus,
  kPump,
  kReceiveAll,
  kDispatchAll,
  kLocalAddr,
  kXnAddr,
  kLobbyConstruct,
  kLobbySetListener,
  kDiscoveryUpdate,
};
constexpr uint32_t kLobbyBegin = 0x821CB7B8u, kLobbyService = 0x821CB950u, kLobbyResult = 0x821CBA88u,
                   kClientStep = 0x821BFB18u, kHostUpdate = 0x821C9DF0u, kDiscoveryFinish = 0x821C2CB8u;
constexpr uint32_t kMgr = vel::online::kNetMgr, kTextsByte = 0x8249BC38u, kLobbyState = 0x8249BE48u;

class NetMgrUpdate : public OnlineTest {
 protected:
  void SetUp() override {
    OnlineTest::SetUp();
    g_recorder = &rec_;
    DoubleByName("NetSdkSingleton_NetImpl_getInstance", &RecordRoutine<kGetInstance>);
    DoubleByName("NetSdkNetImpl_getStatus", &RecordRoutine<kGetStatus>);
    DoubleByName("NetSdkNetImpl_pump", &RecordRoutine<kPump>);
    DoubleByName("NetSdkNetImpl_receiveAll", &RecordRoutine<kReceiveAll>);
    DoubleByName("NetSdkNetImpl_dispatchAll", &RecordRoutine<kDispatchAll>);
    DoubleByName("NetSdkNetImpl_getLocalCommonAddr", &RecordRoutine<kLocalAddr>);
    DoubleByName("NetSdkCommonAddr_getXnAddr", &RecordRoutine<kXnAddr>);
    DoubleByName("NetSdkLobbyService_Construct", &RecordRoutine<kLobbyConstruct>);
    DoubleByName("NetSdkLobbyService_setListener", &RecordRoutine<kLobbySetListener>);
    DoubleByName("NetSdkLANDiscoveryClient_update", &RecordRoutine<kDiscoveryUpdate>);
    for (uint32_t a : {kLobbyBegin, kLobbyService, kLobbyResult, kClientStep, kHostUpdate, kDiscoveryFinish}) {
      Double(a, Recorder(a));
    }
    network_ = Alloc(64);
    address_ = Alloc(16);
    Store<uint32_t>(address_ + 4, 2);  // the kit's count and one more held elsewhere
    rec_.effects[kGetInstance] = [this](PPCContext& c, uint8_t*) { c.r3.u64 = network_; };
    rec_.effects[kGetStatus] = [this](PPCContext& c, uint8_t*) { c.r3.u64 = uint32_t(status_); };
    rec_.effects[kLocalAddr] = [this](PPCContext& c, uint8_t*) { c.r3.u64 = address_; };
    rec_.effects[kXnAddr] = [this](PPCContext& c, uint8_t* b) { std::memcpy(b + c.r4.u32, xnaddr_, 8); };
    rec_.effects[kLobbyConstruct] = [](PPCContext&, uint8_t*) {};  // returns its argument in r3
    SetAddressFormat("%d.%d.%d.%d");
  }
  void TearDown() override {
    g_recorder = nullptr;
    OnlineTest::TearDown();
  }
  static PPCFunc* Recorder(uint32_t a) {
    switch (a) {
      case kLobbyBegin: return &RecordRoutine<kLobbyBegin>;
      case kLobbyService: return &RecordRoutine<kLobbyService>;
      case kLobbyResult: return &RecordRoutine<kLobbyResult>;
      case kClientStep: return &RecordRoutine<kClientStep>;
      case kHostUpdate: return &RecordRoutine<kHostUpdate>;
      default: return &RecordRoutine<kDiscoveryFinish>;
    }
  }
  OLNetMgr* Mgr() { return reinterpret_cast<OLNetMgr*>(base() + kMgr); }
  std::string Text(uint32_t at) { return std::string(reinterpret_cast<char*>(base() + at)); }
  // Recorded targets in call order, without the fetches and status reads.
  std::vector<uint32_t> Steps() const {
    std::vector<uint32_t> out;
    for (const auto& c : rec_.calls) {
      if (c.target != kGetInstance && c.target != kGetStatus) out.push_back(c.target);
    }
    return out;
  }

  CallRecorder rec_;
  uint32_t network_ = 0, address_ = 0;
  int32_t status_ = 1;
  uint8_t xnaddr_[8] = {127, 0, 0, 1, 0, 0, 0, 0};
};

TEST_F(NetMgrUpdate, NetworkStepPumpsWhileWaitingThenWritesTheAddressTextsOnce) {
  // Not started: nothing at all.
  Call(&vel_Engine_UpdateNetwork);
  Call(&vel_Engine_UpdateOnline, 0.25f);
  EXPECT_TRUE(rec_.calls.empty());

  Mgr()->started = 1;
  Call(&vel_Engine_UpdateNetwork);
  Call(&vel_Engine_UpdateOnline, 0.25f);
  EXPECT_EQ(Steps(), (std::vector<uint32_t>{kPump}));
  EXPECT_EQ(rec_.To(kPump)[0].r[0], network_);
  EXPECT_EQ(Load<uint8_t>(kTextsByte), 0u);

  for (int32_t status : {2, -1}) {
    status_ = status;
    rec_.calls.clear();
    Call(&vel_Engine_UpdateNetwork);
    if (status == 2) {
      EXPECT_EQ(Steps(), (std::vector<uint32_t>{kLocalAddr, kXnAddr, kLobbyConstruct, kLobbySetListener, kReceiveAll,
                                                kDispatchAll}));
      EXPECT_EQ(rec_.To(kXnAddr)[0].r[0], address_);
      EXPECT_EQ(Load<uint32_t>(address_ + 4), 1u);  // the reference taken is released
      uint32_t service = rec_.To(kLobbyConstruct)[0].r[0];
      EXPECT_NE(service, 0u);
      EXPECT_EQ(Load<uint32_t>(0x8249BE4Cu), service);
      EXPECT_EQ(rec_.To(kLobbySetListener)[0].r[0], service);
      EXPECT_EQ(rec_.To(kLobbySetListener)[0].r[1], 0x8249BE40u);
      EXPECT_EQ(Load<uint32_t>(0x8249BE70u), 1u);
      EXPECT_EQ(Load<uint8_t>(kTextsByte), 1u);
      EXPECT_EQ(Text(kMgr), "127.0.0.1");
      EXPECT_EQ(Text(kMgr + 16), "");
    } else {
      // Written once: a failed network after that only receives and dispatches.
      EXPECT_EQ(Steps(), (std::vector<uint32_t>{kReceiveAll, kDispatchAll}));
    }
    EXPECT_EQ(rec_.To(kDispatchAll)[0].r[0], network_);
  }
}

TEST_F(NetMgrUpdate, AddressTextsStayWithinFifteenCharacters) {
  struct Case {
    const char* format;
    uint8_t bytes[8];
    const char* local;
    const char* online;
  } cases[] = {
      {"%d.%d.%d.%d", {255, 255, 255, 255, 10, 0, 0, 7}, "255.255.255.255", "10.0.0.7"},
      {"%d.%d.%d.%d", {192, 168, 1, 20, 0, 0, 0, 1}, "192.168.1.20", "0.0.0.1"},
      {"addr %d.%d.%d.%d", {255, 255, 255, 255, 0, 0, 0, 0}, "addr 255.255.25", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::memset(base() + kMgr, 0, 32);
    Store<uint8_t>(kTextsByte, 0);
    Store<uint32_t>(address_ + 4, 2);
    SetAddressFormat(c.format);
    std::memcpy(xnaddr_, c.bytes, 8);
    Mgr()->started = 1;
    status_ = 2;
    Call(&vel_Engine_UpdateNetwork);
    EXPECT_EQ(Text(kMgr), c.local);
    EXPECT_EQ(Load<uint8_t>(kMgr + 15), 0u);
    if (*c.online) EXPECT_EQ(Text(kMgr + 16), c.online);
    else EXPECT_EQ(Load<uint8_t>(kMgr + 16), 0u);
  }
}

TEST_F(NetMgrUpdate, OnlineStepRunsLobbyClientHostAndDiscoveryInOrder) {
  Mgr()->started = 1;
  status_ = 2;
  Mgr()->client.running = 1;
  Mgr()->host.hosting = 1;
  uint32_t search = Alloc(56);
  Mgr()->discovery.client = search;
  Store<uint32_t>(search + 52, 1);
  // The lobby listener's steps move its state: begin 0 -> 2, service keeps it.
  rec_.effects[kLobbyBegin] = [](PPCContext&, uint8_t* b) { kiln::memory::Store<uint32_t>(b, kLobbyState, 2); };
  Call(&vel_Engine_UpdateOnline, 0.125f);
  EXPECT_EQ(Steps(), (std::vector<uint32_t>{kLobbyBegin, kLobbyService, kLobbyResult, kClientStep, kHostUpdate,
                                            kDiscoveryUpdate}));
  EXPECT_EQ(rec_.To(kLobbyBegin)[0].r[0], 0x8249BE40u);
  EXPECT_EQ(rec_.To(kClientStep)[0].r[0], kMgr + 1100);
  EXPECT_EQ(rec_.To(kClientStep)[0].f[0], 0.125);
  EXPECT_EQ(rec_.To(kHostUpdate)[0].r[0], kMgr + 36);
  EXPECT_EQ(rec_.To(kHostUpdate)[0].f[0], 0.125);
  EXPECT_EQ(rec_.To(kDiscoveryUpdate)[0].r[0], search);

  // Lobby states: which of service and result steps run (state after the
  // begin step and after the service step); a search that ended is finished.
  struct Case {
    int32_t start, after_service;
    std::vector<uint32_t> steps;
  } cases[] = {
      {1, 1, {kLobbyService}},
      {1, 3, {kLobbyService, kLobbyResult}},
      {3, 0, {kLobbyService}},
      {4, 4, {}},
      {-1, -1, {}},
  };
  Mgr()->client.running = 0;
  Mgr()->host.hosting = 0;
  Store<uint32_t>(search + 52, 2);
  rec_.effects.erase(kLobbyBegin);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    rec_.calls.clear();
    Store<int32_t>(kLobbyState, c.start);
    int32_t after = c.after_service;
    rec_.effects[kLobbyService] = [after](PPCContext&, uint8_t* b) { kiln::memory::Store<int32_t>(b, kLobbyState, after); };
    Call(&vel_Engine_UpdateOnline, 0.125f);
    std::vector<uint32_t> expected = c.steps;
    expected.push_back(kDiscoveryFinish);
    EXPECT_EQ(Steps(), expected);
    EXPECT_EQ(rec_.To(kDiscoveryFinish)[0].r[0], kMgr + 3200);
  }

  // While the network waits for its address the online step does nothing.
  status_ = 1;
  rec_.calls.clear();
  Call(&vel_Engine_UpdateOnline, 0.125f);
  EXPECT_TRUE(Steps().empty());
}

}  // namespace
}  // namespace tavel::test
