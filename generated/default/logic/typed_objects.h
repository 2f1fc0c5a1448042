// The typed game objects that follow the common record (timers, zones): their
// records, pools, world tables and guest functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "logic/logic.h"
#include "memory/pool_row.h"
#include "vel/be.h"

// A timer of a game object (24 bytes, in a 32-byte pool slot).
struct GOTimer {
  vel::be<uint32_t> value;  // passed back in every event
  vel::be<float> elapsed;
  vel::be<float> interval;  // 0.0: never fires
  vel::be<uint32_t> flags;  // vel::logic::timer flags
  vel::be<uint32_t> handle;
  vel::be<uint32_t> next;
};
static_assert(sizeof(GOTimer) == 24);
static_assert(offsetof(GOTimer, flags) == 0x0C);
static_assert(offsetof(GOTimer, handle) == 0x10);
static_assert(offsetof(GOTimer, next) == 0x14);

// The payload of the timer event (event 5).
struct GOTimerEvent {
  vel::be<uint32_t> handle;
  vel::be<uint32_t> value;
  vel::be<float> interval;
};
static_assert(sizeof(GOTimerEvent) == 12);

// A zone's extra record (36 bytes, an engine allocation of the zone).
struct GOZoneExtra {
  vel::be<uint32_t> words[7];  // word 0: the priority among light zones
  vel::be<uint32_t> count;
  vel::be<uint32_t> entries;  // count pointers to 8-byte entries
};
static_assert(sizeof(GOZoneExtra) == 36);
static_assert(offsetof(GOZoneExtra, count) == 0x1C);
static_assert(offsetof(GOZoneExtra, entries) == 0x20);

// A zone: a vertical prism in the object's local space (356 bytes, in a
// 368-byte pool slot).
struct GOZone {
  GOGameObj object;
  vel::be<float> height;
  vel::be<uint32_t> vertices;  // count x three f32, an engine allocation
  vel::be<uint32_t> count;
  vel::be<float> centre[3];  // local bounding sphere
  vel::be<float> radius;
  vel::be<float> worldCentre[3];  // refreshed by every test
  vel::be<float> worldRadius;
  vel::be<uint32_t> zoneFlags;  // vel::logic::zone flags
  vel::be<uint32_t> extra;      // GOZoneExtra or 0
  vel::be<uint32_t> priority;
  vel::be<uint32_t> reverbResource;  // type 22 handle, -1 none
  vel::be<uint32_t> reverbRecord;    // of the audio manager, -1 none
  vel::be<uint32_t> marginResource;  // type 9 handle, -1 none
  vel::be<float> margin;
};
static_assert(sizeof(GOZone) == 356);
static_assert(offsetof(GOZone, height) == 0x11C);
static_assert(offsetof(GOZone, vertices) == 0x120);
static_assert(offsetof(GOZone, count) == 0x124);
static_assert(offsetof(GOZone, centre) == 0x128);
static_assert(offsetof(GOZone, radius) == 0x134);
static_assert(offsetof(GOZone, worldCentre) == 0x138);
static_assert(offsetof(GOZone, worldRadius) == 0x144);
static_assert(offsetof(GOZone, zoneFlags) == 0x148);
static_assert(offsetof(GOZone, extra) == 0x14C);
static_assert(offsetof(GOZone, priority) == 0x150);
static_assert(offsetof(GOZone, reverbResource) == 0x154);
static_assert(offsetof(GOZone, reverbRecord) == 0x158);
static_assert(offsetof(GOZone, marginResource) == 0x15C);
static_assert(offsetof(GOZone, margin) == 0x160);

// A spline node (44 bytes), local space.
struct GOSplineNode {
  vel::be<float> in[3];   // third control point of the segment ending here
  vel::be<float> pos[3];  // the node's position
  vel::be<float> out[3];  // second control point of the segment starting here
  vel::be<uint32_t> data;  // shared data block reference, or 0
  vel::be<float> length;   // written by the rebuild
};
static_assert(sizeof(GOSplineNode) == 44);
static_assert(offsetof(GOSplineNode, pos) == 0x0C);
static_assert(offsetof(GOSplineNode, out) == 0x18);
static_assert(offsetof(GOSplineNode, data) == 0x24);
static_assert(offsetof(GOSplineNode, length) == 0x28);

