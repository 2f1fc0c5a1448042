// The logic manager: the engine context E (its logic-manager part and the
// script-API family objects), logic instances, messages, the pools they come
// from, and the guest functions of the subsystem.
#pragma once

#include <cstddef>
#include <cstdint>

#include "array/bu_array.h"
#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "memory/pool_row.h"
#include "update_gate/update_gate.h"
#include "vel/be.h"

// {head, tail, count} of a doubly linked list of logic records.
struct GLList {
  vel::be<uint32_t> head;
  vel::be<uint32_t> tail;
  vel::be<uint32_t> count;
};
static_assert(sizeof(GLList) == 12);

// The engine context: one global at 0x824BAAE0.
struct GLEngineContext {
  GLList queues[3];  // message queues 0, 1, 2
  GLList deferred;   // held back during the running delivery
  vel::be<uint32_t> posted[3];
  vel::be<uint32_t> deferredNow;
  GLList delayed;
  GLList updateList;
  BURecursiveLock updateLock;
  BURecursiveLock managerLock;  // queues and delayed list
  BURecursiveLock lateLock;
  BUArray lateUpdates;  // 8-byte {instance, f32 time step}
  vel::be<uint32_t> defaultQueue;
  vel::be<uint32_t> familyTables[37];
  vel::be<uint32_t> block144;  // freed at shutdown when set
  vel::be<uint32_t> word148;
  vel::be<uint32_t> familyObjects[37];
  uint8_t families[0x1890 - 0x1E0];
  BURecursiveLock familyLock;
  vel::be<uint32_t> prune[2048];
  vel::be<uint32_t> pruneCount;
  vel::be<uint32_t> workers[10];
  vel::be<uint32_t> busyWorkers;
  BURecursiveLock workerLock;
};
static_assert(offsetof(GLEngineContext, deferred) == 0x24);
static_assert(offsetof(GLEngineContext, posted) == 0x30);
static_assert(offsetof(GLEngineContext, deferredNow) == 0x3C);
static_assert(offsetof(GLEngineContext, delayed) == 0x40);
static_assert(offsetof(GLEngineContext, updateList) == 0x4C);
static_assert(offsetof(GLEngineContext, updateLock) == 0x58);
static_assert(offsetof(GLEngineContext, managerLock) == 0x6C);
static_assert(offsetof(GLEngineContext, lateLock) == 0x80);
static_assert(offsetof(GLEngineContext, lateUpdates) == 0x94);
static_assert(offsetof(GLEngineContext, defaultQueue) == 0xAC);
static_assert(offsetof(GLEngineContext, familyTables) == 0xB0);
static_assert(offsetof(GLEngineContext, block144) == 0x144);
static_assert(offsetof(GLEngineContext, familyObjects) == 0x14C);
static_assert(offsetof(GLEngineContext, families) == 0x1E0);
static_assert(offsetof(GLEngineContext, familyLock) == 0x1890);
static_assert(offsetof(GLEngineContext, prune) == 0x18A4);
static_assert(offsetof(GLEngineContext, pruneCount) == 0x38A4);
static_assert(offsetof(GLEngineContext, workers) == 0x38A8);
static_assert(offsetof(GLEngineContext, busyWorkers) == 0x38D0);
static_assert(offsetof(GLEngineContext, workerLock) == 0x38D4);
static_assert(sizeof(GLEngineContext) == 0x38E8);

// The engine-side record of an object's logic (144 bytes, in a 160-byte slot).
struct GLLogicInstance {
  vel::be<uint32_t> classResource;
  vel::be<uint32_t> object;
  vel::be<float> sleep;  // > 0 not updated; -1 stops updates
  vel::be<uint32_t> skipFrames;
  vel::be<uint32_t> classHandle;
  vel::be<uint32_t> logicObject;  // GLObject of the game-logic module
  vel::be<uint32_t> params;       // shared data block reference (creation parameters)
  UpdateGate gate;                // +0x64 its flags: 0x2 gate on the view distance
  vel::be<uint32_t> flags;
  vel::be<uint32_t> next;
  vel::be<uint32_t> prev;
  vel::be<uint32_t> firstModule;
  vel::be<uint32_t> owner;  // module instances only
};
static_assert(sizeof(GLLogicInstance) == 144);
static_assert(offsetof(GLLogicInstance, classHandle) == 0x10);
static_assert(offsetof(GLLogicInstance, logicObject) == 0x14);
static_assert(offsetof(GLLogicInstance, params) == 0x18);
static_assert(offsetof(GLLogicInstance, gate) == 0x1C);
static_assert(offsetof(GLLogicInstance, gate.flags) == 0x64);
static_assert(offsetof(GLLogicInstance, gate.accumulated) == 0x6C);
static_assert(offsetof(GLLogicInstance, flags) == 0x7C);
static_assert(offsetof(GLLogicInstance, next) == 0x80);
static_assert(offsetof(GLLogicInstance, firstModule) == 0x88);
static_assert(offsetof(GLLogicInstance, owner) == 0x8C);

