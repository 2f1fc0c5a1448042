// Packages: the package manager (PKPackageMgrBC, one record at guest
// 0x824C8DE8), package descriptions, package records (PKPackage), the mount
// thread object, the stopwatch, and the guest routines of the package life
// cycle. Neighbours that are not built here are reached by guest address
// (the kExt* constants) or by registered name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "base/thread.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

// A package description (152 bytes, one heap block per known index).
struct PKPackageDesc {
  char name[128];
  vel::be<uint32_t> dependencyCount;  // 0..8
  vel::be<uint16_t> dependencies[8];
  vel::be<uint32_t> loadFlags;  // default load flags every load adds
};
static_assert(sizeof(PKPackageDesc) == 152);
static_assert(offsetof(PKPackageDesc, dependencyCount) == 0x80);
static_assert(offsetof(PKPackageDesc, dependencies) == 0x84);
static_assert(offsetof(PKPackageDesc, loadFlags) == 0x94);

// The package record (552 bytes).
struct PKPackage {
  vel::be<uint32_t> entityCount;
  vel::be<uint32_t> entities;      // 48-byte entity records
  uint8_t header[16];              // payload of the header chunk (37)
  vel::be<uint32_t> languageIds[32];
  vel::be<uint32_t> languageMask;  // one bit per language-list position of the selected language
  vel::be<uint32_t> renderCamMask; // 15 at construction
  vel::be<uint32_t> flags;         // pkg::flag
  vel::be<uint32_t> loadFlags;     // pkg::load
  vel::be<uint32_t> priorityClass; // 0..3, 2 at construction
  vel::be<uint32_t> stream;        // STIOStream
  vel::be<int32_t> index;          // -1 until known
  char name[128];
  char secondName[128];
  vel::be<uint32_t> objects;       // first game object of the package's own list
  vel::be<uint32_t> next;          // next record of the manager's list
  vel::be<uint32_t> owner;         // engine handle told when the load completes; -1 none
  vel::be<uint32_t> pausedMask;
  vel::be<uint32_t> pad1C4;
  vel::be<uint64_t> stringLibraryOffset;  // -1 none
  vel::be<float> time;             // seconds the package has existed
  vel::be<int32_t> refCount;       // atomic read-modify-write only
  vel::be<float> timeScale;
  vel::be<uint32_t> stringTables;
  vel::be<uint32_t> stringTableCount;
  vel::be<uint32_t> hudWindows;
  vel::be<uint32_t> hudWindowsBuilt;
  vel::be<uint32_t> hudWindowSlots;
  vel::be<uint32_t> languageCount;
  vel::be<uint32_t> selectedLanguage;
  vel::be<float> loadTime;
  vel::be<uint32_t> linkTable;
  vel::be<uint32_t> linkCount;
  vel::be<uint32_t> heldTimers;    // first word of the 12-byte allocation-context record
  vel::be<uint32_t> context4, context8;
  BURecursiveLock lock;
  vel::be<uint32_t> mountThread;   // PKMountThread, or 0
};
static_assert(offsetof(PKPackage, header) == 0x08);
static_assert(offsetof(PKPackage, languageIds) == 0x18);
static_assert(offsetof(PKPackage, languageMask) == 0x98);
static_assert(offsetof(PKPackage, renderCamMask) == 0x9C);
static_assert(offsetof(PKPackage, flags) == 0xA0);
static_assert(offsetof(PKPackage, loadFlags) == 0xA4);
static_assert(offsetof(PKPackage, priorityClass) == 0xA8);
static_assert(offsetof(PKPackage, stream) == 0xAC);
static_assert(offsetof(PKPackage, index) == 0xB0);
static_assert(offsetof(PKPackage, name) == 0xB4);
static_assert(offsetof(PKPackage, secondName) == 0x134);
static_assert(offsetof(PKPackage, objects) == 0x1B4);
static_assert(offsetof(PKPackage, next) == 0x1B8);
static_assert(offsetof(PKPackage, owner) == 0x1BC);
static_assert(offsetof(PKPackage, pausedMask) == 0x1C0);
static_assert(offsetof(PKPackage, stringLibraryOffset) == 0x1C8);
static_assert(offsetof(PKPackage, time) == 0x1D0);
static_assert(offsetof(PKPackage, refCount) == 0x1D4);
static_assert(offsetof(PKPackage, timeScale) == 0x1D8);
static_assert(offsetof(PKPackage, stringTables) == 0x1DC);
static_assert(offsetof(PKPackage, stringTableCount) == 0x1E0);
static_assert(offsetof(PKPackage, hudWindows) == 0x1E4);
static_assert(offsetof(PKPackage, hudWindowsBuilt) == 0x1E8);
static_assert(offsetof(PKPackage, hudWindowSlots) == 0x1EC);
static_assert(offsetof(PKPackage, languageCount) == 0x1F0);
static_assert(offsetof(PKPackage, loadTime) == 0x1F8);
static_assert(offsetof(PKPackage, linkTable) == 0x1FC);
static_assert(offsetof(PKPackage, heldTimers) == 0x204);
static_assert(offsetof(PKPackage, lock) == 0x210);
static_assert(offsetof(PKPackage, lock.semaphore) == 0x218);
static_assert(offsetof(PKPackage, mountThread) == 0x224);
static_assert(sizeof(PKPackage) == 552);

