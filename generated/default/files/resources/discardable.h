// The discardable-data protocol: reference entries, reference arrays
// (RZRefArray), the traversal globals of the acquisition walk and the guest
// addresses of the protocol's routines. Every operation works on a
// discardable-data record (RZDiscardableState): resource + 12, reference
// array + 8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/resources/resource.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

// A reference entry: the element of a dependency list and of a reference
// array, and the head of a queued request.
struct RZResourceRef {
  vel::be<uint16_t> kind;   // 0x0108 / 0x0080: reference array; else a resource type (0 from code)
  vel::be<uint16_t> flags;  // vel::resources::ref flags
  vel::be<uint32_t> target;  // name CRC before resolution (0xFFFFFFFF: the owner), then the target or 0
};
static_assert(sizeof(RZResourceRef) == 8);

// A game object's used-resource group.
struct RZRefArray {
  vel::be<uint32_t> useCount;  // atomic; at 0 the resolved entries' references go
  vel::be<uint32_t> refCount;  // atomic; at 0 the array is freed
  RZDiscardableState state;
};
static_assert(offsetof(RZRefArray, refCount) == 4);
static_assert(offsetof(RZRefArray, state) == 8);

namespace vel::resources {

// Reference entry kinds that name a reference array.
inline constexpr uint16_t kRefArrayKindA = 0x0108, kRefArrayKindB = 0x0080;
constexpr bool IsRefArrayKind(uint16_t kind) { return kind == kRefArrayKindA || kind == kRefArrayKindB; }

// Reference entry flags.
namespace ref {
inline constexpr uint16_t kHeld = 0x0001;
inline constexpr uint16_t kCounted = 0x0002;  // counted in its target's cyclic tally
inline constexpr uint16_t kCycle = 0x000E;
inline constexpr uint16_t kCompleted = 0x0008;
inline constexpr uint16_t kOnCycle = 0x0004;
inline constexpr uint16_t kResolved = 0x0010;
}  // namespace ref

// State bits of a discardable-data record (+22).
namespace dstate {
inline constexpr uint8_t kCandidate = 0x01;
inline constexpr uint8_t kFreeing = 0x02;
inline constexpr uint8_t kMember = 0x04;
inline constexpr uint8_t kScanned = 0x10;
inline constexpr uint8_t kSettled = 0x20;
}  // namespace dstate
inline constexpr uint8_t kNotOnStack = 0xFF;

// Traversal globals, guarded by the discardable-data lock.
inline constexpr uint32_t kDiscardableLock = 0x82501AECu;
inline constexpr uint32_t kWalkStack = 0x8249AE40u;
inline constexpr uint32_t kWalkDepth = 0x824E6608u;
inline constexpr uint32_t kCandidateCount = 0x824E660Cu, kCandidateList = 0x824E6610u;
inline constexpr uint32_t kMemberCount = 0x824E6614u, kMemberList = 0x824E6618u;
inline constexpr uint32_t kVisitedCount = 0x824E661Cu, kVisitedList = 0x824E6620u;
inline constexpr uint32_t kBatchCount = 0x824E6624u, kBatchList = 0x824E6628u;
// The is-loaded query.
inline constexpr uint32_t kQueryLock = 0x82501B00u;
inline constexpr uint32_t kQueryRunning = 0x824E63CEu;
inline constexpr uint32_t kQueryMark = 0x824E662Cu;

// Capacities: the walk stack array holds 68 entries; the list blocks are
// 16 KB (batch: 4096 records; candidates: 2048 entries), 8 KB (members: 1024
// entries) and 4 KB (visited: 1024 records).
inline constexpr uint32_t kWalkStackCapacity = 68;
inline constexpr uint32_t kBatchBlock = 0x4000, kBatchCapacity = 4096;
inline constexpr uint32_t kCandidateBlock = 0x4000, kCandidateCapacity = 2048;
inline constexpr uint32_t kMemberBlock = 0x2000, kMemberCapacity = 1024;
inline constexpr uint32_t kVisitedBlock = 0x1000, kVisitedCapacity = 1024;

// The class slot that drops a resource's loaded data at once.
inline constexpr uint32_t kSlotDropData = 11;

// Neighbours: the quit flag, the current package and the package table.
inline constexpr uint32_t kAbortByte = 0x824E5A80u;
inline constexpr uint32_t kCurrentPackage = 0x824D4DF4u;
inline constexpr uint32_t kPackageTable = 0x824C8DF0u;
// Type ids whose data the loading thread loads (3, 4, 5, 6, 11, 14, 29).
inline constexpr uint32_t kThreadLoadedTypes = 0x20004878u;
// Subsystem 3: object lookup by name, handle resolution, current logic instance.
inline constexpr uint32_t kTextureFindHandleFromCRC = 0x820F4380u;
inline constexpr uint32_t kHandleResolve = 0x820F3130u;
inline constexpr uint32_t kCurrentLogicInstance = 0x820DDBB0u;

// The protocol's entry points, reached by address from the other files.
inline constexpr uint32_t kLoadDiscardableData = 0x82174328u;  // (record, entry, priority) -> 1/0
inline constexpr uint32_t kReleaseDiscardableDataNow = 0x821746E8u;  // (record, entry)
inline constexpr uint32_t kRefArrayRelease = 0x82174BF0u;  // (array)

// The discardable-data record of an entry's target (0 for none).
constexpr uint32_t DiscardableRecordOf(uint16_t kind, uint32_t target) {
  if (target == 0) return 0;
  return target + (IsRefArrayKind(kind) ? 8u : 12u);
}

}  // namespace vel::resources