// A sample of the spline's polyline (16 bytes): local position and distance.
struct GOSplineSample {
  vel::be<float> pos[3];
  vel::be<float> distance;
};
static_assert(sizeof(GOSplineSample) == 16);

// A box (24 bytes): minimum and maximum corners.
struct GOSplineBox {
  vel::be<float> min[3];
  vel::be<float> max[3];
};
static_assert(sizeof(GOSplineBox) == 24);

// A spline object (492 bytes, in a 496-byte pool slot).
struct GOSpline {
  GOGameObj object;
  vel::be<uint32_t> splineFlags;  // vel::logic::spline flags
  vel::be<uint32_t> perSegment;   // samples strictly between two nodes (S)
  vel::be<float> centre[3];       // bounding sphere, world space
  vel::be<float> radius;
  vel::be<uint32_t> nodeCount;
  vel::be<uint32_t> nodes;
  vel::be<float> length;  // total polyline length
  vel::be<uint32_t> sampleCount;
  vel::be<uint32_t> samples;
  GOSplineBox box;  // local space
  vel::be<uint32_t> segmentCount;
  vel::be<uint32_t> segmentBoxes;
  vel::be<float> world[4][4];    // cached world matrix
  vel::be<float> inverse[4][4];  // its inverse
  vel::be<uint32_t> stamp;       // rebuild counter at the last rebuild
};
static_assert(sizeof(GOSpline) == 492);
static_assert(offsetof(GOSpline, splineFlags) == 0x11C);
static_assert(offsetof(GOSpline, perSegment) == 0x120);
static_assert(offsetof(GOSpline, centre) == 0x124);
static_assert(offsetof(GOSpline, radius) == 0x130);
static_assert(offsetof(GOSpline, nodeCount) == 0x134);
static_assert(offsetof(GOSpline, nodes) == 0x138);
static_assert(offsetof(GOSpline, length) == 0x13C);
static_assert(offsetof(GOSpline, sampleCount) == 0x140);
static_assert(offsetof(GOSpline, samples) == 0x144);
static_assert(offsetof(GOSpline, box) == 0x148);
static_assert(offsetof(GOSpline, box.max) == 0x154);
static_assert(offsetof(GOSpline, segmentCount) == 0x160);
static_assert(offsetof(GOSpline, segmentBoxes) == 0x164);
static_assert(offsetof(GOSpline, world) == 0x168);
static_assert(offsetof(GOSpline, inverse) == 0x1A8);
static_assert(offsetof(GOSpline, stamp) == 0x1E8);

// A camera object (808 bytes, in an 816-byte pool slot).
struct GOCamera {
  GOGameObj object;
  vel::be<float> fov;
  vel::be<float> aspect;
  vel::be<float> nearClip;
  vel::be<float> farClip;
  vel::be<float> projection[2];  // not copied by a clone
  vel::be<uint32_t> eyeTextures[2];
  vel::be<float> viewRect[4];  // left, top, right, bottom
  vel::be<float> secondRect[4];
  vel::be<float> screenOrigin[2];
  vel::be<float> screenSize[2];
  vel::be<uint32_t> mode;
  vel::be<uint32_t> clipCam;
  vel::be<uint32_t> renderMask;
  vel::be<float> lodResetDistance;
  uint8_t screen;
  uint8_t pad17D[3];
  uint8_t postFx[308];     // the renderer's post-effect parameters
  uint8_t shadowMap[72];   // the renderer's shadow-map parameters
  vel::be<uint32_t> limits[4];  // the largest finite float each
  BUArray array;                // of 4-byte elements
  uint8_t flag324;
  uint8_t pad325[3];
};
static_assert(sizeof(GOCamera) == 808);
static_assert(offsetof(GOCamera, fov) == 0x11C);
static_assert(offsetof(GOCamera, eyeTextures) == 0x134);
static_assert(offsetof(GOCamera, viewRect) == 0x13C);
static_assert(offsetof(GOCamera, secondRect) == 0x14C);
static_assert(offsetof(GOCamera, screenOrigin) == 0x15C);
static_assert(offsetof(GOCamera, screenSize) == 0x164);
static_assert(offsetof(GOCamera, mode) == 0x16C);
static_assert(offsetof(GOCamera, renderMask) == 0x174);
static_assert(offsetof(GOCamera, lodResetDistance) == 0x178);
static_assert(offsetof(GOCamera, screen) == 0x17C);
static_assert(offsetof(GOCamera, postFx) == 0x180);
static_assert(offsetof(GOCamera, shadowMap) == 0x2B4);
static_assert(offsetof(GOCamera, limits) == 0x2FC);
static_assert(offsetof(GOCamera, array) == 0x30C);
static_assert(offsetof(GOCamera, array.data) == 0x320);
static_assert(offsetof(GOCamera, flag324) == 0x324);