// An environment entity (48 bytes) of a package's entity array.
struct PKEntity {
  vel::be<uint32_t> renderData;     // renderable; released through the deferred-release list
  vel::be<uint32_t> collision;      // collision environment
  vel::be<uint32_t> occluderCount;
  vel::be<uint32_t> occluders;      // 68-byte occluder shapes (block freed at release)
  vel::be<uint32_t> occluderIndex;  // block owned when flags bit 0 is set
  vel::be<uint16_t> indexCount, indexCapacity;
  vel::be<uint32_t> flags;          // bit 0: occluderIndex is owned
  vel::be<uint32_t> audioBank;
  vel::be<uint32_t> navMeshSet;     // 64-byte volume record
  vel::be<uint32_t> lightCount;
  vel::be<uint32_t> lights;         // light-record pointers
  vel::be<uint32_t> stateMask;      // 0x3F after reading
};
static_assert(offsetof(PKEntity, collision) == 4);
static_assert(offsetof(PKEntity, occluders) == 12);
static_assert(offsetof(PKEntity, occluderIndex) == 16);
static_assert(offsetof(PKEntity, indexCount) == 20);
static_assert(offsetof(PKEntity, flags) == 24);
static_assert(offsetof(PKEntity, audioBank) == 28);
static_assert(offsetof(PKEntity, navMeshSet) == 32);
static_assert(offsetof(PKEntity, lightCount) == 36);
static_assert(offsetof(PKEntity, lights) == 40);
static_assert(offsetof(PKEntity, stateMask) == 44);
static_assert(sizeof(PKEntity) == 48);

