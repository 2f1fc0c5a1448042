// The resource base record (RZResource), the resource handle table and the
// name registry inside the resource manager. Every resource class starts with
// the 76-byte base; a class is identified by its class table, whose fixed
// slots are named in `vel::resources::slot`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

// The discardable-data state embedded in every resource (+12).
struct RZDiscardableState {
  vel::be<uint32_t> room[4];  // two in-place references; with 3 or more, room[0] is the list's heap block
  vel::be<uint32_t> deps;     // the dependency list, 0 until one is read
  vel::be<uint16_t> depCount;
  uint8_t stateBits;
  uint8_t walkSlot;  // 0xFF: not on the walk stack
  vel::be<int16_t> acquisitions;
  vel::be<uint16_t> tally;
  vel::be<uint32_t> visitStamp;
};
static_assert(sizeof(RZDiscardableState) == 32);
static_assert(offsetof(RZDiscardableState, deps) == 16);
static_assert(offsetof(RZDiscardableState, depCount) == 20);
static_assert(offsetof(RZDiscardableState, walkSlot) == 23);
static_assert(offsetof(RZDiscardableState, acquisitions) == 24);
static_assert(offsetof(RZDiscardableState, visitStamp) == 28);

struct RZResource {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> nameCrc;  // 0xFFFFFFFF: unnamed
  vel::be<uint32_t> handle;   // 0xFFFFFFFF: none
  RZDiscardableState state;
  vel::be<uint32_t> hashLink;
  vel::be<uint32_t> refCount;  // atomic read-modify-write only
  vel::be<uint32_t> unloadClaim;
  vel::be<uint32_t> packageRefs;
  vel::be<int16_t> keepFrames;  // release delay in frames
  vel::be<uint16_t> typeCode;   // factory type + 1
  vel::be<uint32_t> releaseFrame;
  vel::be<uint32_t> sharedData;
  vel::be<uint32_t> flags;  // atomic read-modify-write only
};
static_assert(sizeof(RZResource) == 76);
static_assert(offsetof(RZResource, nameCrc) == 4);
static_assert(offsetof(RZResource, handle) == 8);
static_assert(offsetof(RZResource, state) == 12);
static_assert(offsetof(RZResource, state) + offsetof(RZDiscardableState, acquisitions) == 36);
static_assert(offsetof(RZResource, hashLink) == 44);
static_assert(offsetof(RZResource, refCount) == 48);
static_assert(offsetof(RZResource, unloadClaim) == 52);
static_assert(offsetof(RZResource, packageRefs) == 56);
static_assert(offsetof(RZResource, keepFrames) == 60);
static_assert(offsetof(RZResource, typeCode) == 62);
static_assert(offsetof(RZResource, releaseFrame) == 64);
static_assert(offsetof(RZResource, sharedData) == 68);
static_assert(offsetof(RZResource, flags) == 72);

struct RZHandleSlot {
  vel::be<uint32_t> serial;  // low 16 bits compared; bit 16: handed out, not yet freed
  vel::be<uint32_t> resource;
};

struct RZResourceHandleTable {
  BURecursiveLock lock;
  RZHandleSlot slots[0x6000];
  vel::be<uint32_t> freeCount;
  vel::be<uint32_t> searchStart;
};
static_assert(offsetof(RZResourceHandleTable, slots) == 20);
static_assert(offsetof(RZResourceHandleTable, freeCount) == 20 + 0x6000 * 8);

// The name registry inside the resource manager (manager + 16440).
struct RZResourceRegistry {
  vel::be<uint32_t> buckets;  // 193 heads, allocated by the manager's construction
  vel::be<uint32_t> bucketCount;
  vel::be<uint32_t> count;
  BURecursiveLock lock;
};
static_assert(sizeof(RZResourceRegistry) == 32);
static_assert(offsetof(RZResourceRegistry, lock) == 12);

