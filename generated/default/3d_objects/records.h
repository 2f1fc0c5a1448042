// The 3D object's guest records (object, instance data, bone, colour keys)
// and the three node pools they come from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "logic/logic.h"
#include "memory/pool_row.h"
#include "array/bu_array.h"
#include "update_gate/update_gate.h"
#include "vel/be.h"

// One LOD record per view.
struct Obj3dLodView {
  vel::be<float> distance;
  vel::be<float> progress;  // cross-fade progress
  uint8_t level;            // 255 none
  uint8_t fadingLevel;      // 255 no cross-fade
  uint8_t spare[2];
};
static_assert(sizeof(Obj3dLodView) == 12);

struct Obj3dLodLevel {
  vel::be<uint16_t> a;
  vel::be<uint16_t> b;
  vel::be<float> value;
};
static_assert(sizeof(Obj3dLodLevel) == 8);

// A clippable part: class table, camera mask, slot index, slot record.
struct Obj3dClippable {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> camMask;
  vel::be<int32_t> slotIndex;
  vel::be<uint32_t> slot;
};
static_assert(sizeof(Obj3dClippable) == 16);

// The 3D object (object type 258): the game-object base, then its own part.
struct Obj3d {
  GOGameObj go;
  // The clippable part (second base) starts here.
  vel::be<uint32_t> clipVptr;
  vel::be<uint32_t> renderCamMask;
  vel::be<int32_t> clipSlotIndex;
  vel::be<uint32_t> clipSlot;
  vel::be<uint32_t> flags;
  vel::be<float> opacity;
  vel::be<float> softBodyInterpolation;
  vel::be<float> fadeDistance;
  vel::be<float> clipDistance;
  vel::be<float> distanceLimit2;
  vel::be<float> distanceLimit3;
  vel::be<uint32_t> sourceObject;
  vel::be<uint16_t> materialSlotCount;
  vel::be<uint16_t> reserved16;
  vel::be<uint32_t> ownInstanceData;
  vel::be<uint32_t> instanceData;
  uint8_t haloParams[12];
  vel::be<uint32_t> screenUVTransform;
  vel::be<uint32_t> materialSlots;
  Obj3dClippable shadowClippable;
  vel::be<uint32_t> self;
  uint8_t inShadowClipList;
  uint8_t pad385[3];
  vel::be<uint32_t> boundsPartner;
  vel::be<int32_t> motionTrailSlot;
  vel::be<uint32_t> lightEffectMask;
  vel::be<uint32_t> reserved400;
  vel::be<uint32_t> lodTransitionMask;
  Obj3dLodView lodViews[4];
  Obj3dLodLevel lodLevels[4];
  vel::be<uint32_t> dynamicMeshes;
  vel::be<uint32_t> colorKeys;
  vel::be<uint32_t> auxRecords[5];
  vel::be<uint32_t> renderBinding;
  vel::be<uint32_t> extBuffer;
  uint8_t untouched524[120];
  vel::be<uint32_t> extWord644;
  // The embedded update-job record.
  vel::be<uint32_t> updateJob;
  vel::be<uint32_t> updateJobWord;
  vel::be<float> updateJobTime;
  vel::be<uint32_t> updateJobOwner;
  BURecursiveLock extLock1;
  BURecursiveLock extLock2;
  uint8_t untouched704[76];
  vel::be<uint32_t> extGeometryWords[7];
  vel::be<float> shadowDirX;
  vel::be<float> shadowDirY;
  vel::be<float> shadowDirZ;
  vel::be<uint16_t> domePriority;
  uint8_t pad822[2];
};
static_assert(sizeof(Obj3d) == 824);
static_assert(offsetof(Obj3d, go.flags) == 12);
static_assert(offsetof(Obj3d, go.physics) == 24);
static_assert(offsetof(Obj3d, go.handle) == 28);
static_assert(offsetof(Obj3d, go.world) == 32);
static_assert(offsetof(Obj3d, go.local) == 96);
static_assert(offsetof(Obj3d, go.parentTransform) == 160);
static_assert(offsetof(Obj3d, go.bone) == 176);
static_assert(offsetof(Obj3d, go.firstChild) == 224);
static_assert(offsetof(Obj3d, go.parent) == 228);
static_assert(offsetof(Obj3d, go.nextSibling) == 232);
static_assert(offsetof(Obj3d, go.type) == 280);
static_assert(offsetof(Obj3d, clipVptr) == 284);
static_assert(offsetof(Obj3d, renderCamMask) == 288);
static_assert(offsetof(Obj3d, clipSlotIndex) == 292);
static_assert(offsetof(Obj3d, clipSlot) == 296);
static_assert(offsetof(Obj3d, flags) == 300);
static_assert(offsetof(Obj3d, opacity) == 304);
static_assert(offsetof(Obj3d, softBodyInterpolation) == 308);
static_assert(offsetof(Obj3d, fadeDistance) == 312);
static_assert(offsetof(Obj3d, clipDistance) == 316);
static_assert(offsetof(Obj3d, distanceLimit2) == 320);
static_assert(offsetof(Obj3d, distanceLimit3) == 324);
static_assert(offsetof(Obj3d, sourceObject) == 328);
static_assert(offsetof(Obj3d, materialSlotCount) == 332);
static_assert(offsetof(Obj3d, reserved16) == 334);
static_assert(offsetof(Obj3d, ownInstanceData) == 336);
static_assert(offsetof(Obj3d, instanceData) == 340);
static_assert(offsetof(Obj3d, haloParams) == 344);
static_assert(offsetof(Obj3d, screenUVTransform) == 356);
static_assert(offsetof(Obj3d, materialSlots) == 360);
static_assert(offsetof(Obj3d, shadowClippable) == 364);
static_assert(offsetof(Obj3d, self) == 380);
static_assert(offsetof(Obj3d, inShadowClipList) == 384);
static_assert(offsetof(Obj3d, boundsPartner) == 388);
static_assert(offsetof(Obj3d, motionTrailSlot) == 392);
static_assert(offsetof(Obj3d, lightEffectMask) == 396);
static_assert(offsetof(Obj3d, reserved400) == 400);
static_assert(offsetof(Obj3d, lodTransitionMask) == 404);
static_assert(offsetof(Obj3d, lodViews) == 408);
static_assert(offsetof(Obj3d, lodLevels) == 456);
static_assert(offsetof(Obj3d, dynamicMeshes) == 488);
static_assert(offsetof(Obj3d, colorKeys) == 492);
static_assert(offsetof(Obj3d, auxRecords) == 496);
static_assert(offsetof(Obj3d, renderBinding) == 516);
static_assert(offsetof(Obj3d, extBuffer) == 520);
static_assert(offsetof(Obj3d, extWord644) == 644);
static_assert(offsetof(Obj3d, updateJob) == 648);
static_assert(offsetof(Obj3d, updateJobWord) == 652);
static_assert(offsetof(Obj3d, updateJobTime) == 656);
static_assert(offsetof(Obj3d, updateJobOwner) == 660);
static_assert(offsetof(Obj3d, extLock1) == 664);
static_assert(offsetof(Obj3d, extLock2) == 684);
static_assert(offsetof(Obj3d, extGeometryWords) == 780);
static_assert(offsetof(Obj3d, shadowDirX) == 808);
static_assert(offsetof(Obj3d, shadowDirY) == 812);
static_assert(offsetof(Obj3d, shadowDirZ) == 816);
static_assert(offsetof(Obj3d, domePriority) == 820);