// A navigation-mesh set (the 64-byte volume record of an entity).
struct NavMeshCrcMap {
  vel::be<uint32_t> entries;  // {CRC, index} pairs sorted by CRC
  vel::be<uint16_t> count, capacity;
  vel::be<uint32_t> flags;    // 0x1: owns the entries
};
static_assert(sizeof(NavMeshCrcMap) == 12);
struct NavMeshSet {
  vel::be<uint32_t> octree;      // relocated octree block, or 0
  vel::be<uint32_t> meshCount;
  vel::be<uint32_t> blockTable;  // the triangle blocks (heap 0)
  vel::be<uint32_t> blockCount;
  vel::be<uint32_t> meshes;      // NavMeshRecord array
  NavMeshCrcMap meshMap;
  NavMeshCrcMap groupMap;
  vel::be<uint32_t> groupCount;
  vel::be<uint32_t> groupSlots;  // {value, shared data block} per group
  vel::be<uint32_t> treeLeaf;
  vel::be<uint32_t> next;        // the engine's volume list (guest 0x8249C2CC)
  vel::be<uint32_t> tag;         // (package index << 16) | entity index
};
static_assert(offsetof(NavMeshSet, meshes) == 16);
static_assert(offsetof(NavMeshSet, meshMap) == 20);
static_assert(offsetof(NavMeshSet, meshMap.flags) == 28);
static_assert(offsetof(NavMeshSet, groupMap) == 32);
static_assert(offsetof(NavMeshSet, groupMap.flags) == 40);
static_assert(offsetof(NavMeshSet, groupCount) == 44);
static_assert(offsetof(NavMeshSet, groupSlots) == 48);
static_assert(offsetof(NavMeshSet, treeLeaf) == 52);
static_assert(offsetof(NavMeshSet, next) == 56);
static_assert(offsetof(NavMeshSet, tag) == 60);
static_assert(sizeof(NavMeshSet) == 64);
struct NavMeshRecord {
  uint8_t header[24];
  vel::be<uint32_t> triangleCount;  // low 16 bits of the file's count
  vel::be<uint32_t> triangles;      // 88-byte triangles in one of the set's blocks
};
static_assert(sizeof(NavMeshRecord) == 32);

// The package manager (one record at guest 0x824C8DE8).
struct PKPackageMgrBC {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> first;              // list of all records in load order
  vel::be<uint32_t> packages[4096];     // guest 0x824C8DF0
  vel::be<uint32_t> descriptions[4096]; // guest 0x824CCDF0
  uint8_t queueCount;                   // guest 0x824D0DF0, at most 255
  uint8_t pad8009[3];
  vel::be<uint32_t> queue[4096];        // oldest first
  vel::be<uint32_t> currentMount;       // guest 0x824D4DF4
  vel::be<uint32_t> nameBuckets;        // entity-name map, guest 0x824D4DF8
  vel::be<uint32_t> nameBucketCount;    // 109
  vel::be<uint32_t> nameCount;
  BURecursiveLock lock;                 // package-table lock
  vel::be<uint32_t> dying;              // deferred-destruction list (objects through +0x04)
};
static_assert(offsetof(PKPackageMgrBC, packages) == 0x0008);
static_assert(offsetof(PKPackageMgrBC, descriptions) == 0x4008);
static_assert(offsetof(PKPackageMgrBC, queueCount) == 0x8008);
static_assert(offsetof(PKPackageMgrBC, queue) == 0x800C);
static_assert(offsetof(PKPackageMgrBC, currentMount) == 0xC00C);
static_assert(offsetof(PKPackageMgrBC, nameBuckets) == 0xC010);
static_assert(offsetof(PKPackageMgrBC, lock) == 0xC01C);
static_assert(offsetof(PKPackageMgrBC, lock.semaphore) == 0xC024);
static_assert(offsetof(PKPackageMgrBC, dying) == 0xC030);
static_assert(sizeof(PKPackageMgrBC) == 0xC034);

// A package's mount thread: an engine thread object whose user word is the
// package being mounted. The image's class table of this object is not
// known, so each object carries its own two-slot table after its fields
// (slot 0 deleting destructor, slot 1 run) and its class word points there.
struct PKMountThread {
  BUThreadHead thread;
  vel::be<uint32_t> package;
  vel::be<uint32_t> classSlots[2];
};
static_assert(offsetof(PKMountThread, package) == 24);
static_assert(offsetof(PKMountThread, classSlots) == 28);
static_assert(sizeof(PKMountThread) == 36);