// A logic object of the game-logic module, as the engine sees it.
struct GLObject {
  vel::be<uint32_t> classTable;
  uint8_t unknown4[4];
  vel::be<uint32_t> states;  // table of 104-byte state records by id, or 0
  vel::be<uint32_t> flags;   // kObjModuleActive, kObjIsModule, kObjTransitions
  vel::be<uint16_t> stateCount;
  uint8_t layerCount;
  uint8_t runningLayer;
  vel::be<uint32_t> layers;  // the inline layer when layerCount is 1, else a table of 16-byte layers
};
static_assert(offsetof(GLObject, states) == 0x08);
static_assert(offsetof(GLObject, flags) == 0x0C);
static_assert(offsetof(GLObject, stateCount) == 0x10);
static_assert(offsetof(GLObject, layerCount) == 0x12);
static_assert(offsetof(GLObject, runningLayer) == 0x13);
static_assert(offsetof(GLObject, layers) == 0x14);

// A state layer of a logic object (16 bytes).
struct GLObjectLayer {
  vel::be<uint16_t> state;    // 0xFFFF none
  vel::be<uint16_t> pending;  // 0xFFFF none
  vel::be<uint32_t> flags;    // 0x1 re-enter request
  vel::be<uint32_t> module;   // logic object of the active module, or 0
  vel::be<uint32_t> pendingModule;
};
static_assert(sizeof(GLObjectLayer) == 16);

// A member-function pointer (16 bytes): the function, the adjustment added
// to the logic object's address for r3, two words the engine does not read.
struct GLMemberCall {
  vel::be<uint32_t> function;
  vel::be<int32_t> adjust;
  vel::be<uint32_t> unused[2];
};
// A state record (104 bytes); the class resource's two hook records have
// the same layout.
struct GLObjectState {
  GLMemberCall enter, exit, preUpdate, update, postUpdate, late;
  vel::be<uint32_t> parent;  // 0xFFFF none
  vel::be<uint32_t> unused64;
};
static_assert(sizeof(GLObjectState) == 104);
static_assert(offsetof(GLObjectState, late) == 0x50);
static_assert(offsetof(GLObjectState, parent) == 0x60);

// A queued message (36 bytes, 48-byte slot) and its delayed form (56, 64).
struct GLLogicMessage {
  vel::be<uint32_t> target;
  vel::be<uint32_t> queryBlock;  // 56-byte query copy, then the payload copy
  vel::be<uint32_t> sender;      // logic instance
  vel::be<uint32_t> senderHandle;
  vel::be<uint32_t> id;
  vel::be<uint32_t> payload;
  vel::be<uint32_t> size;
  vel::be<uint32_t> next;
  vel::be<uint32_t> prev;
};
static_assert(sizeof(GLLogicMessage) == 36);

struct GLLogicDelayedMessage {
  GLLogicMessage m;
  vel::be<uint32_t> dueFrame;
  vel::be<uint32_t> postedFrame;
  vel::be<float> delay;
  vel::be<uint32_t> cancelMask;
  vel::be<uint32_t> clock;  // 0 frames only, 1-4 the clocks
};
static_assert(sizeof(GLLogicDelayedMessage) == 56);
static_assert(offsetof(GLLogicDelayedMessage, clock) == 0x34);

