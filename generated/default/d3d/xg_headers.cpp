// XGraphics header builders for buffers, surfaces and vertex declarations,
// the address offsets applied to them, and surface creation. The buffer
// headers are word for word those the renderer builds by hand for its
// dynamic buffers.
#include "d3d/call_trace.h"
#include "d3d/d3d.h"
#include "d3d/device_internal.h"
#include "d3d/graphics_memory.h"

namespace xdk {


namespace {

constexpr uint32_t kVertexBufferCommon = 0x00100001;
constexpr uint32_t kIndexBufferCommon = 0x20100002;
constexpr uint32_t kIndex32Bit = 0x80000000;
constexpr uint32_t kIndexFormat32 = 6;  // D3DFMT_INDEX32; 1 is D3DFMT_INDEX16
constexpr uint32_t kNoDirtyRange = 0xFFFF0000;
constexpr uint32_t kVertexFetchType = 3;
constexpr uint32_t kVertexSizeWord = 0x10000002;  // endian mode 2 and the size in bits 2-25
constexpr uint32_t kResourceCommon = 0x00100000;

void InitResource(d3d::D3DResourceHeader* r, uint32_t common) {
  r->common = common;
  r->refCount = 1;
  r->fence = 0;
  r->reserved0C = 0;
  r->reserved10 = 0;
  r->dirtyRange = kNoDirtyRange;
}

// EDRAM colour format of a surface from the GPU format of its format code
// (the code's low six bits); -1 when no colour render format matches.
int EdramColourFormat(uint32_t gpu_format) {
  switch (gpu_format) {
    case 6:   // 8:8:8:8
    case 14:  // 8:8:8:8 (A)
      return 0;
    case 62:  // 8:8:8:8 gamma
      return 1;
    case 7:  // 2:10:10:10
      return 2;
    case 54:  // 2:10:10:10 as 16:16:16:16
      return 10;
    case 25:  // 16:16
      return 4;
    case 21:  // 16:16:16:16 (EDRAM)
    case 26:  // 16:16:16:16
      return 5;
    case 31:  // 16:16 float
      return 6;
    case 32:  // 16:16:16:16 float
      return 7;
    case 36:  // 32 float
      return 14;
    case 37:  // 32:32 float
      return 15;
    default:
      return -1;
  }
}

bool IsDepthFormat(uint32_t gpu_format) { return gpu_format == 22 || gpu_format == 23; }  // 24:8, 24:8 float
bool Is64BitEdram(int edram_format) { return edram_format == 5 || edram_format == 7 || edram_format == 15; }

constexpr uint32_t kEdramTileWidth = 80, kEdramTileHeight = 16;

// Fills a surface header; returns its EDRAM size in tiles of 80 x 16
// samples (twice that for 64-bit formats, times the sample count).
uint32_t BuildSurfaceHeader(uint8_t* base, uint32_t width, uint32_t height, uint32_t format, uint32_t multisample,
                            uint32_t params, uint32_t header, uint32_t common) {
  auto* s = d3d::At<d3d::D3DSurfaceHeader>(base, header);
  const uint32_t gpu = format & 0x3F;
  const bool depth = IsDepthFormat(gpu);
  int edram = 0;
  if (!depth) {
    edram = EdramColourFormat(gpu);
    if (edram < 0) {
      XDK_D3D_LOG_ONCE("[d3d] surface format {:#x} has no colour render format; 8:8:8:8 assumed", format);
      edram = 0;
    }
  }
  uint32_t tile_base = 0, hiz_base = 0, exp_bias = 0;
  if (params >= d3d::kNullLimit) {
    const auto* p = d3d::At<vel::be<uint32_t>>(base, params);
    tile_base = p[0];
    hiz_base = p[1];
    exp_bias = p[2];
  }
  const uint32_t ms = multisample & 3;
  InitResource(&s->resource, common);
  s->words[0] = ms << 16;
  s->words[1] = (tile_base & 0xFFF) |
                (depth ? (gpu == 23 ? 1u : 0u) << 16 : (uint32_t(edram) << 16 | (exp_bias & 0x3F) << 20));
  s->words[2] = hiz_base;
  s->words[3] = ((height - 1) & 0x1FFF) << 3 | ((width - 1) & 0x1FFF) << 18;
  s->words[4] = depth ? 0x16u : 0u;
  s->format = format;
  const uint32_t samples = ms == 1 ? 2 : ms == 2 ? 4 : 1;
  const uint32_t tiles = (width + kEdramTileWidth - 1) / kEdramTileWidth * ((height + kEdramTileHeight - 1) / kEdramTileHeight);
  return tiles * samples * (Is64BitEdram(edram) && !depth ? 2 : 1);
}

}  // namespace

// void XGSetVertexBufferHeader(length, usage, pool, offset, header)
KILN_GUEST_FUNCTION(XGSetVertexBufferHeader, 0) {
  XDK_D3D_TRACE("XGSetVertexBufferHeader");
  const uint32_t length = ctx.r3.u32, offset = ctx.r6.u32, header = ctx.r7.u32;
  if (header < d3d::kNullLimit) return;
  auto* h = d3d::At<d3d::D3DBufferHeader>(base, header);
  InitResource(&h->resource, kVertexBufferCommon);
  h->data = offset | kVertexFetchType;
  h->size = kVertexSizeWord | (length & 0x03FFFFFCu);
}

// void XGSetIndexBufferHeader(length, usage, format, pool, offset, header):
// format 6 gives 32-bit indices (bit 31 of the common word), 1 16-bit ones.
KILN_GUEST_FUNCTION(XGSetIndexBufferHeader, 0) {
  XDK_D3D_TRACE("XGSetIndexBufferHeader");
  const uint32_t length = ctx.r3.u32, format = ctx.r5.u32, offset = ctx.r7.u32, header = ctx.r8.u32;
  if (header < d3d::kNullLimit) return;
  auto* h = d3d::At<d3d::D3DBufferHeader>(base, header);
  InitResource(&h->resource, kIndexBufferCommon | (format == kIndexFormat32 ? kIndex32Bit : 0u));
  h->data = offset;
  h->size = length;
}

// void XGOffsetResourceAddress(header, address): adds the address to the
// header's data addresses (buffers: the data word; textures: the base and,
// when present, the mip address). Surfaces live in EDRAM and take none.
KILN_GUEST_FUNCTION(XGOffsetResourceAddress, 0) {
  XDK_D3D_TRACE("XGOffsetResourceAddress");
  const uint32_t header = ctx.r3.u32, address = ctx.r4.u32;
  if (header < d3d::kNullLimit) return;
  auto* r = d3d::At<d3d::D3DResourceHeader>(base, header);
  switch (r->common & 0xFu) {
    case d3d::kTypeVertexBuffer:
    case d3d::kTypeIndexBuffer: {
      auto* h = d3d::At<d3d::D3DBufferHeader>(base, header);
      h->data = h->data + address;
      break;
    }
    case d3d::kTypeTexture:
    case d3d::kTypeCubeTexture:
    case d3d::kTypeVolumeTexture: {
      auto* t = d3d::At<d3d::D3DTextureHeader>(base, header);
      t->fetch[1] = t->fetch[1] + (address & ~0xFFFu);
      if (t->fetch[5] & ~0xFFFu) t->fetch[5] = t->fetch[5] + (address & ~0xFFFu);
      break;
    }
    default:
      break;
  }
}

// UINT XGSetSurfaceHeader(width, height, format, multisample, parameters,
// header, ...): parameters {EDRAM base in tiles, hierarchical-Z base,
// exponent bias, 0} (null: all 0). Result: the EDRAM size in tiles.
KILN_GUEST_FUNCTION(XGSetSurfaceHeader, 0) {
  XDK_D3D_TRACE("XGSetSurfaceHeader");
  const uint32_t header = ctx.r8.u32;
  if (header < d3d::kNullLimit || ctx.r3.u32 == 0 || ctx.r4.u32 == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  ctx.r3.u64 = BuildSurfaceHeader(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32, header,
                                  kResourceCommon | d3d::kTypeSurface);
}

// void XGOffsetSurfaceAddress(header, colour base, hierarchical-Z base): moves
// the surface's EDRAM base by a number of tiles and its hierarchical-Z base.
KILN_GUEST_FUNCTION(XGOffsetSurfaceAddress, 0) {
  XDK_D3D_TRACE("XGOffsetSurfaceAddress");
  const uint32_t header = ctx.r3.u32;
  if (header < d3d::kNullLimit) return;
  auto* s = d3d::At<d3d::D3DSurfaceHeader>(base, header);
  const uint32_t w1 = s->words[1];
  s->words[1] = (w1 & ~0xFFFu) | ((w1 + ctx.r4.u32) & 0xFFFu);
  s->words[2] = s->words[2] + ctx.r5.u32;
}

// D3DSurface* D3DDevice_CreateSurface(width, height, format, multisample,
// parameters): a surface header of this layer (freed by its last Release);
// 0 when memory runs out.
KILN_GUEST_FUNCTION(D3DDevice_CreateSurface, 0) {
  XDK_D3D_TRACE("D3DDevice_CreateSurface");
  const uint32_t width = ctx.r3.u32, height = ctx.r4.u32;
  const uint32_t header = width && height ? d3d::AllocGraphicsMemory(base, sizeof(d3d::D3DSurfaceHeader)) : 0u;
  if (header != 0) {
    BuildSurfaceHeader(base, width, height, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32, header,
                       kResourceCommon | d3d::kCommonOwnedByLibrary | d3d::kTypeSurface);
  }
  ctx.r3.u64 = header;
}

// void XGSetVertexDeclaration(const D3DVERTEXELEMENT9* elements, declaration):
// the element count at +24 and the 12-byte elements from +52, up to the end
// element (stream 0xFF) or 32 elements.
KILN_GUEST_FUNCTION(XGSetVertexDeclaration, 0) {
  XDK_D3D_TRACE("XGSetVertexDeclaration");
  const uint32_t elements = ctx.r3.u32, decl = ctx.r4.u32;
  if (elements < d3d::kNullLimit || decl < d3d::kNullLimit) return;
  constexpr uint32_t kMaxElements = 32, kElementBytes = 12, kElementsAt = 52, kCountAt = 24;
  uint32_t count = 0;
  while (count < kMaxElements && *d3d::At<vel::be<uint16_t>>(base, elements + kElementBytes * count) != 0xFFu) ++count;
  InitResource(d3d::At<d3d::D3DResourceHeader>(base, decl), kResourceCommon | d3d::kTypeVertexDeclaration);
  *d3d::At<vel::be<uint32_t>>(base, decl + kCountAt) = count;
  for (uint32_t i = 0; i < count * kElementBytes; ++i) {
    *d3d::At<uint8_t>(base, decl + kElementsAt + i) = *d3d::At<uint8_t>(base, elements + i);
  }
}

}  // namespace xdk