namespace vel::packages {

inline constexpr uint32_t kManager = 0x824C8DE8u;
inline constexpr uint32_t kManagerClass = 0x8206A994u;  // slot 0 deleting destructor, slot 1 read chunk
inline constexpr uint32_t kPackageTable = kManager + offsetof(PKPackageMgrBC, packages);
inline constexpr uint32_t kDescriptionTable = kManager + offsetof(PKPackageMgrBC, descriptions);
inline constexpr uint32_t kCurrentMount = kManager + offsetof(PKPackageMgrBC, currentMount);
inline constexpr uint32_t kPackageLock = kManager + offsetof(PKPackageMgrBC, lock);
inline constexpr uint32_t kMaxPackages = 4096;
inline constexpr uint32_t kMaxDependencies = 8;
inline constexpr uint32_t kMaxQueued = 255;
inline constexpr uint32_t kNameBuckets = 109;
inline constexpr uint32_t kEntityNameMap = kManager + offsetof(PKPackageMgrBC, nameBuckets);
inline constexpr uint32_t kStringIdMap = 0x824AB958u;
inline constexpr uint32_t kPackageListChunk = 56;
inline constexpr uint32_t kNoHandle = 0xFFFFFFFFu;
inline constexpr uint32_t kMainPackage = 1;

// Flags word of a package record (+0xA0).
namespace flag {
inline constexpr uint32_t kActive = 0x1, kUnloading = 0x2, kQueued = 0x4, kActivationRequested = 0x8,
                          kMounting = 0x10, kAcquired = 0x20, kKept = 0x80, kLoadFailed = 0x100,
                          kReady = 0x200, kReading = 0x400, kLinkingObjects = 0x1000,
                          kAssetsQueued = 0x2000, kCompletionHandled = 0x4000, kContentsRead = 0x8000,
                          kLinked = 0x10000, kCamMaskPending = 0x20000;
}
// Load flags (+0xA4).
namespace load {
inline constexpr uint32_t kCacheable = 0x1, kHighResTextures = 0x4, kSilentErrors = 0x40, kFetchedOnline = 0x80;
}

// Engine values these routines read.
inline constexpr uint32_t kChunkReaders = 0x8249AD40u;      // 64 chunk-reader pointers by chunk id
inline constexpr uint32_t kAbortSwitch = 0x824E5A80u;       // package loading stops while set
inline constexpr uint32_t kFileIoErrorHandler = 0x8239DD8Cu;  // engine handle, -1 none
inline constexpr uint32_t kFrameTimeCap = 0x82067B8Cu;      // f32: largest frame step
inline constexpr uint32_t kResourceMgr = 0x824BE3C8u;
inline constexpr uint32_t kPurgePending = kResourceMgr + 0x4004u;           // byte
inline constexpr uint32_t kLibraryReleasePending = kResourceMgr + 0x4005u;  // byte
inline constexpr uint32_t kAsyncQueue = 0x824C2500u;
inline constexpr uint32_t kMountScratchBytes = 0xA0000u;
inline constexpr uint32_t kMountStackExtra = 0x10000u;
inline constexpr uint32_t kMountProcessor = 4;
inline constexpr uint32_t kEventMounted = 8, kEventReadError = 13;
inline constexpr uint32_t kHandleCurrentObject = 0x80000001u, kHandleNone = 0x80000006u, kAnyType = 264;

// The mount, called by address so that a host replacement or a test double
// at its address answers.
inline constexpr uint32_t kMountEntry = 0x821AEB08u;  // vel_PKPackage_Mount (package)
inline constexpr uint32_t kReleaseContentsEntry = 0x821AA6F8u;  // vel_PKPackage_ReleaseContents (package)
// Neighbours reached by guest address until their subsystems land.
// The tick and the update reach these package steps by address too.
inline constexpr uint32_t kExtActivate = 0x821AC9F0u;         // vel_PKPackage_Activate (package)
inline constexpr uint32_t kExtDeactivate = 0x821AC8E0u;       // vel_PKPackage_Deactivate (package)
inline constexpr uint32_t kExtAssetLoaded = 0x821AC700u;      // vel_Entity_OnAssetLoaded (package)
inline constexpr uint32_t kSetEntityStateEntry = 0x821AE5F0u;  // vel_PKPackage_SetEntityState (package, entity, state)
// Readers of package chunks and the resource side of a package.
inline constexpr uint32_t kExtLoadStringLibrary = 0x821AAEF0u;  // (package, chunk, stream)
inline constexpr uint32_t kExtLoadHudLibrary = 0x821ACE38u;     // (package, chunk, stream)
inline constexpr uint32_t kExtReadClipData = 0x8213E8A8u;       // (environment-mesh manager, chunk, stream, index)
inline constexpr uint32_t kExtSelectLanguage = 0x821AB250u;     // (package, chunk, stream)
inline constexpr uint32_t kExtEndOfPackage = 0x821787A8u;       // (package index)
inline constexpr uint32_t kExtLoadEntityLinks = 0x821AE218u;    // (package, chunk, stream): chunk 46
inline constexpr uint32_t kExtLoadEntityTable = 0x821ABA30u;    // (package, chunk, stream): chunk 48
inline constexpr uint32_t kExtOnPackageRead = 0x82178898u;      // (stream, package index)
inline constexpr uint32_t kEnvMeshMgr = 0x824D75D0u;
// The release of a package's contents.
inline constexpr uint32_t kHeapFromTag = 0xFFFFFFFFu;
inline constexpr uint32_t kEntityArrayPrefix = 4;  // the entity array follows its block's count word
inline constexpr uint32_t kInstanceDying = 0x200;   // logic instance flag of a destroyed object
inline constexpr uint32_t kDeferredReleaseList = 0x824E4F2Cu, kDeferredReleaseLock = 0x824E4F30u,
                          kDeferredReleaseStamp = 0x824E4F48u;
inline constexpr uint32_t kVolumeList = 0x8249C2CCu, kVolumeTree = 0x8249C2D0u;  // list {first, tree, count}
inline constexpr uint32_t kHudMgr = 0x824A9928u;
inline constexpr uint32_t kExtReleasePackageResources = 0x821762B0u;  // (resource manager, index)
inline constexpr uint32_t kExtObjectRemoveChild = 0x820F1F80u;        // (object, 1): gives back used resources
inline constexpr uint32_t kExtDestroySharedBlock = 0x820DE8D0u;       // vel_Object_DestroyType (block)
inline constexpr const char* kRemoveLeafName = "vel_PSBVTree_RemoveLeaf";                 // (tree, leaf)
inline constexpr const char* kInsertLeafName = "vel_PSBVTree_InsertLeaf";                 // (tree, leaf)
inline constexpr const char* kBoxFromCenterExtentsName = "vel_BUBoundingBox_FromCenterExtents";  // (out box, in box)
inline constexpr const char* kCollisionEnvFreeName = "vel_PSCollisionEnv_Free";           // (environment)
inline constexpr const char* kAudioBankFreeName = "vel_ADAudioBank_Free";                 // (bank)
inline constexpr const char* kClearLightProxiesName = "vel_GRLightingMgr_ClearLightProxies";  // (light)
inline constexpr const char* kDestroyWindowTreeName = "vel_HUDMgrBC_DestroyWindowTree";   // (HUD manager, window, 0)
inline constexpr const char* kReleasePackageWindowsName = "vel_HUDMgrBC_ReleasePackageWindows";  // (HUD manager, index, first word)
inline constexpr const char* kReleaseHudLibraryName = "vel_HUDMgrBC_ReleasePackageLibrary";  // (index)
inline constexpr const char* kQueueEnvMeshReleaseName = "vel_GREnvMeshMgr_QueueRelease";      // (manager, index)

// Activation.
inline constexpr uint32_t kFrameCounter = 0x824E5A90u;
inline constexpr uint32_t kDelayedList = 0x824BAB20u;      // the engine context's delayed messages {head, tail, count}
inline constexpr uint32_t kDelayedListLock = 0x824BAB4Cu;  // the logic manager lock
inline constexpr uint32_t kActivePackageCounter = 0x825515F8u;
inline constexpr uint32_t kLoadedList = 0x824E0E00u, kLoadedListCount = 0x824E4E00u, kLoadedListLock = 0x824E0DECu;
inline constexpr uint32_t kLinkedResourceType = 15;
inline constexpr uint32_t kSkeletonField = 0x154;  // a 3D object's skeleton resource
inline constexpr uint32_t kExtFindHandleFromCrc = 0x820F4380u;     // (type, name CRC, check) -> handle
inline constexpr uint32_t kExtLogicInstanceDestroy = 0x820DA510u;  // (instance)
inline constexpr uint32_t kExtSetVisibility = 0x820F10E8u;         // (object, hidden)
inline constexpr uint32_t kExtEnvMeshDeactivate = 0x8213F530u;     // (environment-mesh manager, index)
inline constexpr uint32_t kExtSetPackageActive = 0x82179088u;      // (index, active)
inline constexpr uint32_t kExtReturnPackageObjects = 0x820F4AE8u;  // (package): objects back to its own list
inline constexpr uint32_t kExtLinkedResourceLink = 0x82163020u;    // (resource)
inline constexpr uint32_t kExtLinkedResourceBind = 0x821631E0u;    // (resource, 0)
inline constexpr const char* kWindowSetFlagsName = "vel_HUDWindowBC_SetFlags";      // (window, flags)
inline constexpr const char* kBindTextureName = "vel_HUD2DObject_BindTexture";      // (object, handle, 0)
inline constexpr const char* kEnvMeshActivateName = "vel_GREnvMeshMgr_ActivatePackage";  // (manager, index)
inline constexpr const char* kUpdateAutoDeactivationName = "vel_GOGameObj_UpdateAutoDeactivation";  // (object, add)
inline constexpr const char* kBoneCrcFindName = "vel_BoneCRCTable_Find";            // (table, CRC) -> bone
inline constexpr const char* k3dObjAddChildName = "vel_GLAPI3dObj_AddChild";         // (parent, 0, child, 0, bone)
inline constexpr const char* kGameObjAddChildName = "vel_GLAPIGameObj_AddChild";     // (parent, 0, child, 0)

// Strings and languages.
inline constexpr uint32_t kEmptyWideString = 0x8206134Cu;  // the shared empty UTF-16 text
inline constexpr uint32_t kDefaultFloatWord = 0x82067AC0u;
inline constexpr uint32_t kLanguage = 0x824E56D8u, kLanguageCopy = 0x824E56DCu;  // engine manager +0x20, +0x24
inline constexpr const char* kRelinkAudioCueLanguage = "vel_RZResourceMgrBC_RelinkAudioCueLanguage";  // (library)
// The mount's image data.
inline constexpr uint32_t kDefaultPackageName = 0x820610E3u;  // opened when an index has no description
inline constexpr uint32_t kDevicePrefix = 0x820697D0u;        // 2 characters: the cacheable device
inline constexpr uint32_t kMemoryImage = 0x8249BCE0u;         // +0x10C size, +0x110 data (load flag 0x80)
inline constexpr uint32_t kResourceTables = 0x824BE3CCu;      // per-package resource tables by index
// The engine's three 32-byte build texts (chunk 26).
inline constexpr uint32_t kBuildText0 = 0x824E56E5u, kBuildText1 = 0x824E5705u, kBuildText2 = 0x824E5725u;

// Subsystem 3, by address so that its doubles answer in tests.
inline constexpr uint32_t kExtCurrentLogicInstance = 0x820DDBB0u;  // () -> instance or 0
inline constexpr uint32_t kExtHandleResolve = 0x820F3130u;         // (handle, 0, 0, type, 0) -> object or 0
inline constexpr uint32_t kExtDispatchEvent = 0x820DAE70u;         // (instance, event, record)
inline constexpr uint32_t kExtObjectKill = 0x820F4C40u;            // (object)
inline constexpr uint32_t kExtLogicInstanceStart = 0x820DAB98u;    // (instance): starts it once

// The package record at `index` (0 when none or out of range), host side.
uint32_t PackageAt(uint8_t* base, uint32_t index);
uint32_t DescriptionAt(uint8_t* base, uint32_t index);
// Atomic read-modify-write of a package's flags word.
void OrFlags(uint8_t* base, uint32_t package, uint32_t bits);
void AndFlags(uint8_t* base, uint32_t package, uint32_t bits);
uint32_t Flags(uint8_t* base, uint32_t package);
// Enters the manager in the chunk-reader table's slot for the package list.
void RegisterChunkReader(uint8_t* base, uint32_t manager);
// Removes the first queue entry of `index` (keeps the order of the rest).
void RemoveFromQueue(uint8_t* base, uint32_t manager, uint32_t index);
// Destroys a game object now: killed unless it already is, its logic
// instance marked dying, deleted through its class slot 0.
void DestroyObjectNow(PPCContext& ctx, uint8_t* base, uint32_t object);
// The object an engine handle names: 0x80000001 the current logic
// instance's object, 0x80000006 and -1 none, any other through the handle
// table (any type); 0 when none.
uint32_t ResolveObjectHandle(PPCContext& ctx, uint8_t* base, uint32_t handle);
// Empties a navigation-mesh set, freeing what it holds (not the record).
void ClearNavMeshSet(PPCContext& ctx, uint8_t* base, uint32_t set);
// Frees a package's string tables (pools, entry blocks, the array).
void FreeStringTables(PPCContext& ctx, uint8_t* base, uint32_t package);
// Sleeps `ms` on the calling guest thread.
void SleepMs(PPCContext& ctx, uint8_t* base, uint32_t ms);

}  // namespace vel::packages