namespace vel::resources {

inline constexpr uint32_t kResourceMgr = 0x824BE3C8u;
inline constexpr uint32_t kRegistryOffset = 16440;
inline constexpr uint32_t kRegistry = kResourceMgr + kRegistryOffset;
inline constexpr uint32_t kHandleTable = 0x82501B18u;
inline constexpr uint32_t kHandleSlots = 0x6000;
inline constexpr uint32_t kHandedOut = 0x10000;  // in a slot's serial word
inline constexpr uint32_t kNoHandle = 0xFFFFFFFFu;
inline constexpr uint32_t kUnnamed = 0xFFFFFFFFu;
inline constexpr uint32_t kBaseClass = 0x82069320u;
inline constexpr uint32_t kFrameCounter = 0x824E4F4Cu;

// State flags.
inline constexpr uint32_t kFlagResident = 0x1;
inline constexpr uint32_t kFlagQueuedForDestruction = 0x10;
inline constexpr uint32_t kFlagLoadAttempted = 0x80;
inline constexpr uint32_t kFlagConstructed = 0x100;
inline constexpr uint32_t kFlagPackageLinked = 0x200;

// The fixed class slots (index in the class table). The others (link,
// package link and the rest) differ per class: callers read them from the
// image's class tables.
namespace slot {
inline constexpr uint32_t kDeletingDestructor = 0;  // (resource, flags): bit 0 gives the memory back
inline constexpr uint32_t kLoad = 1;                // (resource, chunk reader, stream): the chunk operation
inline constexpr uint32_t kLoadDiscardable = 3;     // (resource, priority)
inline constexpr uint32_t kUnloadDiscardable = 4;   // (resource)
inline constexpr uint32_t kIsResident = 5;          // (resource, deep flag), byte 20
inline constexpr uint32_t kReleaseReferences = 9;   // (resource), byte 36: the queue's refresh request
inline constexpr uint32_t kRefresh = 12;            // (resource, stream, data word), byte 48: the loading thread's refresh
}  // namespace slot

// Routines of the resource core's second part, reached by address.
inline constexpr uint32_t kRefArrayResolve = 0x82174888u;         // (state)
inline constexpr uint32_t kIsDiscardableDataLoaded = 0x82173EA8u;  // (state, reference)
inline constexpr uint32_t kObjectDestroyType = 0x820DE8D0u;        // (shared data block)

// Stores the resource in the handle's slot when the handle still names it
// (slot below 24576, serial matching).
void BindHandle(uint8_t* base, uint32_t handle, uint32_t resource);
// Atomic OR on a resource's state flags.
void SetFlags(uint8_t* base, uint32_t resource, uint32_t bits);
// The deleting destructor of a class whose level above the base adds nothing
// to destroy: stores the class table, runs the base destructor and, with
// flags bit 0, gives the memory back to the engine heap.
void DeleteToHeap(PPCContext& ctx, uint8_t* base, uint32_t resource, uint32_t class_table, uint32_t flags);

}  // namespace vel::resources

KILN_GUEST_DECLARE(vel_RZResource_Construct);                // (resource, type code, name CRC)
KILN_GUEST_DECLARE(vel_RZResource_Release);                  // (resource) -> new count
KILN_GUEST_DECLARE(vel_RZResource_IsResident);               // (resource, ask discardable) -> bool
KILN_GUEST_DECLARE(vel_RZResource_IsLoadAttempted);          // (resource) -> bool
KILN_GUEST_DECLARE(vel_RZResource_ResolveRefs);              // (resource)
KILN_GUEST_DECLARE(RZResource_Destruct);                     // (resource)
KILN_GUEST_DECLARE(vel_RZResource_DeletingDtor);             // (resource, flags) -> resource
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_AllocHandle);         // () -> handle or 0xFFFFFFFF
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_FreeHandle);          // (handle)
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_GetResourceByHandle);  // (handle) -> resource with a reference, or 0
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_FindRecord);          // (manager, type code, name CRC) -> resource or 0
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_FindHandleByTypeCRC);  // (type code, name CRC) -> handle or 0xFFFFFFFF
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_RemoveRecord);        // (resource)
KILN_GUEST_DECLARE(vel_RZResourceFactory_CreateByType);       // (name CRC, factory type) -> resource or 0