// A light object (604 bytes, in a 608-byte pool slot); +0x11C..+0x12B is
// its clippable-object sub-record (the clip lists hold that address).
struct GOLight {
  GOGameObj object;
  vel::be<uint32_t> subClassTable;
  vel::be<uint32_t> cameraMask;
  vel::be<uint32_t> clipIndex;  // -1 not registered
  vel::be<uint32_t> clipSlot;
  vel::be<uint32_t> lightFlags;  // vel::logic::light flags
  vel::be<float> colour[3];
  vel::be<float> intensity;
  vel::be<float> falloffStart;
  vel::be<float> falloffEnd;
  vel::be<float> spot[2];
  vel::be<float> innerAngle, innerCos, outerAngle, outerCos;
  vel::be<uint32_t> frameValue;
  vel::be<uint32_t> handle0;
  vel::be<uint32_t> resource0;
  vel::be<uint32_t> words16C[3];
  vel::be<float> param178;
  vel::be<float> param17C;
  vel::be<float> far180[2];
  vel::be<uint32_t> words188[2];
  vel::be<float> params190[2];
  vel::be<float> params198[2];
  vel::be<uint32_t> handle1;
  vel::be<uint32_t> resource1;
  vel::be<float> pair1A8[2];
  vel::be<float> param1B0;
  vel::be<float> shadow3d;
  vel::be<float> shadowCast;
  vel::be<uint32_t> words1BC[4];
  vel::be<float> shadow1CC[2];
  vel::be<float> shadowMap;
  vel::be<float> pair1D8[2];
  vel::be<uint32_t> word1E0;
  vel::be<uint32_t> renderData[5];
  vel::be<uint32_t> clearedFrame;
  vel::be<float> accumulators[4];
  vel::be<float> position[3];  // render parameters from here (80 bytes)
  vel::be<uint32_t> unused218;
  vel::be<float> direction[4];
  vel::be<float> attenuation[4];
  vel::be<float> litColour[3];
  vel::be<uint32_t> unused248;
  vel::be<float> spotTerms[4];
};
static_assert(sizeof(GOLight) == 604);
static_assert(offsetof(GOLight, subClassTable) == 0x11C);
static_assert(offsetof(GOLight, lightFlags) == 0x12C);
static_assert(offsetof(GOLight, intensity) == 0x13C);
static_assert(offsetof(GOLight, spot) == 0x148);
static_assert(offsetof(GOLight, outerCos) == 0x15C);
static_assert(offsetof(GOLight, handle0) == 0x164);
static_assert(offsetof(GOLight, words16C) == 0x16C);
static_assert(offsetof(GOLight, far180) == 0x180);
static_assert(offsetof(GOLight, params198) == 0x198);
static_assert(offsetof(GOLight, handle1) == 0x1A0);
static_assert(offsetof(GOLight, pair1A8) == 0x1A8);
static_assert(offsetof(GOLight, shadow3d) == 0x1B4);
static_assert(offsetof(GOLight, words1BC) == 0x1BC);
static_assert(offsetof(GOLight, shadowMap) == 0x1D4);
static_assert(offsetof(GOLight, pair1D8) == 0x1D8);
static_assert(offsetof(GOLight, renderData) == 0x1E4);
static_assert(offsetof(GOLight, clearedFrame) == 0x1F8);
static_assert(offsetof(GOLight, position) == 0x20C);
static_assert(offsetof(GOLight, direction) == 0x21C);
static_assert(offsetof(GOLight, attenuation) == 0x22C);
static_assert(offsetof(GOLight, litColour) == 0x23C);
static_assert(offsetof(GOLight, spotTerms) == 0x24C);

