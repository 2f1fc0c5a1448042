// The client session: construction and destruction of the client object
// with its five kit interfaces, joining a hosted game, the local player, the
// fixed-tick client step, and the host's game messages (kit type 30) turned
// into events: peer data (94), a refused proposal (95), the session's game
// info (96) and the game's own messages. The replication client is reached
// by name.
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "netsdk/connection.h"
#include "online/game_info.h"
#include "online/net_mgr.h"
#include "online/player.h"
#include "online/replica.h"
#include "online/session.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::CallByName;

constexpr uint32_t kClientDispatchEvent = 0x820DAE70u;
constexpr uint32_t kClientFloatSetting = 0x82067AE8u, kClientTick = 0x82067DB0u, kClientZero = 0x82067AC0u;
constexpr uint32_t kClientHosting = 0x8249AF88u;
constexpr uint32_t kClientClass = 0x82069AB4u, kClientGeneratorClass = 0x82069AC8u,
                   kClientReplicaListenerClass = 0x82069AD0u, kClientReplicaStateClass = 0x82069AE0u,
                   kClientConnectionClass = 0x82069AE8u, kClientBaseClass = 0x82069BACu;
constexpr uint32_t kEventConnectionEnded = 54, kEventRefused = 95;
constexpr uint32_t kClientObjSkip = 0x02u | 0x04u;

OLNetClient* ClientRec(uint8_t* base, uint32_t c) { return Rec<OLNetClient>(base, c); }
uint32_t ClientPeers(uint32_t c) { return c + uint32_t(offsetof(OLNetClient, peers)); }

// The client's class table and its four interfaces' tables.
void SetClientTables(uint8_t* base, uint32_t c) {
  OLNetClient* client = ClientRec(base, c);
  client->classTable = kClientClass;
  client->commandGenerator = kClientGeneratorClass;
  client->replicaListener = kClientReplicaListenerClass;
  client->replicaState = kClientReplicaStateClass;
  client->connectionListener = kClientConnectionClass;
}

void ClientEvent(PPCContext& ctx, uint8_t* base, uint32_t c, uint32_t event, uint32_t payload) {
  if (const uint32_t listener = ClientRec(base, c)->listener; listener != 0)
    vel::guest::CallAt(kClientDispatchEvent, ctx, base, listener, event, payload);
}

uint32_t ConnectionStore(PPCContext& ctx, uint8_t* base) {
  const uint32_t network = CallByName<uint32_t>("NetSdkSingleton_NetImpl_getInstance", ctx, base);
  return CallByName<uint32_t>("NetSdkNetImpl_getConnectionStore", ctx, base, network);
}

// The local peer's controlled replica when its object runs, else 0; the
// reference taken is the caller's to release.
uint32_t LiveControlledReplica(PPCContext& ctx, uint8_t* base, uint32_t player) {
  const uint32_t replica = vel::guest::Call<uint32_t>(&NetSdkPlayer_getControlledReplica, ctx, base, player);
  const uint32_t object = replica == 0 ? 0 : uint32_t(Rec<OLReplica>(base, replica)->boundObject);
  if (object != 0 && (Load32(base, object + 12) & kClientObjSkip) == 0) return replica;
  vel::netsdk::ReleaseRef(ctx, base, replica);
  return 0;
}

// A kit bit buffer over a received block (the type-checking flag in its
// first bit), on the caller's frame.
void BufferOver(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint32_t block, uint32_t length) {
  vel::guest::Call(&NetSdkBitBuffer_FromBits, ctx, base, buffer, block, length * 8);
}

}  // namespace

// (client object)
KILN_GUEST_FUNCTION(vel_OLNetClient_Construct, 0x821BF438) {
  const uint32_t c = ctx.r3.u32;
  SetClientTables(base, c);
  OLNetClient* client = ClientRec(base, c);
  client->word20 = 0;
  client->word24 = 0;
  client->listener = 0;
  client->client = 0;
  client->localPlayer = 0;
  client->running = 0;
  client->peers.count = 0;
  client->sessionGameInfo = 0;
  client->tickAccumulator = kiln::memory::Load<float>(base, kClientZero);
}

// (client object)
KILN_GUEST_FUNCTION(vel_OLNetClient_Destruct, 0x821BF650) {
  const uint32_t c = ctx.r3.u32;
  SetClientTables(base, c);
  vel::guest::Call(&vel_OLNetPlayerList_Clear, ctx, base, ClientPeers(c));
  vel::guest::Call(&NetSdkConnectionListener_Destruct, ctx, base, c + 16);
  ClientRec(base, c)->replicaState = kClientBaseClass;
}

