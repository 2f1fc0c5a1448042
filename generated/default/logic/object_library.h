// The object library reader (package chunk 4): the stored object record, the
// 510 item records, the 80-byte shadow parameter block and the reader's
// entry points. Objects read here wait in their package's own list until the
// package is activated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

// The stored object record's block (after the type code), read into a
// 320-byte scratch block. The common header, then the type's own fields.
struct PAKObjectRecord {
  vel::be<float> local[4][4];       // rows in order, translation in the fourth
  vel::be<uint32_t> flags;          // 0x1 start active
  vel::be<uint32_t> parentCrc;      // 0 / 0xFFFFFFFF none
  vel::be<uint32_t> parentBoneCrc;  // 0xFFFFFFFF none
  vel::be<uint32_t> templateCrc;    // 0xFFFFFFFF none (types 257, 258, 259)
  uint8_t typeFields[240];
};
static_assert(offsetof(PAKObjectRecord, local) == 0x00);
static_assert(offsetof(PAKObjectRecord, local[3][0]) == 0x30);
static_assert(offsetof(PAKObjectRecord, flags) == 0x40);
static_assert(offsetof(PAKObjectRecord, parentCrc) == 0x44);
static_assert(offsetof(PAKObjectRecord, parentBoneCrc) == 0x48);
static_assert(offsetof(PAKObjectRecord, templateCrc) == 0x4C);
static_assert(offsetof(PAKObjectRecord, typeFields) == 0x50);
static_assert(sizeof(PAKObjectRecord) == 320);

// A 3D object's block fields (type 258), by record offset.
struct PAK3dObjRecord {
  uint8_t common[0x50];
  vel::be<uint32_t> geometryCrc;  // type 2
  vel::be<uint32_t> skeletonCrc;  // type 3
  vel::be<uint32_t> word58;       // to object +0x18C
  vel::be<float> clipDistance;
  vel::be<float> fadeDistance;
  vel::be<uint16_t> flags3d;
  vel::be<uint16_t> word66;
  // Shadow parameters (R +0x68..+0xB3).
  vel::be<uint32_t> shadowFlags;
  vel::be<uint32_t> shadow6C;
  vel::be<uint32_t> shadowBoneCrc;
  vel::be<uint32_t> shadow74;
  uint8_t shadowByte78, shadowByte79;
  uint8_t pad7A[2];
  vel::be<uint32_t> shadowWords[4];  // +0x7C..+0x88
  vel::be<uint32_t> shadowTextureCrc;
  vel::be<float> shadowFloats[8];  // +0x90..+0xAC
  vel::be<uint32_t> shadowB0;
  uint8_t padB4[0x14];
  uint8_t bytesC8[4];
  uint8_t gateParams[72];  // +0xCC..+0x113
  vel::be<uint32_t> animTreeCrc;  // type 24
  uint8_t pad118[4];
  vel::be<float> distance11C;
  vel::be<float> distance120;
  vel::be<uint32_t> instanceWords[4];  // +0x124..+0x130
  vel::be<uint32_t> boneFlags;         // from version 18
  vel::be<uint32_t> boneCrc;           // from version 18
};
static_assert(offsetof(PAK3dObjRecord, geometryCrc) == 0x50);
static_assert(offsetof(PAK3dObjRecord, clipDistance) == 0x5C);
static_assert(offsetof(PAK3dObjRecord, flags3d) == 0x64);
static_assert(offsetof(PAK3dObjRecord, shadowFlags) == 0x68);
static_assert(offsetof(PAK3dObjRecord, shadowByte78) == 0x78);
static_assert(offsetof(PAK3dObjRecord, shadowWords) == 0x7C);
static_assert(offsetof(PAK3dObjRecord, shadowTextureCrc) == 0x8C);
static_assert(offsetof(PAK3dObjRecord, shadowFloats) == 0x90);
static_assert(offsetof(PAK3dObjRecord, shadowB0) == 0xB0);
static_assert(offsetof(PAK3dObjRecord, bytesC8) == 0xC8);
static_assert(offsetof(PAK3dObjRecord, gateParams) == 0xCC);
static_assert(offsetof(PAK3dObjRecord, animTreeCrc) == 0x114);
static_assert(offsetof(PAK3dObjRecord, distance11C) == 0x11C);
static_assert(offsetof(PAK3dObjRecord, instanceWords) == 0x124);
static_assert(offsetof(PAK3dObjRecord, boneFlags) == 0x134);
static_assert(offsetof(PAK3dObjRecord, boneCrc) == 0x138);
static_assert(sizeof(PAK3dObjRecord) == 316);

// The 80-byte shadow parameter block handed to the 3D object.
struct PAKShadowParams {
  vel::be<uint32_t> flags;
  vel::be<uint32_t> word04;
  vel::be<uint32_t> bone;
  vel::be<uint32_t> word0C;
  uint8_t byte10, byte11;
  uint8_t pad12[2];
  vel::be<uint32_t> words[4];
  vel::be<uint32_t> textureData;
  vel::be<uint32_t> texture;
  vel::be<float> floats[8];
  vel::be<uint32_t> word4C;
};
static_assert(offsetof(PAKShadowParams, byte10) == 0x10);
static_assert(offsetof(PAKShadowParams, words) == 0x14);
static_assert(offsetof(PAKShadowParams, textureData) == 0x24);
static_assert(offsetof(PAKShadowParams, texture) == 0x28);
static_assert(offsetof(PAKShadowParams, floats[4]) == 0x3C);
static_assert(offsetof(PAKShadowParams, word4C) == 0x4C);
static_assert(sizeof(PAKShadowParams) == 80);

