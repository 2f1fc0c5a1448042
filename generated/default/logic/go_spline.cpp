// Spline objects: their pool, construction, destruction, world membership,
// the world-space cache and the node reader of the object library.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "base/thread_data.h"
#include "d3dx/d3dx_transforms.h"
#include "kiln/logging.h"
#include "logic/game_object.h"
#include "logic/typed_objects.h"
#include "math/constants.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"

using vel::guest::Call;
using vel::guest::CallAt;
namespace sp = vel::logic::spline;

VEL_BUPOOL_BIND_AS(vel_GOSplinePool_Alloc, vel_GOSplinePool_Free, vel_GOSplinePool_AddBlock,
                   vel::logic::pools::kSpline);
// The pool under the name the pool constructors give its descriptor.
KILN_GUEST_ALIAS(vel_GOSplineNode_Alloc, vel_GOSplinePool_Alloc);
KILN_GUEST_ALIAS(vel_GOSplineNode_Free, vel_GOSplinePool_Free);
KILN_GUEST_ALIAS(vel_GOSplineNode_Grow, vel_GOSplinePool_AddBlock);

// The spline class table: the slots the engine calls that this type
// overrides (0 deleting destructor, 1 clone, 4 remove from world, 7 world
// matrix changed); the others are the base record's, not known here.
const kiln::ImageClassSlot kSplineClassSlots[] = {
    {&vel_GOSpline_DeletingDestroy, 0}, {&vel_GOSpline_Clone, 0}, {nullptr, 0}, {nullptr, 0},
    {&vel_GOSpline_RemoveFromWorld, 0}, {nullptr, 0},           {nullptr, 0}, {&vel_GOSpline_InvalidateWorldCache, 0}};
KILN_IMAGE_CLASS_TABLE("GOSpline", sp::kClassTable, kSplineClassSlots);

namespace {

GOSpline* SplineRec(uint8_t* base, uint32_t s) { return vel::base::Rec<GOSpline>(base, s); }
constexpr uint32_t kSplineDataReadAddr = 0x820DEB48u;  // vel_SharedDataBlock_Read (chunk, stream, private, slot)

}  // namespace

namespace vel::logic::spline {
uint32_t AllocNodes(PPCContext& ctx, uint8_t* base, uint32_t n) {
  return zone::AllocBlock(ctx, base, uint64_t(n) * sizeof(GOSplineNode));
}
uint32_t NewNodeArray(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t n) {
  GOSpline* spline = SplineRec(base, s);
  uint32_t nodes = AllocNodes(ctx, base, n);
  spline->nodes = nodes;
  spline->nodeCount = n;
  if (nodes == 0 && n != 0) {
    KILN_LOG_ERROR(vel, "[spline] no memory for {} nodes of spline {:08X}", n, s);
    spline->nodeCount = 0;
    return 0;
  }
  return n;
}
}  // namespace vel::logic::spline

// () -> a spline slot (not constructed) or 0; a block it adds comes from heap 0.
KILN_GUEST_FUNCTION(vel_GOSpline_New, 0x820F7A10) {
  Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  uint32_t slot = Call<uint32_t>(&vel_GOSplinePool_Alloc, ctx, base);
  Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  ctx.r3.u64 = slot;
}

// (slot, name CRC): a spline of type 263 without nodes, cached world matrix
// the identity, and the rebuild-notify flag so world changes reach slot 7.
KILN_GUEST_FUNCTION(vel_GOSpline_Init, 0x820F7A80) {
  uint32_t s = ctx.r3.u32;
  Call(&vel_GOGameObj_Construct, ctx, base, s, ctx.r4.u32, vel::logic::gobj::kSpline);
  GOSpline* spline = SplineRec(base, s);
  spline->object.classTable = sp::kClassTable;
  spline->splineFlags = 0;
  spline->perSegment = 0;
  spline->nodeCount = 0;
  spline->nodes = 0;
  spline->length = 0.0f;
  spline->sampleCount = 0;
  spline->samples = 0;
  spline->segmentCount = 0;
  spline->segmentBoxes = 0;
  spline->stamp = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) spline->world[r][c] = r == c ? 1.0f : 0.0f;
  spline->object.flags = spline->object.flags | vel::logic::gobj::kRebuildNotify;
  ctx.r3.u64 = s;
}

// (spline): releases the node data, frees the three arrays, then the common part.
KILN_GUEST_FUNCTION(vel_GOSpline_Destroy, 0x820F7D18) {
  uint32_t s = ctx.r3.u32;
  GOSpline* spline = SplineRec(base, s);
  spline->object.classTable = sp::kClassTable;
  Call(&vel_GOGameObj_CancelWorkerJobs, ctx, base, s);
  for (uint32_t k = 0; k < spline->nodeCount; ++k)
    CallAt(sp::kDestroyTypeAddr, ctx, base,
           vel::base::Load32(base, spline->nodes + k * sizeof(GOSplineNode) + offsetof(GOSplineNode, data)));
  vel::logic::zone::FreeBlock(ctx, base, spline->nodes);
  vel::logic::zone::FreeBlock(ctx, base, spline->samples);
  vel::logic::zone::FreeBlock(ctx, base, spline->segmentBoxes);
  Call(&vel_Object_Destroy, ctx, base, s);
  ctx.r3.u64 = s;
}

