// Texture assets: parsing the chunk, building the console texture header
// over its pixel memory, freeing and binding. Pixel reads never go past the
// end of the chunk being parsed (or of the stream, for the builds a data
// refresh asks for): what the layout wants beyond it stays zero, with a
// warning naming both sizes.
#include "renderer/texture_asset.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/record.h"
#include "d3d/d3d.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "renderer/state_cache.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kTextureHeaderBytes = 52;
constexpr uint32_t kPixelAlignment = 4096;
constexpr uint32_t kFormatFlagged[] = {0x18280186u, 0x18287F86u, 0x1A207FB2u};
constexpr uint32_t kFormatFlaggedByFullBuild = 0x18287F86u;
constexpr uint32_t kFirstFlaggedVersion = 7;
constexpr uint32_t kAssetGamma = 0x1, kAssetThreeValues = 0x2, kAssetOneValue = 0x4;
constexpr uint32_t kFetchWordOffset = 28;
constexpr uint32_t kSignFieldX = 0xCu, kSignFieldsXYZ = 0xFCu;
constexpr uint32_t kReadWrite = 4;
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

TextureAsset* Asset(uint8_t* base, uint32_t a) { return Rec<TextureAsset>(base, a); }

uint64_t AssetStreamPos(uint8_t* base, uint32_t s) {
  const BUStream* st = Rec<BUStream>(base, s);
  return uint64_t(st->windowPos) + st->pos;
}
uint32_t AssetWord(PPCContext& ctx, uint8_t* base, uint32_t s) {
  return vel::guest::Call<uint32_t>(&vel_BUStream_Read32, ctx, base, s);
}
void AssetRead(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t dest, uint32_t count) {
  if (count != 0) vel::guest::Call(&vel_BUStream_Read, ctx, base, s, dest, count);
}
// Words of the stream into consecutive big-endian fields.
void ReadWords(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t dest, uint32_t words) {
  AssetRead(ctx, base, s, dest, 4 * words);
}
void Seek(PPCContext& ctx, uint8_t* base, uint32_t s, uint64_t position) {
  vel::guest::Call(&vel_BUStream_SetPos, ctx, base, s, position, 0u);
}

// The end of what a build may read: the chunk's end when parsing, else the
// stream's known size (no limit while it is 0).
uint64_t StreamLimit(uint8_t* base, uint32_t s) {
  const uint64_t size = Rec<BUStream>(base, s)->size;
  return size != 0 ? size : kNoLimit;
}

// Reads `count` pixel bytes, no further than `limit`; the rest stays zero.
void ReadPixels(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t dest, uint32_t count, uint64_t limit) {
  const uint64_t at = AssetStreamPos(base, s);
  const uint64_t available = limit > at ? limit - at : 0;
  const uint32_t n = uint32_t(std::min<uint64_t>(count, available));
  if (n < count) {
    KILN_LOG_WARN(vel, "[renderer] texture layout wants {} pixel bytes, the chunk holds {}: the rest left zero",
                  count, n);
    std::memset(Rec<uint8_t>(base, dest + n), 0, count - n);
  }
  AssetRead(ctx, base, s, dest, n);
}

uint32_t AllocPixels(PPCContext& ctx, uint8_t* base, uint32_t bytes) {
  return vel::memory::Alloc(ctx, base, bytes, kPixelAlignment);
}

// The console texture header of the asset's 2D, cube or volume parameters,
// with the resident size and levels when `resident`; the memory size.
uint32_t SetHeader(PPCContext& ctx, uint8_t* base, uint32_t a, bool resident) {
  const uint32_t header = vel::memory::Alloc(ctx, base, kTextureHeaderBytes, 16);
  Asset(base, a)->header = header;
  vel::guest::StackFrame frame(ctx, base, 8);
  const uint32_t sizes = frame.local(0);
  const TextureAsset* t = Asset(base, a);
  auto p = [&](int i) { return uint32_t(t->params[i]); };
  if (t->type == kTextureAssetVolume) {
    return vel::guest::CallByName<uint32_t>("XGSetVolumeTextureHeaderEx", ctx, base, p(0), p(1), p(2), p(3), p(4),
                                            p(5), p(6), p(7), p(8), p(9), header, sizes, sizes + 4);
  }
  if (t->type == kTextureAssetCube) {
    const uint32_t edge = resident ? uint32_t(t->residentWidth) : p(0);
    const uint32_t levels = resident ? uint32_t(t->residentLevels) : p(1);
    return vel::guest::CallByName<uint32_t>("XGSetCubeTextureHeaderEx", ctx, base, edge, levels, p(2), p(3), p(4),
                                            p(5), p(6), p(7), header, sizes, sizes + 4);
  }
  const uint32_t width = resident ? uint32_t(t->residentWidth) : p(0);
  const uint32_t height = resident ? uint32_t(t->residentHeight) : p(1);
  const uint32_t levels = resident ? uint32_t(t->residentLevels) : p(2);
  return vel::guest::CallByName<uint32_t>("XGSetTextureHeaderEx", ctx, base, width, height, levels, p(3), p(4), p(5),
                                          p(6), p(7), p(8), p(9), header, sizes, sizes + 4);
}

