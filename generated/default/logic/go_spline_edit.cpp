// Spline creation from a creation record, cloning and node editing (replace,
// insert, remove). Each ends with a rebuild of the sample table (node
// replacement only when asked). Node data is copied into new shared data
// records; the records of a replaced node array are released.
#include <cstring>

#include "base/record.h"
#include "base/thread_data.h"
#include "d3dx/d3dx_transforms.h"
#include "kiln/logging.h"
#include "logic/game_object.h"
#include "logic/typed_objects.h"
#include "vel/guest_call.h"

using vel::guest::Call;
using vel::guest::CallAt;
namespace se = vel::logic::spline;

namespace {

constexpr uint32_t kDataCopyAddr = 0x820DEAD8u;  // vel_SharedDataBlock_Copy (data, slot)

// The creation record (68 bytes).
struct GOSplineDesc {
  vel::be<uint32_t> nodes;  // N source records of 36 bytes
  vel::be<uint32_t> count;
  vel::be<float> local[4][3];
  vel::be<uint32_t> perSegment;
  vel::be<uint32_t> flags;  // 0x1 closed, 0x2 world coordinates
  vel::be<uint32_t> dataSize;
};
static_assert(sizeof(GOSplineDesc) == 68);
static_assert(offsetof(GOSplineDesc, perSegment) == 0x38);
static_assert(offsetof(GOSplineDesc, dataSize) == 0x40);
constexpr uint32_t kDescWorld = 0x2;
// A node source record (36 bytes): position, in-handle, out-handle.
constexpr uint32_t kSrcPos = 0x00, kSrcIn = 0x0C, kSrcOut = 0x18;

GOSpline* EditSpline(uint8_t* base, uint32_t s) { return vel::base::Rec<GOSpline>(base, s); }
uint32_t NodeAt(uint32_t nodes, uint32_t k) { return nodes + k * static_cast<uint32_t>(sizeof(GOSplineNode)); }
uint32_t Field(uint32_t node, size_t offset) { return node + static_cast<uint32_t>(offset); }

// The node data slot of `to` gets a copy of the data of `from`'s reference, or 0.
void CopyNodeData(PPCContext& ctx, uint8_t* base, uint32_t from_ref, uint32_t to_slot) {
  vel::base::Store32(base, to_slot, 0);
  if (from_ref != 0) CallAt(kDataCopyAddr, ctx, base, vel::base::Load32(base, from_ref), to_slot);
}

// Node `from` into node `to`: length, the three points and a copy of its data.
void CopyNode(PPCContext& ctx, uint8_t* base, uint32_t from, uint32_t to) {
  std::memcpy(vel::base::Rec<uint8_t>(base, to), vel::base::Rec<uint8_t>(base, from), offsetof(GOSplineNode, data));
  vel::base::Store32(base, Field(to, offsetof(GOSplineNode, length)),
                     vel::base::Load32(base, Field(from, offsetof(GOSplineNode, length))));
  CopyNodeData(ctx, base, vel::base::Load32(base, Field(from, offsetof(GOSplineNode, data))),
               Field(to, offsetof(GOSplineNode, data)));
}

// The three points of a node from in, position and out: copied, or taken
// from world space through the cached inverse.
void SetPoints(PPCContext& ctx, uint8_t* base, uint32_t node, uint32_t pos, uint32_t in, uint32_t out,
               bool world, uint32_t matrix) {
  const uint32_t from[3] = {in, pos, out};
  const size_t to[3] = {offsetof(GOSplineNode, in), offsetof(GOSplineNode, pos), offsetof(GOSplineNode, out)};
  for (int i = 0; i < 3; ++i) {
    if (world) Call(&xdk::D3DXVec3TransformCoord, ctx, base, Field(node, to[i]), from[i], matrix);
    else std::memmove(vel::base::Rec<uint8_t>(base, Field(node, to[i])), vel::base::Rec<uint8_t>(base, from[i]), 12);
  }
}

// Frees a replaced node array after releasing its nodes' data references.
void DropNodes(PPCContext& ctx, uint8_t* base, uint32_t nodes, uint32_t n) {
  if (nodes == 0) return;
  for (uint32_t k = 0; k < n; ++k)
    CallAt(se::kDestroyTypeAddr, ctx, base, vel::base::Load32(base, Field(NodeAt(nodes, k), offsetof(GOSplineNode, data))));
  vel::logic::zone::FreeBlock(ctx, base, nodes);
}

uint32_t InverseOf(uint32_t s) { return s + static_cast<uint32_t>(offsetof(GOSpline, inverse)); }

}  // namespace

