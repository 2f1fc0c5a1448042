// The mesh render data's record chunks: draw records (204, with the older
// 72-byte records widened), group records (206, with the version-12 layout
// converted), the 140-byte records (208) and the single graphics-memory
// vertex buffer (211), and the chunk reader that sends every other chunk to
// the render data base. Reads never go past a chunk's payload or a block.
#include <vector>

#include "base/record.h"
#include "d3d/d3d.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "renderer/mesh_render_data.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"
#include "xdk/support.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kOldDrawRecordBytes = 72, kDrawRecordBytes = 76;
constexpr uint32_t kBindRecordBytes = 140;
constexpr uint32_t kGroupHeaderBytes = 0x2C, kOldGroupHeaderBytes = 0x28;
constexpr uint32_t kGroupItemBytes = 16, kGroupElementBytes = 44;
constexpr uint32_t kGraphicsPage = 4096, kGraphicsProtection = 0x404;
constexpr uint32_t kNoResource = 0xFFFFFFFFu;
constexpr uint32_t kGroupWord10 = 0x82067AC0u;  // the word the version-12 conversion puts at +0x10
constexpr uint32_t kRenderDataReadChunk = 0x8210A0E8u;
constexpr uint32_t kRenderDataReadGroupRecords = 0x82109998u;

GRMeshData* MeshRec(uint8_t* base, uint32_t m) { return Rec<GRMeshData>(base, m); }
uint32_t PayloadOf(uint8_t* base, uint32_t chunk) { return Rec<LDChunk>(base, chunk)->header.size; }

void ReadPayload(PPCContext& ctx, uint8_t* base, uint32_t stream, uint32_t dest, uint32_t bytes) {
  if (bytes != 0) vel::guest::Call(&vel_BUStream_Read, ctx, base, stream, dest, bytes);
}

bool ReadDrawRecords(PPCContext& ctx, uint8_t* base, uint32_t m, uint32_t chunk, uint32_t stream) {
  const uint32_t payload = PayloadOf(base, chunk);
  const uint32_t block = vel::memory::Alloc(ctx, base, payload, 4);
  if (block == 0 && payload != 0) return false;
  ReadPayload(ctx, base, stream, block, payload);
  MeshRec(base, m)->drawRecords = block;
  return true;
}

// Widens 72-byte records to 76 in place, last record first, each new last
// word 0xFFFFFFFF (no discardable data).
bool ConvertDrawRecords(PPCContext& ctx, uint8_t* base, uint32_t m, uint32_t chunk, uint32_t stream) {
  const uint32_t count = PayloadOf(base, chunk) / kOldDrawRecordBytes;
  const uint32_t block = vel::memory::Alloc(ctx, base, count * kDrawRecordBytes, 4);
  if (block == 0 && count != 0) return false;
  ReadPayload(ctx, base, stream, block, count * kOldDrawRecordBytes);
  for (uint32_t i = count; i-- > 0;) {
    xdk::CopyGuest(base, block + i * kDrawRecordBytes, block + i * kOldDrawRecordBytes, kOldDrawRecordBytes);
    vel::base::Store32(base, block + i * kDrawRecordBytes + kOldDrawRecordBytes, kNoResource);
  }
  MeshRec(base, m)->drawRecords = block;
  return true;
}

bool ReadBindRecords(PPCContext& ctx, uint8_t* base, uint32_t m, uint32_t chunk, uint32_t stream) {
  const uint32_t count = MeshRec(base, m)->bindRecordCount;
  if (count > 0xFFFFFFFFu / kBindRecordBytes) {
    KILN_LOG_ERROR(vel, "[renderer] mesh record count {} too large: chunk refused", count);
    return false;
  }
  const uint32_t bytes = count * kBindRecordBytes;
  const uint32_t block = vel::memory::Alloc(ctx, base, bytes, 16);
  if (block == 0 && bytes != 0) return false;
  const uint32_t payload = PayloadOf(base, chunk);
  if (payload > bytes) {
    KILN_LOG_WARN(vel, "[renderer] mesh record chunk of {} bytes for {} records: the rest passed over", payload,
                  count);
  }
  ReadPayload(ctx, base, stream, block, payload < bytes ? payload : bytes);
  MeshRec(base, m)->bindRecords = block;
  return true;
}