// (client object, flags)
KILN_GUEST_FUNCTION(vel_OLNetClient_DeletingDtor, 0x821BF510) {
  const uint32_t c = ctx.r3.u32, flags = ctx.r4.u32;
  vel::guest::Call(&vel_OLNetClient_Destruct, ctx, base, c);
  if (flags & 1) vel::netsdk::Deallocate(ctx, base, c);
}

KILN_GUEST_FUNCTION(vel_OLNetClient_DeletingDtorThunk4, 0x821C0570) {
  vel::guest::Call(&vel_OLNetClient_DeletingDtor, ctx, base, ctx.r3.u32 - 4, ctx.r4.u32);
}
KILN_GUEST_FUNCTION(vel_OLNetClient_DeletingDtorThunk8, 0x821C0578) {
  vel::guest::Call(&vel_OLNetClient_DeletingDtor, ctx, base, ctx.r3.u32 - 8, ctx.r4.u32);
}
KILN_GUEST_FUNCTION(vel_OLNetClient_DeletingDtorThunk12, 0x821C0580) {
  vel::guest::Call(&vel_OLNetClient_DeletingDtor, ctx, base, ctx.r3.u32 - 12, ctx.r4.u32);
}
KILN_GUEST_FUNCTION(vel_OLNetClient_DeletingDtorThunk16, 0x821C0588) {
  vel::guest::Call(&vel_OLNetClient_DeletingDtor, ctx, base, ctx.r3.u32 - 16, ctx.r4.u32);
}
// The three kit interface bases own nothing.
KILN_GUEST_FUNCTION(vel_OLNetClientBase_DeletingDtor1, 0x821BF560) {
  if (ctx.r4.u32 & 1) vel::netsdk::Deallocate(ctx, base, ctx.r3.u32);
}
KILN_GUEST_FUNCTION(vel_OLNetClientBase_DeletingDtor2, 0x821BF5B0) {
  if (ctx.r4.u32 & 1) vel::netsdk::Deallocate(ctx, base, ctx.r3.u32);
}
KILN_GUEST_FUNCTION(vel_OLNetClientBase_DeletingDtor3, 0x821BF600) {
  if (ctx.r4.u32 & 1) vel::netsdk::Deallocate(ctx, base, ctx.r3.u32);
}

// (client object, address of the game-info reference (released), refuse while hosting)
KILN_GUEST_FUNCTION(vel_OLNetClient_Start, 0x821BF6F0) {
  const uint32_t c = ctx.r3.u32, info_ref = ctx.r4.u32;
  const bool refuse = uint8_t(ctx.r5.u32) != 0;
  const uint32_t info = info_ref == 0 ? 0 : Load32(base, info_ref);
  if (info != 0 && !(refuse && *kiln::memory::Translate(base, kClientHosting) != 0)) {
    CallByName("NetSdkConnectionStore_addListener", ctx, base, ConnectionStore(ctx, base), c + 16);
    const uint32_t kit = vel::netsdk::Allocate(ctx, base, 128);
    CallByName("NetSdkClient_Construct", ctx, base, kit);
    ClientRec(base, c)->client = kit;
    vel::netsdk::AddRef(base, info);
    CallByName("NetSdkClient_join", ctx, base, kit, info);
    CallByName("NetSdkClient_setCommandGenerator", ctx, base, kit, c + 4);
    CallByName("NetSdkClient_setFloat", ctx, base, kit, kiln::memory::Load<float>(base, kClientFloatSetting));
    CallByName("NetSdkClient_setReplicaStateInterface", ctx, base, kit, c + 12);
    CallByName("NetSdkArray4_pushBackValue", ctx, base, kit + vel::netsdk::kClientListenerList, c + 8);
    CallByName("NetSdkClient_setClientInterface", ctx, base, kit, c);
    ClientRec(base, c)->running = 1;
    vel::netsdk::AddRef(base, info);
    ClientRec(base, c)->sessionGameInfo = info;
    ClientRec(base, c)->tickAccumulator = kiln::memory::Load<float>(base, kClientZero);
  }
  if (info_ref != 0) Store32(base, info_ref, 0);
  vel::netsdk::ReleaseRef(ctx, base, info);
}

