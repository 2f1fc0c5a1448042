// The mesh render data object: construction and the vertex and index
// buffers read from chunks 5000, 5001, 5014 and 5016. A list count whose
// arrays cannot be had, a buffer number outside the list or a sub-chunk
// that cannot be read refuses the chunk (result 0, one log line) before
// anything is written through a missing array.
#include "renderer/mesh_render_data.h"

#include "base/record.h"
#include "d3d/d3d.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"
#include "xdk/support.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kMeshArrayAlignment = 16;
constexpr uint32_t kMeshIndexFormat16 = 1;

GRMeshData* Mesh(uint8_t* base, uint32_t m) { return Rec<GRMeshData>(base, m); }

// The three arrays of one buffer list: headers, data addresses and sizes
// (vertex) or index counts (index).
struct BufferList {
  vel::be<uint32_t> GRMeshData::*headers;
  vel::be<uint32_t> GRMeshData::*data;
  vel::be<uint32_t> GRMeshData::*sizes;
  vel::be<uint32_t> GRMeshData::*count;
  const char* kind;
};
constexpr BufferList kVertexList{&GRMeshData::vertexHeaders, &GRMeshData::vertexData, &GRMeshData::vertexSizes,
                                 &GRMeshData::vertexBufferCount, "vertex"};
constexpr BufferList kIndexList{&GRMeshData::indexHeaders, &GRMeshData::indexData, &GRMeshData::indexCounts,
                                &GRMeshData::indexBufferCount, "index"};

// Allocates the three arrays for `count` buffers and stores them with the
// count; false (nothing stored, the blocks given back) when a byte size
// overflows or memory runs out.
bool AllocBufferArrays(PPCContext& ctx, uint8_t* base, uint32_t m, const BufferList& list, uint32_t count) {
  if (count == 0 || count > 0xFFFFFFFFu / kBufferHeaderBytes) {
    KILN_LOG_ERROR(vel, "[renderer] mesh {} buffer list of {} buffers refused", list.kind, count);
    return false;
  }
  const uint32_t headers = vel::memory::Alloc(ctx, base, count * kBufferHeaderBytes, kMeshArrayAlignment);
  const uint32_t data = headers != 0 ? vel::memory::Alloc(ctx, base, count * 4, kMeshArrayAlignment) : 0u;
  const uint32_t sizes = data != 0 ? vel::memory::Alloc(ctx, base, count * 4, kMeshArrayAlignment) : 0u;
  if (sizes == 0) {
    vel::memory::FreeUser(ctx, base, data);
    vel::memory::FreeUser(ctx, base, headers);
    KILN_LOG_ERROR(vel, "[renderer] no memory for a mesh {} buffer list of {} buffers", list.kind, count);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    vel::base::Store32(base, data + 4 * i, 0);
    vel::base::Store32(base, sizes + 4 * i, 0);
  }
  GRMeshData* mesh = Mesh(base, m);
  mesh->*list.headers = headers;
  mesh->*list.data = data;
  mesh->*list.sizes = sizes;
  mesh->*list.count = count;
  return true;
}

bool ReadBuffer(PPCContext& ctx, uint8_t* base, uint32_t m, uint32_t chunk, uint32_t stream, uint32_t number,
                bool index) {
  const BufferList& list = index ? kIndexList : kVertexList;
  if (uint32_t(Mesh(base, m)->*list.count) == 0 && !AllocBufferArrays(ctx, base, m, list, 1)) return false;
  GRMeshData* mesh = Mesh(base, m);
  if (number >= uint32_t(mesh->*list.count)) {
    KILN_LOG_ERROR(vel, "[renderer] mesh {} buffer {} outside a list of {}: chunk refused", list.kind, number,
                   uint32_t(mesh->*list.count));
    return false;
  }
  const uint32_t payload = Rec<LDChunk>(base, chunk)->header.size;
  const uint32_t length = index ? (payload & ~1u) : payload;
  const uint32_t header = uint32_t(mesh->*list.headers) + kBufferHeaderBytes * number;
  vel::base::Store32(base, uint32_t(mesh->*list.sizes) + 4 * number, index ? length / 2 : length);
  xdk::FillGuest(base, header, 0, kBufferHeaderBytes);
  if (index) {
    vel::guest::Call(&xdk::XGSetIndexBufferHeader, ctx, base, length, 0u, kMeshIndexFormat16, 0u, 0u, header);
  } else {
    vel::guest::Call(&xdk::XGSetVertexBufferHeader, ctx, base, length, 0u, 0u, 0u, header);
  }
  const uint32_t data = vel::memory::Alloc(ctx, base, length, kMeshArrayAlignment);
  if (data == 0 && length != 0) {
    KILN_LOG_ERROR(vel, "[renderer] no memory for mesh {} buffer {} of {} bytes", list.kind, number, length);
    return false;
  }
  vel::base::Store32(base, uint32_t(Mesh(base, m)->*list.data) + 4 * number, data);
  if (length != 0) vel::guest::Call(&vel_BUStream_Read, ctx, base, stream, data, length);
  vel::guest::Call(&xdk::XGOffsetResourceAddress, ctx, base, header, data);
  return true;
}