// The common game-object record (GOGameObj, 284 bytes): every object type
// begins with it; the type's own fields follow at 0x11C.
struct GOGameObj {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> next;  // in its type's object list or its package's own list
  vel::be<uint32_t> prev;
  vel::be<uint32_t> flags;  // kObj* below
  vel::be<float> timeScale;
  vel::be<uint32_t> logicInstance;
  vel::be<uint32_t> physics;  // physics object, or 0
  vel::be<uint32_t> handle;   // 0xFFFFFFFF until needed
  // The 144-byte transform block (a bone record): world and local matrix,
  // row vectors with the translation in the fourth row.
  vel::be<float> world[4][4];
  vel::be<float> local[4][4];
  vel::be<uint32_t> parentTransform;  // the 64-byte matrix the world is taken relative to, or 0
  vel::be<uint32_t> extraMatrix;      // applied after this record's world for its children, or 0
  uint8_t transformSpare[8];
  uint8_t bone;  // in the parent 3D object's skeleton; 0xFF the parent itself
  uint8_t unusedB1;
  vel::be<uint16_t> package;  // 0xFFFF none
  vel::be<uint32_t> stateMask;
  uint8_t unusedB8[4];
  vel::be<uint32_t> groupId;
  vel::be<uint32_t> groupMask;
  vel::be<uint32_t> firstCue;
  vel::be<uint32_t> worldNext;
  vel::be<uint32_t> worldPrev;
  vel::be<uint32_t> usedGroup;       // RZRefArray of the used resources
  vel::be<int32_t> acquisitions;     // of the used-resource group; atomic, may be negative
  vel::be<float> autoDeactivate[2];  // distances; the image's large value is off
  vel::be<uint32_t> firstChild;
  vel::be<uint32_t> parent;
  vel::be<uint32_t> nextSibling;
  vel::be<uint32_t> physicsModule;
  vel::be<uint16_t> skeletonBits;
  vel::be<uint16_t> busyWorkers;
  uint8_t memoryBlocks;
  uint8_t unusedF5;
  vel::be<uint16_t> sentMessages;
  vel::be<uint32_t> firstTimer;
  vel::be<float> scale[3];
  vel::be<uint32_t> registeredName;  // CRC in the name table; 0xFFFFFFFF none
  vel::be<uint32_t> nameCrc;
  vel::be<uint32_t> sourceHandle;  // of the object this one was cloned from
  vel::be<uint32_t> sharedData;
  vel::be<uint32_t> type;  // 257..263
};
static_assert(sizeof(GOGameObj) == 284);
static_assert(offsetof(GOGameObj, flags) == 0x0C);
static_assert(offsetof(GOGameObj, timeScale) == 0x10);
static_assert(offsetof(GOGameObj, logicInstance) == 0x14);
static_assert(offsetof(GOGameObj, physics) == 0x18);
static_assert(offsetof(GOGameObj, handle) == 0x1C);
static_assert(offsetof(GOGameObj, world) == 0x20);
static_assert(offsetof(GOGameObj, world[3]) == 0x50);
static_assert(offsetof(GOGameObj, local) == 0x60);
static_assert(offsetof(GOGameObj, parentTransform) == 0xA0);
static_assert(offsetof(GOGameObj, extraMatrix) == 0xA4);
static_assert(offsetof(GOGameObj, bone) == 0xB0);
static_assert(offsetof(GOGameObj, package) == 0xB2);
static_assert(offsetof(GOGameObj, stateMask) == 0xB4);
static_assert(offsetof(GOGameObj, groupId) == 0xBC);
static_assert(offsetof(GOGameObj, groupMask) == 0xC0);
static_assert(offsetof(GOGameObj, firstCue) == 0xC4);
static_assert(offsetof(GOGameObj, worldNext) == 0xC8);
static_assert(offsetof(GOGameObj, usedGroup) == 0xD0);
static_assert(offsetof(GOGameObj, acquisitions) == 0xD4);
static_assert(offsetof(GOGameObj, autoDeactivate) == 0xD8);
static_assert(offsetof(GOGameObj, firstChild) == 0xE0);
static_assert(offsetof(GOGameObj, parent) == 0xE4);
static_assert(offsetof(GOGameObj, nextSibling) == 0xE8);
static_assert(offsetof(GOGameObj, physicsModule) == 0xEC);
static_assert(offsetof(GOGameObj, skeletonBits) == 0xF0);
static_assert(offsetof(GOGameObj, busyWorkers) == 0xF2);
static_assert(offsetof(GOGameObj, memoryBlocks) == 0xF4);
static_assert(offsetof(GOGameObj, sentMessages) == 0xF6);
static_assert(offsetof(GOGameObj, firstTimer) == 0xF8);
static_assert(offsetof(GOGameObj, scale) == 0xFC);
static_assert(offsetof(GOGameObj, registeredName) == 0x108);
static_assert(offsetof(GOGameObj, nameCrc) == 0x10C);
static_assert(offsetof(GOGameObj, sourceHandle) == 0x110);
static_assert(offsetof(GOGameObj, sharedData) == 0x114);
static_assert(offsetof(GOGameObj, type) == 0x118);

