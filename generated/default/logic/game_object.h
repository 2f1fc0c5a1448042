// Game objects: the common record's flags and type codes, the guest
// functions of the record's lifecycle, and the addresses of the neighbours
// they reach by address.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"
#include "base/recursive_lock.h"
#include "logic/logic.h"
#include "memory/pool_row.h"
#include "vel/be.h"

// {first, last, count} of a per-type object list (objects linked through +0x04/+0x08).
struct GOObjectList {
  vel::be<uint32_t> first;
  vel::be<uint32_t> last;
  vel::be<uint32_t> count;
};

// The object-name hash table {buckets, bucket count, entry count}.
struct GONameTable {
  vel::be<uint32_t> buckets;
  vel::be<uint32_t> bucketCount;
  vel::be<uint32_t> entries;
};

// An activation request: the object (0 when cancelled) and the request word.
struct GOActivationRequest {
  vel::be<uint32_t> object;
  vel::be<uint32_t> request;
};

// The game-object manager, one global record at 0x824AB9B0.
struct GOGameObjMgr {
  vel::be<uint32_t> classTable;
  GOObjectList lists[7];  // by type 257 + n
  vel::be<uint32_t> worldLists[7];
  GONameTable names;
  BURecursiveLock childLock;  // the child-handle table: lock, slots, free count, hint
  struct {
    vel::be<uint32_t> serial;
    vel::be<uint32_t> pointer;
  } childSlots[2048];
  vel::be<uint32_t> childFree;
  vel::be<uint32_t> childHint;
  vel::be<uint32_t> firstBlock;
  BURecursiveLock animatedLock;
  BURecursiveLock killLock;
  BURecursiveLock blockLock;
  vel::be<uint32_t> animated[16];
  vel::be<uint32_t> deactivatable;  // 44-byte list record, or 0
  vel::be<uint32_t> requestCount;
  GOActivationRequest requests[1024];
  vel::be<uint32_t> killCount;
  vel::be<uint32_t> kills[1024];
  vel::be<uint32_t> boneChildren[4096];  // 3D objects of this frame with bone-attached children
  vel::be<uint32_t> boneChildCount;
  vel::be<uint32_t> boneChildren2[4096];
  vel::be<uint32_t> boneChildCount2;
};
static_assert(offsetof(GOGameObjMgr, lists) == 0x04);
static_assert(offsetof(GOGameObjMgr, worldLists) == 0x58);
static_assert(offsetof(GOGameObjMgr, names) == 0x74);
static_assert(offsetof(GOGameObjMgr, childLock) == 0x80);
static_assert(offsetof(GOGameObjMgr, childSlots) == 0x94);
static_assert(offsetof(GOGameObjMgr, childFree) == 0x4094);
static_assert(offsetof(GOGameObjMgr, childHint) == 0x4098);
static_assert(offsetof(GOGameObjMgr, firstBlock) == 0x409C);
static_assert(offsetof(GOGameObjMgr, animatedLock) == 0x40A0);
static_assert(offsetof(GOGameObjMgr, killLock) == 0x40B4);
static_assert(offsetof(GOGameObjMgr, blockLock) == 0x40C8);
static_assert(offsetof(GOGameObjMgr, animated) == 0x40DC);
static_assert(offsetof(GOGameObjMgr, deactivatable) == 0x411C);
static_assert(offsetof(GOGameObjMgr, requestCount) == 0x4120);
static_assert(offsetof(GOGameObjMgr, requests) == 0x4124);
static_assert(offsetof(GOGameObjMgr, killCount) == 0x6124);
static_assert(offsetof(GOGameObjMgr, kills) == 0x6128);
static_assert(offsetof(GOGameObjMgr, boneChildren) == 0x7128);
static_assert(offsetof(GOGameObjMgr, boneChildCount) == 0xB128);
static_assert(offsetof(GOGameObjMgr, boneChildren2) == 0xB12C);
static_assert(offsetof(GOGameObjMgr, boneChildCount2) == 0xF12C);
static_assert(sizeof(GOGameObjMgr) == 0xF130);  // the engine context follows directly