bool ReadBufferList(PPCContext& ctx, uint8_t* base, uint32_t m, uint32_t chunk, uint32_t stream, bool index) {
  const BufferList& list = index ? kIndexList : kVertexList;
  if (Rec<LDChunk>(base, chunk)->header.size < 4) {
    KILN_LOG_ERROR(vel, "[renderer] mesh {} buffer list without a count: chunk refused", list.kind);
    return false;
  }
  const uint32_t count = vel::guest::Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
  // Every buffer takes at least a sub-chunk header: a larger count cannot be
  // in the chunk, and its arrays are not asked for.
  const uint32_t room = (uint32_t(Rec<LDChunk>(base, chunk)->header.size) - 4) / sizeof(LDChunkHeader);
  if (count > room) {
    KILN_LOG_ERROR(vel, "[renderer] mesh {} buffer list of {} buffers does not fit its chunk: chunk refused",
                   list.kind, count);
    return false;
  }
  // The sub-chunks follow the count.
  Rec<LDChunk>(base, chunk)->next = Rec<LDChunk>(base, chunk)->next + 4;
  if (count == 0) return true;  // an empty list
  if (!AllocBufferArrays(ctx, base, m, list, count)) return false;
  const uint32_t sub = vel::memory::Alloc(ctx, base, sizeof(LDChunk), kMeshArrayAlignment);
  if (sub == 0) return false;
  xdk::FillGuest(base, sub, 0, sizeof(LDChunk));
  Rec<LDChunk>(base, sub)->finished = 1;
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; ++i) {
    if (vel::guest::Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, sub, stream) == 0) {
      KILN_LOG_ERROR(vel, "[renderer] mesh {} buffer list ends after {} of {} buffers: chunk refused", list.kind,
                     i, count);
      ok = false;
    } else if (Rec<LDChunk>(base, sub)->end > Rec<LDChunk>(base, chunk)->end) {
      KILN_LOG_ERROR(vel, "[renderer] mesh {} buffer {} runs past its list: chunk refused", list.kind, i);
      ok = false;
    } else {
      ok = ReadBuffer(ctx, base, m, sub, stream, i, index);
    }
  }
  vel::memory::FreeUser(ctx, base, sub);
  return ok;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_GRMeshData_Construct, 0x82111250) {
  const uint32_t m = ctx.r3.u32, argument = ctx.r4.u32;
  GRMeshData* mesh = Mesh(base, m);
  mesh->classTable = kMeshDataClass;
  mesh->argument = argument;
  mesh->state = kMeshDataInitialState;
  mesh->loaded = 1u;
  for (vel::be<uint32_t>* w : {&mesh->drawRecords, &mesh->drawRecordCount, &mesh->bindRecords,
                               &mesh->bindRecordCount, &mesh->groups, &mesh->groupCount, &mesh->animEntryCount,
                               &mesh->groupBytes, &mesh->animEntries, &mesh->vertexHeaders, &mesh->vertexData,
                               &mesh->vertexSizes, &mesh->vertexBufferCount, &mesh->indexHeaders, &mesh->indexData,
                               &mesh->indexCounts, &mesh->indexBufferCount, &mesh->singleData, &mesh->singleBytes,
                               &mesh->groupTable, &mesh->groupVersion}) {
    *w = 0u;
  }
  for (auto& b : mesh->singleHeader) b = 0;
  mesh->flag218 = 0;
  vel::base::InitLock(ctx, base, m + uint32_t(offsetof(GRMeshData, lock)));
  ctx.r3.u64 = m;
}

KILN_GUEST_FUNCTION(vel_GRMeshData_ReadVertexBuffer, 0x82111B70) {
  ctx.r3.u64 = ReadBuffer(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, false) ? 1 : 0;
}
KILN_GUEST_FUNCTION(vel_GRMeshData_ReadIndexBuffer, 0x821118E0) {
  ctx.r3.u64 = ReadBuffer(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, true) ? 1 : 0;
}
KILN_GUEST_FUNCTION(vel_GRMeshData_ReadVertexBuffers, 0x82111A40) {
  ctx.r3.u64 = ReadBufferList(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, false) ? 1 : 0;
}
KILN_GUEST_FUNCTION(vel_GRMeshData_ReadIndexBuffers, 0x821117B0) {
  ctx.r3.u64 = ReadBufferList(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, true) ? 1 : 0;
}
