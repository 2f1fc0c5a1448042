// Job items of the view frame builder: object view constants, render-list
// sorts and passes, object and mesh submission, light contributions, view
// preparation, the per-view visibility traversal, frame views and render-list
// collection. Most unpack their fields and call one renderer routine; the
// routines belong to the scene and view layers and are reached by address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jobs/job_queue.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

// The light contribution item.
struct GRLightContributionJob {
  MTJobItem header;
  vel::be<uint32_t> object;  // 3D object; its engine lock is at +664
  vel::be<uint32_t> light;
};
static_assert(offsetof(GRLightContributionJob, light) == 12);

// The mesh list item: a list of {+0 object, +8 next} nodes and the words
// handed on to every object's mesh submission.
struct GRMeshListSubmitJob {
  MTJobItem header;
  vel::be<uint32_t> unused8;
  vel::be<uint32_t> list;
  vel::be<uint32_t> words[4];  // +16, +20, +24, +28
};
static_assert(offsetof(GRMeshListSubmitJob, list) == 12);
static_assert(offsetof(GRMeshListSubmitJob, words) == 16);

struct GRViewPrepareJob {
  MTJobItem header;
  vel::be<uint32_t> view;
  uint8_t unknown12[16];
  vel::be<uint32_t> cullWord;  // +28, handed to the scene cull
};
static_assert(offsetof(GRViewPrepareJob, cullWord) == 28);

struct GRRenderListCollectJob {
  MTJobItem header;
  vel::be<uint32_t> record;  // receives the sorted block at +16 and the "has entries" byte at +12
  vel::be<uint32_t> source;  // the render list to sort
};

// The per-view visibility item.
struct GRViewVisibilityJob {
  MTJobItem header;
  vel::be<uint32_t> view;         // +8 the view object
  vel::be<uint32_t> objects;      // +12 objects submitted with the view's own hierarchy
  vel::be<uint32_t> objectCount;  // +16
  vel::be<uint32_t> packetHead;   // +20 the view's packet list
  vel::be<uint32_t> packetTail;   // +24
  vel::be<uint32_t> tree;         // +28 the scene's bounding-volume tree record
  vel::be<uint32_t> unused32;
  vel::be<uint32_t> camera;        // +36 camera object (visibility mask at +396)
  vel::be<uint32_t> cameraHandle;  // +40 resource handle; 0 and -1 name none
  vel::be<uint32_t> extraPass;     // +44 test the extra objects
  vel::be<uint32_t> extraCount;    // +48
  vel::be<float> viewWeight;       // +52 the view's own packet is filled when above zero
  vel::be<uint32_t> extraObjects;  // +56
};
static_assert(offsetof(GRViewVisibilityJob, packetHead) == 20);
static_assert(offsetof(GRViewVisibilityJob, tree) == 28);
static_assert(offsetof(GRViewVisibilityJob, camera) == 36);
static_assert(offsetof(GRViewVisibilityJob, viewWeight) == 52);
static_assert(offsetof(GRViewVisibilityJob, extraObjects) == 56);

// A node of the scene's bounding-volume tree.
struct GRBoundsNode {
  uint8_t unknown0[4];
  vel::be<uint32_t> child0;  // +4
  vel::be<uint32_t> child1;  // +8; 0 for a leaf
  uint8_t box[24];           // +12 centre and extents
  vel::be<uint32_t> object;  // +36 a leaf's 3D object
};
static_assert(offsetof(GRBoundsNode, box) == 12);
static_assert(offsetof(GRBoundsNode, object) == 36);

namespace vel::jobs::render {
// Pending counters, lowered by the items and waited on by the builders.
inline constexpr uint32_t kViewJobsPending = 0x824E65FCu;
inline constexpr uint32_t kListPassesPending = 0x824E6600u;
inline constexpr uint32_t kLightJobsPending = 0x824E6604u;

inline constexpr uint32_t kSceneRecord = 0x824E0C28u;
inline constexpr uint32_t kRendererRecord = 0x824E5158u;
inline constexpr uint32_t kObjectLock = 664;  // engine lock inside a 3D object

// Renderer routines the items call.
inline constexpr uint32_t kSetupViewConstants = 0x821013C0u;
inline constexpr uint32_t kSubmitHierarchy = 0x820FF5E8u;
inline constexpr uint32_t kSubmitMeshes = 0x820FDB10u;
inline constexpr uint32_t kSubmitWithEmbeddedWindows = 0x820FFB08u;
inline constexpr uint32_t kLightComputeContribution = 0x820FD4E0u;
inline constexpr uint32_t kUpdateLightSet = 0x820FD400u;
inline constexpr uint32_t kIsOutsidePlaneSet = 0x82105F48u;
inline constexpr uint32_t kFindCameraIndex = 0x82153200u;
inline constexpr uint32_t kBuildView = 0x821550B0u;
inline constexpr uint32_t kRenderListSort = 0x8215FF00u;
inline constexpr uint32_t kCullScene = 0x8214A8D8u;
inline constexpr uint32_t kGetViewData = 0x8214B6C8u;
inline constexpr uint32_t kPrepareObjectPacket = 0x8214DF78u;
inline constexpr uint32_t kBuildPackets = 0x8215F870u;
inline constexpr uint32_t kGetResourceByHandle = 0x82087060u;
inline constexpr uint32_t kResourceRelease = 0x82172C38u;

// The renderer's pass over a visibility item's extra objects (the +44 flag):
// sphere tests, packets and the depth-ordered list are the renderer's own.
inline constexpr char kExtraObjectsPass[] = "vel_GRViewVisibilityJob_SubmitExtraObjects";

inline constexpr uint32_t kTraversalStack = 64;  // pending tree nodes at most
inline constexpr uint32_t kViewPacketSize = 168;
inline constexpr uint32_t kObjectPacketSize = 152;
}  // namespace vel::jobs::render

KILN_GUEST_DECLARE(vel_GRObjectViewConstantsJob_Execute);   // (item, job context)
KILN_GUEST_DECLARE(vel_GRRenderListSortJob_Execute);        // (item, job context)
KILN_GUEST_DECLARE(vel_GRRenderListPassJob_Execute);        // (item, job context)
KILN_GUEST_DECLARE(vel_GRObjectSubmitJob_Execute);          // (item, job context)
KILN_GUEST_DECLARE(vel_GRObjectSubmitWindowsJob_Execute);   // (item, job context)
KILN_GUEST_DECLARE(vel_GRLightContributionJob_Execute);     // (item, job context)
KILN_GUEST_DECLARE(vel_GRMeshListSubmitJob_Execute);        // (item, job context)
KILN_GUEST_DECLARE(vel_GRViewPrepareJob_Execute);           // (item, job context)
KILN_GUEST_DECLARE(vel_GRViewVisibilityJob_Execute);        // (item, job context)
KILN_GUEST_DECLARE(vel_GRFrameBuildJob_Execute);            // (item, job context)
KILN_GUEST_DECLARE(vel_GRRenderListCollectJob_Execute);     // (item, job context)