// The shadow parameter block (instance data +176, 80 bytes): the fields
// the bounds read; the block's full layout belongs to the material code.
struct Obj3dShadowParams {
  vel::be<uint32_t> flags;  // 0x1 casts, 0x2 second list, 0x40 box radius from the clip sphere, 0x1000 light shadows
  vel::be<uint32_t> options[3];
  uint8_t byte16;
  uint8_t lodLevel;  // 15 when not below the model's level count
  uint8_t unknown18[18];
  vel::be<uint32_t> option36;
  vel::be<uint32_t> resource;  // resource with discardable data
  vel::be<float> radius;       // the shadow scale of the box
  vel::be<float> values[5];
  vel::be<float> fadeLength;
  vel::be<float> length;
  vel::be<uint32_t> lightOption;
};
static_assert(sizeof(Obj3dShadowParams) == 80);
static_assert(offsetof(Obj3dShadowParams, lodLevel) == 17);
static_assert(offsetof(Obj3dShadowParams, option36) == 36);
static_assert(offsetof(Obj3dShadowParams, resource) == 40);
static_assert(offsetof(Obj3dShadowParams, radius) == 44);
static_assert(offsetof(Obj3dShadowParams, fadeLength) == 68);
static_assert(offsetof(Obj3dShadowParams, length) == 72);
static_assert(offsetof(Obj3dShadowParams, lightOption) == 76);