KILN_GUEST_DECLARE(vel_RZResourceMgrBC_AcquireDiscardableData);      // (resource, priority, now) -> 1/0
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_ReleaseDiscardableData);      // (resource, now)
KILN_GUEST_DECLARE(vel_RZResource_LoadDiscardableData);             // (record, entry, priority) -> 1/0
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_ReleaseDiscardableDataNow);  // (record, entry)
KILN_GUEST_DECLARE(vel_RZResource_BeginDiscardableLoad);            // (resource, priority) -> 1
KILN_GUEST_DECLARE(vel_RZDiscardableData_Enter);                    // (entry) -> 1 lock held / 0
KILN_GUEST_DECLARE(vel_RZDiscardableData_Leave);                    // (finish flag)
KILN_GUEST_DECLARE(vel_RZDiscardableData_CollectCandidates);        // ()
KILN_GUEST_DECLARE(vel_RZDiscardableData_CollectCycle);             // (record, entry)
KILN_GUEST_DECLARE(vel_RZDiscardableData_ScanCycle);                // (record, entry, start) -> 1/0
KILN_GUEST_DECLARE(vel_RZDiscardableData_PropagateCycles);          // (record, entry, limit)
KILN_GUEST_DECLARE(vel_RZDiscardableData_SettleBatch);              // ()
KILN_GUEST_DECLARE(vel_RZDiscardableData_FreeCycleMember);          // (record, entry)
KILN_GUEST_DECLARE(vel_RZDiscardableData_AddCycleCandidate);        // (entry)
KILN_GUEST_DECLARE(vel_RZDiscardableData_ReleaseReferences);        // (record)
KILN_GUEST_DECLARE(vel_RZResource_EndDiscardableData);              // (resource)
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_IsDiscardableDataLoaded);    // (record, entry) -> bool
KILN_GUEST_DECLARE(vel_RZDiscardableData_IsLoadedRecursive);        // (record, entry) -> bool
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_AddResToRefresh);            // (resource, level) -> bool
KILN_GUEST_DECLARE(vel_RZRefArray_Read);          // (record, chunk reader, stream, owner type, owner CRC)
KILN_GUEST_DECLARE(vel_RZRefArray_Resolve);       // (record)
KILN_GUEST_DECLARE(vel_RZRefArray_Release);       // (array)
KILN_GUEST_DECLARE(vel_RZRefArray_ReleaseStorage);  // (array)
KILN_GUEST_DECLARE(vel_RZResource_ReleaseReferences);  // (resource)