namespace vel::logic {

// Neighbours reached by guest address.
inline constexpr uint32_t kGoResourceByHandleAddr = 0x82087060u;  // (handle) -> resource with a reference, or 0
inline constexpr uint32_t kGoResourceReleaseAddr = 0x82172C38u;   // (resource)
inline constexpr uint32_t kGoChunkReadSubAddr = 0x82161118u;      // (parent, sub, stream) -> 1/0
inline constexpr uint32_t kGoEngineAllocAddr = 0x820820A8u;       // vel_MMMemoryMgr_Alloc (size, align, heap, offset)

namespace timer {
inline constexpr uint32_t kRunning = 0x1, kUnscaled = 0x2, kSingleShot = 0x4, kKilled = 0x80000000u;
inline constexpr uint32_t kEvent = 5;
inline constexpr uint32_t kDispatchEventAddr = 0x820DAE70u;  // vel_Engine_DispatchEvent
// Event answers.
inline constexpr uint32_t kAnswerStop = 2, kAnswerKill = 3;
// The timer handle table: lock, 4096 slots, free count, hint.
inline constexpr uint32_t kHandleTable = 0x824F7338u, kHandleSlots = 4096;
inline constexpr uint32_t kSecondStep = 0x824E5A8Cu, kTimeScale = 0x824E56D0u;  // engine manager words
}  // namespace timer

namespace zone {
inline constexpr uint32_t kLightZone = 0x02, kReverbZone = 0x04;
inline constexpr uint32_t kClassTable = 0x82068734u;
inline constexpr uint32_t kLightZones = 0x824E5678u, kLightZoneSlots = 16;
inline constexpr uint32_t kReverbFlags = 0x824C3BF8u, kReverbZones = 0x824C3BFCu, kReverbZoneSlots = 64;
inline constexpr uint32_t kReverbRecords = 0x824C3D08u, kReverbRecordSize = 88;
inline constexpr uint32_t kReverbChanged = 0x02;
inline constexpr uint32_t kReverbResourceType = 22, kMarginResourceType = 9;
inline constexpr uint32_t kMarginBlockFlag = 0x10000000u;  // of a type-9 resource's data block word 0
inline constexpr uint32_t kExtraChunkId = 2604;
// Releases a zone's extra record whole (entries, table, record); 0 is ignored.
void ReleaseExtra(PPCContext& ctx, uint8_t* base, uint32_t extra);
// An engine allocation (alignment 16, the thread's heap tag), 0 on failure;
// a byte count of 2^32 or more asks for 0xFFFFFFFF bytes, which fails.
uint32_t AllocBlock(PPCContext& ctx, uint8_t* base, uint64_t bytes);
void FreeBlock(PPCContext& ctx, uint8_t* base, uint32_t block);
}  // namespace zone

namespace spline {
inline constexpr uint32_t kClosed = 0x1, kWorldCacheStale = 0x4;
inline constexpr uint32_t kClassTable = 0x82068714u;
inline constexpr uint32_t kRebuildCounter = 0x824E63BCu;
inline constexpr uint32_t kEps = 0x82067B70u;        // a small positive threshold (declared by the physics constants)
inline constexpr uint32_t kTHi = 0x82067DBCu;        // upper bound of a segment parameter
inline constexpr uint32_t kDestroyTypeAddr = 0x820DE8D0u;  // vel_Object_DestroyType (reference or 0)
// The node array of n nodes, the sample array of m samples, the segment
// boxes of g segments: engine allocations, 0 on failure.
uint32_t AllocNodes(PPCContext& ctx, uint8_t* base, uint32_t n);
// Gives a spline a new node array of n nodes (+0x134, +0x138; the old array
// is not freed here). Without memory it logs and leaves the spline without
// nodes. The node count it got.
uint32_t NewNodeArray(PPCContext& ctx, uint8_t* base, uint32_t spline, uint32_t n);
}  // namespace spline

namespace camera {
inline constexpr uint32_t kClassTable = 0x820685DCu, kBaseClassTable = 0x820685FCu;
inline constexpr uint32_t kScreenWidth = 0x824E4E08u, kScreenHeight = 0x824E4E0Cu;  // s32
// Neighbours of the renderer reached by address or name.
inline constexpr uint32_t kDestroyRenderPartAddr = 0x821007D0u;  // (camera)
inline constexpr uint32_t kCopyRenderPartAddr = 0x82100940u;     // (source, -, -, -, destination) -> copy
inline constexpr uint32_t kDetachCameraAddr = 0x82153120u;       // (camera)
inline constexpr const char* kInitPostFx = "vel_GRCamera_InitPostFxParams";        // (block)
inline constexpr const char* kInitShadowMap = "vel_GRCamera_InitShadowMapParams";  // (block)
}  // namespace camera

namespace light {
inline constexpr uint32_t kDirectional = 0x08, kPoint = 0x10, kSpot = 0x20, kUnattenuated = 0x40,
                          kShadow3d = 0x80, kShadowCast = 0x100, kParam178 = 0x800, kInArray = 0x20000,
                          kLit = 0x40000;
inline constexpr uint32_t kClassTable = 0x820686CCu, kSubClassTable = 0x820686ECu, kBaseClassTable = 0x820686F0u,
                          kBaseSubClassTable = 0x82068710u, kClippableClassTable = 0x82069504u;
inline constexpr uint32_t kPointClipList = 0x824D746Cu, kSpotClipList = 0x824D74BCu;
inline constexpr uint32_t kLightArray = 0x824AB970u, kLightArrayLock = 0x824AB988u;
inline constexpr uint32_t kPackageTable = 0x824C8DF0u, kPackageCameraMask = 0x9C;
inline constexpr uint32_t kFalloffK = 0x82067AC4u;     // also the update gate's jitter step
inline constexpr uint32_t kColourScale = 0x82067B84u;  // byte to colour (declared by the renderer)
inline constexpr uint32_t kParamFloor = 0x82067AE0u;   // lowest +0x17C (declared by the physics constants)
inline constexpr uint32_t kShadowA = 0x8206803Cu, kShadowB = 0x82068040u;
}  // namespace light

namespace pools {
inline constexpr PoolRow kLight{0x824F728Cu, 604, 608, 0x820F74F8u, 0x820F73E0u, 0x820F75F8u};
inline constexpr PoolRow kCamera{0x824E718Cu, 808, 816, 0x820E76E0u, 0x820E75C8u, 0x820E77E0u};
inline constexpr PoolRow kSpline{0x824F72C4u, 492, 496, 0x820F9E78u, 0x820F9D60u, 0x820F9F78u};
inline constexpr PoolRow kTimer{0x824F72FCu, 24, 32, 0x820FA218u, 0x820FA100u, 0x820FA318u};
inline constexpr PoolRow kZone{0x824FF354u, 356, 368, 0x820FB630u, 0x820FB518u, 0x820FB730u};
}  // namespace pools

}  // namespace vel::logic

