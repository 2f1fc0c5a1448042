// The dynamic geometry record: construction from a format descriptor, the
// console buffer headers over data already in place, and destruction.
#include "renderer/dynamic_geometry.h"

#include "base/record.h"
#include "d3d/d3d.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kGeometryAttributeBits = 0xF;
constexpr uint32_t kIndexFormat16 = 1;

GfxDynamicGeometry* Geometry(uint8_t* base, uint32_t g) { return Rec<GfxDynamicGeometry>(base, g); }

// Frees a data block after giving its pages back read-write access.
void FreeGraphicsData(PPCContext& ctx, uint8_t* base, uint32_t data) {
  if (data == 0) return;
  const uint32_t size = vel::base::Load32(base, data - 4) & vel::memory::kSizeMask;
  vel::guest::Call(&xdk::XPhysicalProtect, ctx, base, data, size, 4u);
  vel::memory::FreeUser(ctx, base, data);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_GfxDynamicGeometry_Construct, 0x8210C840) {
  const uint32_t g = ctx.r3.u32, descriptor = ctx.r4.u32;
  const uint32_t f = vel::base::Load32(base, descriptor + 0x0C);
  const uint32_t count = vel::base::Load32(base, descriptor + 0x10);
  GfxDynamicGeometry* r = Geometry(base, g);
  r->classTable = kDynamicGeometryClass;
  for (auto& w : r->reserved04) w = 0u;
  r->vertexCount = 0u;
  r->stride = 0u;
  r->vertexBytes = 0u;
  r->flags = 0u;
  r->vertexData = 0u;
  r->indexCount = 0u;
  r->word28 = 0u;
  r->indexData = 0u;
  r->word30 = 0u;
  r->attributeFlags = 0u;
  r->indexHeader = 0u;
  r->vertexHeader = 0u;
  uint32_t stride = 0, bits = 0;
  if (f & 0x1) {
    stride += 12;
    bits |= 0x1;
  }
  if (f & 0x2) {  // 0x4 and 0x8 count only together with 0x2
    stride += 12;
    bits |= 0x2;
    if (f & 0x4) {
      stride += 12;
      bits |= 0x4;
    }
    if (f & 0x8) {
      stride += 12;
      bits |= 0x8;
    }
  }
  r->flags = bits;
  r->attributeFlags = bits & kGeometryAttributeBits;
  r->vertexCount = count;
  r->stride = stride;
  r->vertexBytes = count * stride;
  ctx.r3.u64 = g;
}

KILN_GUEST_FUNCTION(vel_GfxDynamicGeometry_BuildBufferHeaders, 0x8210CA68) {
  const uint32_t g = ctx.r3.u32;
  if (!(Geometry(base, g)->flags & kGeometryOwnsData)) return;
  Geometry(base, g)->word28 = 0u;
  Geometry(base, g)->word30 = 0u;
  if (Geometry(base, g)->flags & kGeometryIndexed) {
    const uint32_t header = vel::memory::Alloc(ctx, base, 32, 16);
    Geometry(base, g)->indexHeader = header;
    if (header != 0) {
      vel::guest::Call(&xdk::XGSetIndexBufferHeader, ctx, base, uint32_t(Geometry(base, g)->indexCount) * 2, 0u,
                       kIndexFormat16, 0u, 0u, header);
      vel::guest::Call(&xdk::XGOffsetResourceAddress, ctx, base, header, uint32_t(Geometry(base, g)->indexData));
    }
  }
  const uint32_t header = vel::memory::Alloc(ctx, base, 32, 16);
  Geometry(base, g)->vertexHeader = header;
  if (header != 0) {
    vel::guest::Call(&xdk::XGSetVertexBufferHeader, ctx, base, uint32_t(Geometry(base, g)->vertexBytes), 0u, 0u, 0u,
                     header);
    vel::guest::Call(&xdk::XGOffsetResourceAddress, ctx, base, header, uint32_t(Geometry(base, g)->vertexData));
  }
}

KILN_GUEST_FUNCTION(vel_GfxDynamicGeometry_Destruct, 0x8210C988) {
  const uint32_t g = ctx.r3.u32;
  Geometry(base, g)->classTable = kDynamicGeometryClass;
  if (Geometry(base, g)->flags & kGeometryOwnsData) {
    vel::memory::FreeUser(ctx, base, Geometry(base, g)->indexHeader);
    vel::memory::FreeUser(ctx, base, Geometry(base, g)->vertexHeader);
    FreeGraphicsData(ctx, base, Geometry(base, g)->indexData);
    FreeGraphicsData(ctx, base, Geometry(base, g)->vertexData);
  }
  Geometry(base, g)->classTable = kDynamicGeometryBaseClass;
}

KILN_GUEST_FUNCTION(vel_GfxDynamicGeometry_DeletingDestruct, 0x8210C928) {
  const uint32_t g = ctx.r3.u32, flags = ctx.r4.u32;
  vel::guest::Call(&vel_GfxDynamicGeometry_Destruct, ctx, base, g);
  if ((flags & 1u) && g != 0) vel::memory::FreeUser(ctx, base, g);
  ctx.r3.u64 = g;
}
KILN_GUEST_ALIAS(vel_GRDynamicVertexStream_Finish, vel_GfxDynamicGeometry_BuildBufferHeaders);
