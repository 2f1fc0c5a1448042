// The rigid body (PSBody, 1064 bytes) with the records it embeds: the
// physics-object base (PSObject, 152 bytes, at body +776), the primitive set
// (PSObjectDesc, 64 bytes, at body +168) and the body parameter record
// (PSPhysicParams, 56 bytes, at body +232). Declared once; every physics
// layer and the physics job items read the body through this record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "array/bu_array.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

// The primitive set of a physics object.
struct PSObjectDesc {
  vel::be<uint32_t> primitives;      // +0: first PSColPrim, 236 bytes apart
  vel::be<uint32_t> packedBlock;     // +4: heap block of packed primitives and shapes, or 0
  vel::be<uint32_t> activeMask;      // +8: bit (i mod 32) per active primitive
  vel::be<uint32_t> primitiveCount;  // +12
  vel::be<float> boundCentre[3];     // +16: world centre of the bounding sphere
  vel::be<float> boundRadius;        // +28
  vel::be<uint32_t> collideMask;        // +32: OR of the active collisionFlagsObj
  vel::be<uint32_t> envCollideMask;     // +36: OR of the active collisionFlagsEnv
  vel::be<uint32_t> disableMask;        // +40: AND of the active disableCollisionFlags
  vel::be<uint32_t> commonCollideMask;  // +44: AND of the active collisionFlagsObj
  vel::be<uint32_t> packedSize;         // +48
  vel::be<uint32_t> boneSlots;          // +52: table of 8-byte bone-slot entries, or 0
  vel::be<uint16_t> boneSlotCount;      // +56
  vel::be<uint16_t> boneSlotCount2;     // +58
  vel::be<uint32_t> descFlags;          // +60: 0x1 the set owns boneSlots
};
static_assert(offsetof(PSObjectDesc, primitiveCount) == 12);
static_assert(offsetof(PSObjectDesc, boundCentre) == 16);
static_assert(offsetof(PSObjectDesc, boundRadius) == 28);
static_assert(offsetof(PSObjectDesc, collideMask) == 32);
static_assert(offsetof(PSObjectDesc, envCollideMask) == 36);
static_assert(offsetof(PSObjectDesc, commonCollideMask) == 44);
static_assert(offsetof(PSObjectDesc, packedSize) == 48);
static_assert(offsetof(PSObjectDesc, boneSlots) == 52);
static_assert(offsetof(PSObjectDesc, boneSlotCount) == 56);
static_assert(offsetof(PSObjectDesc, descFlags) == 60);
static_assert(sizeof(PSObjectDesc) == 64);

// The physics-object base every simulated thing contains.
struct PSObject {
  vel::be<uint32_t> table;  // +0: base 0x82069E08, replaced by the containing class
  vel::be<uint32_t> owner;  // +4: the owning game object, or 0
  vel::be<uint32_t> proxy;  // +8: the 32-byte broad-phase proxy, or 0
  uint8_t envCache[88];     // +12: the environment primitive cache
  vel::be<float> boundCentre[3];     // +100
  vel::be<float> boundRadius;        // +112
  vel::be<uint32_t> collideMask;     // +116
  vel::be<uint32_t> envCollideMask;  // +120
  vel::be<uint32_t> flags;           // +124
  vel::be<uint16_t> islandIndex;     // +128: 0xFFFF = none
  vel::be<uint16_t> unused130;
  vel::be<float> activityA;       // +132
  vel::be<float> activityB;       // +136
  vel::be<float> timeFactor;      // +140: the object's own time factor
  vel::be<float> timeFactorCopy;  // +144: the factor of the step in progress
  vel::be<uint32_t> kind;         // +148: 0 rigid body, 1 spring system, 2 module or compound
};
static_assert(offsetof(PSObject, proxy) == 8);
static_assert(offsetof(PSObject, boundCentre) == 100);
static_assert(offsetof(PSObject, flags) == 124);
static_assert(offsetof(PSObject, islandIndex) == 128);
static_assert(offsetof(PSObject, activityA) == 132);
static_assert(offsetof(PSObject, timeFactor) == 140);
static_assert(offsetof(PSObject, timeFactorCopy) == 144);
static_assert(offsetof(PSObject, kind) == 148);
static_assert(sizeof(PSObject) == 152);

