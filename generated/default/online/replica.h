// The game's replica record OLReplica over the kit replica, and the records
// its state is kept in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "netsdk/netsdk.h"
#include "vel/be.h"

// Replicated state of one object (72 bytes): shared by capture, the wire,
// application, blending and the history.
struct OLReplicaBaseState {
  vel::be<float> position[3];     // +0
  vel::be<float> rows[3][3];      // +12 rotation rows
  vel::be<float> velocity[3];     // +48
  vel::be<uint32_t> logicStateA;  // +60
  vel::be<uint32_t> logicStateB;  // +64
  vel::be<uint32_t> owner;        // +68 controller peer id
};
static_assert(sizeof(OLReplicaBaseState) == 72);
static_assert(offsetof(OLReplicaBaseState, velocity) == 48);
static_assert(offsetof(OLReplicaBaseState, logicStateA) == 60);

// A history sample: a base state and its time stamp.
struct OLReplicaSample {
  OLReplicaBaseState state;  // +0
  vel::be<float> time;       // +72
};
static_assert(sizeof(OLReplicaSample) == 76);

// One replicated bone: translation, then the rotation rows.
struct OLBoneTransform {
  vel::be<float> translation[3];  // +0
  vel::be<float> rows[3][3];      // +12
};
static_assert(sizeof(OLBoneTransform) == 48);

struct OLReplica {
  NetSdkReplica kit;                 // +0 (data interface at +8)
  vel::be<uint32_t> ownedObject;     // +36 deleted with the replica
  OLReplicaBaseState state;          // +40
  vel::be<uint32_t> boundObject;     // +112
  uint8_t hostAuthority;             // +116
  uint8_t pad117[3];
  vel::be<uint32_t> word120;         // +120
  vel::be<uint32_t> fieldTable;      // +124 OLFieldTable, 0 until storage is allocated
  vel::be<uint32_t> fieldTableIndex; // +128 1 to 254, 0 none
  vel::be<uint32_t> controller;      // +132 peer id, 0 none
  vel::be<uint32_t> fieldStorage;    // +136
  vel::be<uint32_t> compareCopy;     // +140 host authority: send-mode-2 fields as last sent
  uint8_t updated;                   // +144
  uint8_t unseenLogicState;          // +145
  uint8_t pad146[2];
  vel::be<uint32_t> pendingList;     // +148 20 bytes of logic-state values (clients)
  vel::be<uint32_t> pendingCount;    // +152
  vel::be<uint32_t> history;         // +156 20 samples
  vel::be<uint32_t> boneHistory;     // +160 20 x bone count transforms
  vel::be<uint32_t> currentBones;    // +164 bone count transforms
  uint8_t rewound;                   // +168
  uint8_t pad169[3];
  vel::be<uint32_t> boneMap;         // +172 skeleton bone index per replicated bone
  vel::be<uint32_t> boneCount;       // +176 at most 255
  vel::be<uint32_t> nextSample;      // +180 0 to 19
};
static_assert(sizeof(OLReplica) == 184);
static_assert(offsetof(OLReplica, ownedObject) == 36);
static_assert(offsetof(OLReplica, state) == 40);
static_assert(offsetof(OLReplica, state) + offsetof(OLReplicaBaseState, rows) == 52);
static_assert(offsetof(OLReplica, state) + offsetof(OLReplicaBaseState, velocity) == 88);
static_assert(offsetof(OLReplica, state) + offsetof(OLReplicaBaseState, logicStateA) == 100);
static_assert(offsetof(OLReplica, state) + offsetof(OLReplicaBaseState, owner) == 108);
static_assert(offsetof(OLReplica, boundObject) == 112);
static_assert(offsetof(OLReplica, hostAuthority) == 116);
static_assert(offsetof(OLReplica, fieldTable) == 124);
static_assert(offsetof(OLReplica, fieldTableIndex) == 128);
static_assert(offsetof(OLReplica, controller) == 132);
static_assert(offsetof(OLReplica, fieldStorage) == 136);
static_assert(offsetof(OLReplica, compareCopy) == 140);
static_assert(offsetof(OLReplica, updated) == 144);
static_assert(offsetof(OLReplica, unseenLogicState) == 145);
static_assert(offsetof(OLReplica, pendingList) == 148);
static_assert(offsetof(OLReplica, history) == 156);
static_assert(offsetof(OLReplica, boneHistory) == 160);
static_assert(offsetof(OLReplica, currentBones) == 164);
static_assert(offsetof(OLReplica, rewound) == 168);
static_assert(offsetof(OLReplica, boneMap) == 172);
static_assert(offsetof(OLReplica, boneCount) == 176);
static_assert(offsetof(OLReplica, nextSample) == 180);