bool ReadSingleVertexBuffer(PPCContext& ctx, uint8_t* base, uint32_t m, uint32_t chunk, uint32_t stream) {
  const uint32_t size = PayloadOf(base, chunk);
  const uint32_t header = m + uint32_t(offsetof(GRMeshData, singleHeader));
  xdk::FillGuest(base, header, 0, kBufferHeaderBytes);
  vel::guest::Call(&xdk::XGSetVertexBufferHeader, ctx, base, size, 0u, 0u, 0u, header);
  const uint32_t rounded = (size + kGraphicsPage - 1) & ~(kGraphicsPage - 1);
  const uint32_t block = vel::memory::Alloc(ctx, base, rounded, kGraphicsPage);
  if (block == 0 && rounded != 0) return false;
  vel::guest::Call(&xdk::XPhysicalProtect, ctx, base, block, rounded, kGraphicsProtection);
  MeshRec(base, m)->singleData = block;
  MeshRec(base, m)->singleBytes = size;
  ReadPayload(ctx, base, stream, block, size);
  vel::guest::Call(&xdk::XGOffsetResourceAddress, ctx, base, header, block);
  return true;
}

// Byte size of the group record at `at` (header `header_bytes` long, item
// count at `count_at`), or 0 when it does not lie whole before `end`.
uint32_t GroupRecordBytes(uint8_t* base, uint32_t at, uint32_t end, uint32_t header_bytes, uint32_t count_at) {
  if (at > end || end - at < header_bytes) return 0;
  const uint32_t items = kiln::memory::Load<uint16_t>(base, at + count_at);
  uint64_t bytes = header_bytes + uint64_t(kGroupItemBytes) * items;
  if (bytes > end - at) return 0;
  for (uint32_t k = 0; k < items; ++k) {
    bytes += uint64_t(kGroupElementBytes) * kiln::memory::Load<uint16_t>(base, at + header_bytes + kGroupItemBytes * k + 4);
  }
  return bytes <= end - at ? uint32_t(bytes) : 0;
}

// Builds the table of group-record addresses over the current-layout block.
bool BuildGroupTable(PPCContext& ctx, uint8_t* base, uint32_t m) {
  const uint32_t count = MeshRec(base, m)->groupCount, block = MeshRec(base, m)->groups;
  const uint32_t end = block + uint32_t(MeshRec(base, m)->groupBytes);
  if (count == 0) return true;
  if (count > 0xFFFFFFFFu / 4) return false;
  std::vector<uint32_t> at(count);
  uint32_t p = block;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bytes = GroupRecordBytes(base, p, end, kGroupHeaderBytes, 0x14);
    if (bytes == 0) {
      KILN_LOG_ERROR(vel, "[renderer] mesh group record {} of {} runs past its block: chunk refused", i, count);
      return false;
    }
    at[i] = p;
    p += bytes;
  }
  const uint32_t table = vel::memory::Alloc(ctx, base, count * 4, 16);
  if (table == 0) return false;
  for (uint32_t i = 0; i < count; ++i) vel::base::Store32(base, table + 4 * i, at[i]);
  MeshRec(base, m)->groupTable = table;
  return true;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_GRMeshData_ConvertDrawRecords, 0x82111CB0) {
  ctx.r3.u64 = ConvertDrawRecords(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32) ? 1 : 0;
}

// Version 12: the base reader fills the block in the older layout (0x28-byte
// headers, the fields from +0x10 on 4 bytes lower); each record is rewritten
// into a new block with the console-image word at +0x10 and its items'
// element pointers aimed at the copied elements.
KILN_GUEST_FUNCTION(vel_GRMeshData_ConvertGroupRecords, 0x82111DF0) {
  const uint32_t m = ctx.r3.u32, chunk = ctx.r4.u32, stream = ctx.r5.u32;
  vel::guest::CallAt(kRenderDataReadGroupRecords, ctx, base, m, chunk, stream);
  const uint32_t count = MeshRec(base, m)->groupCount;
  if (count == 0) {
    ctx.r3.u64 = 1;
    return;
  }
  const uint32_t old_block = MeshRec(base, m)->groups, old_bytes = MeshRec(base, m)->groupBytes;
  std::vector<uint32_t> at(count);
  uint32_t p = old_block;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bytes = GroupRecordBytes(base, p, old_block + old_bytes, kOldGroupHeaderBytes, 0x10);
    if (bytes == 0) {
      KILN_LOG_ERROR(vel, "[renderer] mesh group record {} of {} runs past its block: chunk refused", i, count);
      ctx.r3.u64 = 0;
      return;
    }
    at[i] = p - old_block;
    p += bytes;
    total += bytes + (kGroupHeaderBytes - kOldGroupHeaderBytes);
  }
  // The older block is copied aside and freed before the new one is made.
  std::vector<uint8_t> old(old_bytes);
  for (uint32_t i = 0; i < old_bytes; ++i) old[i] = kiln::memory::Load<uint8_t>(base, old_block + i);
  vel::memory::FreeUser(ctx, base, old_block);
  MeshRec(base, m)->groups = 0u;
  const uint32_t table = vel::memory::Alloc(ctx, base, count * 4, 16);
  const uint32_t block = table != 0 ? vel::memory::Alloc(ctx, base, uint32_t(total), 32) : 0u;
  if (block == 0) {
    vel::memory::FreeUser(ctx, base, table);
    ctx.r3.u64 = 0;
    return;
  }
  auto old16 = [&](uint32_t off) { return uint32_t(old[off] << 8 | old[off + 1]); };
  uint32_t out = block;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t src = at[i];
    const uint32_t items = old16(src + 0x10);
    vel::base::Store32(base, table + 4 * i, out);
    for (uint32_t b = 0; b < 0x10; ++b) kiln::memory::Store<uint8_t>(base, out + b, old[src + b]);
    vel::base::Store32(base, out + 0x10, vel::base::Load32(base, kGroupWord10));
    for (uint32_t b = 0x10; b < kOldGroupHeaderBytes; ++b) kiln::memory::Store<uint8_t>(base, out + b + 4, old[src + b]);
    const uint32_t items_out = out + kGroupHeaderBytes;
    for (uint32_t b = 0; b < items * kGroupItemBytes; ++b) {
      kiln::memory::Store<uint8_t>(base, items_out + b, old[src + kOldGroupHeaderBytes + b]);
    }
    uint32_t elements_in = src + kOldGroupHeaderBytes + items * kGroupItemBytes;
    uint32_t elements_out = items_out + items * kGroupItemBytes;
    for (uint32_t k = 0; k < items; ++k) {
      const uint32_t n = old16(src + kOldGroupHeaderBytes + kGroupItemBytes * k + 4) * kGroupElementBytes;
      for (uint32_t b = 0; b < n; ++b) kiln::memory::Store<uint8_t>(base, elements_out + b, old[elements_in + b]);
      vel::base::Store32(base, items_out + kGroupItemBytes * k + 0x0C, elements_out);
      elements_in += n;
      elements_out += n;
    }
    out = elements_out;
  }
  GRMeshData* mesh = MeshRec(base, m);
  mesh->groupTable = table;
  mesh->groups = block;
  mesh->groupBytes = uint32_t(total);
  ctx.r3.u64 = 1;
}