// The per-geometry runtime state of a 3D object.
struct Obj3dInstanceData {
  vel::be<uint32_t> geometryStorage;
  vel::be<uint32_t> skeletonStorage;
  vel::be<uint32_t> aArray;
  vel::be<uint32_t> materialInstances;
  vel::be<float> lodOverrides[4];  // -1.0 = none
  vel::be<uint32_t> levelArray1;
  vel::be<uint32_t> levelArray2;
  vel::be<uint32_t> bones;
  vel::be<uint32_t> skeleton;  // bone count u32 at +80
  vel::be<uint32_t> model;     // materials at +84 (960 bytes each), count at +108
  vel::be<uint32_t> word52;
  vel::be<uint32_t> word56;
  vel::be<uint32_t> instanceCount;  // live shared instances
  vel::be<uint16_t> animatedMaterialCount;
  uint8_t pad66[2];
  vel::be<uint32_t> animatedMaterials;
  vel::be<uint32_t> animTree;
  vel::be<float> animClipDistance;
  UpdateGate gate;
  Obj3dShadowParams shadow;
  vel::be<uint32_t> specularFromLights;
};
static_assert(sizeof(Obj3dInstanceData) == 260);
static_assert(offsetof(Obj3dInstanceData, skeletonStorage) == 4);
static_assert(offsetof(Obj3dInstanceData, aArray) == 8);
static_assert(offsetof(Obj3dInstanceData, materialInstances) == 12);
static_assert(offsetof(Obj3dInstanceData, lodOverrides) == 16);
static_assert(offsetof(Obj3dInstanceData, levelArray1) == 32);
static_assert(offsetof(Obj3dInstanceData, levelArray2) == 36);
static_assert(offsetof(Obj3dInstanceData, bones) == 40);
static_assert(offsetof(Obj3dInstanceData, skeleton) == 44);
static_assert(offsetof(Obj3dInstanceData, model) == 48);
static_assert(offsetof(Obj3dInstanceData, word52) == 52);
static_assert(offsetof(Obj3dInstanceData, instanceCount) == 60);
static_assert(offsetof(Obj3dInstanceData, animatedMaterialCount) == 64);
static_assert(offsetof(Obj3dInstanceData, animatedMaterials) == 68);
static_assert(offsetof(Obj3dInstanceData, animTree) == 72);
static_assert(offsetof(Obj3dInstanceData, animClipDistance) == 76);
static_assert(offsetof(Obj3dInstanceData, gate) == 80);
static_assert(offsetof(Obj3dInstanceData, gate.flags) == 152);
static_assert(offsetof(Obj3dInstanceData, gate.maxWait) == 156);
static_assert(offsetof(Obj3dInstanceData, gate.accumulated) == 160);
static_assert(offsetof(Obj3dInstanceData, shadow) == 176);
static_assert(offsetof(Obj3dInstanceData, specularFromLights) == 256);