KILN_GUEST_DECLARE(vel_GOTimerPool_Alloc);
KILN_GUEST_DECLARE(vel_GOTimerPool_Free);
KILN_GUEST_DECLARE(vel_GOTimerPool_AddBlock);
KILN_GUEST_DECLARE(vel_GOTimer_Create);             // (object, value) -> timer or 0
KILN_GUEST_DECLARE(vel_GOTimer_AllocHandle);        // (timer) -> handle or 0
KILN_GUEST_DECLARE(vel_GOTimer_Free);               // (timer)
KILN_GUEST_DECLARE(vel_GOTimer_UpdateObjectTimers);  // (object, f1 time step)

KILN_GUEST_DECLARE(vel_GOZonePool_Alloc);
KILN_GUEST_DECLARE(vel_GOZonePool_Free);
KILN_GUEST_DECLARE(vel_GOZonePool_AddBlock);
KILN_GUEST_DECLARE(vel_GOZone_New);                    // () -> slot or 0
KILN_GUEST_DECLARE(vel_GOZone_Construct);              // (zone, name CRC)
KILN_GUEST_DECLARE(vel_GOZone_SetupFromRecord);        // (zone, stored record, stream) -> 1
KILN_GUEST_DECLARE(vel_GOZone_ReadExtraRecord);        // (zone, 2604 header, stream)
KILN_GUEST_DECLARE(vel_GOZone_ComputeBoundingSphere);  // (zone)
KILN_GUEST_DECLARE(vel_GOZone_GetWorldBSphere);        // (zone) -> zone + 0x138
KILN_GUEST_DECLARE(vel_GOZone_IsPointInZone);          // (zone, point) -> 1/0
KILN_GUEST_DECLARE(vel_GOZone_GetNearestPoint);        // (zone, point, out)
KILN_GUEST_DECLARE(vel_GOZone_CopyExtraRecord);        // (source, destination)
KILN_GUEST_DECLARE(vel_GOZone_Clone);                  // (source, r4, r5, package, destination or 0) -> copy
KILN_GUEST_DECLARE(vel_GOZone_AddToWorld);             // (zone)
KILN_GUEST_DECLARE(vel_GOZone_RemoveFromWorld);        // (zone)
KILN_GUEST_DECLARE(vel_GOZone_Destruct);               // (zone)
KILN_GUEST_DECLARE(vel_GOZone_DeletingDestructor);     // (zone, flags) -> zone

