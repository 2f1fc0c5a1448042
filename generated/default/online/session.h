// The session code over the kit: peers and their data, peer messages, host
// broadcasts, replica update scheduling.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "kiln/ppc_context.h"
#include "vel/be.h"
#include "vel/guest_call.h"

// Connection statistics as the script API gets them (24 bytes).
struct OLNetConnectionStats {
  vel::be<uint32_t> counters[5];  // the kit's statistics +0, +4, +16, +44, +48
  vel::be<float> latency;         // the kit's statistics +60
};
static_assert(sizeof(OLNetConnectionStats) == 24);

// Event 93 to the host listener: a player proposes new peer data.
struct OLPeerDataEvent {
  vel::be<uint32_t> playerId;   // +0
  vel::be<uint32_t> previous;   // +4 copy of the player's data before the proposal
  vel::be<uint32_t> proposed;   // +8 the player's data block with the proposal applied
  uint8_t accept;               // +12 1 on entry; the listener clears it to refuse
  uint8_t pad[3];
};
static_assert(offsetof(OLPeerDataEvent, accept) == 12);

// Event 97 to the host listener: how often a replica goes to a player.
struct OLScheduleEvent {
  vel::be<uint32_t> playerId;          // +0
  vel::be<uint32_t> controlledId;      // +4 id of the player's replica, 0 when none
  vel::be<uint32_t> controlledHandle;  // +8 its object's handle, -1 when none
  vel::be<uint32_t> replicaId;         // +12
  vel::be<uint32_t> replicaHandle;     // +16 -1 when none
  vel::be<uint32_t> level;             // +20 0 on entry, the listener writes the level
};
static_assert(sizeof(OLScheduleEvent) == 24);

// The update scheduling object the replication server asks which replicas
// go to a player.
struct OLNetSchedule {
  vel::be<uint32_t> classTable;  // +0
  vel::be<uint32_t> server;      // +4 the kit object whose replicas are scheduled; nothing collected while 0
  vel::be<uint32_t> calls;       // +8 advance count (wraps)
  vel::be<uint32_t> mask;        // +12 bit k-1 set when calls is divisible by k, k = 1 to 10
};
static_assert(sizeof(OLNetSchedule) == 16);

namespace vel::online {
// Addresses of the host object, the client object and the peer field table.
inline constexpr uint32_t kHostObject = 0x8249AF74;
inline constexpr uint32_t kClientObject = 0x8249B39C;
inline constexpr uint32_t kPeerFieldSize = 0x8249BC04;
inline constexpr uint32_t kScheduleClass = 0x8205BF40;
// Game message ids of the layer.
inline constexpr uint32_t kMsgPeerDataProposal = 93, kMsgPeerData = 94, kMsgPeerDataRefused = 95,
                          kMsgGameInfo = 96;
// Event numbers the online layer raises itself; a peer's message may not
// use them.
inline constexpr uint32_t kLayerEventFirst = 36, kLayerEventLast = 55;

// Logs a peer datagram or message that was dropped; after the first lines
// only every 1024th is logged, so a flood cannot fill the log.
void LogPeerDrop(const char* what, uint32_t value);
// Reads a game message's data block of `size` bytes (the size the peer
// declared) from a payload into a new engine block: false (logged, nothing
// left allocated) when the size passes the bits left, the block cannot be
// had, or the block's own length differs.
bool ReadPeerBlock(PPCContext& ctx, uint8_t* base, uint32_t payload, uint32_t size, uint32_t& data);
// A kit bit buffer of our own (type checking off) holding one reference.
uint32_t NewSendBuffer(PPCContext& ctx, uint8_t* base);
// The data block of a game message: type tag 19 (only with type checking),
// the length as u32, then the bytes.
void WriteMessageBlock(PPCContext& ctx, uint8_t* base, uint32_t payload, uint32_t data, uint32_t length);
// Writes a player's id (u8) and its fields that `fresh` changes (the peer
// field table's record) into a buffer; the player's data block takes
// `fresh`, or keeps its data when `keep` is set.
void WritePeerChange(PPCContext& ctx, uint8_t* base, uint32_t player, uint32_t fresh, uint32_t buffer, bool keep);
// How many were dropped since the program started.
uint32_t PeerDropCount();

// A scratch-stack block of the calling thread, given back when the holder
// goes (blocks go back in reverse order of taking).
class ScratchHold {
 public:
  ScratchHold(PPCContext& ctx, uint8_t* base, uint32_t size);
  ~ScratchHold();
  ScratchHold(const ScratchHold&) = delete;
  ScratchHold& operator=(const ScratchHold&) = delete;
  uint32_t address() const { return address_; }

 private:
  PPCContext& ctx_;
  uint8_t* base_;
  vel::guest::StackFrame frame_;
  uint32_t address_;
};
}  // namespace vel::online