// A bone: model matrix (in the object's space), local matrix, parent link
// (parent bone, or the object's matrix block for a root bone), owner link.
struct Obj3dBone {
  vel::be<float> model[4][4];
  vel::be<float> local[4][4];
  vel::be<uint32_t> parentLink;
  vel::be<uint32_t> ownerLink;
  uint8_t spare[8];
};
static_assert(sizeof(Obj3dBone) == 144);
static_assert(offsetof(Obj3dBone, local) == 64);
static_assert(offsetof(Obj3dBone, parentLink) == 128);
static_assert(offsetof(Obj3dBone, ownerLink) == 132);

// Sixteen colour keys, one block per object whose model asks for them.
struct Obj3dColorKeys {
  vel::be<float> keys[16];
};
static_assert(sizeof(Obj3dColorKeys) == 64);


// A per-view fade record of the view builder.
struct Obj3dFade {
  vel::be<uint16_t> stamp;  // low 16 bits of the frame counter at the last step
  vel::be<uint16_t> flags;  // 0x1 running, 0x2 fading in, 0x4 fading out
  vel::be<float> value;
};
static_assert(sizeof(Obj3dFade) == 8);

// What one object changes on one material of its model (a slot of the
// renderer's light-node pool, made on first use).
struct Obj3dMaterialInstance {
  vel::be<uint32_t> animInstance;  // MaterialAnimInstance, 0 none
  vel::be<uint16_t> drawnMaterial;
  uint8_t flags;  // 0x80 enabled, 0x40 distortion on
  uint8_t pad7;
  vel::be<float> distortion1;
  vel::be<float> distortion2;
  vel::be<uint32_t> text;  // 84-byte text record, 0 none
  vel::be<float> specular[4];
};
static_assert(sizeof(Obj3dMaterialInstance) == 36);
static_assert(offsetof(Obj3dMaterialInstance, drawnMaterial) == 4);
static_assert(offsetof(Obj3dMaterialInstance, flags) == 6);
static_assert(offsetof(Obj3dMaterialInstance, distortion1) == 8);
static_assert(offsetof(Obj3dMaterialInstance, text) == 16);
static_assert(offsetof(Obj3dMaterialInstance, specular) == 20);

// The material animation instance (640 bytes): the fields the 3D object
// code sets; the record's full meaning is the animation code's.
struct MaterialAnimInstance {
  vel::be<uint32_t> current;
  uint8_t outputs[484];
  vel::be<uint32_t> stateFlags;  // 0x8 time was set, 0x10 initial
  vel::be<float> speedScale;
  vel::be<uint32_t> ownerHandle;
  vel::be<uint32_t> userValue1;
  vel::be<uint32_t> queuedFollower;
  vel::be<uint32_t> followerMode;
  vel::be<uint32_t> followerOwner;
  vel::be<uint32_t> userValue2;
  vel::be<float> timesA[6];     // +520
  vel::be<uint32_t> keysA[6];   // +544
  vel::be<float> timesB[4];     // +568
  vel::be<float> timesC[5];     // +584
  vel::be<uint32_t> keysB[4];   // +604
  vel::be<uint32_t> keysC[5];   // +620
};
static_assert(sizeof(MaterialAnimInstance) == 640);
static_assert(offsetof(MaterialAnimInstance, stateFlags) == 488);
static_assert(offsetof(MaterialAnimInstance, speedScale) == 492);
static_assert(offsetof(MaterialAnimInstance, ownerHandle) == 496);
static_assert(offsetof(MaterialAnimInstance, userValue1) == 500);
static_assert(offsetof(MaterialAnimInstance, queuedFollower) == 504);
static_assert(offsetof(MaterialAnimInstance, followerMode) == 508);
static_assert(offsetof(MaterialAnimInstance, followerOwner) == 512);
static_assert(offsetof(MaterialAnimInstance, userValue2) == 516);
static_assert(offsetof(MaterialAnimInstance, timesA) == 520);
static_assert(offsetof(MaterialAnimInstance, keysA) == 544);
static_assert(offsetof(MaterialAnimInstance, timesB) == 568);
static_assert(offsetof(MaterialAnimInstance, timesC) == 584);
static_assert(offsetof(MaterialAnimInstance, keysB) == 604);
static_assert(offsetof(MaterialAnimInstance, keysC) == 620);