KILN_GUEST_DECLARE(vel_GOSplinePool_Alloc);
KILN_GUEST_DECLARE(vel_GOSplinePool_Free);
KILN_GUEST_DECLARE(vel_GOSplinePool_AddBlock);
KILN_GUEST_DECLARE(vel_GOSpline_New);                  // () -> slot or 0
KILN_GUEST_DECLARE(vel_GOSpline_Init);                 // (slot, name CRC)
KILN_GUEST_DECLARE(vel_GOSpline_Destroy);              // (spline)
KILN_GUEST_DECLARE(vel_GOSpline_DeletingDestroy);      // (spline, flags) -> spline
KILN_GUEST_DECLARE(vel_GOSpline_AddToWorld);           // (spline)
KILN_GUEST_DECLARE(vel_GOSpline_RemoveFromWorld);      // (spline)
KILN_GUEST_DECLARE(vel_GOSpline_InvalidateWorldCache);  // (spline)
KILN_GUEST_DECLARE(vel_GOSpline_UpdateWorldCache);     // (spline) -> 1 rebuilt / 0 current
KILN_GUEST_DECLARE(vel_GOSpline_ReadNodes);            // (spline, container, first node chunk, stream)
KILN_GUEST_DECLARE(vel_GOSpline_Rebuild);              // (spline, N, S)
KILN_GUEST_DECLARE(vel_GOSpline_ComputeBounds);        // (spline)
KILN_GUEST_DECLARE(vel_GOSpline_GetPos);               // (spline, f1 distance, pos or 0, tangent or 0, cursor or 0)
KILN_GUEST_DECLARE(vel_GOSpline_FindSample);           // (spline, -, lo, hi, f1 distance) -> index
KILN_GUEST_DECLARE(vel_GOSpline_GetTangent);           // (spline, -, segment, out, f1 distance)
KILN_GUEST_DECLARE(vel_GOSpline_GetNearestPoint);      // (spline, weights, point, pos or 0, tangent or 0) -> f1 fraction
KILN_GUEST_DECLARE(vel_GOSpline_ContactWithSphere);    // (spline, sphere) -> f1 fraction or -1
KILN_GUEST_DECLARE(vel_BUSphere_IntersectSegment);     // (sphere, start, vector, entry out) -> 1/0
KILN_GUEST_DECLARE(vel_GOSpline_InitFromDesc);         // (spline, creation record, package index)
KILN_GUEST_DECLARE(vel_GOSpline_Clone);                // (source, a, b, package, destination or 0) -> copy or 0
KILN_GUEST_DECLARE(vel_GOSpline_SetNode);              // (spline, k, pos, in, out, world, rebuild)
KILN_GUEST_DECLARE(vel_GOSpline_AddNode);              // (spline, index, source record, world)
KILN_GUEST_DECLARE(vel_GOSpline_RemoveNode);           // (spline, index) -> 1/0

