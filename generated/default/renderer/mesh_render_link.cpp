// Mesh render data after loading: linking the draw records to their
// buffers and resources, the per-frame texture scroll update, and
// destruction.
#include <cstring>

#include "base/record.h"
#include "files/resources/request_queue.h"
#include "files/resources/resource.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "renderer/material.h"
#include "renderer/mesh_render_data.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

namespace mk = vel::math::k;

constexpr uint32_t kLinkDrawRecordBytes = 76;
constexpr uint32_t kDrawVertexOffset = 0x28, kDrawFirstIndex = 0x2C, kDrawVertexBuffer = 0x38;
constexpr uint32_t kDrawIndexBuffer = 0x3C, kDrawVertexAddress = 0x40, kDrawIndexAddress = 0x44, kDrawResource = 0x48;
constexpr uint32_t kLinkNoResource = 0xFFFFFFFFu, kTextureResourceType = 4;
constexpr uint32_t kTextureMapCountOffset = 0x80, kTextureMapOffset = 0x84;
constexpr uint32_t kScrollK876 = 0x82067DFCu, kScrollK108 = 0x82067AFCu, kScrollK120 = 0x82067B08u;
constexpr uint32_t kAnimInstanceUpdate = 0x8218AD88u;  // vel_MaterialAnimInstance_Update
constexpr uint32_t kAcquireDiscardable = 0x82177E40u;  // vel_RZResourceMgrBC_AcquireDiscardableData
constexpr uint32_t kFixupGroupRecords = 0x8210A510u, kFixupMembers = 0x82109C68u;
constexpr uint32_t kRenderDataDestruct = 0x821090A8u;
constexpr uint32_t kLinkEnqueueRequest = 0x82172F10u, kLinkResourceRelease = 0x82172C38u;
constexpr uint32_t kLinkReadWrite = 4;

GRMeshData* LinkMesh(uint8_t* base, uint32_t o) { return Rec<GRMeshData>(base, o); }

uint32_t GraphicsAddress(uint32_t a) {
  return ((a & 0x1FFFFFFFu) + (((a >> 20) + 0x200u) & 0x1000u)) | 0xC0000000u;
}

// Frees a buffer's data after giving its pages read-write protection back.
void FreeBufferData(PPCContext& ctx, uint8_t* base, uint32_t data) {
  if (data == 0) return;
  const uint32_t size = vel::base::Load32(base, data - 4) & vel::memory::kSizeMask;
  vel::guest::Call(&xdk::XPhysicalProtect, ctx, base, data, size, kLinkReadWrite);
  vel::memory::FreeUser(ctx, base, data);
}

float Wrapped(float v, float limit) { return v > limit ? v - limit : v; }

}  // namespace

KILN_GUEST_FUNCTION(vel_GRMeshData_LinkBuffers, 0x82112498) {
  const uint32_t o = ctx.r3.u32;
  const uint32_t records = LinkMesh(base, o)->drawRecords, count = LinkMesh(base, o)->drawRecordCount;
  for (uint32_t i = 0; i < count && records != 0; ++i) {
    const uint32_t r = records + kLinkDrawRecordBytes * i;
    const uint32_t vb = vel::base::Load32(base, r + kDrawVertexBuffer), ib = vel::base::Load32(base, r + kDrawIndexBuffer);
    const GRMeshData* m = LinkMesh(base, o);
    if (vb >= m->vertexBufferCount || ib >= m->indexBufferCount) {
      KILN_LOG_ERROR(vel, "[renderer] draw record {} names buffers {}/{} of {}/{}: not linked", i, vb, ib,
                     uint32_t(m->vertexBufferCount), uint32_t(m->indexBufferCount));
      continue;
    }
    const uint32_t vdata = vel::base::Load32(base, uint32_t(m->vertexData) + 4 * vb);
    const uint32_t idata = vel::base::Load32(base, uint32_t(m->indexData) + 4 * ib);
    vel::base::Store32(base, r + kDrawVertexBuffer, uint32_t(m->vertexHeaders) + 32 * vb);
    vel::base::Store32(base, r + kDrawIndexBuffer, uint32_t(m->indexHeaders) + 32 * ib);
    vel::base::Store32(base, r + kDrawVertexAddress, GraphicsAddress(vdata + vel::base::Load32(base, r + kDrawVertexOffset)));
    vel::base::Store32(base, r + kDrawIndexAddress, GraphicsAddress(idata + 2 * vel::base::Load32(base, r + kDrawFirstIndex)));
    const uint32_t id = vel::base::Load32(base, r + kDrawResource);
    if (id == kLinkNoResource) continue;
    const uint32_t resource = vel::guest::CallByName<uint32_t>("vel_RZResourceMgrBC_FindRecord", ctx, base,
                                                               vel::resources::kResourceMgr, kTextureResourceType, id);
    vel::base::Store32(base, r + kDrawResource, resource != 0 ? resource : kLinkNoResource);
    if (resource != 0) vel::guest::CallAt(kAcquireDiscardable, ctx, base, resource, 1u, 1u);
  }
  const bool old_groups = LinkMesh(base, o)->groupVersion < 13u;
  vel::guest::CallAt(kFixupGroupRecords, ctx, base, o, uint32_t(LinkMesh(base, o)->groups), old_groups ? 4u : 0u,
                     old_groups ? 0xFFFFFFFFu : 0u);
  vel::guest::CallAt(kFixupMembers, ctx, base, o, vel::base::Load32(base, o + 0x14), vel::base::Load32(base, o + 0x14),
                     vel::base::Load32(base, o + 0x20), vel::base::Load32(base, o + 0x30));
  if (const uint32_t n = vel::base::Load32(base, o + kTextureMapCountOffset); n != 0) {
    std::memmove(Rec<uint8_t>(base, kMeshTextureMap), Rec<uint8_t>(base, vel::base::Load32(base, o + kTextureMapOffset)),
                 size_t(n) * 8);
    vel::base::Store32(base, kMeshTextureMapCount, n);
  }
}

