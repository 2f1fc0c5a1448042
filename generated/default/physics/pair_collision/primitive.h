// PSColPrim: a collision primitive binds one shape to its physics object with
// a local placement, filter masks and a world box.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

KILN_GUEST_DECLARE(vel_PSColPrim_Construct);
KILN_GUEST_DECLARE(vel_PSColPrim_Destruct);
KILN_GUEST_DECLARE(vel_PSColPrim_CopyTo);
KILN_GUEST_DECLARE(vel_PSColPrim_TestNoCREnvMask);
KILN_GUEST_DECLARE(vel_PSColPrim_UpdateWorldData);
KILN_GUEST_DECLARE(vel_PSShape_Destruct);
KILN_GUEST_DECLARE(vel_PSShape_CopyTo);
KILN_GUEST_DECLARE(vel_PSShape_GetSupportPoint);

namespace vel::physics {

inline constexpr uint32_t kColPrimClass = 0x8206A288;

// Bits of PSColPrim::flags.
inline constexpr uint32_t kColPrimEnvNoResponseMask = 0x2;
inline constexpr uint32_t kColPrimOrthonormal = 0x4;

struct PSColPrim {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> flags;
  vel::be<uint32_t> shape;
  vel::be<uint32_t> collisionFlagsObj;
  vel::be<uint32_t> collisionFlagsEnv;
  vel::be<uint32_t> disableCollisionFlags;
  vel::be<uint32_t> noCRFlagsObj;
  vel::be<uint32_t> noCRFlagsEnv;
  vel::be<uint32_t> bone;  // the 144-byte bone record (its first 64 bytes its matrix)
  vel::be<uint32_t> massWeight;  // copied as a word
  vel::be<float> assignedMass;
  vel::be<float> localMatrix[4][4];
  vel::be<float> localCentre[3];
  vel::be<float> rotatedCentre[3];
  vel::be<uint32_t> worldMatrixPtr;  // normally this + 136
  vel::be<float> worldMatrix[4][4];
  vel::be<float> worldBoxMin[3];
  vel::be<float> worldBoxMax[3];
  vel::be<uint32_t> boneIndex;
  vel::be<int32_t> keyIndex;
  vel::be<uint32_t> reserved232;
};
static_assert(offsetof(PSColPrim, bone) == 32);
static_assert(offsetof(PSColPrim, massWeight) == 36);
static_assert(offsetof(PSColPrim, localMatrix) == 44);
static_assert(offsetof(PSColPrim, localCentre) == 108);
static_assert(offsetof(PSColPrim, rotatedCentre) == 120);
static_assert(offsetof(PSColPrim, worldMatrixPtr) == 132);
static_assert(offsetof(PSColPrim, worldMatrix) == 136);
static_assert(offsetof(PSColPrim, worldBoxMin) == 200);
static_assert(offsetof(PSColPrim, worldBoxMax) == 212);
static_assert(offsetof(PSColPrim, boneIndex) == 224);
static_assert(offsetof(PSColPrim, keyIndex) == 228);
static_assert(sizeof(PSColPrim) == 236);

}  // namespace vel::physics