KILN_GUEST_FUNCTION(vel_GRMeshData_ReadGroupRecords, 0x82112158) {
  const uint32_t m = ctx.r3.u32, chunk = ctx.r4.u32, stream = ctx.r5.u32;
  const uint32_t version = Rec<LDChunk>(base, chunk)->header.Version();
  MeshRec(base, m)->groupVersion = version;
  if (version <= 11) {
    ctx.r3.u64 = 0;
  } else if (version == 12) {
    ctx.r3.u64 = vel::guest::Call<uint32_t>(&vel_GRMeshData_ConvertGroupRecords, ctx, base, m, chunk, stream);
  } else {
    vel::guest::CallAt(kRenderDataReadGroupRecords, ctx, base, m, chunk, stream);
    ctx.r3.u64 = BuildGroupTable(ctx, base, m) ? 1 : 0;
  }
}

KILN_GUEST_FUNCTION(vel_GRMeshData_ReadChunk, 0x82112248) {
  const uint32_t m = ctx.r3.u32, chunk = ctx.r4.u32, stream = ctx.r5.u32;
  const LDChunkHeader& h = Rec<LDChunk>(base, chunk)->header;
  bool ok;
  switch (uint32_t(h.id)) {
    case 204:
      ok = h.Version() > 7 ? ReadDrawRecords(ctx, base, m, chunk, stream)
                           : vel::guest::Call<uint32_t>(&vel_GRMeshData_ConvertDrawRecords, ctx, base, m, chunk,
                                                        stream) != 0;
      break;
    case 206:
      ok = vel::guest::Call<uint32_t>(&vel_GRMeshData_ReadGroupRecords, ctx, base, m, chunk, stream) != 0;
      break;
    case 208: ok = ReadBindRecords(ctx, base, m, chunk, stream); break;
    case 211: ok = ReadSingleVertexBuffer(ctx, base, m, chunk, stream); break;
    case 5000:
      ok = vel::guest::Call<uint32_t>(&vel_GRMeshData_ReadVertexBuffer, ctx, base, m, chunk, stream, 0u) != 0;
      break;
    case 5001:
      ok = vel::guest::Call<uint32_t>(&vel_GRMeshData_ReadIndexBuffer, ctx, base, m, chunk, stream, 0u) != 0;
      break;
    case 5014: ok = vel::guest::Call<uint32_t>(&vel_GRMeshData_ReadVertexBuffers, ctx, base, m, chunk, stream) != 0; break;
    case 5016: ok = vel::guest::Call<uint32_t>(&vel_GRMeshData_ReadIndexBuffers, ctx, base, m, chunk, stream) != 0; break;
    default:
      ctx.r3.u64 = vel::guest::CallAt<uint32_t>(kRenderDataReadChunk, ctx, base, m, chunk, stream);
      return;
  }
  ctx.r3.u64 = ok ? 1 : 0;
}