// (client object, the local player's custom data)
KILN_GUEST_FUNCTION(vel_OLNetClient_AddLocalPlayer, 0x821BF888) {
  const uint32_t c = ctx.r3.u32, data = ctx.r4.u32;
  if (ClientRec(base, c)->running == 0 || ClientRec(base, c)->localPlayer != 0) return;
  if (ClientRec(base, c)->peers.count >= vel::online::kPlayerListSlots) {
    KILN_LOG_WARN(vel, "[online] the local player is not added: the game is full");
    return;
  }
  const uint32_t player = vel::netsdk::Allocate(ctx, base, sizeof(OLNetPlayer));
  vel::guest::Call(&vel_OLNetPlayer_Construct, ctx, base, player);
  vel::netsdk::AddRef(base, player);
  ClientRec(base, c)->localPlayer = player;
  const uint32_t block = Rec<OLNetPlayer>(base, player)->peerData;
  const uint32_t size = Rec<OLNetMgr>(base, vel::online::kNetMgr)->peerFields.size;
  if (block != 0 && data != 0) std::memmove(Rec<uint8_t>(base, block), Rec<uint8_t>(base, data), size);
  vel::netsdk::AddRef(base, player);
  CallByName("NetSdkClient_addPlayer", ctx, base, uint32_t(ClientRec(base, c)->client), player);
  vel::netsdk::AddRef(base, player);
  OLNetPlayerList* list = &ClientRec(base, c)->peers;
  list->peers[uint32_t(list->count)] = player;
  list->count = list->count + 1;
}

// (client object)
KILN_GUEST_FUNCTION(vel_OLNetClient_RemoveLocalPlayer, 0x821BF9B8) {
  const uint32_t c = ctx.r3.u32;
  const uint32_t player = ClientRec(base, c)->localPlayer;
  if (player == 0) return;
  vel::netsdk::AddRef(base, player);
  CallByName("NetSdkClient_removePlayer", ctx, base, uint32_t(ClientRec(base, c)->client), player);
  ClientRec(base, c)->localPlayer = 0;
  vel::netsdk::ReleaseRef(ctx, base, player);
}

// (client object)
KILN_GUEST_FUNCTION(vel_OLNetClient_Stop, 0x821BFA78) {
  const uint32_t c = ctx.r3.u32;
  vel::guest::Call(&vel_OLNetPlayerList_Clear, ctx, base, ClientPeers(c));
  vel::guest::Call(&vel_OLNetClient_RemoveLocalPlayer, ctx, base, c);
  if (const uint32_t kit = ClientRec(base, c)->client; kit != 0) {
    vel::guest::CallVirtual(ctx, base, kit, 0, 1u);
    ClientRec(base, c)->client = 0;
  }
  CallByName("NetSdkConnectionStore_removeListener", ctx, base, ConnectionStore(ctx, base), c + 16);
  ClientRec(base, c)->running = 0;
  const uint32_t info = ClientRec(base, c)->sessionGameInfo;
  ClientRec(base, c)->sessionGameInfo = 0;
  vel::netsdk::ReleaseRef(ctx, base, info);
}

// (client object, frame time step)
KILN_GUEST_FUNCTION(vel_OLNetClient_Step, 0x821BFB18) {
  const uint32_t c = ctx.r3.u32;
  const float step = float(ctx.f1);
  const uint32_t kit = ClientRec(base, c)->client;
  if (kit == 0) return;
  ClientRec(base, c)->tickAccumulator = float(ClientRec(base, c)->tickAccumulator) + step;
  const float tick = kiln::memory::Load<float>(base, kClientTick);
  while (float(ClientRec(base, c)->tickAccumulator) > tick) {
    ClientRec(base, c)->tickAccumulator = float(ClientRec(base, c)->tickAccumulator) - tick;
    const uint32_t player = ClientRec(base, c)->localPlayer;
    uint32_t live = player == 0 ? 0 : LiveControlledReplica(ctx, base, player);
    if (live != 0) {
      OLNetPlayer* p = Rec<OLNetPlayer>(base, player);
      p->command.tickCount = p->command.tickCount + 1;
      p->command.taken = 0;
    }
    vel::netsdk::ReleaseRef(ctx, base, live);
    CallByName("NetSdkClient_step", ctx, base, kit, tick);
    if (player == 0 || Rec<OLNetPlayer>(base, player)->command.taken != 0) continue;
    const uint32_t controlled = vel::guest::Call<uint32_t>(&NetSdkPlayer_getControlledReplica, ctx, base, player);
    if (controlled != 0)
      vel::guest::Call(&vel_OLReplica_ClientStep, ctx, base, controlled, player + uint32_t(offsetof(OLNetPlayer, command)));
    vel::netsdk::ReleaseRef(ctx, base, controlled);
  }
  const uint32_t connection = CallByName<uint32_t>("NetSdkClient_getConnection", ctx, base, kit);
  const int32_t state = connection == 0 ? vel::netsdk::kConnectionEnded
                                        : vel::guest::Call<int32_t>(&NetSdkUnicastConnection_getState, ctx, base, connection);
  vel::netsdk::ReleaseRef(ctx, base, connection);
  if (state == vel::netsdk::kConnectionEnded || state == vel::netsdk::kConnectionClosed) {
    ClientEvent(ctx, base, c, kEventConnectionEnded, 0u);
    vel::guest::Call(&vel_OLNetClient_Stop, ctx, base, c);
  }
}

