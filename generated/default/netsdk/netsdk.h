// The online-services client kit: our own layer under the online subsystem.
// Its functions are guest functions (synthetic addresses) named as the online
// code calls them; its objects are guest records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

// Bit buffer: bits appended at the write position and taken from the read
// position, least significant bit first. The first bit of a buffer is its
// type-checking flag.
struct NetSdkBitBuffer {
  vel::be<uint32_t> classTable;   // +0
  vel::be<uint32_t> refCount;     // +4 changed atomically
  vel::be<uint32_t> data;         // +8 storage
  vel::be<uint32_t> capacity;     // +12 storage bytes
  vel::be<uint32_t> sizeBytes;    // +16 bytes holding written bits
  vel::be<uint32_t> bitCount;     // +20 bits written (the write position)
  vel::be<uint32_t> readPos;      // +24 bits read
  vel::be<uint32_t> ownsData;     // +28 1 when the storage is the buffer's own
  uint8_t failed;                 // +32 a read ran past the data
  uint8_t typeChecking;           // +33 typed operations carry 5-bit tags
  uint8_t pad[2];
};
static_assert(sizeof(NetSdkBitBuffer) == 36);
static_assert(offsetof(NetSdkBitBuffer, refCount) == 4);
static_assert(offsetof(NetSdkBitBuffer, data) == 8);
static_assert(offsetof(NetSdkBitBuffer, sizeBytes) == 16);
static_assert(offsetof(NetSdkBitBuffer, failed) == 32);
static_assert(offsetof(NetSdkBitBuffer, typeChecking) == 33);

// The kit's user command base: the game's command derives from it and owns
// the words between.
struct NetSdkUserCommand {
  vel::be<uint32_t> classTable;  // +0
  vel::be<uint32_t> refCount;    // +4
  uint8_t derived[16];           // +8 the game's words
  uint8_t taken;                 // +24 taken flag (the kit's own wire field)
  uint8_t pad[3];
};
static_assert(sizeof(NetSdkUserCommand) == 28);
static_assert(offsetof(NetSdkUserCommand, taken) == 24);

// The kit's game description: title, session key, host address.
struct NetSdkGameInfo {
  vel::be<uint32_t> classTable;  // +0
  vel::be<uint32_t> refCount;    // +4
  vel::be<uint32_t> titleId;     // +8 0xFFFFFFFF: unset
  uint8_t keyId[8];              // +12
  uint8_t key[16];               // +20
  vel::be<uint32_t> hostAddr;    // +36 counted reference to the host's common address
};
static_assert(sizeof(NetSdkGameInfo) == 40);
static_assert(offsetof(NetSdkGameInfo, keyId) == 12);
static_assert(offsetof(NetSdkGameInfo, key) == 20);
static_assert(offsetof(NetSdkGameInfo, hostAddr) == 36);

// The kit's hash table keyed by a 32-bit id (the replica class registry's,
// at registry +4): chains of nodes from a power-of-two bucket array.
struct NetSdkHashNode {
  vel::be<uint32_t> value;  // +0 (the replica class registry: the factory)
  vel::be<uint32_t> key;    // +4
  vel::be<uint32_t> next;   // +8 0 at the chain's end
};
static_assert(sizeof(NetSdkHashNode) == 12);
struct NetSdkHashTable {
  vel::be<uint32_t> count;        // +0 elements
  vel::be<uint32_t> bucketCount;  // +4 a power of two
  vel::be<uint32_t> words8[2];    // +8
  vel::be<uint32_t> buckets;      // +16 array of bucketCount chain heads
  vel::be<uint32_t> words20[2];   // +20
};
static_assert(sizeof(NetSdkHashTable) == 28);
static_assert(offsetof(NetSdkHashTable, bucketCount) == 4);
static_assert(offsetof(NetSdkHashTable, buckets) == 16);
struct NetSdkReplicaClassRegistry {
  vel::be<uint32_t> classTable;  // +0
  NetSdkHashTable classes;       // +4
};
static_assert(sizeof(NetSdkReplicaClassRegistry) == 32);