// Stopwatch (48-byte BUTimer record of engine/engine.h).
KILN_GUEST_DECLARE(vel_Stopwatch_Lap);     // (stopwatch) -> f32 seconds; restarts
KILN_GUEST_DECLARE(vel_Stopwatch_Update);  // (stopwatch) -> f32 seconds; record unchanged

// Manager and references.
KILN_GUEST_DECLARE(vel_PKPackageMgrBC_Construct);          // (manager) -> manager
KILN_GUEST_DECLARE(vel_PKPackageMgrBC_Destruct);           // (manager)
KILN_GUEST_DECLARE(vel_PKPackageMgrBC_DeletingDtor);       // (manager, flags) -> manager
KILN_GUEST_DECLARE(vel_PKPackageMgrBC_Load);               // (manager, index, owner, load flags, priority class) -> package or 0
KILN_GUEST_DECLARE(vel_PKPackageMgrBC_Unload);             // (manager, index)
KILN_GUEST_DECLARE(vel_PKPackageMgrBC_AddRef);             // (manager, index)
KILN_GUEST_DECLARE(vel_EntityType_PropagateToChildren);    // (manager, index): force unload
KILN_GUEST_DECLARE(vel_PKPackageMgrBC_RequestActivation);  // (index, activate) -> 1 recorded / 0
KILN_GUEST_DECLARE(vel_PKPackageMgrBC_DependsOn);          // (manager, index, other) -> bool
KILN_GUEST_DECLARE(vel_EntityList_CheckActive);            // (package) -> bool
KILN_GUEST_DECLARE(vel_EntityList_Flush);                  // (manager, force)
KILN_GUEST_DECLARE(vel_PKPackage_Construct);               // (record) -> record
KILN_GUEST_DECLARE(vel_PKPackageMgrBC_ReadChunk);          // (manager, chunk, stream, package) -> 0