// (spline, creation record, package index): nodes (world points taken into
// the record's local space), optional node data, rebuild, world matrix and
// world cache.
KILN_GUEST_FUNCTION(vel_GOSpline_InitFromDesc, 0x820F7F00) {
  uint32_t s = ctx.r3.u32, d = ctx.r4.u32;
  GOSpline* spline = EditSpline(base, s);
  const GOSplineDesc* desc = vel::base::Rec<GOSplineDesc>(base, d);
  spline->object.package = static_cast<uint16_t>(ctx.r5.u32);
  spline->object.nameCrc = 0;
  spline->splineFlags = desc->flags & se::kClosed;
  spline->perSegment = desc->perSegment;
  for (int i = 0; i < 3; ++i) spline->centre[i] = 0.0f;
  spline->radius = 0.0f;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) spline->object.local[r][c] = desc->local[r][c];
  std::memcpy(spline->world, spline->object.local, sizeof spline->world);
  Call(&xdk::D3DXMatrixInverse, ctx, base, InverseOf(s), 0u, s + static_cast<uint32_t>(offsetof(GOSpline, world)));
  uint32_t source = desc->nodes;
  uint32_t n = se::NewNodeArray(ctx, base, s, desc->count), nodes = spline->nodes;
  const bool world = (desc->flags & kDescWorld) != 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t node = NodeAt(nodes, i), r = source + 36 * i;
    vel::base::Store32(base, Field(node, offsetof(GOSplineNode, data)), 0);
    SetPoints(ctx, base, node, r + kSrcPos, r + kSrcIn, r + kSrcOut, world, InverseOf(s));
  }
  if (uint32_t size = desc->dataSize; size != 0 && n != 0) {
    uint32_t bytes = (size + 15) & ~15u, used = 0;
    uint32_t buffer = vel::logic::gobj::ScratchTake(ctx, base, bytes, used);
    std::memset(vel::base::Rec<uint8_t>(base, buffer), 0, size);
    vel::base::Store32(base, buffer, size);
    for (uint32_t i = 0; i < n; ++i) {
      Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
      CallAt(kDataCopyAddr, ctx, base, buffer, Field(NodeAt(nodes, i), offsetof(GOSplineNode, data)));
      Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
    }
    vel::logic::gobj::ScratchGive(ctx, base, bytes, used);
  }
  Call(&vel_GOSpline_Rebuild, ctx, base, s, static_cast<uint32_t>(spline->nodeCount),
       static_cast<uint32_t>(spline->perSegment));
  Call(&vel_GOGameObj_UpdateWorldMatrix, ctx, base, s);
  Call(&vel_GOSpline_UpdateWorldCache, ctx, base, s);
}

// (source, a, b, package, destination or 0) -> the copy, or 0 when no
// spline slot can be had (nothing is copied then).
KILN_GUEST_FUNCTION(vel_GOSpline_Clone, 0x820F7BB8) {
  uint32_t src = ctx.r3.u32, a = ctx.r4.u32, b = ctx.r5.u32, package = ctx.r6.u32, dst = ctx.r7.u32;
  if (dst == 0) {
    dst = Call<uint32_t>(&vel_GOSpline_New, ctx, base);
    if (dst == 0) {
      ctx.r3.u64 = 0;
      return;
    }
    Call(&vel_GOSpline_Init, ctx, base, dst, static_cast<uint32_t>(EditSpline(base, src)->object.nameCrc));
  }
  GOSpline* from = EditSpline(base, src);
  GOSpline* to = EditSpline(base, dst);
  to->splineFlags = from->splineFlags;
  to->perSegment = from->perSegment;
  std::memcpy(to->centre, from->centre, sizeof to->centre);
  to->radius = from->radius;
  uint32_t n = se::NewNodeArray(ctx, base, dst, from->nodeCount), nodes = to->nodes;
  for (uint32_t k = 0; k < n; ++k) CopyNode(ctx, base, NodeAt(from->nodes, k), NodeAt(nodes, k));
  Call(&vel_GOSpline_Rebuild, ctx, base, dst, n, static_cast<uint32_t>(from->perSegment));
  ctx.r3.u64 = Call<uint32_t>(&vel_GOGameObj_CloneFrom, ctx, base, src, a, b, package, dst);
}

