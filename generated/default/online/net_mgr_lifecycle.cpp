// The net manager's construction at engine start-up, its destruction at
// shutdown, and the network start the game logic asks for.
#include <cstring>

#include "base/record.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "netsdk/kit_network.h"
#include "netsdk/netsdk.h"
#include "online/net_mgr.h"
#include "online/net_singletons.h"
#include "online/player.h"
#include "vel/guest_call.h"
#include "xdk/xdk_system.h"

namespace {

using vel::guest::Call;
using vel::guest::CallAt;

constexpr uint32_t kHostBaseClass = 0x82069CB8u, kHostClass = 0x82069CD8u, kHostListenerClass = 0x82069CECu;
constexpr uint32_t kDiscoveryHolderClass = 0x82069C04u, kLogSinkGameClass = 0x82069C34u;
constexpr uint32_t kLifecycleAddressTextsByte = 0x8249BC38u;
// The client object's constructor and destructor (client session code).
constexpr uint32_t kClientConstruct = 0x821BF438u, kClientDestruct = 0x821BF650u;
constexpr uint32_t kReplicaClassId = 1;

OLNetMgr* MgrAt(uint8_t* base, uint32_t record) { return vel::base::Rec<OLNetMgr>(base, record); }

// A 4-byte game factory of `cls` from the kit allocator.
uint32_t NewFactory(PPCContext& ctx, uint8_t* base, uint32_t cls) {
  const uint32_t f = vel::netsdk::Allocate(ctx, base, 4);
  if (f != 0) vel::base::Store32(base, f, cls);
  return f;
}

// Offers a new factory to a kit holder; the kit keeps the first it gets.
void OfferFactory(PPCContext& ctx, uint8_t* base, PPCFunc* getter, PPCFunc* set_class, uint32_t cls) {
  const uint32_t holder = Call<uint32_t>(getter, ctx, base);
  const uint32_t f = NewFactory(ctx, base, cls);
  if (holder == 0) {
    if (f != 0) vel::guest::CallVirtual(ctx, base, f, 0, 1u);
    return;
  }
  Call<bool>(set_class, ctx, base, holder, f);
}

// The replica factory under class id 1, unless one is registered already.
void InstallReplicaFactory(PPCContext& ctx, uint8_t* base) {
  uint32_t registry = Call<uint32_t>(&vel_OLNet_GetReplicaClassRegistry, ctx, base);
  if (registry != 0) {
    vel::guest::StackFrame frame(ctx, base, 16);
    vel::base::Store32(base, frame.local(0), kReplicaClassId);
    if (Call<uint32_t>(&vel_OLNet_FindReplicaClass, ctx, base, registry + 4, frame.local(0)) != 0) return;
  }
  const uint32_t factory = NewFactory(ctx, base, vel::online::kReplicaFactoryClass);
  registry = Call<uint32_t>(&vel_OLNet_GetReplicaClassRegistry, ctx, base);
  const bool ok = registry != 0 && vel::guest::CallVirtual<bool>(ctx, base, registry, 1, kReplicaClassId, factory);
  if (!ok && factory != 0) vel::guest::CallVirtual(ctx, base, factory, 0, 1u);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_OLNetMgr_Construct, 0x821C41B8) {
  const uint32_t record = ctx.r3.u32;
  const float zero = kiln::memory::Load<float>(base, vel::math::k::kZeroA);
  OLNetMgr* m = MgrAt(base, record);
  m->started = 0;
  m->host.classTable = kHostBaseClass;
  Call(&NetSdkConnectionListener_Construct, ctx, base, record + offsetof(OLNetMgr, host.connectionListener));
  m = MgrAt(base, record);
  m->host.listener = 0;
  m->host.server = 0;
  m->host.discoveryServer = 0;
  m->host.hosting = 0;
  m->host.classTable = kHostClass;
  m->host.connectionListener = kHostListenerClass;
  m->host.peers.count = 0;
  m->host.word1056 = 0;
  m->host.word1060 = 0;
  m->host.tickAccumulator = zero;
  m->host.time = zero;
  CallAt(kClientConstruct, ctx, base, record + offsetof(OLNetMgr, client));
  m = MgrAt(base, record);
  std::memset(m->replicaTables, 0, sizeof(m->replicaTables));
  m->replicaListener = 0;
  Call(&NetSdkDiscoveryListener_Construct, ctx, base, record + offsetof(OLNetMgr, discovery));
  m = MgrAt(base, record);
  m->discovery.listener = 0;
  m->discovery.head = 0;
  m->discovery.tail = 0;
  m->discovery.classTable = kDiscoveryHolderClass;
  // Thirteen words from the holder's count on: its count and search, and
  // every field-table group.
  std::memset(&m->discovery.count, 0, offsetof(OLNetMgr, logSink) - offsetof(OLNetMgr, discovery.count));
  Call(&NetSdkLogSink_Construct, ctx, base, record + offsetof(OLNetMgr, logSink));
  m = MgrAt(base, record);
  m->logSink.classTable = kLogSinkGameClass;
  std::memset(m->localAddress, 0, sizeof(m->localAddress) + sizeof(m->onlineAddress));
}

KILN_GUEST_FUNCTION(vel_OLNetMgr_Destruct, 0x821C4358) {
  const uint32_t record = vel::online::kNetMgr;
  OLNetMgr* m = MgrAt(base, record);
  for (vel::be<uint32_t>* block :
       {&m->commandEntries, &m->commandExtraDescs, &m->peerFields.descs, &m->gameInfoFields.descs}) {
    const uint32_t b = *block;
    *block = 0;
    if (b != 0) vel::memory::FreeUser(ctx, base, b);
  }
  Call(&NetSdkLogSink_Destruct, ctx, base, record + offsetof(OLNetMgr, logSink));
  Call(&NetSdkDiscoveryListener_Destruct, ctx, base, record + offsetof(OLNetMgr, discovery));
  for (uint32_t k = 0; k < std::size(m->replicaTables); ++k) {
    const uint32_t table = MgrAt(base, record)->replicaTables[k];
    MgrAt(base, record)->replicaTables[k] = 0;
    if (table != 0) vel::memory::FreeUser(ctx, base, table);
  }
  CallAt(kClientDestruct, ctx, base, record + offsetof(OLNetMgr, client));
  m = MgrAt(base, record);
  m->host.classTable = kHostClass;
  m->host.connectionListener = kHostListenerClass;
  Call(&vel_OLNetPlayerList_Clear, ctx, base, record + offsetof(OLNetMgr, host.peers));
  Call(&NetSdkConnectionListener_Destruct, ctx, base, record + offsetof(OLNetMgr, host.connectionListener));
  MgrAt(base, record)->host.classTable = kHostBaseClass;
}

// (option byte, conditioning flag, four floats).
KILN_GUEST_FUNCTION(vel_OLNetMgr_StartNetwork, 0x821C48A8) {
  const uint8_t option = uint8_t(ctx.r3.u32);
  const bool conditioned = uint8_t(ctx.r4.u32) != 0;
  const float f1 = float(ctx.f1), f2 = float(ctx.f2), f3 = float(ctx.f3), f4 = float(ctx.f4);
  InstallReplicaFactory(ctx, base);
  OfferFactory(ctx, base, &vel_OLNet_GetCommandFactory, &NetSdkCommandFactoryImpl_setClass, vel::online::kCommandFactoryClass);
  OfferFactory(ctx, base, &vel_OLNet_GetPlayerFactory, &NetSdkPlayerFactoryImpl_setClass, vel::online::kPlayerFactoryClass);
  OfferFactory(ctx, base, &vel_OLNet_GetGameInfoFactory, &NetSdkGameInfoFactoryImpl_setClass,
               vel::online::kGameInfoFactoryClass);

  vel::guest::StackFrame frame(ctx, base, sizeof(NetSdkStartSettings) + 400);
  const uint32_t settings = frame.local(0), wsa_data = frame.local(sizeof(NetSdkStartSettings));
  Call(&NetSdkStartSettings_Construct, ctx, base, settings);
  vel::base::Rec<NetSdkStartSettings>(base, settings)->option = option;
  *kiln::memory::Translate(base, kLifecycleAddressTextsByte) = 0;
  Call<int32_t>(&xdk::WSAStartup, ctx, base, 0x0202u, wsa_data);
  const uint32_t network = vel::guest::CallByName<uint32_t>("NetSdkSingleton_NetImpl_getInstance", ctx, base);
  if (network != 0) {
    if (conditioned) {
      const uint32_t cond = vel::netsdk::Allocate(ctx, base, sizeof(NetSdkConditioning));
      Call(&NetSdkConditioning_Construct, ctx, base, cond);
      Call(&NetSdkConditioning_setValue, ctx, base, cond, f4);
      Call(&NetSdkConditioning_setValues, ctx, base, cond, f1, f2, f3);
      vel::base::Rec<NetSdkStartSettings>(base, settings)->conditioning = cond;
      vel::guest::CallVirtual(ctx, base, cond, 1, 0u);
    }
    vel::guest::CallByName<bool>("NetSdkNetImpl_start", ctx, base, network, settings);
  }
  MgrAt(base, vel::online::kNetMgr)->started = 1;
  Call(&NetSdkCore_init, ctx, base, 0u);
  Call(&NetSdkStartSettings_Destruct, ctx, base, settings);
}

// (sink, log type, channel, source file, ...): the last backslash of the
// file name, or null; the kit's messages are not shown.
KILN_GUEST_FUNCTION(vel_OLNetLogSink_OnMessage, 0x821C41A8) {
  const uint32_t file = ctx.r6.u32;
  uint32_t last = 0;
  if (file != 0) {
    for (uint32_t p = file; *kiln::memory::Translate(base, p) != 0; ++p)
      if (*kiln::memory::Translate(base, p) == '\\') last = p;
  }
  ctx.r3.u64 = last;
}

KILN_GUEST_FUNCTION(vel_OLNetLogSink_DeletingDtor, 0x821C42F8) {
  const uint32_t sink = ctx.r3.u32, flags = ctx.r4.u32;
  Call(&NetSdkLogSink_Destruct, ctx, base, sink);
  if (flags & 1) vel::memory::FreeUser(ctx, base, sink);
}

namespace {
// The game's log sink: deleting destructor, message callback. The host
// classes and the discovery holder belong to the session code; only their
// deleting destructor slot is fixed.
const kiln::ImageClassSlot kGameLogSinkSlots[] = {{&vel_OLNetLogSink_DeletingDtor, 0},
                                                  {&vel_OLNetLogSink_OnMessage, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("OLNetLogSink", kLogSinkGameClass, kGameLogSinkSlots);