// The list of objects shown, hidden, woken and put to sleep by their
// distance to a watcher (one instance; its address in the word at
// 0x824AFACC, allocated by the game-object manager).
struct GOAutoDeactivation {
  vel::be<uint32_t> watcher;  // engine handle; 0x80000001 own object; 0x80000006 / 0xFFFFFFFF none
  vel::be<float> position[3];
  BUArray entries;  // 8-byte entries {object, f32 remaining distance}
  uint8_t started;
  uint8_t pad41[3];
};
static_assert(sizeof(GOAutoDeactivation) == 44);
static_assert(offsetof(GOAutoDeactivation, entries) == 16);
static_assert(offsetof(GOAutoDeactivation, entries.growStep) == 24);
static_assert(offsetof(GOAutoDeactivation, entries.minCapacity) == 28);
static_assert(offsetof(GOAutoDeactivation, entries.allowShrink) == 32);
static_assert(offsetof(GOAutoDeactivation, entries.data) == 36);
static_assert(offsetof(GOAutoDeactivation, started) == 40);

namespace vel::objects3d {

// 3D-object flags (+300) this code reads or writes.
inline constexpr uint32_t kBonesChanged = 0x1, kAccurateSphere = 0x2, kSharedInstance = 0x4, kInstanceSource = 0x8,
                          kNoBoneStorage = 0x04000000u;

// Model resource fields (960-byte material records from the array at +84).
inline constexpr uint32_t kModelMaterials = 84, kModelMaterialCount = 108, kModelLevelCount = 148;
inline constexpr uint32_t kMaterialBytes = 960, kMaterialFlagsB = 16;
inline constexpr uint32_t kMainClipList = 0x824D71ECu, kShadowClipList = 0x824D723Cu;

// A shared instance's material slot table rebuilt (freed with the old
// count, made anew) when its model's material count differs from the
// table's; nothing without a model (`rebuild_without_model`: a missing
// model counts as 0 materials).
void RebuildMaterialSlotsOnCountChange(PPCContext& ctx, uint8_t* base, uint32_t object, bool rebuild_without_model);

// The resource references of the first `count` slots of a slot table
// released (words 0, 4, 8, 12 of each slot, in order).
void ReleaseMaterialSlotReferences(PPCContext& ctx, uint8_t* base, uint32_t table, uint32_t count);

// The pools: descriptor, back-link offset, stride, alloc, free, grow.
inline constexpr vel::memory::PoolRow kObjectPool{0x824E70E4u, 824, 832, 0, 0, 0x820E6400u};
inline constexpr vel::memory::PoolRow kInstanceDataPool{0x824E711Cu, 260, 288, 0, 0, 0x820E64B0u};
inline constexpr vel::memory::PoolRow kColorKeyPool{0x824E7154u, 64, 80, 0, 0, 0x820E6568u};

}  // namespace vel::objects3d