// (object, f1 elapsed seconds, r5 enable)
KILN_GUEST_FUNCTION(vel_GRMeshData_Update, 0x821116A0) {
  const uint32_t o = ctx.r3.u32;
  const float t = float(ctx.f1);
  if ((ctx.r5.u32 & 0xFF) == 0) return;
  const uint32_t entries = LinkMesh(base, o)->animEntries, entry_count = LinkMesh(base, o)->animEntryCount;
  for (uint32_t i = 0; i < entry_count && entries != 0; ++i) {
    // The array holds the entries' addresses; each entry keeps its instance at +0x24.
    const uint32_t entry = vel::base::Load32(base, entries + 4 * i);
    const uint32_t instance = entry != 0 ? vel::base::Load32(base, entry + 0x24) : 0u;
    if (instance == 0) continue;
    vel::guest::CallAt(kAnimInstanceUpdate, ctx, base, instance, double(t), 0u, 0xFFFFFFFFu);
  }
  const float k60 = mk::F(base, mk::kHalfA), k876 = mk::F(base, kScrollK876);
  const float k108 = mk::F(base, kScrollK108), k120 = mk::F(base, kScrollK120);
  // The group records through their address table (built when they were read).
  const uint32_t table = LinkMesh(base, o)->groupTable;
  for (uint32_t i = 0; i < LinkMesh(base, o)->groupCount && table != 0; ++i) {
    const uint32_t g = vel::base::Load32(base, table + 4 * i);
    const float rate = k60 + kiln::memory::Load<float>(base, g + 0x20);
    const float step = t * rate;
    kiln::memory::Store<float>(base, g + 0x18, Wrapped(step * k876 + kiln::memory::Load<float>(base, g + 0x18), k120));
    kiln::memory::Store<float>(base, g + 0x1C, Wrapped(step * k108 + kiln::memory::Load<float>(base, g + 0x1C), k120));
  }
}

KILN_GUEST_FUNCTION(vel_GRMeshData_Destruct, 0x821113D8) {
  const uint32_t o = ctx.r3.u32;
  const uint32_t lock = o + offsetof(GRMeshData, lock);
  vel::base::Lock(ctx, base, lock);
  const uint32_t records = LinkMesh(base, o)->drawRecords;
  vel::guest::StackFrame frame(ctx, base, 8);
  for (uint32_t i = 0; i < LinkMesh(base, o)->drawRecordCount && records != 0; ++i) {
    const uint32_t resource = vel::base::Load32(base, records + kLinkDrawRecordBytes * i + kDrawResource);
    if (resource == 0 || resource == kLinkNoResource) continue;
    vel::base::Store32(base, frame.local(0), 0);
    vel::base::Store32(base, frame.local(4), resource);
    vel::guest::CallAt(kLinkEnqueueRequest, ctx, base, vel::resources::kRequestQueue, frame.local(0));
    vel::guest::CallAt(kLinkResourceRelease, ctx, base, resource);
  }
  for (bool index : {false, true}) {
    const GRMeshData* m = LinkMesh(base, o);
    const uint32_t n = index ? m->indexBufferCount : m->vertexBufferCount;
    const uint32_t data = index ? m->indexData : m->vertexData;
    for (uint32_t i = 0; i < n && data != 0; ++i) FreeBufferData(ctx, base, vel::base::Load32(base, data + 4 * i));
    for (uint32_t a : {uint32_t(index ? m->indexHeaders : m->vertexHeaders), data,
                       uint32_t(index ? m->indexCounts : m->vertexSizes)}) {
      if (a != 0) vel::memory::FreeUser(ctx, base, a);
    }
  }
  GRMeshData* m = LinkMesh(base, o);
  m->vertexHeaders = 0u, m->vertexData = 0u, m->vertexSizes = 0u, m->vertexBufferCount = 0u;
  m->indexHeaders = 0u, m->indexData = 0u, m->indexCounts = 0u, m->indexBufferCount = 0u;
  FreeBufferData(ctx, base, LinkMesh(base, o)->singleData);
  LinkMesh(base, o)->singleData = 0u;
  if (const uint32_t table = LinkMesh(base, o)->groupTable; table != 0) vel::memory::FreeUser(ctx, base, table);
  LinkMesh(base, o)->groupTable = 0u;
  vel::base::Unlock(ctx, base, lock);
  vel::base::CloseLockSemaphore(ctx, base, lock);
  vel::guest::CallAt(kRenderDataDestruct, ctx, base, o);
}

KILN_GUEST_FUNCTION(vel_GRMeshData_DestructAndFree, 0x82111378) {
  const uint32_t o = ctx.r3.u32, flags = ctx.r4.u32;
  vel::guest::Call(&vel_GRMeshData_Destruct, ctx, base, o);
  if ((flags & 1u) != 0 && o != 0) vel::memory::FreeUser(ctx, base, o);
  ctx.r3.u64 = o;
}