// Name maps {buckets, bucket count, entry count}.
KILN_GUEST_DECLARE(vel_PKPackageMgrBC_AddEntityName);     // (map, key pointer, value pointer)
KILN_GUEST_DECLARE(vel_StringIdMap_Insert);               // (map, key pointer, value pointer)
KILN_GUEST_DECLARE(vel_PKPackage_PurgeNameMap);           // (map, package index)
KILN_GUEST_DECLARE(vel_PKPackageMgrBC_ClearEntityNames);  // (map)
KILN_GUEST_DECLARE(vel_PKPackage_CompareKeys);            // (a, b) -> -1, 0, 1

// Contents walk.
KILN_GUEST_DECLARE(vel_PKPackage_ReadChunks);  // (package, stream, in-memory mode)
KILN_GUEST_DECLARE(vel_PAK_DiscardChunk);      // (chunk, stream): chunk 61
KILN_GUEST_DECLARE(vel_PKPackage_Mount);       // (package)
KILN_GUEST_DECLARE(vel_PKPackage_AreDependenciesReady);  // (package, visited record or 0) -> 1 ready

// Strings and languages.
KILN_GUEST_DECLARE(vel_PKPackage_FindString);                // (package, table, string, variant) -> text
KILN_GUEST_DECLARE(vel_PKPackage_FindSubStringTime);         // (package, table, string, variant, u32*, f32*) -> 1/0
KILN_GUEST_DECLARE(vel_PAK_StoreStringTable);                // (package, table index, chunk, stream, name CRC)
KILN_GUEST_DECLARE(vel_PAK_LoadStringTableLibrary);          // (package, chunk, stream)
KILN_GUEST_DECLARE(vel_PAK_SelectLanguage);                  // (package, chunk, stream)
KILN_GUEST_DECLARE(vel_PKPackage_ReselectLanguage);          // (package)
KILN_GUEST_DECLARE(vel_PKPackageMgrBC_ReselectAllLanguages);  // (wait)