// The object query record (56 bytes) that special handles run over.
struct GLObjectQuery {
  uint8_t unknown0[8];
  vel::be<uint32_t> flags;
  vel::be<float> centre[3];
  vel::be<float> radius;
  vel::be<uint32_t> groupId;
  vel::be<uint32_t> anyMask;
  vel::be<uint32_t> noneMask;
  uint8_t unknown28[4];
  vel::be<uint32_t> lastResult;
  vel::be<uint32_t> package;
  vel::be<uint32_t> sourceHandle;
};
static_assert(sizeof(GLObjectQuery) == 56);
static_assert(offsetof(GLObjectQuery, flags) == 0x08);
static_assert(offsetof(GLObjectQuery, groupId) == 0x1C);
static_assert(offsetof(GLObjectQuery, lastResult) == 0x2C);
static_assert(offsetof(GLObjectQuery, sourceHandle) == 0x34);

// A logic worker thread object (48 bytes): the engine thread object, then
// the work it runs and its two events.
struct GLLogicThreadSlot {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> exitCode;
  uint8_t stop;  // the exit request
  uint8_t running;
  uint8_t pad10[2];
  vel::be<uint32_t> procedure;
  vel::be<uint32_t> handle;
  vel::be<uint32_t> threadId;
  vel::be<uint32_t> argument;
  vel::be<uint32_t> function;
  vel::be<uint32_t> object;
  uint8_t cancel;
  uint8_t finished;
  uint8_t idle;
  uint8_t pad39;
  vel::be<uint32_t> startEvent;
  vel::be<uint32_t> doneEvent;
};
static_assert(sizeof(GLLogicThreadSlot) == 48);
static_assert(offsetof(GLLogicThreadSlot, argument) == 0x18);
static_assert(offsetof(GLLogicThreadSlot, cancel) == 0x24);
static_assert(offsetof(GLLogicThreadSlot, idle) == 0x26);
static_assert(offsetof(GLLogicThreadSlot, startEvent) == 0x28);

namespace vel::logic {

inline constexpr uint32_t kEngineContext = 0x824BAAE0u;
inline constexpr uint32_t kClassLookupWord = 0x82496BD4u;  // the module's export 1
inline constexpr uint32_t kFarDistance = 0x82067A98u;      // a gate record's default far distance

// Instance flags (+0x7C).
inline constexpr uint32_t kStarted = 0x1, kCreated = 0x2, kStarting = 0x4, kCreating = 0x8, kDestroying = 0x10,
                          kInUpdateList = 0x20, kStateRequested = 0x80, kMultithreaded = 0x100, kKilled = 0x200,
                          kOneJob = 0x400, kModuleInactive = 0x800, kTakesModuleEvents = 0x1000,
                          kInitialised = 0x2000, kInitialising = 0x4000, kHasLate = 0x8000,
                          kHasUpdate = 0x10000, kOutWithStates = 0x20000;
// Gate flags of an instance (+0x64).
inline constexpr uint32_t kGateOnViewDistance = 0x2;
// GLObject flags (+0x0C).
inline constexpr uint32_t kObjModuleActive = 0x1, kObjIsModule = 0x4, kObjTransitions = 0x8;
// GLObject class slots.
inline constexpr uint32_t kSlotDestructor = 0, kSlotStart = 1, kSlotInit = 2, kSlotModuleInit = 3,
                          kSlotModuleShutdown = 4, kSlotEvent = 5;

// The pools (chunked object pools over the shared page mechanism).
namespace pools {
using vel::memory::PoolRow;
inline constexpr PoolRow kObject{0x824E7234u, 0x11C, 288, 0x820F2308u, 0x820F21F0u, 0x820F2408u};
inline constexpr PoolRow kInstance{0x824E7004u, 0x90, 160, 0x820DC248u, 0x820DC130u, 0x820DC348u};
inline constexpr PoolRow kMessage{0x824E7074u, 0x24, 48, 0x820DF7E8u, 0x820DF6D0u, 0x820DFB00u};
inline constexpr PoolRow kDelayed{0x824E70ACu, 0x38, 64, 0x820DFA00u, 0x820DF8E8u, 0x820DFBB8u};
inline constexpr uint32_t kSharedData = 0x824E703Cu;   // 32-byte slots, back-link at +0x10
inline constexpr uint32_t kTableEntries = 0x82552970u;  // the same layout
}  // namespace pools

// Host helpers over the calling thread's current-instance stack.
uint32_t CurrentInstance(PPCContext& ctx, uint8_t* base);
void PushInstance(PPCContext& ctx, uint8_t* base, uint32_t instance);
void PopInstance(PPCContext& ctx, uint8_t* base);

// The module instance of `owner` whose logic object is `object`, or 0.
uint32_t ModuleInstanceOf(uint8_t* base, uint32_t owner, uint32_t object);
// Layer k of a logic object (kRunningLayer: the layer being run): inline
// when it has one layer, else in its table.
inline constexpr uint32_t kRunningLayer = 0xFFFFFFFFu;
uint32_t LayerAddress(uint8_t* base, uint32_t object, uint32_t k);

// Releases an engine handle's slot (game-object destruction does this): the
// serial advances (0xFFFF wraps to 1) and the slot is free; a stale handle
// changes nothing.
void FreeEngineHandle(PPCContext& ctx, uint8_t* base, uint32_t handle);
// The same scheme over a handle table of `count` slots laid out as
// {lock (20 bytes), count x {serial, pointer}, free count, search hint}:
// a new handle for `pointer` (0 when no slot is free), and its release.
uint32_t AllocTableHandle(PPCContext& ctx, uint8_t* base, uint32_t table, uint32_t count, uint32_t pointer);
void FreeTableHandle(PPCContext& ctx, uint8_t* base, uint32_t table, uint32_t count, uint32_t handle);

}  // namespace vel::logic