namespace vel::logic::gobj {

inline constexpr uint32_t kManager = 0x824AB9B0u;

// Flags word (+0x0C).
inline constexpr uint32_t kActive = 0x1, kNoUpdate = 0x2, kHidden = 0x4, kNoPackageScale = 0x10,
                          kUnscaled = 0x40, kAwake = 0x80, kReleaseBlocked = 0x100, kActivateRequested = 0x200,
                          kDeactivateRequested = 0x400, kRebuildNotify = 0x00100000u, kEnabled = 0x01000000u,
                          kGroupFlagMode = 0x02000000u, kInWorld = 0x04000000u, kKilled = 0x20000000u,
                          kLogicStarted = 0x40000000u, kLogicInitialised = 0x80000000u;
// Type codes (+0x118); kAnyObject stands for every type in filters.
inline constexpr uint32_t kPlain = 257, k3dObject = 258, kEmitter = 259, kLight = 260, kCamera = 261, kZone = 262,
                          kSpline = 263, kAnyObject = 264;

inline constexpr uint32_t kBaseClass = 0x82068664u;
inline constexpr uint32_t kChildHandleTable = kManager + offsetof(GOGameObjMgr, childLock);
inline constexpr uint32_t kFirstMemoryBlock = kManager + offsetof(GOGameObjMgr, firstBlock);
inline constexpr uint32_t kMemoryBlockLock = kManager + offsetof(GOGameObjMgr, blockLock);
static_assert(kChildHandleTable == 0x824ABA30u && kFirstMemoryBlock == 0x824AFA4Cu && kMemoryBlockLock == 0x824AFA78u);

// Neighbours reached by guest address.
inline constexpr uint32_t kInitHandleSlotAddr = 0x820F0270u;     // (object) leaves the hierarchy
inline constexpr uint32_t kClearDependenciesAddr = 0x820F1C90u;  // (object, 0)
inline constexpr uint32_t kRemoveChildAddr = 0x820F1F80u;        // (object, flag mode)
inline constexpr uint32_t kAddChildAddr = 0x820F1EC0u;           // (object, flag mode, load)
inline constexpr uint32_t kRefArrayReleaseAddr = 0x82174BF0u;    // (group)
inline constexpr uint32_t kDestroyTypeAddr = 0x820DE8D0u;        // (shared block or 0)
inline constexpr uint32_t kDetachMaterialAddr = 0x820F42B0u;     // (name CRC)
inline constexpr uint32_t kTimerFreeAddr = 0x820EFC70u;          // (timer)
inline constexpr uint32_t kDetachCuesAddr = 0x820EFD10u;         // (object, 0)
inline constexpr uint32_t kUpdateCuesAddr = 0x820F15B8u;         // (object, f1 time)
inline constexpr uint32_t kUpdateTimersAddr = 0x820F1398u;       // (object, f1 time)
inline constexpr uint32_t kKillAddr = 0x820F4C40u;               // (object)
inline constexpr uint32_t kSetActiveBitsAddr = 0x820F0EA8u;      // (object, active bit, awake bit)
inline constexpr uint32_t kFreeBlockRecordAddr = 0x820F2F80u;    // (block record)
inline constexpr uint32_t kUpdateWorldMatrixAddr = 0x820EFE88u;  // (object)
inline constexpr uint32_t kLinkChildAddr = 0x820F0918u;          // (parent, child)
inline constexpr uint32_t kSetPhysicsObjectAddr = 0x820F0A08u;   // (object, physics object or 0)
inline constexpr uint32_t kSetAutoDeactivationAddr = 0x820F2028u;  // (object, two distances)
// The engine-wide pool of the name table's nodes: 20-byte slots, the block
// back-link at +0x10.
inline constexpr vel::memory::PoolRow kNameNodePool{0x825529A8u, 0x10, 20, 0x820F6510u, 0x820F63F8u, 0x820F6610u};
// A block of the calling thread's scratch stack (a 16-byte multiple; a
// stack without room stops the game) and its return, which must be the top.
uint32_t ScratchTake(PPCContext& ctx, uint8_t* base, uint32_t bytes, uint32_t& used_before);
void ScratchGive(PPCContext& ctx, uint8_t* base, uint32_t bytes, uint32_t used_before);
// Takes an object out of its type's object list (count - 1, links cleared).
void UnlinkFromTypeList(uint8_t* base, uint32_t object);
// Physics-object class slots the record uses.
inline constexpr uint32_t kPhysicsDeletingDestroy = 0, kPhysicsFollowOwner = 9;

}  // namespace vel::logic::gobj