void BuildFull(PPCContext& ctx, uint8_t* base, uint32_t a, uint32_t s, uint64_t origin, uint32_t source,
               uint64_t limit) {
  if (Asset(base, a)->type == kTextureAssetVolume) return;
  const uint32_t size = SetHeader(ctx, base, a, false);
  TextureAsset* t = Asset(base, a);
  if (t->type != kTextureAssetCube && uint32_t(t->params[4]) == kFormatFlaggedByFullBuild) t->formatFlag = 1;
  t->builtSize = size;
  t->dataSize = size;
  Seek(ctx, base, s, origin + uint32_t(t->dataOffset));
  const uint32_t memory = AllocPixels(ctx, base, size);
  Asset(base, a)->pixels = memory;
  const uint32_t resident_at = Asset(base, a)->residentOffset;
  if (source != 0 && resident_at != kNoResidentPart && resident_at <= size) {
    ReadPixels(ctx, base, s, memory, resident_at, limit);
    std::memmove(Rec<uint8_t>(base, memory + resident_at),
                 Rec<uint8_t>(base, uint32_t(Asset(base, source)->pixels)), size - resident_at);
  } else {
    ReadPixels(ctx, base, s, memory, size, limit);
  }
  vel::guest::Call(&xdk::XGOffsetResourceAddress, ctx, base, uint32_t(Asset(base, a)->header), memory);
}

void BuildResident(PPCContext& ctx, uint8_t* base, uint32_t a, uint32_t s, uint64_t origin, uint32_t source,
                   uint64_t limit) {
  if (Asset(base, a)->type == kTextureAssetVolume) return;
  const uint32_t off = Asset(base, a)->residentOffset;
  if (off == kNoResidentPart) {
    // No resident part: nothing to build, rather than offsets wrapped round.
    KILN_LOG_ERROR(vel, "[renderer] texture asset {:08X} has no resident part: resident build refused", a);
    return;
  }
  const uint32_t size = SetHeader(ctx, base, a, true);
  Asset(base, a)->builtSize = size;
  Asset(base, a)->dataSize = size + off;
  const uint32_t memory = AllocPixels(ctx, base, size);
  Asset(base, a)->pixels = memory;
  if (source != 0) {
    std::memmove(Rec<uint8_t>(base, memory), Rec<uint8_t>(base, uint32_t(Asset(base, source)->pixels) + off), size);
  } else {
    Seek(ctx, base, s, origin + uint32_t(Asset(base, a)->dataOffset) + off);
    ReadPixels(ctx, base, s, memory, size, limit);
  }
  vel::guest::Call(&xdk::XGOffsetResourceAddress, ctx, base, uint32_t(Asset(base, a)->header), memory);
}

