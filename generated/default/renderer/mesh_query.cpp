// Triangles of a mesh for the lighting manager's scene queries: the strip
// walk hands each non-degenerate triangle of a strip index list to the
// query's triangle test until the test answers 0. Also the deleting
// destructor of the lighting-side query object.
#include "base/record.h"
#include "memory/memory_manager.h"
#include "renderer/mesh_query.h"
#include "vel/guest_call.h"

using vel::base::Rec;

namespace {

constexpr uint32_t kStripRestart = 0xFFFF;
constexpr uint32_t kQueryVertexBytes = 24;
constexpr uint32_t kTestTriangle = 0x821058D8u;  // vel_GRMeshQuery_TestTriangle
constexpr uint32_t kQueryDestruct = 0x82105D48u;  // vel_GRMeshQuery_Destruct
constexpr uint32_t kLightingObjectClass = 0x82068964u;
// The walk's own stack argument: the 16-bit value in its first parameter slot.
constexpr uint32_t kFirstStackSlotWord = 0x54;

}  // namespace


// (vertices, strip, positions, r6..r10 and a 16-bit stack value passed on) -> 1
// when every position was walked, 0 when the test stopped the walk.
KILN_GUEST_FUNCTION(vel_GfxMesh_WalkStripTriangles, 0x8210E238) {
  const uint32_t vertices = ctx.r3.u32, strip = ctx.r4.u32, count = ctx.r5.u32;
  const uint32_t pass[5] = {ctx.r6.u32, ctx.r7.u32, ctx.r8.u32, ctx.r9.u32, ctx.r10.u32};
  const uint16_t value = uint16_t(vel::base::Load32(base, ctx.r1.u32 + kFirstStackSlotWord));
  auto index = [&](uint32_t p) -> uint32_t { return kiln::memory::Load<uint16_t>(base, strip + 2 * p); };
  auto vertex = [&](uint32_t i) { return vertices + kQueryVertexBytes * i; };
  uint32_t f = index(0), e = index(1), p = 2, parity = 0, i = 0;
  while (i < count) {
    const uint32_t next = index(p);
    if (next == kStripRestart) {
      // The marker and the two indices that start the new strip are three
      // positions; the next triangle takes the even rule.
      f = index(p + 1);
      e = index(p + 2);
      p += 3;
      i += 3;
      parity = 0;
      continue;
    }
    uint32_t a, b, c;
    if ((parity & 1) == 0) {
      a = f, b = e, c = next;
      f = next;
    } else {
      a = e, b = next, c = f;
      e = next;
    }
    if (a != b && b != c && a != c) {
      const uint32_t keep = vel::guest::CallAt<uint32_t>(kTestTriangle, ctx, base, vertex(a), vertex(b), vertex(c),
                                                         pass[0], pass[1], pass[2], pass[3], pass[4], value);
      if ((keep & 0xFF) == 0) {
        ctx.r3.u64 = 0;
        return;
      }
    }
    ++i;
    ++parity;
    ++p;
  }
  ctx.r3.u64 = 1;
}

KILN_GUEST_FUNCTION(vel_GfxLightingObject_DeletingDestruct, 0x8210E370) {
  const uint32_t object = ctx.r3.u32, flags = ctx.r4.u32;
  vel::base::Store32(base, object, kLightingObjectClass);
  vel::guest::CallAt(kQueryDestruct, ctx, base, object);
  if ((flags & 1u) != 0) vel::memory::FreeUser(ctx, base, object);
  ctx.r3.u64 = object;
}

namespace {
const kiln::ImageClassSlot kLightingObjectSlots[] = {{&vel_GfxLightingObject_DeletingDestruct, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("GfxLightingObject", kLightingObjectClass, kLightingObjectSlots);