KILN_GUEST_DECLARE(vel_GOCamera_PoolAlloc);
KILN_GUEST_DECLARE(vel_GOCamera_PoolFree);
KILN_GUEST_DECLARE(vel_GOCamera_PoolAddBlock);
KILN_GUEST_DECLARE(vel_GOCamera_New);                  // () -> slot or 0
KILN_GUEST_DECLARE(vel_GOCamera_Construct);            // (record, name CRC) -> record
KILN_GUEST_DECLARE(vel_GOCameraBase_Construct);        // (record, name CRC)
KILN_GUEST_DECLARE(vel_GOCamera_DeletingDestroy);      // (camera, flags)
KILN_GUEST_DECLARE(vel_GOCameraBase_DeletingDestroy);  // (object, flags)
KILN_GUEST_DECLARE(vel_GOCamera_Clone);                // (source, r4, -, package, destination or 0) -> copy
KILN_GUEST_DECLARE(vel_GOCamera_CopyFrom);             // (source, r4, r5, package, destination) -> copy

KILN_GUEST_DECLARE(vel_GOLightPool_Alloc);
KILN_GUEST_DECLARE(vel_GOLightPool_Free);
KILN_GUEST_DECLARE(vel_GOLightPool_AddBlock);
KILN_GUEST_DECLARE(vel_GOLight_New);                          // () -> slot or 0
KILN_GUEST_DECLARE(vel_GOLightBase_Construct);                // (record, name CRC)
KILN_GUEST_DECLARE(vel_GOLight_Construct);                    // (record, name CRC)
KILN_GUEST_DECLARE(vel_GOLight_SetupFromRecord);              // (light, stored record)
KILN_GUEST_DECLARE(vel_GOLight_Clone);                        // (source, r4, r5, package, destination or 0) -> copy
KILN_GUEST_DECLARE(vel_GOLight_AddToWorld);                   // (light)
KILN_GUEST_DECLARE(vel_GOLight_RemoveFromWorld);              // (light)
KILN_GUEST_DECLARE(vel_GOLight_Destruct);                     // (light)
KILN_GUEST_DECLARE(vel_GOLight_DeletingDestructor);           // (light, flags) -> light
KILN_GUEST_DECLARE(vel_GOLightBase_DeletingDestructor);       // (record, flags) -> record
KILN_GUEST_DECLARE(vel_GOLight_DeletingDestructorThunk);      // (light + 0x11C, flags)
KILN_GUEST_DECLARE(vel_GOLightBase_DeletingDestructorThunk);  // (record + 0x11C, flags)
KILN_GUEST_DECLARE(vel_GOLight_UpdateRenderParams);           // (light)
KILN_GUEST_DECLARE(vel_GOLight_UpdateUnattenuatedParams);     // (light)
KILN_GUEST_DECLARE(vel_GOLight_UpdatePointParams);            // (light)
KILN_GUEST_DECLARE(vel_GOLight_UpdateSpotParams);             // (light)