// The kit's statics (one zero-initialised record in the image): the
// singleton registry's destroyers, the network implementation singleton and
// the interned common addresses.
struct NetSdkStatics {
  vel::be<uint32_t> destroyerCount;  // +0
  vel::be<uint32_t> destroyers[15];  // +4 guest functions, run last first by NetSdkCore_quit
  vel::be<uint32_t> netImpl;         // +64 network implementation, 0 until first asked for
  vel::be<uint32_t> coreStarted;     // +68
  vel::be<uint32_t> addresses;       // +72 first interned common address
  vel::be<uint32_t> gameInfoFactory; // +76 the game-info factory holder that took a class
};
static_assert(sizeof(NetSdkStatics) == 80);
static_assert(offsetof(NetSdkStatics, netImpl) == 64);

// The kit's log sink base (the game's sink derives from it).
struct NetSdkLogSink {
  vel::be<uint32_t> classTable;  // +0
  vel::be<uint32_t> refCount;    // +4
  vel::be<uint32_t> words8[2];   // +8
  vel::be<uint32_t> zeroed[5];   // +16
};
static_assert(sizeof(NetSdkLogSink) == 36);

// The kit's replica base: the game's replica derives from it and is handed to
// the kit through its data interface at +8.
struct NetSdkReplica {
  vel::be<uint32_t> classTable;    // +0
  vel::be<uint32_t> refCount;      // +4
  vel::be<uint32_t> dataTable;     // +8 data interface class table
  vel::be<uint32_t> changedMask;   // +12 one bit per field to send
  vel::be<uint16_t> id;            // +16 0 until the replication server assigns one
  uint8_t pad18[2];
  vel::be<uint32_t> word20;        // +20
  vel::be<uint32_t> word24;        // +24
  vel::be<uint32_t> serverData;    // +28
  vel::be<uint32_t> clientData;    // +32
};
static_assert(sizeof(NetSdkReplica) == 36);
static_assert(offsetof(NetSdkReplica, changedMask) == 12);
static_assert(offsetof(NetSdkReplica, id) == 16);

// The kit's player: the game's player derives from it.
struct NetSdkPlayer {
  vel::be<uint32_t> classTable;         // +0
  vel::be<uint32_t> refCount;           // +4
  vel::be<uint32_t> controlledReplica;  // +8 counted reference, 0 when none
  uint8_t id;                           // +12 player id
  uint8_t pad[11];
  vel::be<uint32_t> connection;         // +24 counted reference to the player's connection
};
static_assert(sizeof(NetSdkPlayer) == 28);
static_assert(offsetof(NetSdkPlayer, id) == 12);
static_assert(offsetof(NetSdkPlayer, connection) == 24);

// The kit's id-keyed table: nodes in ascending id order.
struct NetSdkIdMapNode {
  vel::be<uint32_t> next;   // +0 node of the next id, 0 after the last
  vel::be<uint32_t> id;     // +4 16-bit id
  vel::be<uint32_t> value;  // +8 object (the table's owner keeps its reference)
};
static_assert(sizeof(NetSdkIdMapNode) == 12);
struct NetSdkIdMap {
  vel::be<uint32_t> head;   // +0
  vel::be<uint32_t> count;  // +4
};
static_assert(sizeof(NetSdkIdMap) == 8);