// (connection-listener interface at client +16, message) -> a game message
KILN_GUEST_FUNCTION(vel_OLNetClient_OnMessage, 0x821BEEC8) {
  const uint32_t c = ctx.r3.u32 - 16, message = ctx.r4.u32;
  if (vel::guest::Call<uint32_t>(&NetSdkMessage_getType, ctx, base, message) != vel::netsdk::kHostMessageType) {
    ctx.r3.u64 = 0;
    return;
  }
  vel::netsdk::AddRef(base, message);
  const uint32_t payload = vel::guest::Call<uint32_t>(&NetSdkMessage_getPayload, ctx, base, message);
  uint32_t id = 0, length = 0, block = 0;
  if (!vel::netsdk::bits::ReadUInt32(base, payload, id) || !vel::netsdk::bits::ReadUInt32(base, payload, length)) {
    vel::online::LogPeerDrop("short message header", vel::netsdk::kHostMessageType);
  } else if (vel::online::ReadPeerBlock(ctx, base, payload, length, block)) {
    if (id == vel::online::kMsgPeerData) {
      vel::guest::Call(&vel_OLNetClient_OnPeerData, ctx, base, c, block, length);
    } else if (id == vel::online::kMsgGameInfo) {
      vel::guest::Call(&vel_OLNetClient_OnGameInfoData, ctx, base, c, block, length);
    } else if (id == vel::online::kMsgPeerDataRefused) {
      if (length < 4) {
        vel::online::LogPeerDrop("refusal shorter than a word", length);
      } else {
        vel::guest::StackFrame frame(ctx, base, 16);
        Store32(base, frame.local(0), Load32(base, block));
        ClientEvent(ctx, base, c, kEventRefused, frame.local(0));
      }
    } else if (id >= vel::online::kLayerEventFirst && id <= vel::online::kLayerEventLast) {
      vel::online::LogPeerDrop("message id of the layer's own events", id);
    } else {
      ClientEvent(ctx, base, c, id, block);
    }
    vel::memory::FreeUser(ctx, base, block);
  }
  vel::netsdk::ReleaseRef(ctx, base, message);
  ctx.r3.u64 = 1;
}

// (client object, block, length): message 94
KILN_GUEST_FUNCTION(vel_OLNetClient_OnPeerData, 0x821BF168) {
  const uint32_t c = ctx.r3.u32, block = ctx.r4.u32, length = ctx.r5.u32;
  if (length > 0x1FFFFFFFu) return;
  vel::guest::StackFrame frame(ctx, base, sizeof(NetSdkBitBuffer) + 16);
  const uint32_t buffer = frame.local(0), payload = frame.local(sizeof(NetSdkBitBuffer));
  BufferOver(ctx, base, buffer, block, length);
  uint8_t id = 0;
  if (vel::netsdk::bits::ReadUInt8(base, buffer, id)) {
    const int32_t index = vel::guest::Call<int32_t>(&vel_OLNetPlayerList_FindIndex, ctx, base, ClientPeers(c), uint32_t(id));
    const uint32_t player = index < 0 ? 0 : uint32_t(ClientRec(base, c)->peers.peers[index]);
    if (player != 0) {
      const uint32_t size = Rec<OLNetMgr>(base, vel::online::kNetMgr)->peerFields.size;
      const uint32_t data = Rec<OLNetPlayer>(base, player)->peerData;
      vel::online::ScratchHold old(ctx, base, size);
      if (data != 0) std::memmove(Rec<uint8_t>(base, old.address()), Rec<uint8_t>(base, data), size);
      vel::guest::Call<bool>(&vel_OLNetPlayer_ReadFields, ctx, base, player, buffer);
      Store32(base, payload, id);
      Store32(base, payload + 4, old.address());
      Store32(base, payload + 8, data);
      ClientEvent(ctx, base, c, vel::online::kMsgPeerData, payload);
    }
  }
  vel::guest::Call(&NetSdkBitBuffer_Destruct, ctx, base, buffer);
}