// The body parameter record (tag 0x4E3F0009), also the logic API's layout.
struct PSPhysicParams {
  vel::be<uint32_t> tag;   // +0
  vel::be<uint32_t> size;  // +4: 56, or the shorter 48 and 52
  vel::be<float> gravity[3];               // +8
  vel::be<float> restDelay;                // +20
  vel::be<float> sleepLinearThreshold;     // +24
  vel::be<float> sleepAngularThreshold;    // +28
  vel::be<float> restitution;              // +32
  vel::be<float> friction;                 // +36
  vel::be<float> linearDamping;            // +40
  vel::be<float> angularDamping;           // +44
  vel::be<float> contactCoefficient;       // +48: present when size >= 49
  vel::be<float> restitutionWeight;        // +52: present when size >= 53
};
static_assert(offsetof(PSPhysicParams, gravity) == 8);
static_assert(offsetof(PSPhysicParams, restDelay) == 20);
static_assert(offsetof(PSPhysicParams, restitution) == 32);
static_assert(offsetof(PSPhysicParams, linearDamping) == 40);
static_assert(offsetof(PSPhysicParams, contactCoefficient) == 48);
static_assert(offsetof(PSPhysicParams, restitutionWeight) == 52);
static_assert(sizeof(PSPhysicParams) == 56);