namespace vel::online {
inline constexpr uint32_t kReplicaClass = 0x82069C84;
inline constexpr uint32_t kReplicaDataInterfaceClass = 0x82069C98;
// Events of a replica's life.
inline constexpr uint32_t kEventReplicaDestroyed = 38;
}  // namespace vel::online

KILN_GUEST_DECLARE(vel_OLReplica_Construct);        // (replica) -> replica
KILN_GUEST_DECLARE(vel_OLReplica_Destroy);          // (replica)
KILN_GUEST_DECLARE(vel_OLReplica_DeletingDestroy);  // (replica, flags)
KILN_GUEST_DECLARE(vel_OLReplica_DestroyThunk);     // (data interface, flags)
KILN_GUEST_DECLARE(vel_OLReplica_AllocFieldStorage);  // (replica, table index)
KILN_GUEST_DECLARE(vel_OLReplica_Bind);                 // (replica, local flag, object handle)
KILN_GUEST_DECLARE(vel_OLReplica_NotifyBound);          // (replica)
KILN_GUEST_DECLARE(vel_OLReplica_Prime);                // (replica)
KILN_GUEST_DECLARE(vel_OLReplica_WriteBaseFields);      // (replica, buffer)
KILN_GUEST_DECLARE(vel_OLReplica_ReadBaseFields);       // (replica, buffer) -> ok
KILN_GUEST_DECLARE(vel_OLReplica_WriteState);           // (data interface, buffer)
KILN_GUEST_DECLARE(vel_OLReplica_ReadState);            // (data interface, buffer) -> ok
KILN_GUEST_DECLARE(vel_OLReplica_RecordHistory);        // (replica, slot, time f)
KILN_GUEST_DECLARE(vel_OLReplica_CaptureBones);         // (replica, object)
KILN_GUEST_DECLARE(vel_OLReplica_CaptureBaseState);     // (replica)
KILN_GUEST_DECLARE(vel_OLReplica_SnapToWirePrecision);  // (replica)
KILN_GUEST_DECLARE(vel_OLReplica_ApplyBaseState);       // (replica, with-logic flag)
KILN_GUEST_DECLARE(vel_OLReplica_StepLogic);            // (replica, flag, user command)
KILN_GUEST_DECLARE(vel_OLReplica_FlushStateChanges);    // (replica, flag)
KILN_GUEST_DECLARE(vel_OLReplica_MarkUpdated);          // (replica)
KILN_GUEST_DECLARE(vel_OLReplica_Interpolate);          // (replica, other's data interface, factor f)
KILN_GUEST_DECLARE(vel_OLReplica_FinishStep);           // (replica, logic flag, logic argument)
KILN_GUEST_DECLARE(vel_OLReplica_BlendState);           // (replica, sample a, sample b, factor f)
KILN_GUEST_DECLARE(vel_OLReplica_BlendBoneTransform);   // (bone matrix, transform a, transform b, factor f)
KILN_GUEST_DECLARE(vel_OLQuaternion_ToMatrix3);         // (rows, quaternion)
KILN_GUEST_DECLARE(vel_OLReplica_FindHistorySamples);   // (replica, before out, after out, blend out, time f) -> found
KILN_GUEST_DECLARE(vel_OLReplica_Rewind);               // (replica, time f)
KILN_GUEST_DECLARE(vel_OLReplica_RestoreBones);         // (replica, object)
KILN_GUEST_DECLARE(vel_OLReplica_Restore);              // (replica)
KILN_GUEST_DECLARE(vel_OLReplica_RunCommands);          // (data interface, user command, flag)
KILN_GUEST_DECLARE(vel_OLReplica_ClientStep);           // (replica, user command)
KILN_GUEST_DECLARE(vel_OLNetMgr_ClearControlledPhysicsFlag);  // (replica)
KILN_GUEST_DECLARE(vel_OLNetMgr_SetControlledPhysicsFlag);    // (replica)
KILN_GUEST_DECLARE(vel_OLReplica_ApplyController);      // (replica, controller id): client
KILN_GUEST_DECLARE(vel_OLReplica_SetController);        // (replica, controller id, notify): host
KILN_GUEST_DECLARE(vel_OLNetHost_SetPlayerReplica);     // (host object, peer id, replica id)

namespace vel::online {
// Layer 0's 16-byte state block of a logic instance (+0 current state, +2
// requested state), 0 when the instance has no state record.
uint32_t LogicStateBlock(uint8_t* base, uint32_t instance);
// The replica's object's live matrix: its body's transform, else its local
// matrix.
uint32_t LiveMatrix(uint8_t* base, uint32_t object);
// A game object's engine handle (its word +28), allocated and stored there
// first when it has none (-1).
uint32_t ObjectHandle(PPCContext& ctx, uint8_t* base, uint32_t object);
}  // namespace vel::online