KILN_GUEST_FUNCTION(vel_GOSpline_DeletingDestroy, 0x820F7B48) {
  uint32_t s = ctx.r3.u32, flags = ctx.r4.u32;
  Call(&vel_GOSpline_Destroy, ctx, base, s);
  if (flags & 1) Call(&vel_GOSplinePool_Free, ctx, base, s);
  ctx.r3.u64 = s;
}

KILN_GUEST_FUNCTION(vel_GOSpline_AddToWorld, 0x820F7BA0) { vel_GOGameObj_AddToWorld(ctx, base); }
KILN_GUEST_FUNCTION(vel_GOSpline_RemoveFromWorld, 0x820F7B98) { vel_GOGameObj_RemoveFromWorld(ctx, base); }

KILN_GUEST_FUNCTION(vel_GOSpline_InvalidateWorldCache, 0x820F7BA8) {
  GOSpline* spline = SplineRec(base, ctx.r3.u32);
  spline->splineFlags = spline->splineFlags | sp::kWorldCacheStale;
}

// (spline) -> 1 when the cache was out of date and is rebuilt: world matrix,
// its inverse and the bounding sphere of the local box.
KILN_GUEST_FUNCTION(vel_GOSpline_UpdateWorldCache, 0x820F7DC8) {
  uint32_t s = ctx.r3.u32;
  GOSpline* spline = SplineRec(base, s);
  if (!(spline->splineFlags & sp::kWorldCacheStale)) {
    ctx.r3.u64 = 0;
    return;
  }
  std::memcpy(spline->world, spline->object.world, sizeof spline->world);
  Call(&xdk::D3DXMatrixInverse, ctx, base, s + static_cast<uint32_t>(offsetof(GOSpline, inverse)), 0u,
       s + static_cast<uint32_t>(offsetof(GOSpline, world)));
  vel::guest::StackFrame frame(ctx, base, 16);
  auto* c = vel::base::Rec<vel::be<float>>(base, frame.local(0));
  float d[3];
  for (int i = 0; i < 3; ++i) {
    c[i] = (spline->box.min[i] + spline->box.max[i]) * 0.5f;
    d[i] = spline->box.max[i] - spline->box.min[i];
  }
  Call(&xdk::D3DXVec3TransformCoord, ctx, base, s + static_cast<uint32_t>(offsetof(GOSpline, centre)),
       frame.local(0), s + static_cast<uint32_t>(offsetof(GOSpline, world)));
  float sum = d[1] * d[1] + d[2] * d[2];
  sum = sum + d[0] * d[0];
  spline->radius = sum > vel::math::k::F(base, sp::kEps) ? std::sqrt(sum) * 0.5f : 0.0f;
  spline->splineFlags = spline->splineFlags & ~sp::kWorldCacheStale;
  ctx.r3.u64 = 1;
}

// (spline, container chunk, first node chunk (its header read), stream):
// N nodes, each a geometry sub-chunk of 36 bytes and an optional node-data
// sub-chunk, then the rebuild.
KILN_GUEST_FUNCTION(vel_GOSpline_ReadNodes, 0x820F82E0) {
  uint32_t s = ctx.r3.u32, container = ctx.r4.u32, node_chunk = ctx.r5.u32, stream = ctx.r6.u32;
  GOSpline* spline = SplineRec(base, s);
  vel::logic::zone::FreeBlock(ctx, base, spline->nodes);
  uint32_t n = sp::NewNodeArray(ctx, base, s, spline->nodeCount);
  if (n == 0) return;
  uint32_t nodes = spline->nodes;
  vel::guest::StackFrame frame(ctx, base, sizeof(LDChunk));
  uint32_t sub = frame.local(0);
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t node = nodes + k * sizeof(GOSplineNode);
    std::memset(frame.host(0), 0, sizeof(LDChunk));
    CallAt(vel::logic::kGoChunkReadSubAddr, ctx, base, node_chunk, sub, stream);
    Call(&vel_BUStream_Read, ctx, base, stream, node, 36u);
    vel::base::Store32(base, node + offsetof(GOSplineNode, data), 0);
    std::memset(frame.host(0), 0, sizeof(LDChunk));
    if (CallAt<uint32_t>(vel::logic::kGoChunkReadSubAddr, ctx, base, node_chunk, sub, stream) != 0)
      CallAt(kSplineDataReadAddr, ctx, base, sub, stream, 0u,
           node + static_cast<uint32_t>(offsetof(GOSplineNode, data)));
    if (k + 1 < n) CallAt(vel::logic::kGoChunkReadSubAddr, ctx, base, container, node_chunk, stream);
  }
  Call(&vel_GOSpline_Rebuild, ctx, base, s, n, static_cast<uint32_t>(spline->perSegment));
}
