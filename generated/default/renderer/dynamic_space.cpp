// Dynamic vertex and index space: bump locks inside the current buffer,
// rotation to the lowest buffer whose fence passed, lazy buffer creation,
// and a separate oversize buffer for a request larger than a whole buffer.
#include "renderer/dynamic_space.h"

#include "base/record.h"
#include "d3d/d3d.h"
#include "d3d/d3d_device.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "renderer/gfx_context.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kHeaderAttributes = 0x60000000u;  // engine heap, zeroed, header protection
constexpr uint32_t kDataAttributes = 0xB2800000u;
constexpr uint32_t kVertexBuffersMade = 0x825515D8u, kIndexBuffersMade = 0x825515DCu;
constexpr uint8_t kLockedRing = 1, kLockedOversize = 2;

KILN_IMAGE_ZERO("renderer: dynamic vertex and index buffers created", kVertexBuffersMade, 8);

struct Space {
  bool index;
  uint32_t bufferBytes;
  uint32_t counter;
  vel::be<uint32_t>* headers;
  uint8_t* locked;
  vel::be<uint32_t>* current;
  vel::be<uint32_t>* cursor;
  vel::be<uint32_t>* oversize;  // the context's reserved word beside the ring
};

Space VertexSpace(uint8_t* base) {
  GfxContext* g = Rec<GfxContext>(base, kGfxContext);
  return {false, kDynamicVertexBytes, kVertexBuffersMade, g->vertexHeaders, &g->vertexLocked, &g->vertexBuffer,
          &g->vertexCursor, &g->reserved114};
}
Space IndexSpace(uint8_t* base) {
  GfxContext* g = Rec<GfxContext>(base, kGfxContext);
  return {true, kDynamicIndexBytes, kIndexBuffersMade, g->indexHeaders, &g->indexLocked, &g->indexBuffer,
          &g->indexCursor, &g->reserved164};
}

uint32_t DataOf(uint8_t* base, uint32_t header) {
  return Rec<xdk::d3d::D3DBufferHeader>(base, header)->data & ~3u;
}

}  // namespace

// A console buffer header and its data of `bytes`; 0 when either cannot be had.
uint32_t vel::renderer::MakeGpuBuffer(PPCContext& ctx, uint8_t* base, bool index, uint32_t bytes) {
  const uint32_t header = vel::guest::Call<uint32_t>(&vel_MMMemoryMgr_XMemAlloc, ctx, base, 32u, kHeaderAttributes);
  if (header == 0) return 0;
  const uint32_t data = vel::guest::Call<uint32_t>(&vel_MMMemoryMgr_XMemAlloc, ctx, base, bytes, kDataAttributes);
  if (data == 0) {
    vel::guest::Call(&vel_MMMemoryMgr_XMemFree, ctx, base, header, kHeaderAttributes);
    return 0;
  }
  auto* h = Rec<xdk::d3d::D3DBufferHeader>(base, header);
  h->resource.common = index ? 0x20100002u : 0x00100001u;
  h->resource.refCount = 1u;
  h->resource.dirtyRange = 0xFFFF0000u;
  if (index) {
    h->data = data;
    h->size = bytes;
  } else {
    h->data = data | 3u;
    h->size = (uint32_t(h->size) & 0x08000000u) | 0x10000002u | (bytes & 0x3FFFFF0u);
  }
  return header;
}