// The rigid body. Code that holds the PSObject sub-object subtracts 776.
struct PSBody {
  vel::be<uint32_t> table;            // +0: 0x8206A4F4 once constructed
  vel::be<int32_t> activationState;   // +4: 0 awake, 1 and 3 not rest-tested, 4 never woken by motion
  vel::be<float> sleepTimer;          // +8
  vel::be<float> restDelay;           // +12
  vel::be<int32_t> solverIndex;       // +16
  vel::be<float> transform[16];         // +20: world matrix, row vectors
  vel::be<float> inverseTransform[16];  // +84: world to body space
  vel::be<uint32_t> stepFlags;        // +148: 0x1 the step advanced the transform
  vel::be<uint32_t> bodyMode;         // +152
  vel::be<uint32_t> owner;            // +156: the owning game object (GOGameObj)
  vel::be<uint32_t> objectFlagsMirror;  // +160: copy of the sub-object's flags
  vel::be<uint16_t> groupIndexMirror;   // +164: copy of the sub-object's island index
  vel::be<uint16_t> unused166;
  PSObjectDesc primitives;            // +168: the primitive set
  PSPhysicParams params;              // +232
  vel::be<float> sleepLinearThresholdSq;   // +288
  vel::be<float> sleepAngularThresholdSq;  // +292
  vel::be<float> linearDampingFactor;      // +296
  vel::be<float> angularDampingFactor;     // +300
  vel::be<uint32_t> bodyFlags;             // +304
  vel::be<uint32_t> contextMask;           // +308
  vel::be<float> localCenterOfMass[3];     // +312
  vel::be<float> axisScale[3];             // +324: lengths of the Z, Y, X rows (reverse order)
  vel::be<float> keyPointStart[3];         // +336
  vel::be<float> keyPoint[3];              // +348
  vel::be<float> boundsMin[3];             // +360
  vel::be<float> boundsMax[3];             // +372
  vel::be<float> timeFactor;               // +384
  vel::be<float> impulseTorqueFactor;      // +388
  BUArray modules;                         // +392
  vel::be<uint32_t> moduleList1;           // +416
  vel::be<uint32_t> moduleList2;           // +420
  vel::be<uint32_t> moduleList4;           // +424
  vel::be<uint32_t> moduleList8;           // +428
  vel::be<uint32_t> contactManifolds[6];   // +432
  vel::be<float> minSeparation;            // +456: smallest contact separation of the step
  vel::be<float> linearVelocity[3];        // +460
  vel::be<float> angularVelocity[3];       // +472
  vel::be<float> torqueAccumulator[3];     // +484
  vel::be<float> forceAccumulator[3];      // +496
  vel::be<float> pendingForce[3];          // +508
  vel::be<float> pendingTorque[3];         // +520
  vel::be<float> inertiaLocal[9];          // +532: body space, row-major
  vel::be<float> invInertiaLocal[9];       // +568
  vel::be<float> invInertiaWorld[9];       // +604
  vel::be<float> mass;                     // +640
  vel::be<float> inverseMass;              // +644: zero = immovable
  vel::be<int32_t> keyPrimitive;           // +648: -1 = none
  vel::be<uint32_t> keyPrimitiveState;     // +652
  BUArray constraints;                     // +656
  vel::be<uint32_t> moduleStorage[8];      // +680
  vel::be<uint32_t> constraintStorage[16]; // +712
  PSObject object;                         // +776
  vel::be<float> objectTransform[16];      // +928
  vel::be<float> objectRotation[4];        // +992
  vel::be<float> previousPosition[3];      // +1008
  vel::be<float> previousRotation[4];      // +1020
  vel::be<int32_t> attachBone;             // +1036: -1 or above 254 = none
  vel::be<float> attachPoint[3];           // +1040
  vel::be<float> attachVelocity[3];        // +1052
};
static_assert(offsetof(PSBody, activationState) == 4);
static_assert(offsetof(PSBody, sleepTimer) == 8);
static_assert(offsetof(PSBody, restDelay) == 12);
static_assert(offsetof(PSBody, solverIndex) == 16);
static_assert(offsetof(PSBody, transform) == 20);
static_assert(offsetof(PSBody, inverseTransform) == 84);
static_assert(offsetof(PSBody, stepFlags) == 148);
static_assert(offsetof(PSBody, bodyMode) == 152);
static_assert(offsetof(PSBody, owner) == 156);
static_assert(offsetof(PSBody, objectFlagsMirror) == 160);
static_assert(offsetof(PSBody, groupIndexMirror) == 164);
static_assert(offsetof(PSBody, primitives) == 168);
static_assert(offsetof(PSBody, primitives.primitiveCount) == 180);
static_assert(offsetof(PSBody, primitives.boundCentre) == 184);
static_assert(offsetof(PSBody, primitives.boundRadius) == 196);
static_assert(offsetof(PSBody, primitives.envCollideMask) == 204);
static_assert(offsetof(PSBody, params) == 232);
static_assert(offsetof(PSBody, params.gravity) == 240);
static_assert(offsetof(PSBody, params.restitution) == 264);
static_assert(offsetof(PSBody, params.contactCoefficient) == 280);
static_assert(offsetof(PSBody, sleepLinearThresholdSq) == 288);
static_assert(offsetof(PSBody, linearDampingFactor) == 296);
static_assert(offsetof(PSBody, bodyFlags) == 304);
static_assert(offsetof(PSBody, contextMask) == 308);
static_assert(offsetof(PSBody, localCenterOfMass) == 312);
static_assert(offsetof(PSBody, axisScale) == 324);
static_assert(offsetof(PSBody, keyPointStart) == 336);
static_assert(offsetof(PSBody, keyPoint) == 348);
static_assert(offsetof(PSBody, boundsMin) == 360);
static_assert(offsetof(PSBody, boundsMax) == 372);
static_assert(offsetof(PSBody, timeFactor) == 384);
static_assert(offsetof(PSBody, impulseTorqueFactor) == 388);
static_assert(offsetof(PSBody, modules) == 392);
static_assert(offsetof(PSBody, moduleList1) == 416);
static_assert(offsetof(PSBody, moduleList4) == 424);
static_assert(offsetof(PSBody, moduleList8) == 428);
static_assert(offsetof(PSBody, contactManifolds) == 432);
static_assert(offsetof(PSBody, minSeparation) == 456);
static_assert(offsetof(PSBody, linearVelocity) == 460);
static_assert(offsetof(PSBody, angularVelocity) == 472);
static_assert(offsetof(PSBody, torqueAccumulator) == 484);
static_assert(offsetof(PSBody, forceAccumulator) == 496);
static_assert(offsetof(PSBody, pendingForce) == 508);
static_assert(offsetof(PSBody, pendingTorque) == 520);
static_assert(offsetof(PSBody, inertiaLocal) == 532);
static_assert(offsetof(PSBody, invInertiaLocal) == 568);
static_assert(offsetof(PSBody, invInertiaWorld) == 604);
static_assert(offsetof(PSBody, mass) == 640);
static_assert(offsetof(PSBody, inverseMass) == 644);
static_assert(offsetof(PSBody, keyPrimitive) == 648);
static_assert(offsetof(PSBody, constraints) == 656);
static_assert(offsetof(PSBody, moduleStorage) == 680);
static_assert(offsetof(PSBody, constraintStorage) == 712);
static_assert(offsetof(PSBody, object) == 776);
static_assert(offsetof(PSBody, object.kind) == 924);
static_assert(offsetof(PSBody, objectTransform) == 928);
static_assert(offsetof(PSBody, objectRotation) == 992);
static_assert(offsetof(PSBody, previousPosition) == 1008);
static_assert(offsetof(PSBody, previousRotation) == 1020);
static_assert(offsetof(PSBody, attachBone) == 1036);
static_assert(offsetof(PSBody, attachPoint) == 1040);
static_assert(offsetof(PSBody, attachVelocity) == 1052);
static_assert(sizeof(PSBody) == 1064);

namespace vel::physics::body {

inline constexpr uint32_t kObjectOffset = 776;  // the PSObject sub-object within the body
inline constexpr uint32_t kOwnerDrivesWord = 228;  // owner word: non-zero = the game object drives the body

// bodyFlags bits.
inline constexpr uint32_t kFlagCentreOfMassPose = 0x00000002u;
inline constexpr uint32_t kFlagStaysDynamic = 0x00000020u;
inline constexpr uint32_t kFlagCopied = 0x00040000u;
inline constexpr uint32_t kFlagSwept = 0x00100000u;
inline constexpr uint32_t kFlagStatic = 0x00200000u;
inline constexpr uint32_t kFlagExplicitCentre = 0x02000000u;
inline constexpr uint32_t kFlagCentreCached = 0x04000000u;
inline constexpr uint32_t kFlagScaled = 0x10000000u;
inline constexpr uint32_t kFlagMoved = 0x80000000u;

// stepFlags bit.
inline constexpr uint32_t kStepAdvanced = 0x1u;

}  // namespace vel::physics::body