KILN_GUEST_DECLARE(vel_3dObjBone_Init);                // (bone record)
KILN_GUEST_DECLARE(vel_GOGameObj_Construct);           // (object, name CRC, type)
KILN_GUEST_DECLARE(vel_Object_Destroy);                // (object)
KILN_GUEST_DECLARE(vel_GOGameObj_DeletingDestroy);     // (object, flags) -> object
KILN_GUEST_DECLARE(vel_GOGameObj_CloneFrom);           // (source, block, -, package, destination) -> object
KILN_GUEST_DECLARE(vel_Object_KillWithChildren);       // (object)
KILN_GUEST_DECLARE(vel_GOGameObj_StartLogic);          // (object)
KILN_GUEST_DECLARE(vel_GOGameObj_InitLogic);           // (object)
KILN_GUEST_DECLARE(vel_GOGameObj_CanRelease);          // (object) -> 1/0
KILN_GUEST_DECLARE(vel_GOGameObj_Nop);                 // ()
KILN_GUEST_DECLARE(vel_Object_UnlinkFromScene);        // (object)
KILN_GUEST_DECLARE(vel_GOGameObj_CancelWorkerJobs);    // (object)
KILN_GUEST_DECLARE(vel_GOGameObj_Update);              // (object, f1 frame time)

KILN_GUEST_DECLARE(vel_GOBone_UpdateWorldMatrix);      // (transform block, parent matrix or 0)
KILN_GUEST_DECLARE(vel_GOGameObj_UpdateWorldMatrix);   // (object)
KILN_GUEST_DECLARE(vel_GOGameObj_SetParent);           // (parent, child)
KILN_GUEST_DECLARE(vel_GOGameObj_LinkChild);           // (parent, child)
KILN_GUEST_DECLARE(vel_GOGameObj_LeaveParent);         // (object)
KILN_GUEST_DECLARE(vel_Object_InitHandleSlot);         // (object)
KILN_GUEST_DECLARE(vel_GOGameObj_SetPhysicsObject);    // (object, physics object or 0)
KILN_GUEST_DECLARE(vel_GOGameObj_SetLocalMatrix);      // (object, matrix, orient, position, quiet)

KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_Construct);            // (manager)
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_Destruct);             // (manager)
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_DeletingDestruct);     // (manager, flags) -> manager
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_DeletingDestructAlt);  // (manager, flags) -> manager
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_DestroyAllObjects);    // (manager)

KILN_GUEST_DECLARE(vel_Object_Kill);                              // (object)
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_DestroyKilledObjects);      // ()
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_RequestActivation);         // (object, request word)
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_DeactivatePackageObjects);  // (package)
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_UpdateLights);              // (f1 frame time)
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_UpdateCameras);             // (f1 frame time)
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_UpdateZones);               // (f1 frame time)
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_UpdateSplines);             // (f1 frame time)
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_UpdateGameObjects);         // (f1 frame time)
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_CopyObject);                // (source, block, package, start, third) -> copy
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_CreateSpline);              // (creation record, package) -> spline or 0
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_RemoveAnimatedObject);      // (object) -> 1/0
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_ApplyAnimatedPoses);        // (f1 frame time)