// (spline, k, position, in, out, world byte, rebuild byte).
KILN_GUEST_FUNCTION(vel_GOSpline_SetNode, 0x820F8950) {
  uint32_t s = ctx.r3.u32, k = ctx.r4.u32, pos = ctx.r5.u32, in = ctx.r6.u32, out = ctx.r7.u32;
  bool world = (ctx.r8.u32 & 0xFF) != 0, rebuild = (ctx.r9.u32 & 0xFF) != 0;
  GOSpline* spline = EditSpline(base, s);
  if (k >= spline->nodeCount) return;
  if (world) Call(&vel_GOSpline_UpdateWorldCache, ctx, base, s);
  SetPoints(ctx, base, NodeAt(spline->nodes, k), pos, in, out, world, InverseOf(s));
  if (rebuild)
    Call(&vel_GOSpline_Rebuild, ctx, base, s, static_cast<uint32_t>(spline->nodeCount),
         static_cast<uint32_t>(spline->perSegment));
}

// (spline, index, node source record, world): a new node at the index
// (the index N appends).
KILN_GUEST_FUNCTION(vel_GOSpline_AddNode, 0x820F9908) {
  uint32_t s = ctx.r3.u32, i = ctx.r4.u32, r = ctx.r5.u32;
  bool world = ctx.r6.u32 != 0;
  GOSpline* spline = EditSpline(base, s);
  uint32_t n = spline->nodeCount;
  if (i > n) return;
  uint32_t nodes = se::AllocNodes(ctx, base, n + 1);
  if (nodes == 0) {
    KILN_LOG_ERROR(vel, "[spline] no memory for {} nodes of spline {:08X}; the node is not added", n + 1, s);
    return;
  }
  uint32_t old = spline->nodes;
  for (uint32_t k = 0; k < n; ++k) CopyNode(ctx, base, NodeAt(old, k), NodeAt(nodes, k < i ? k : k + 1));
  DropNodes(ctx, base, old, n);
  spline->nodes = nodes;
  if (world) Call(&vel_GOSpline_UpdateWorldCache, ctx, base, s);
  uint32_t node = NodeAt(nodes, i);
  SetPoints(ctx, base, node, r + kSrcPos, r + kSrcIn, r + kSrcOut, world, InverseOf(s));
  vel::base::Store32(base, Field(node, offsetof(GOSplineNode, data)), 0);
  Call(&vel_GOSpline_Rebuild, ctx, base, s, n + 1, static_cast<uint32_t>(spline->perSegment));
}

// (spline, index) -> 1 when the node was removed; a spline keeps at least
// two nodes.
KILN_GUEST_FUNCTION(vel_GOSpline_RemoveNode, 0x820F9BD8) {
  uint32_t s = ctx.r3.u32, i = ctx.r4.u32;
  GOSpline* spline = EditSpline(base, s);
  uint32_t n = spline->nodeCount;
  if (n <= 2 || i >= n) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t nodes = se::AllocNodes(ctx, base, n - 1);
  if (nodes == 0) {
    KILN_LOG_ERROR(vel, "[spline] no memory for {} nodes of spline {:08X}; no node is removed", n - 1, s);
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t old = spline->nodes;
  for (uint32_t k = 0, j = 0; k < n; ++k)
    if (k != i) CopyNode(ctx, base, NodeAt(old, k), NodeAt(nodes, j++));
  DropNodes(ctx, base, old, n);
  spline->nodes = nodes;
  Call(&vel_GOSpline_Rebuild, ctx, base, s, n - 1, static_cast<uint32_t>(spline->perSegment));
  ctx.r3.u64 = 1;
}