// (client object, block, length): message 96
KILN_GUEST_FUNCTION(vel_OLNetClient_OnGameInfoData, 0x821BF010) {
  const uint32_t c = ctx.r3.u32, block = ctx.r4.u32, length = ctx.r5.u32;
  const uint32_t info = ClientRec(base, c)->sessionGameInfo;
  if (info == 0 || length > 0x1FFFFFFFu) return;
  const uint32_t size = Rec<OLNetMgr>(base, vel::online::kNetMgr)->gameInfoFields.size;
  const uint32_t data = Rec<OLNetGameInfo>(base, info)->customData;
  vel::guest::StackFrame frame(ctx, base, sizeof(NetSdkBitBuffer) + 16);
  const uint32_t buffer = frame.local(0), payload = frame.local(sizeof(NetSdkBitBuffer));
  {
    vel::online::ScratchHold old(ctx, base, size);
    if (data != 0) std::memmove(Rec<uint8_t>(base, old.address()), Rec<uint8_t>(base, data), size);
    BufferOver(ctx, base, buffer, block, length);
    vel::guest::Call<bool>(&vel_OLNetGameInfo_ReadFields, ctx, base, info, buffer);
    Store32(base, payload, old.address());
    Store32(base, payload + 4, data);
    ClientEvent(ctx, base, c, vel::online::kMsgGameInfo, payload);
  }
  vel::guest::Call(&NetSdkBitBuffer_Destruct, ctx, base, buffer);
}

namespace {
// The client's class and its four interfaces: slot 0 the deleting
// destructor through the interface's offset, then the replication client's
// callbacks.
const kiln::ImageClassSlot kClientSlots[] = {{&vel_OLNetClient_DeletingDtor, 0},
                                             {&vel_OLNetClient_OnPeerJoined, 0},
                                             {&vel_OLNetClient_OnPeerLeft, 0},
                                             {&vel_OLNetClient_OnPeerStatus, 0}};
const kiln::ImageClassSlot kClientGeneratorSlots[] = {{&vel_OLNetClient_DeletingDtorThunk4, 0},
                                                      {&vel_OLNetClient_OnMakeCommand, 0}};
const kiln::ImageClassSlot kClientReplicaListenerSlots[] = {{&vel_OLNetClient_DeletingDtorThunk8, 0},
                                                            {&vel_OLNetClient_OnReplicaCreated, 0},
                                                            {&vel_OLNetClient_OnReplicaNotice, 0},
                                                            {&vel_OLNetClient_OnControlChanged, 0}};
const kiln::ImageClassSlot kClientReplicaStateSlots[] = {{&vel_OLNetClient_DeletingDtorThunk12, 0},
                                                         {&vel_OLNetClient_OnControlledState, 0}};
const kiln::ImageClassSlot kClientConnectionSlots[] = {{&vel_OLNetClient_DeletingDtorThunk16, 0},
                                                       {&vel_OLNetClient_OnMessage, 0}};
// The base table holds one slot: the image's text at 0x82069BB4 follows it.
const kiln::ImageClassSlot kClientBaseSlots[] = {{&vel_OLNetClientBase_DeletingDtor1, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("OLNetClient", kClientClass, kClientSlots);
KILN_IMAGE_CLASS_TABLE("OLNetClient command generator", kClientGeneratorClass, kClientGeneratorSlots);
KILN_IMAGE_CLASS_TABLE("OLNetClient replica listener", kClientReplicaListenerClass, kClientReplicaListenerSlots);
KILN_IMAGE_CLASS_TABLE("OLNetClient replica state", kClientReplicaStateClass, kClientReplicaStateSlots);
KILN_IMAGE_CLASS_TABLE("OLNetClient connection listener", kClientConnectionClass, kClientConnectionSlots);
KILN_IMAGE_CLASS_TABLE("OLNetClient base", kClientBaseClass, kClientBaseSlots);

KILN_GUEST_ALIAS(vel_OLNetClient_SetPeerData, vel_OLNetClient_AddLocalPlayer);
KILN_GUEST_ALIAS(vel_OLNetClient_Shutdown, vel_OLNetClient_Stop);
KILN_GUEST_ALIAS(vel_OLNetClient_SendLocalPlayer, vel_OLNetClient_RemoveLocalPlayer);