namespace {

bool FencePending(PPCContext& ctx, uint8_t* base, uint32_t header) {
  // Through the dispatch table, so the backend's replacement (and a test's
  // double) answers.
  const uint32_t fence = Rec<xdk::d3d::D3DResourceHeader>(base, header)->fence;
  return vel::guest::CallAt<uint32_t>(vel::guest::AddressOf(&xdk::D3DDevice_IsFencePending), ctx, base, fence) != 0;
}

int LowestPassed(PPCContext& ctx, uint8_t* base, const Space& s) {
  for (int i = 0; i < 16; ++i) {
    const uint32_t h = s.headers[i];
    if (h != 0 && !FencePending(ctx, base, h)) return i;
  }
  return -1;
}

uint32_t Lock(PPCContext& ctx, uint8_t* base, bool index, uint32_t size, uint32_t header_out, uint32_t offset_out) {
  Space s = index ? IndexSpace(base) : VertexSpace(base);
  if (size > s.bufferBytes) {
    // Larger than a whole buffer: served from a separate buffer of at least
    // that size, grown when needed, never an address past a ring buffer.
    KILN_LOG_WARN(vel, "[renderer] dynamic {} lock of {} bytes exceeds a {}-byte buffer: separate buffer used",
                  index ? "index" : "vertex", size, s.bufferBytes);
    uint32_t header = *s.oversize;
    if (header != 0) {
      const uint32_t data = DataOf(base, header);
      if ((vel::base::Load32(base, data - 4) & vel::memory::kSizeMask) < size) {
        vel::guest::Call(&vel_MMMemoryMgr_XMemFree, ctx, base, data, kDataAttributes);
        vel::guest::Call(&vel_MMMemoryMgr_XMemFree, ctx, base, header, kHeaderAttributes);
        header = 0;
      }
    }
    if (header == 0) header = MakeGpuBuffer(ctx, base, index, (size + 4095u) & ~4095u);
    s = index ? IndexSpace(base) : VertexSpace(base);
    *s.oversize = header;
    if (header == 0) {
      KILN_LOG_ERROR(vel, "[renderer] no memory for a dynamic buffer of {} bytes", size);
      return 0;
    }
    vel::guest::Call(&xdk::D3D_LockResource, ctx, base, header);
    *s.locked = kLockedOversize;
    vel::base::Store32(base, offset_out, 0);
    vel::base::Store32(base, header_out, header);
    return DataOf(base, header);
  }
  if (uint64_t(uint32_t(*s.cursor)) + size <= s.bufferBytes) {
    const uint32_t header = s.headers[uint32_t(*s.current) & 15];
    vel::guest::Call(&xdk::D3D_LockResource, ctx, base, header);
    s = index ? IndexSpace(base) : VertexSpace(base);
    vel::base::Store32(base, offset_out, *s.cursor);
    vel::base::Store32(base, header_out, header);
    *s.locked = kLockedRing;
    return DataOf(base, header) + *s.cursor;
  }
  int i = LowestPassed(ctx, base, s);
  if (i < 0) {
    for (int k = 0; k < 16; ++k) {
      if (s.headers[k] == 0u) {
        i = k;
        break;
      }
    }
  }
  while (i < 0) {
    auto* d = Rec<xdk::d3d::D3DDeviceBlock>(base, Rec<GfxContext>(base, kGfxContext)->device);
    d->submittedFence = uint32_t(d->releaseFence);
    vel::guest::Call(&xdk::D3D_CDevice_KickOff, ctx, base, uint32_t(Rec<GfxContext>(base, kGfxContext)->device));
    s = index ? IndexSpace(base) : VertexSpace(base);
    i = LowestPassed(ctx, base, s);
  }
  s = index ? IndexSpace(base) : VertexSpace(base);
  if (s.headers[i] == 0u) {
    const uint32_t header = MakeGpuBuffer(ctx, base, index, s.bufferBytes);
    s = index ? IndexSpace(base) : VertexSpace(base);
    if (header == 0) {
      KILN_LOG_ERROR(vel, "[renderer] no memory for dynamic {} buffer {}", index ? "index" : "vertex", i);
      return 0;
    }
    s.headers[i] = header;
    vel::base::Store32(base, s.counter, vel::base::Load32(base, s.counter) + 1);
  }
  const uint32_t header = s.headers[i];
  vel::guest::Call(&xdk::D3D_LockResource, ctx, base, header);
  s = index ? IndexSpace(base) : VertexSpace(base);
  *s.current = uint32_t(i);
  *s.cursor = 0u;
  *s.locked = kLockedRing;
  vel::base::Store32(base, offset_out, 0);
  vel::base::Store32(base, header_out, header);
  return DataOf(base, header);
}

void Unlock(PPCContext& ctx, uint8_t* base, bool index, uint32_t written) {
  Space s = index ? IndexSpace(base) : VertexSpace(base);
  const uint8_t how = *s.locked;
  *s.locked = 0;
  if (how == kLockedOversize) {
    vel::guest::Call(&xdk::D3D_UnlockResource, ctx, base, uint32_t(*s.oversize));
    return;
  }
  *s.cursor = (uint32_t(*s.cursor) + written + 31u) & ~31u;
  vel::guest::Call(&xdk::D3D_UnlockResource, ctx, base, uint32_t(s.headers[uint32_t(*s.current) & 15]));
}

}  // namespace

KILN_GUEST_FUNCTION(vel_GfxDevice_LockDynamicVertices, 0x8210AF08) {
  ctx.r3.u64 = Lock(ctx, base, false, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
}
KILN_GUEST_FUNCTION(vel_GfxDevice_UnlockDynamicVertices, 0x8210B218) { Unlock(ctx, base, false, ctx.r3.u32); }
KILN_GUEST_FUNCTION(vel_GfxDevice_LockDynamicIndices, 0x8210B260) {
  ctx.r3.u64 = Lock(ctx, base, true, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
}
KILN_GUEST_FUNCTION(vel_GfxDevice_UnlockDynamicIndices, 0x8210B548) { Unlock(ctx, base, true, ctx.r3.u32); }