namespace vel::netsdk {

// The bit buffer's class table (slot 0: deleting destructor), laid out by
// this layer.
inline constexpr uint32_t kBitBufferClass = 0x8205BF00;

// The replication client's replica table (a NetSdkIdMap) lies this far into
// the client.
inline constexpr uint32_t kClientReplicaTable = 12;
// Its listener list (a NetSdkArray4 of interfaces).
inline constexpr uint32_t kClientListenerList = 20;

// Counted references: one more; one fewer, deleting through slot 0 (flag 1)
// at zero.
void AddRef(uint8_t* base, uint32_t object);
void ReleaseRef(PPCContext& ctx, uint8_t* base, uint32_t object);

// Type tags of the typed bit-buffer operations.
enum BitTag : uint32_t {
  kTagBool = 1,
  kTagUInt8 = 3,
  kTagInt32 = 7,
  kTagUInt32 = 8,
  kTagInt64 = 9,
  kTagUInt64 = 10,
  kTagRangedInt32 = 11,
  kTagRangedUInt32 = 12,
  kTagFloat32 = 13,
  kTagRangedFloat32 = 15,
  kTagString = 16,
  kTagBlob = 19,
};

// Float to integer as the console converts (round toward zero, saturating):
// NaN gives 0x80000000 for the signed form and 0 for the unsigned form.
int32_t ToInt32Saturating(double value);
uint32_t ToUInt32Saturating(double value);

// Index of the highest set bit (0 for 0 and 1).
uint32_t FloorLog2(uint32_t value);
// Bits of a ranged value over a span (0 when the span is 0).
inline uint32_t RangeBits(uint32_t span) { return span == 0 ? 0 : FloorLog2(span) + 1; }

// The kit's memory hooks (guest function addresses, 0 when not installed).
enum KitHook : uint32_t {
  kAllocateHook,
  kAlignedAllocateHook,
  kDeallocateHook,
  kAlignedDeallocateHook,
  kReallocateHook,
  kAlignedReallocateHook,
};
uint32_t Hook(KitHook which);
void SetHook(KitHook which, uint32_t function);

// Kit allocation through the installed hooks (the engine allocator when none
// is installed); ends the program when no block is left.
uint32_t Allocate(PPCContext& ctx, uint8_t* base, uint32_t size);
void Deallocate(PPCContext& ctx, uint8_t* base, uint32_t block);

// Host forms of the bit-buffer operations (the guest functions wrap them).
namespace bits {
void Init(PPCContext& ctx, uint8_t* base, uint32_t buffer, bool type_checking);
void InitFromBits(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint32_t bytes, uint32_t bit_count);
void Release(PPCContext& ctx, uint8_t* base, uint32_t buffer);  // frees owned storage
void WriteRaw(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint64_t value, uint32_t n);
bool ReadRaw(uint8_t* base, uint32_t buffer, uint32_t n, uint64_t& value);
void WriteDataType(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint32_t tag);
bool ReadDataType(uint8_t* base, uint32_t buffer, uint32_t tag);
void WriteBool(PPCContext& ctx, uint8_t* base, uint32_t buffer, bool value);
bool ReadBool(uint8_t* base, uint32_t buffer, bool& value);
void WriteUInt8(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint8_t value);
bool ReadUInt8(uint8_t* base, uint32_t buffer, uint8_t& value);
void WriteInt32(PPCContext& ctx, uint8_t* base, uint32_t buffer, int32_t value);
bool ReadInt32(uint8_t* base, uint32_t buffer, int32_t& value);
void WriteUInt32(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint32_t value);
bool ReadUInt32(uint8_t* base, uint32_t buffer, uint32_t& value);
void WriteFloat32(PPCContext& ctx, uint8_t* base, uint32_t buffer, float value);
bool ReadFloat32(uint8_t* base, uint32_t buffer, float& value);
void WriteRangedInt32(PPCContext& ctx, uint8_t* base, uint32_t buffer, int32_t value, int32_t min, int32_t max);
bool ReadRangedInt32(uint8_t* base, uint32_t buffer, int32_t& value, int32_t min, int32_t max);
void WriteRangedUInt32(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint32_t value, uint32_t min, uint32_t max,
                       bool with_bounds);
bool ReadRangedUInt32(uint8_t* base, uint32_t buffer, uint32_t& value, uint32_t min, uint32_t max, bool with_bounds);
void WriteRangedFloat32(PPCContext& ctx, uint8_t* base, uint32_t buffer, float value, float min, float max,
                        float precision);
bool ReadRangedFloat32(uint8_t* base, uint32_t buffer, float& value, float min, float max, float precision);
// n bits from guest bytes (first byte first, each least significant bit first).
void WriteBits(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint32_t bytes, uint32_t n);
bool ReadBits(uint8_t* base, uint32_t buffer, uint32_t bytes, uint32_t n);
bool ReadString(uint8_t* base, uint32_t buffer, uint32_t dest, uint32_t capacity, uint32_t& length);
bool ReadBlob(uint8_t* base, uint32_t buffer, uint32_t dest, uint32_t& length);
}  // namespace bits

// Guest addresses of the kit's constants.
inline constexpr uint32_t kKitStepLimit = 0x8205AA2C;

// Class tables the kit lays out in the image, and its statics.
inline constexpr uint32_t kDiscoveryListenerClass = 0x8205BE50;
inline constexpr uint32_t kConnectionListenerClass = 0x8205BE60;
inline constexpr uint32_t kReplicaClassRegistryClass = 0x8205BE70;
inline constexpr uint32_t kReplicaClass = 0x8205BE80;
inline constexpr uint32_t kReplicaDataClass = 0x8205BE90;
inline constexpr uint32_t kNetImplClass = 0x8205BEA0;
inline constexpr uint32_t kCommonAddrClass = 0x8205BEB0;
inline constexpr uint32_t kLobbyServiceClass = 0x8205BEC0;
inline constexpr uint32_t kLogSinkClass = 0x8205C6B8;
inline constexpr uint32_t kStatics = 0x8205C700;

// Bucket of a 32-bit class id in the replica class registry's hash table:
// the id's bytes, most significant first, hashed h * 31 + byte, masked by
// the power-of-two bucket count.
inline uint32_t ClassIdBucket(uint32_t id, uint32_t bucket_count) {
  uint32_t h = 0;
  for (int shift = 24; shift >= 0; shift -= 8) h = h * 31u + ((id >> shift) & 0xFFu);
  return h & (bucket_count - 1u);
}

}  // namespace vel::netsdk