KILN_GUEST_DECLARE(vel_OLNetPlayer_Write);               // (peer, buffer)
KILN_GUEST_DECLARE(vel_OLNetPlayer_WriteFields);         // (peer, buffer, baseline or 0)
KILN_GUEST_DECLARE(vel_OLNetPlayer_Read);                // (peer, buffer) -> ok
KILN_GUEST_DECLARE(vel_OLNetPlayer_ReadFields);          // (peer, buffer) -> ok
KILN_GUEST_DECLARE(vel_OLNetPlayer_GetConnectionStats);  // (peer, record) -> 1 or 0
KILN_GUEST_DECLARE(vel_OLNetPlayer_ControlsLiveReplica); // (peer) -> bool
KILN_GUEST_DECLARE(vel_OLNetPlayer_TakeCommand);         // (peer, user command) -> 1 or 0
KILN_GUEST_DECLARE(vel_OLNetHost_OnMessage);             // (listener interface, message) -> handled
KILN_GUEST_DECLARE(vel_OLNetHost_OnPeerData);            // (host, message, data, size)
KILN_GUEST_DECLARE(vel_OLNetHost_RewindForPlayer);       // (host, player id)
KILN_GUEST_DECLARE(vel_OLNetPlayer_SendMessage);         // (player, id, data, length, send flag)
KILN_GUEST_DECLARE(vel_OLNetHost_SendToPlayers);         // (host, mode, player id, id, data, length, send flag)
KILN_GUEST_DECLARE(vel_OLNetHost_BroadcastPeerData);     // (host, player id, new data)
KILN_GUEST_DECLARE(vel_OLNetHost_BroadcastGameInfo);     // (host, new custom data)
KILN_GUEST_DECLARE(vel_OLNetHost_Destroy);               // (host, flags)
KILN_GUEST_DECLARE(vel_OLNet_DeleteRefCounted);          // (object, flags)
KILN_GUEST_DECLARE(vel_OLNetHost_Start);                 // (host, address of a game-info reference)
KILN_GUEST_DECLARE(vel_OLNetHost_Stop);                  // (host)
KILN_GUEST_DECLARE(vel_OLNetHost_Update);                // (host, elapsed f)
KILN_GUEST_DECLARE(vel_OLNetHost_MarkReplicaChanged);    // (host, replica id, mask)
KILN_GUEST_DECLARE(vel_OLNetHost_AcceptPlayer);          // (host, -, reference) -> admit
KILN_GUEST_DECLARE(vel_OLNetHost_NotifyPlayer);          // (host, -, player reference)
KILN_GUEST_DECLARE(vel_OLNetHost_OnPlayerJoined);        // (host, -, player reference)
KILN_GUEST_DECLARE(vel_OLNetHost_OnPlayerLeft);          // (host, -, player reference)
KILN_GUEST_DECLARE(vel_OLNetClient_Construct);           // (client)
KILN_GUEST_DECLARE(vel_OLNetClient_Destruct);            // (client)
KILN_GUEST_DECLARE(vel_OLNetClient_DeletingDtor);        // (client, flags)
KILN_GUEST_DECLARE(vel_OLNetClient_Start);               // (client, address of a game-info reference, refuse while hosting)
KILN_GUEST_DECLARE(vel_OLNetClient_AddLocalPlayer);      // (client, custom data)
KILN_GUEST_DECLARE(vel_OLNetClient_RemoveLocalPlayer);   // (client)
KILN_GUEST_DECLARE(vel_OLNetClient_Stop);                // (client)
KILN_GUEST_DECLARE(vel_OLNetClient_Step);                // (client, frame step f)
KILN_GUEST_DECLARE(vel_OLNetClient_OnMessage);           // (interface at client +16, message) -> handled
KILN_GUEST_DECLARE(vel_OLNetClient_OnPeerData);          // (client, block, length)
KILN_GUEST_DECLARE(vel_OLNetClient_OnGameInfoData);      // (client, block, length)
KILN_GUEST_DECLARE(vel_OLNetClient_OnPeerJoined);        // (client, peer reference)
KILN_GUEST_DECLARE(vel_OLNetClient_OnPeerLeft);          // (client, peer id)
KILN_GUEST_DECLARE(vel_OLNetClient_OnPeerStatus);        // (client, peer reference, status)
KILN_GUEST_DECLARE(vel_OLNetClient_OnMakeCommand);       // (generator interface, peer reference, command reference)
KILN_GUEST_DECLARE(vel_OLNetClient_OnReplicaCreated);    // (listener interface, replica reference)
KILN_GUEST_DECLARE(vel_OLNetClient_OnReplicaNotice);     // (listener interface, replica reference)
KILN_GUEST_DECLARE(vel_OLNetClient_OnControlChanged);    // (listener interface, peer reference, previous replica reference)
KILN_GUEST_DECLARE(vel_OLNetClient_OnControlledState);   // (state interface at client +12, replica reference)
KILN_GUEST_DECLARE(vel_OLNetClient_SendMessage);         // (client, mode, target, id, data, length, send flag)
KILN_GUEST_DECLARE(vel_OLNetClient_SendLocalPeerData);   // (client, new custom data)
KILN_GUEST_DECLARE(vel_OLNetSchedule_Delete);            // (object, flags)
KILN_GUEST_DECLARE(vel_OLNetSchedule_Advance);           // (object)
KILN_GUEST_DECLARE(vel_OLNetSchedule_Collect);           // (object, player, replica set)