KILN_GUEST_DECLARE(vel_ObjectPool_New);
KILN_GUEST_DECLARE(vel_ObjectPool_Alloc);
KILN_GUEST_DECLARE(vel_ObjectPool_AddBlock);
KILN_GUEST_DECLARE(vel_ObjectPool_Free);
KILN_GUEST_DECLARE(vel_GLLogicInstance_PoolAlloc);
KILN_GUEST_DECLARE(vel_GLLogicInstance_PoolFree);
KILN_GUEST_DECLARE(vel_GLLogicInstance_PoolAddBlock);
KILN_GUEST_DECLARE(vel_GLLogicMessage_PoolAlloc);
KILN_GUEST_DECLARE(vel_GLLogicMessage_PoolFree);
KILN_GUEST_DECLARE(vel_GLLogicMessage_PoolAddBlock);
KILN_GUEST_DECLARE(vel_GLLogicDelayedMessage_PoolAlloc);
KILN_GUEST_DECLARE(vel_GLLogicDelayedMessage_PoolFree);
KILN_GUEST_DECLARE(vel_GLLogicDelayedMessage_PoolAddBlock);
KILN_GUEST_DECLARE(vel_SharedDataPool_AddBlock);
KILN_GUEST_DECLARE(vel_SharedDataTable_PoolFree);

KILN_GUEST_DECLARE(vel_GLLogicMgrBC_GetCurrentLogicInstance);
KILN_GUEST_DECLARE(vel_GLLogicMgrBC_PushCurrentLogicInstance);
KILN_GUEST_DECLARE(vel_GLLogicMgrBC_PopCurrentLogicInstance);
KILN_GUEST_DECLARE(vel_GLLogicMgrBC_GetRootLogicInstance);
KILN_GUEST_DECLARE(vel_GLLogicInstance_Alloc);
KILN_GUEST_DECLARE(vel_GLLogicInstance_Construct);
KILN_GUEST_DECLARE(vel_GLLogicInstance_Destroy);
KILN_GUEST_DECLARE(vel_GLLogicInstance_CreateLogicObject);
KILN_GUEST_DECLARE(vel_GLLogicInstance_Start);
KILN_GUEST_DECLARE(vel_GLLogicInstance_DestroyLogicObject);
KILN_GUEST_DECLARE(vel_GLLogicInstance_RegisterModule);
KILN_GUEST_DECLARE(vel_GLLogicInstance_UnregisterModule);
KILN_GUEST_DECLARE(vel_GLLogicInstance_GetConcurrentState);
KILN_GUEST_DECLARE(vel_GLAPIUtil_MemoryAllocForLogic);
KILN_GUEST_DECLARE(vel_GLLogicMgr_EmptyFunction);