KILN_GUEST_DECLARE(NetSdk_FloorLog2);                  // (u32) -> index of the highest set bit
KILN_GUEST_DECLARE(NetSdk_Allocate);                   // (size) -> block
KILN_GUEST_DECLARE(NetSdk_Deallocate);                 // (block)
KILN_GUEST_DECLARE(NetSdk_LogMessage);                 // (type, source line, format, args...)
KILN_GUEST_DECLARE(NetSdkBitBuffer_Construct);         // (buffer, type checking) -> buffer
KILN_GUEST_DECLARE(NetSdkBitBuffer_FromBits);          // (buffer, bytes, bit count) -> buffer
KILN_GUEST_DECLARE(NetSdkBitBuffer_Destruct);          // (buffer)
KILN_GUEST_DECLARE(NetSdkBitBuffer_writeBool);         // (buffer, value)
KILN_GUEST_DECLARE(NetSdkBitBuffer_readBool);          // (buffer, byte out) -> ok
KILN_GUEST_DECLARE(NetSdkBitBuffer_writeUInt8);        // (buffer, value)
KILN_GUEST_DECLARE(NetSdkBitBuffer_readUInt8);         // (buffer, byte out) -> ok
KILN_GUEST_DECLARE(NetSdkBitBuffer_writeInt32);        // (buffer, value)
KILN_GUEST_DECLARE(NetSdkBitBuffer_readInt32);         // (buffer, word out) -> ok
KILN_GUEST_DECLARE(NetSdkBitBuffer_writeUInt32);       // (buffer, value)
KILN_GUEST_DECLARE(NetSdkBitBuffer_readUInt32);        // (buffer, word out) -> ok
KILN_GUEST_DECLARE(NetSdkBitBuffer_writeFloat32);      // (buffer, value f)
KILN_GUEST_DECLARE(NetSdkBitBuffer_readFloat32);       // (buffer, word out) -> ok
KILN_GUEST_DECLARE(NetSdkBitBuffer_writeRangedInt32);  // (buffer, value, min, max)
KILN_GUEST_DECLARE(NetSdkBitBuffer_readRangedInt32);   // (buffer, word out, min, max) -> ok
KILN_GUEST_DECLARE(NetSdkBitBuffer_writeRangedUInt32); // (buffer, value, min, max, with bounds)
KILN_GUEST_DECLARE(NetSdkBitBuffer_readRangedUInt32);  // (buffer, word out, min, max, with bounds) -> ok
KILN_GUEST_DECLARE(NetSdkBitBuffer_writeRangedFloat32);  // (buffer, value f, min f, max f, precision f)
KILN_GUEST_DECLARE(NetSdkBitBuffer_readRangedFloat32);   // (buffer, word out, min f, max f, precision f) -> ok
KILN_GUEST_DECLARE(NetSdkBitBuffer_writeDataType);     // (buffer, tag)
KILN_GUEST_DECLARE(NetSdkBitBuffer_readDataType);      // (buffer, tag) -> ok
KILN_GUEST_DECLARE(NetSdkBitBuffer_writeBits);         // (buffer, bytes, n)
KILN_GUEST_DECLARE(NetSdkBitBuffer_readBits);          // (buffer, bytes out, n) -> ok
KILN_GUEST_DECLARE(NetSdkBitBuffer_readString);        // (buffer, dest, capacity, length out) -> ok
KILN_GUEST_DECLARE(NetSdkBitBuffer_readBlob);          // (buffer, dest, length in/out) -> ok
KILN_GUEST_DECLARE(NetSdkBitBuffer_DeletingDtor);      // (buffer, flags)
KILN_GUEST_DECLARE(NetSdkRef_AddRef);                  // (object)
KILN_GUEST_DECLARE(NetSdkRef_Release);                 // (object)
KILN_GUEST_DECLARE(NetSdkUserCommand_Construct);       // (command, argument)
KILN_GUEST_DECLARE(NetSdkUserCommand_Destruct);        // (command)
KILN_GUEST_DECLARE(NetSdkUserCommand_reset);           // (command)
KILN_GUEST_DECLARE(NetSdkUserCommand_write);           // (command, buffer)
KILN_GUEST_DECLARE(NetSdkUserCommand_read);            // (command, buffer) -> ok
KILN_GUEST_DECLARE(NetSdk_SetAllocateHook);            // (function)
KILN_GUEST_DECLARE(NetSdk_SetAlignedAllocateHook);     // (function)
KILN_GUEST_DECLARE(NetSdk_SetDeallocateHook);          // (function)
KILN_GUEST_DECLARE(NetSdk_SetAlignedDeallocateHook);   // (function)
KILN_GUEST_DECLARE(NetSdk_SetReallocateHook);          // (function)
KILN_GUEST_DECLARE(NetSdk_SetAlignedReallocateHook);   // (function)
KILN_GUEST_DECLARE(NetSdkGameInfo_Construct);          // (game info)
KILN_GUEST_DECLARE(NetSdkGameInfo_Destruct);           // (game info): drops the host address
KILN_GUEST_DECLARE(NetSdkGameInfo_serialize);          // (game info, buffer)
KILN_GUEST_DECLARE(NetSdkGameInfo_deserialize);        // (game info, buffer) -> ok
KILN_GUEST_DECLARE(NetSdkGameInfo_getHostAddr);        // (game info) -> address, one reference added
KILN_GUEST_DECLARE(NetSdkPlayer_Construct);            // (player)
KILN_GUEST_DECLARE(NetSdkPlayer_Destruct);             // (player): drops the replica and connection references
KILN_GUEST_DECLARE(NetSdkPlayer_getId);                // (player) -> id (one byte)
KILN_GUEST_DECLARE(NetSdkPlayer_getControlledReplica); // (player) -> replica, one reference added, or 0
KILN_GUEST_DECLARE(NetSdkPlayer_setControlledReplica); // (player, replica or 0)
KILN_GUEST_DECLARE(NetSdkPlayer_write);                // (player, buffer): the id as u8
KILN_GUEST_DECLARE(NetSdkPlayer_read);                 // (player, buffer) -> ok
KILN_GUEST_DECLARE(NetSdkSingletonRegistry_getInstance);  // () -> registry
KILN_GUEST_DECLARE(NetSdkSingletonRegistry_add);          // (registry, destroyer) -> ok
KILN_GUEST_DECLARE(NetSdkCore_init);                      // (install own memory functions)
KILN_GUEST_DECLARE(NetSdkCore_quit);                      // (): runs the destroyers, last first
KILN_GUEST_DECLARE(NetSdkCommandFactoryImpl_setClass);    // (holder, factory) -> accepted
KILN_GUEST_DECLARE(NetSdkPlayerFactoryImpl_setClass);     // (holder, factory) -> accepted
KILN_GUEST_DECLARE(NetSdkGameInfoFactoryImpl_setClass);   // (holder, factory) -> accepted
KILN_GUEST_DECLARE(NetSdkFactoryHolder_Destruct);         // (holder): deletes the held factory
KILN_GUEST_DECLARE(NetSdkReplicaClassRegistry_Construct);     // (registry) -> registry
KILN_GUEST_DECLARE(NetSdkReplicaClassRegistry_DeletingDtor);  // (registry, flags)
KILN_GUEST_DECLARE(NetSdkReplicaClassRegistry_register);      // (registry, class id, factory) -> ok
KILN_GUEST_DECLARE(NetSdkObject_DeletingDtor);             // (object, flags): frees when bit 0 is set
KILN_GUEST_DECLARE(NetSdkLogSink_Construct);              // (sink)
KILN_GUEST_DECLARE(NetSdkLogSink_Destruct);               // (sink)
KILN_GUEST_DECLARE(NetSdkDiscoveryListener_Construct);    // (interface)
KILN_GUEST_DECLARE(NetSdkDiscoveryListener_Destruct);     // (interface)
KILN_GUEST_DECLARE(NetSdkConnectionListener_Construct);   // (interface)
KILN_GUEST_DECLARE(NetSdkConnectionListener_Destruct);    // (interface)
KILN_GUEST_DECLARE(NetSdkReplica_Construct);              // (replica) -> replica
KILN_GUEST_DECLARE(NetSdkReplica_Destruct);               // (replica)
KILN_GUEST_DECLARE(NetSdkReplica_getId);                  // (replica) -> address of the 16-bit id
KILN_GUEST_DECLARE(NetSdkReplica_setChanged);             // (data interface, field mask)
KILN_GUEST_DECLARE(NetSdkReplica_writeData);              // (data interface, buffer, ...): writes nothing
KILN_GUEST_DECLARE(NetSdkIdMap_first);    // (map) -> node or 0
KILN_GUEST_DECLARE(NetSdkIdMap_advance);  // (node) -> next node or 0
KILN_GUEST_DECLARE(NetSdkIdMap_find);     // (map, id) -> node or 0
KILN_GUEST_DECLARE(NetSdkIdMap_insert);   // (map, id, value) -> node, 0 when the id is taken
KILN_GUEST_DECLARE(NetSdkIdMap_erase);    // (map, id) -> the node's value, 0 when absent
KILN_GUEST_DECLARE(NetSdkReplica_readData);               // (data interface, buffer, ...) -> true