// Update, mount queue, mount thread, tick.
KILN_GUEST_DECLARE(vel_PKPackageMgrBC_Update);            // (force)
KILN_GUEST_DECLARE(vel_PKPackageMgrBC_ProcessRequests);   // (force): starts the next mount
KILN_GUEST_DECLARE(vel_PKPackageMgrBC_StartMountThread);  // (package)
KILN_GUEST_DECLARE(vel_PKPackage_MountJob);               // (mount thread) -> 0
KILN_GUEST_DECLARE(vel_PKMountThread_DeletingDtor);       // (mount thread, flags) -> mount thread
KILN_GUEST_DECLARE(vel_PKPackage_FinishAndRelease);       // (package)
KILN_GUEST_DECLARE(vel_PKPackage_ReleaseContents);        // (package)

// Activation.
KILN_GUEST_DECLARE(vel_PKPackage_Activate);               // (package)
KILN_GUEST_DECLARE(vel_PKPackage_Deactivate);             // (package)
KILN_GUEST_DECLARE(vel_PKPackage_Prepare);                // (package)
KILN_GUEST_DECLARE(vel_PKPackage_LinkObjects);            // (package)
KILN_GUEST_DECLARE(vel_PKPackage_AttachPendingChildren);  // (package)
KILN_GUEST_DECLARE(vel_Entity_SetState);                  // (package, state mask)
KILN_GUEST_DECLARE(vel_Entity_OnAssetLoaded);             // (package)
KILN_GUEST_DECLARE(vel_PKPackage_GetEntityWord);          // (package, entity) -> render data
KILN_GUEST_DECLARE(vel_PAK_FreeEntityVolume);             // (volume record)
KILN_GUEST_DECLARE(vel_PAK_LoadEntityVolume);             // (set, chunk, stream) -> 1, 0 refused
KILN_GUEST_DECLARE(vel_NavMeshSet_ReadMeshes);            // (set, stream, mesh count, size list or 0) -> 1/0
KILN_GUEST_DECLARE(vel_PAK_RelocateOctree);               // (word holding the block, node)
KILN_GUEST_DECLARE(vel_PAK_CreateEntityVolume);           // (package, chunk, stream, entity index)
KILN_GUEST_DECLARE(vel_PKPackageMgrBC_UnloadAll);         // (manager)
KILN_GUEST_DECLARE(vel_Entity_Tick);                      // (package)
KILN_GUEST_DECLARE(vel_Entity_ProcessPendingState);       // (package)