KILN_GUEST_DECLARE(vel_GLLogicInstance_RunTransitions);       // (instance)
KILN_GUEST_DECLARE(vel_GLLogicInstance_HasPendingTransition);  // (instance, layer or -1) -> 1/0
KILN_GUEST_DECLARE(vel_GLLogicInstance_ExitStates);            // (instance, layer copy)
KILN_GUEST_DECLARE(vel_GLLogicInstance_EnterStates);           // (instance, layer copy)
KILN_GUEST_DECLARE(vel_GLLogicInstance_LeaveAllStates);        // (instance)
KILN_GUEST_DECLARE(vel_GLLogicInstance_Update);                // (instance, f1 step)
KILN_GUEST_DECLARE(vel_GLLogicInstance_UpdateLayer);           // (instance, layer, f1 step)
KILN_GUEST_DECLARE(vel_GLLogicInstance_LateUpdate);            // (instance, f1 step)
KILN_GUEST_DECLARE(vel_GLLogicInstance_LateUpdateLayer);       // (instance, layer, f1 step)
KILN_GUEST_DECLARE(vel_GLObject_BuildStateChain);              // (object, state, array) -> count
KILN_GUEST_DECLARE(vel_GLObject_FindCommonAncestor);           // (object, a, array, b, array) -> state
KILN_GUEST_DECLARE(vel_GLObject_HasUpdateCallbacks);           // (instance, object) -> 1/0
KILN_GUEST_DECLARE(vel_GLObject_HasLateUpdateCallbacks);       // (instance, object) -> 1/0

KILN_GUEST_DECLARE(vel_Engine_WorkbufFlush);                // (f1 frame time)
KILN_GUEST_DECLARE(vel_GLLogicInstance_GateUpdate);        // (instance, f1 frame, f2 engine scale, f3 package scale, r7 step out) -> 1/0
KILN_GUEST_DECLARE(vel_GLLogicMgr_AddToUpdateList);        // (instance)
KILN_GUEST_DECLARE(vel_GLLogicMgr_RemoveFromUpdateList);   // (instance, keep states)
KILN_GUEST_DECLARE(vel_GLLogicMgrBC_RequestStateChange);   // ()
KILN_GUEST_DECLARE(vel_GLLogicMgr_RunLateUpdates);         // ()
KILN_GUEST_DECLARE(vel_GLLogicMgr_PruneUpdateList);        // ()
KILN_GUEST_DECLARE(vel_GLLogicInstance_CopyFrom);          // (destination, source, data block or 0)
KILN_GUEST_DECLARE(vel_GLLogicInstance_GetPendingState);   // (instance) -> state

KILN_GUEST_DECLARE(vel_Engine_InitEngineContext);          // (E) -> E
KILN_GUEST_DECLARE(vel_GLLogicMgr_StartThread);            // (function, argument) -> 1 started
KILN_GUEST_DECLARE(vel_Engine_CollectAsyncResults);        // (f1 frame time)
KILN_GUEST_DECLARE(vel_GLLogicWorker_Run);                 // (worker) -> 0
KILN_GUEST_DECLARE(vel_GLLogicWorker_DeletingDestructor);  // (worker, flags)
KILN_GUEST_DECLARE(vel_GLLogicMgr_Shutdown);               // ()
KILN_GUEST_DECLARE(vel_SharedDataTable_Clear);             // (bucket table)

KILN_GUEST_DECLARE(vel_Handle_Alloc);                 // (object) -> handle or 0
KILN_GUEST_DECLARE(vel_Handle_Resolve);               // (handle, query, start, type, accept killed) -> object
KILN_GUEST_DECLARE(vel_GOGameObjMgrBC_GetObj);        // the same, with 0x80000001 and 0x80000006
KILN_GUEST_DECLARE(vel_Texture_FindHandleFromCRC);    // (type, crc, check) -> handle or 0xFFFFFFFF
KILN_GUEST_DECLARE(vel_Object_AllocChildHandle);      // (table, pointer) -> handle or 0
KILN_GUEST_DECLARE(vel_Object_FreeChildHandle);       // (table, handle)