KILN_GUEST_DECLARE(vel_BUHashTable_Insert);       // (table, key address, value address)
KILN_GUEST_DECLARE(vel_Object_DetachMaterial);    // (name CRC) -> handle or 0xFFFFFFFF
KILN_GUEST_DECLARE(vel_BUHashTable_Clear);        // (table)
KILN_GUEST_DECLARE(vel_BUHashTable_AllocNode);    // () -> node or 0
KILN_GUEST_DECLARE(vel_BUHashTable_FreeNode);     // (node or 0)
KILN_GUEST_DECLARE(vel_BUHashTable_GrowNodePool); // (slots)

KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_MemoryAlloc);      // (size) -> handle or 0
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_MemoryFree);       // (handle)
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_FreeBlockRecord);  // (record)

KILN_GUEST_DECLARE(vel_GOGameObj_SetActiveBits);    // (object, active, awake)
KILN_GUEST_DECLARE(vel_Object_Activate);            // (object)
KILN_GUEST_DECLARE(vel_Object_Deactivate);          // (object, pause cues)
KILN_GUEST_DECLARE(vel_Object_SetVisibility);       // (object, hide)
KILN_GUEST_DECLARE(vel_GOGameObj_AddToWorld);       // (object)
KILN_GUEST_DECLARE(vel_GOGameObj_RemoveFromWorld);  // (object)

KILN_GUEST_DECLARE(vel_Object_AddChild);                  // (object, flag mode, queued)
KILN_GUEST_DECLARE(vel_Object_RemoveChild);               // (object, flag mode)
KILN_GUEST_DECLARE(vel_GOGameObj_ReadUsedResources);      // (object, chunk header, stream)
KILN_GUEST_DECLARE(vel_GOGameObj_ResolveUsedResources);   // (object)
KILN_GUEST_DECLARE(vel_Object_ClearDependencies);         // (object, remove from the physics world)

KILN_GUEST_DECLARE(vel_SharedDataRegistry_Construct);       // (registry) -> registry
KILN_GUEST_DECLARE(vel_SharedDataRegistry_Shutdown);        // ()
KILN_GUEST_DECLARE(vel_Object_DestroyType);                 // (shared data record or 0)
KILN_GUEST_DECLARE(vel_SharedDataBlock_AllocRecordTagged);  // () -> record
KILN_GUEST_DECLARE(vel_BUDataBlock_Assign);                 // (slot, source block or 0)

KILN_GUEST_DECLARE(vel_3dObj_GetInstanceData);          // (3D object) -> instance-data block
KILN_GUEST_DECLARE(vel_3dObj_GetBoneRecord);            // (3D object, bone index) -> bone record or 0
KILN_GUEST_DECLARE(vel_3dObj_MaterialSetSpecularColor); // (3D object, index or -2, r5 r:g, r6 b:w)

KILN_GUEST_DECLARE(vel_GOGameObj_SetAutoDeactivationParams);   // (object, {distance 1, distance 2})
KILN_GUEST_DECLARE(vel_GOGameObj_SetEnabled);                  // (object, enable)
KILN_GUEST_DECLARE(vel_GOGameObj_ResetAutoDeactivationMargin); // (object)
KILN_GUEST_DECLARE(vel_GOGameObj_GetViewDistance);             // (object, f32 result address)

KILN_GUEST_DECLARE(vel_GOGameObj_UpdateChildTransforms);  // (object, f1 time)
KILN_GUEST_DECLARE(vel_GOGameObj_UpdateCues);             // (object, f1 time)
KILN_GUEST_DECLARE(vel_GOGameObj_DetachAudioCues);        // (object, stop all)
KILN_GUEST_DECLARE(vel_GOGameObj_FindCueToReplace);       // (object, new cue) -> cue or 0

KILN_GUEST_DECLARE(vel_Ragdoll_Activate);  // (object, mode, -, value, f1 velocity scale)

KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_UpdateWorld);      // (f1 frame time)
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_Update3dObjects);  // (f1 frame time)
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_UpdateEmitters);   // (f1 frame time)