void BuildVolume(PPCContext& ctx, uint8_t* base, uint32_t a, uint32_t s, uint64_t origin, uint64_t limit) {
  ReadWords(ctx, base, s, a + offsetof(TextureAsset, params), 10);
  const uint32_t size = SetHeader(ctx, base, a, false);
  const uint32_t header = Asset(base, a)->header;
  TextureAsset* w = Asset(base, a);
  w->builtSize = size;
  w->dataSize = size;
  w->formatFlag = 0;
  w->dataOffset = uint32_t(AssetStreamPos(base, s) - origin);
  const uint32_t memory = AllocPixels(ctx, base, size);
  Asset(base, a)->pixels = memory;
  ReadPixels(ctx, base, s, memory, size, limit);
  vel::guest::Call(&xdk::XGOffsetResourceAddress, ctx, base, header, memory);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_TextureAsset_ParseAndBuild, 0x82119CD8) {
  const uint32_t a = ctx.r3.u32, chunk = ctx.r4.u32, s = ctx.r5.u32;
  const uint64_t origin = ctx.r6.u64;
  const bool resident = (ctx.r7.u32 & 0xFF) != 0;
  const uint32_t version = kiln::memory::Load<uint16_t>(base, chunk + 4);
  // The chunk ends its payload size after where the payload starts.
  const uint64_t chunk_end = AssetStreamPos(base, s) + vel::base::Load32(base, chunk + 8);
  const float fallback = vel::math::k::F(base, vel::math::k::kOneA);

  const uint32_t type = AssetWord(ctx, base, s);
  if (version >= kFirstFlaggedVersion) {
    const uint32_t flags = AssetWord(ctx, base, s);
    Asset(base, a)->gamma = (flags & kAssetGamma) != 0;
    Asset(base, a)->fourthValuePresent = (flags & kAssetOneValue) != 0;
    if (flags & kAssetThreeValues) {
      ReadWords(ctx, base, s, a + offsetof(TextureAsset, values), 3);
    } else {
      for (auto& v : Asset(base, a)->values) v = fallback;
    }
    if (flags & kAssetOneValue) {
      ReadWords(ctx, base, s, a + offsetof(TextureAsset, value4), 1);
    } else {
      Asset(base, a)->value4 = fallback;
    }
  } else {
    ReadWords(ctx, base, s, a + offsetof(TextureAsset, values), 4);
    Asset(base, a)->gamma = AssetWord(ctx, base, s) != 0;
  }
  Asset(base, a)->type = type;
  if (type == kTextureAssetVolume) {
    BuildVolume(ctx, base, a, s, origin, chunk_end);
    return;
  }
  if (type == kTextureAssetCube) {
    ReadWords(ctx, base, s, a + offsetof(TextureAsset, params), 8);
    Asset(base, a)->formatFlag = 0;
  } else {
    ReadWords(ctx, base, s, a + offsetof(TextureAsset, params), 10);
    const uint32_t format = Asset(base, a)->params[4];
    Asset(base, a)->formatFlag = std::find(std::begin(kFormatFlagged), std::end(kFormatFlagged), format) !=
                                 std::end(kFormatFlagged);
  }
  ReadWords(ctx, base, s, a + offsetof(TextureAsset, residentOffset), 3);
  const uint64_t data_at = AssetStreamPos(base, s);
  Asset(base, a)->dataOffset = uint32_t(data_at - origin);
  if (resident) {
    BuildResident(ctx, base, a, s, origin, 0, chunk_end);
  } else {
    BuildFull(ctx, base, a, s, origin, 0, chunk_end);
  }
  const uint64_t remaining = chunk_end > data_at ? chunk_end - data_at : 0;
  const uint32_t wanted = Asset(base, a)->dataSize;
  if (Asset(base, a)->header != 0u && remaining != wanted) {
    KILN_LOG_WARN(vel, "[renderer] texture asset {:08X}: layout size {} bytes, chunk holds {} after its header", a,
                  wanted, remaining);
  }
}

KILN_GUEST_FUNCTION(vel_TextureAsset_Build2DOrCube, 0x82119ED0) {
  BuildFull(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u64, ctx.r6.u32, StreamLimit(base, ctx.r4.u32));
}

KILN_GUEST_FUNCTION(vel_TextureAsset_Build2DOrCubeAlternate, 0x8211A090) {
  BuildResident(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u64, ctx.r6.u32, StreamLimit(base, ctx.r4.u32));
}

KILN_GUEST_FUNCTION(vel_TextureAsset_BuildVolume, 0x8211A248) {
  BuildVolume(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u64, StreamLimit(base, ctx.r4.u32));
}

KILN_GUEST_FUNCTION(vel_TextureAsset_FreeData, 0x8211A368) {
  const uint32_t a = ctx.r3.u32;
  if (const uint32_t header = Asset(base, a)->header; header != 0) vel::memory::FreeUser(ctx, base, header);
  if (const uint32_t memory = Asset(base, a)->pixels; memory != 0) {
    const uint32_t size = vel::base::Load32(base, memory - 4) & vel::memory::kSizeMask;
    vel::guest::Call(&xdk::XPhysicalProtect, ctx, base, memory, size, kReadWrite);
    vel::memory::FreeUser(ctx, base, memory);
  }
  Asset(base, a)->header = 0u;
  Asset(base, a)->pixels = 0u;
}

KILN_GUEST_FUNCTION(vel_TextureAsset_BindSampler0, 0x8211A3F0) {
  const uint32_t a = ctx.r3.u32;
  const bool remove_gamma = (ctx.r4.u32 & 0xFF) != 0;
  const uint32_t header = Asset(base, a)->header;
  const uint32_t fetch = header + kFetchWordOffset;
  if (header != 0 && remove_gamma && (vel::base::Load32(base, fetch) & kSignFieldX) == kSignFieldX) {
    vel::base::Store32(base, fetch, vel::base::Load32(base, fetch) & ~kSignFieldsXYZ);
    vel::guest::Call(&vel_GfxDevice_SetCachedTexture, ctx, base, 0u, header);
    vel::base::Store32(base, fetch, vel::base::Load32(base, fetch) | kSignFieldsXYZ);
    return;
  }
  vel::guest::Call(&vel_GfxDevice_SetCachedTexture, ctx, base, 0u, header);
}
KILN_GUEST_ALIAS(vel_GfxDevice_BindTextureObject, vel_TextureAsset_BindSampler0);