KILN_GUEST_DECLARE(vel_GO3dObjNode832_Alloc);  // () -> record or 0
KILN_GUEST_DECLARE(vel_GO3dObjNode832_Free);   // (record)
KILN_GUEST_DECLARE(vel_GO3dObjNode832_Grow);   // (count)
KILN_GUEST_DECLARE(vel_Node288_Alloc);
KILN_GUEST_DECLARE(vel_Node288_Free);
KILN_GUEST_DECLARE(vel_Node288_Grow);
KILN_GUEST_DECLARE(vel_Node80_Alloc);
KILN_GUEST_DECLARE(vel_Node80_Free);
KILN_GUEST_DECLARE(vel_Node80_Grow);
KILN_GUEST_DECLARE(vel_3dObj_PoolAlloc);             // () -> record or 0
KILN_GUEST_DECLARE(vel_3dObjColorKeys_PoolAlloc);    // () -> block or 0
KILN_GUEST_DECLARE(vel_3dObjColorKeys_Init);         // (block) -> block
KILN_GUEST_DECLARE(vel_3dObjInstanceData_Init);      // (block) -> block
KILN_GUEST_DECLARE(vel_3dObj_BoneSetLocalPos);       // (object, bone, Y axis, Z axis, position)
KILN_GUEST_DECLARE(vel_3dObj_BoneSetWorldPos);       // (object, bone, Y axis, Z axis, position)
KILN_GUEST_DECLARE(vel_3dObj_UpdateChildWorldMatrices);  // (object)
KILN_GUEST_DECLARE(vel_3dObj_PostAnimationRefresh);      // (object)
KILN_GUEST_DECLARE(vel_3dObj_AttachChildToBone);         // (object, child, bone index)
KILN_GUEST_DECLARE(vel_3dObj_GetBoundingSphere);         // (object, centre out or 0, radius out or 0)
KILN_GUEST_DECLARE(vel_3dObj_ComputeCasterSphere);       // (object, sphere out)
KILN_GUEST_DECLARE(vel_3dObj_ComputeShadowSphere);       // (object, sphere out)
KILN_GUEST_DECLARE(vel_3dObj_SetFlagsRecursive);         // (object, bits)
KILN_GUEST_DECLARE(vel_3dObj_ClearFlagsRecursive);       // (object, bits)
KILN_GUEST_DECLARE(vel_3dObjFade_Step);                  // (fade record)
KILN_GUEST_DECLARE(vel_3dObj_GetWorldBoundingSphere);    // (object, sphere out)
KILN_GUEST_DECLARE(vel_3dObj_ComputeShadowBox);          // (shadow clippable part, box out)
KILN_GUEST_DECLARE(vel_GOAuxRecord_FreeBuffers);         // (auxiliary record)
KILN_GUEST_DECLARE(vel_3dObj_DeleteBaseFromClippable);   // (clippable part, flags)
KILN_GUEST_DECLARE(vel_3dObj_DeleteFromClippable);       // (clippable part, flags)
KILN_GUEST_DECLARE(vel_3dObj_AllocMaterialSlots);            // (object)
KILN_GUEST_DECLARE(vel_3dObj_FreeMaterialSlots);             // (object, entries to visit)
KILN_GUEST_DECLARE(vel_3dObj_MaterialAnimStart);             // (object, material, key, descriptor, play flags, owner, query)
KILN_GUEST_DECLARE(vel_3dObj_MaterialAnimSetTime);           // (object, material, f1 time)
KILN_GUEST_DECLARE(vel_3dObj_SetShadowParams);               // (object, 80-byte block)
KILN_GUEST_DECLARE(vel_3dObj_UpdateShadowClipRegistration);  // (object)
KILN_GUEST_DECLARE(vel_3dObj_GetMaterialInstance);           // (object, material) -> record or 0
KILN_GUEST_DECLARE(vel_3dObj_MaterialSetFormattedText);      // (object, material, text handle, ...)
KILN_GUEST_DECLARE(vel_MaterialAnimInstance_Init);           // (block) -> block
KILN_GUEST_DECLARE(vel_MaterialAnimInstance_GetTime);        // (instance) -> f1
KILN_GUEST_DECLARE(vel_3dObj_Update);            // (object, f1 frame time)
KILN_GUEST_DECLARE(vel_3dObj_UpdateAnimation);   // (object, f1 frame time)
KILN_GUEST_DECLARE(vel_3dObj_AnimateSkeleton);   // (object, f1 time to animate)
KILN_GUEST_DECLARE(vel_3dObj_SelectLodLevel);    // (object, f1 distance) -> level or -1
KILN_GUEST_DECLARE(vel_3dObj_SetViewDistance);   // (object, view, f1 distance)
KILN_GUEST_DECLARE(vel_GOAutoDeactivation_Touch);        // (list, object)
KILN_GUEST_DECLARE(vel_GOAutoDeactivation_Update);       // (list)
KILN_GUEST_DECLARE(vel_GOAutoDeactivation_CheckObject);  // (list, object, f1 factor)
KILN_GUEST_DECLARE(vel_3dObj_SkinPositions);  // (object, out, count, 40-byte records, M, only-unsimulated)
KILN_GUEST_DECLARE(vel_3dObj_SkinVertices);   // (object, positions, normals or 0, tangents or 0, count, 44-byte records, M)
KILN_GUEST_DECLARE(vel_3dObj_ConstructBase);         // (record, copy key) -> record
KILN_GUEST_DECLARE(vel_3dObj_ConstructSecondLayer);  // (record, copy key) -> record
KILN_GUEST_DECLARE(vel_3dObj_Construct);             // (record, copy key) -> record: second and final layers
KILN_GUEST_DECLARE(vel_3dObj_DestructBase);          // (object)
KILN_GUEST_DECLARE(vel_3dObj_DestructSecondLayer);   // (object)
KILN_GUEST_DECLARE(vel_3dObj_Destruct);              // (object)
KILN_GUEST_DECLARE(vel_3dObj_Delete);                // (object, flags) -> object
KILN_GUEST_DECLARE(vel_3dObj_DeleteSecondLayer);     // (object, flags)
KILN_GUEST_DECLARE(vel_3dObj_DeleteBase);            // (object, flags)
KILN_GUEST_DECLARE(vel_3dObj_FreeDynamicMeshes);     // (object)
KILN_GUEST_DECLARE(vel_3dObj_CanRelease);            // (object) -> 1 or 0
KILN_GUEST_DECLARE(vel_3dObj_NoOp);                  // (object)
KILN_GUEST_DECLARE(vel_3dObj_RegisterMotionTrails);          // (object, count, descriptions, source or 0)
KILN_GUEST_DECLARE(vel_3dObj_CopyMotionTrails);              // (source, target, share byte)
KILN_GUEST_DECLARE(vel_3dObj_MotionTrailSetFollowAnimation); // (object, enable byte, index or -1)
KILN_GUEST_DECLARE(vel_3dObj_Activate);    // (object)
KILN_GUEST_DECLARE(vel_3dObj_Deactivate);  // (object)
KILN_GUEST_DECLARE(vel_3dObj_ConstructFromSource);  // (record, source instance data, share byte, copy key) -> record
KILN_GUEST_DECLARE(vel_3dObj_Copy);                 // (source, parent argument, share byte, group) -> copy or 0
KILN_GUEST_DECLARE(vel_3dObj_ComputeGeometryBlockSize);  // (object, model or 0, counter address)
KILN_GUEST_DECLARE(vel_3dObj_CarveGeometryBlock);        // (object, model or 0, instance data, cursor address)
KILN_GUEST_DECLARE(vel_3dObj_LayOutBones);               // (object, skeleton or 0, instance data, cursor address)
KILN_GUEST_DECLARE(vel_3dObj_ReleaseInstanceData);      // (object)
KILN_GUEST_DECLARE(vel_3dObj_ReleaseGeometryStorage);   // (object)
KILN_GUEST_DECLARE(vel_3dObj_ReleaseBoneStorage);       // (object)
KILN_GUEST_DECLARE(vel_3dObjInstanceData_CopySettings);  // (source data, target object, target data)
KILN_GUEST_DECLARE(vel_3dObj_InstanciateFrom);           // (object, source)
KILN_GUEST_DECLARE(vel_3dObj_Uninstanciate);             // (object)
KILN_GUEST_DECLARE(vel_3dObjUpdateJob_Attach);              // (job record, owner): shared by the emitters' job record
KILN_GUEST_DECLARE(vel_3dObjUpdateJob_DeletingDestructor);  // (job record, flags): the job base class back