// One stored 510 item (116 bytes) and the 84-byte item the 3D object gets.
struct PAKStoredItem {
  vel::be<uint32_t> w0;
  uint8_t unused04[32];
  vel::be<uint32_t> w1;
  vel::be<uint32_t> resourceCrc;  // type 17
  vel::be<uint32_t> boneCount;    // at most 4
  vel::be<uint32_t> boneCrcs[4];
  vel::be<float> vectors[4][3];
  vel::be<float> w2;
};
static_assert(offsetof(PAKStoredItem, w1) == 0x24);
static_assert(offsetof(PAKStoredItem, boneCount) == 0x2C);
static_assert(offsetof(PAKStoredItem, vectors) == 0x40);
static_assert(offsetof(PAKStoredItem, w2) == 0x70);
static_assert(sizeof(PAKStoredItem) == 116);

struct PAKRecordItem {
  vel::be<uint32_t> w0;
  vel::be<uint32_t> w1;
  vel::be<uint32_t> resource;
  vel::be<float> w2;
  vel::be<uint32_t> boneCount;
  vel::be<uint32_t> bones[4];
  vel::be<float> vectors[4][3];
};
static_assert(offsetof(PAKRecordItem, bones) == 0x14);
static_assert(offsetof(PAKRecordItem, vectors) == 0x24);
static_assert(sizeof(PAKRecordItem) == 84);

// A parent link of the package (12 bytes).
struct PAKParentLink {
  vel::be<uint32_t> child;  // handle
  vel::be<uint32_t> parentCrc;
  vel::be<uint32_t> parentBoneCrc;
};
static_assert(sizeof(PAKParentLink) == 12);

namespace vel::logic::objlib {
inline constexpr uint32_t kScratchBytes = 320;
inline constexpr uint32_t kShapeDataBytes = 2176;  // the entry reader's shape-data buffer
inline constexpr uint32_t kMaxParentLinks = 1024, kParentLinkBytes = 0x3000;
inline constexpr uint32_t kMaxRecordItems = 40, kMaxFieldChunks = 32, kMaxItemBones = 4;
inline constexpr uint32_t kGateTag = 0x2D2D0000u;
inline constexpr uint32_t kPhysicsPositionW = 0x82067B00u;  // image constant, the position's fourth component
// Sub-chunk ids.
inline constexpr uint32_t kLogicChunk = 502, kPhysicsChunk = 503, kRecordChunk = 511, kSharedDataChunk = 5009,
                          kUsedResourcesChunk = 5020, kEmissionChunk = 258, kFieldChunk = 514, kItemChunk = 510,
                          kSplineNodesChunk = 2503, kZoneExtraChunk = 2604;
// Record block sizes by type code (257..263) for the current versions.
inline constexpr uint32_t kTypeFirst = 257, kTypeLast = 263;
// 3D object fields the reader writes.
inline constexpr uint32_t k3dClass = 0x82068570u, k3dSecondClass = 0x82068590u;
inline constexpr uint32_t kEmitterClass = 0x82068640u, kEmitterSecondClass = 0x82068660u;
inline constexpr uint32_t kExtCreateBody = 0x8216FE60u;  // (skeleton data, physics object)
inline constexpr uint32_t kExtResourceRelease = 0x82172C38u;  // (resource)
inline constexpr uint32_t k3dModelInstance = 0x154;      // a 3D object's model instance; its +0x2C the skeleton data

// A 3D object's skeleton data (word +0x2C of its model instance), or 0.
uint32_t SkeletonData(uint8_t* base, uint32_t object);
// The object of `type` that a template name CRC names (0 and 0xFFFFFFFF
// name none; with `check`, only a live object of the type), or 0.
uint32_t FindTemplate(PPCContext& ctx, uint8_t* base, uint32_t type, uint32_t crc, uint32_t check);
}  // namespace vel::logic::objlib

KILN_GUEST_DECLARE(vel_PAK_LoadGameObjLibrary);        // (manager, chunk 4 reader, stream, package)
KILN_GUEST_DECLARE(vel_PAK_ReadGameObjEntry);          // (manager, object sub-chunk, stream, package, name CRC) -> object
KILN_GUEST_DECLARE(vel_PAK_CreateGameObjFromRecord);   // (manager, record sub-chunk, stream, package, name CRC, block) -> object
KILN_GUEST_DECLARE(vel_PAK_Setup3dObjFromRecord);      // (3D object, block)
KILN_GUEST_DECLARE(vel_PAK_Read3dObjShadowParams);     // (3D object, block)
KILN_GUEST_DECLARE(vel_PAK_ReadGameObjRecordExtras);   // (511 reader, stream, object)
KILN_GUEST_DECLARE(vel_PAK_ReadLogicInstanceChunk);    // (502 reader, instance, stream) -> f1 distance
KILN_GUEST_DECLARE(vel_PAK_ReadPhysicsChunk);          // (503 reader, stream, physics object) -> f1 distance
KILN_GUEST_DECLARE(vel_PAK_ReadPhysicsShapeList);      // (reader, stream, count at, data buffer, headers at)
KILN_GUEST_DECLARE(vel_PAK_SetupGameObjPhysics);       // (object, block, physics, count, data, headers)
