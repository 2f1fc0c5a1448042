// The per-view visibility job: fills the view's own packet, walks the scene's
// bounding-volume tree against the view's planes and prepares a packet for
// every visible object the camera may see, linking the packets that carry
// draw data into the view's packet list.
#include <array>
#include <cstring>

#include "base/record.h"
#include "jobs/job_pool.h"
#include "jobs/render_jobs.h"
#include "math/constants.h"
#include "memory/linear_alloc.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

namespace rj = vel::jobs::render;
using vel::base::Load32;
using vel::guest::Call;
using vel::guest::CallAt;

namespace {

void Put(uint8_t* base, uint32_t address, uint32_t value) { kiln::memory::Store<uint32_t>(base, address, value); }

uint32_t Carve(PPCContext& ctx, uint8_t* base, uint32_t jc, uint32_t size) {
  return Call<uint32_t>(&vel_MMLinearAlloc_Alloc, ctx, base, jc, size);
}

// Appends a packet to the item's list; a packet's link to the next is its +4.
void Link(uint8_t* base, GRViewVisibilityJob* job, uint32_t packet) {
  Put(base, packet + 4, 0);
  if (job->packetTail != 0) {
    Put(base, job->packetTail + 4, packet);
  } else {
    job->packetHead = packet;
  }
  job->packetTail = packet;
}

// The package's visibility mask, 0 for an index past the table or a missing record.
uint32_t PackageMask(uint8_t* base, uint32_t object) {
  uint32_t index = Load32(base, object + 12);
  if (index >= vel::jobs::kPackageCount) return 0;
  uint32_t record = Load32(base, vel::jobs::kPackageTable + 4 * index);
  return record != 0 ? Load32(base, record + 156) : 0;
}

// The object's render slot for this camera: the first of its six whose first
// word is the camera index.
uint32_t RenderSlot(uint8_t* base, uint32_t object, uint32_t camera_index) {
  for (uint32_t k = 0; k < 6; ++k) {
    uint32_t slot = Load32(base, object + 496 + 4 * k);
    if (slot != 0 && Load32(base, slot) == camera_index) return slot;
  }
  return 0;
}

// The view's own packet: header, the view data's two matrices, the owner's
// class bits, then the view object's hierarchy and its listed objects, last first.
void FillViewPacket(PPCContext& ctx, uint8_t* base, GRViewVisibilityJob* job, uint32_t packet, uint32_t data,
                    uint32_t jc) {
  uint8_t* p = kiln::memory::Translate(base, packet);
  std::memcpy(p + 40, kiln::memory::Translate(base, data + 64), 64);
  std::memcpy(p + 104, kiln::memory::Translate(base, data), 64);
  uint32_t view = job->view;
  uint32_t owner = Load32(base, view + 340);
  Put(base, packet + 36, owner != 0 ? Load32(base, owner + 176) >> 29 : 0);
  float weight = job->viewWeight;
  float one = vel::math::k::F(base, vel::math::k::kOneA);
  auto submit = [&](uint32_t object) {
    CallAt(rj::kSubmitHierarchy, ctx, base, object, packet + 24, 0u, 0u, jc, 0u, weight, one);
  };
  submit(view);
  uint32_t list = job->objects;
  for (uint32_t i = job->objectCount; i > 0; --i) submit(Load32(base, list + 4 * (i - 1)));
}

void TraverseTree(PPCContext& ctx, uint8_t* base, GRViewVisibilityJob* job, uint32_t data, uint32_t jc) {
  uint32_t tree = job->tree;
  uint32_t root = tree != 0 ? Load32(base, tree) : 0;
  if (root == 0) return;
  uint32_t camera_index = CallAt<uint32_t>(rj::kFindCameraIndex, ctx, base, static_cast<uint32_t>(job->cameraHandle));
  uint32_t camera = job->camera;
  uint32_t camera_mask = camera != 0 ? Load32(base, camera + 396) : 0;

  std::array<uint32_t, rj::kTraversalStack> stack;
  uint32_t depth = 0;
  stack[depth++] = root;
  while (depth > 0) {
    uint32_t node = stack[--depth];
    auto* n = vel::base::Rec<GRBoundsNode>(base, node);
    if (CallAt<bool>(rj::kIsOutsidePlaneSet, ctx, base, node + uint32_t(offsetof(GRBoundsNode, box)), data + 316)) {
      continue;
    }
    if (n->child1 != 0) {
      // Children that do not fit are not visited.
      if (depth < rj::kTraversalStack) stack[depth++] = n->child0;
      if (depth < rj::kTraversalStack) stack[depth++] = n->child1;
      continue;
    }
    uint32_t object = n->object;
    if (object == 0 || (Load32(base, object + 344) & 1) == 0) continue;
    if ((camera_mask & PackageMask(base, object)) == 0) continue;
    uint32_t slot = RenderSlot(base, object, camera_index);
    if (slot == 0) continue;
    uint32_t packet = Carve(ctx, base, jc, rj::kObjectPacketSize);
    if (packet == 0) continue;
    CallAt(rj::kPrepareObjectPacket, ctx, base, slot, data, packet, jc);
    if (Load32(base, packet + 124) != 0 && Load32(base, packet + 128) != 0) Link(base, job, packet);
  }
}

}  // namespace

KILN_GUEST_FUNCTION(vel_GRViewVisibilityJob_Execute, 0x821B4B70) {
  uint32_t item = ctx.r3.u32, jc = ctx.r4.u32;
  auto* job = vel::base::Rec<GRViewVisibilityJob>(base, item);
  uint32_t resource = 0;
  uint32_t handle = job->cameraHandle;
  if (handle != 0 && handle != 0xFFFFFFFFu) resource = CallAt<uint32_t>(rj::kGetResourceByHandle, ctx, base, handle);

  uint32_t data = CallAt<uint32_t>(rj::kGetViewData, ctx, base, static_cast<uint32_t>(job->view));
  uint32_t packet = Carve(ctx, base, jc, rj::kViewPacketSize);
  if (packet != 0) {
    std::memset(kiln::memory::Translate(base, packet), 0, 36);
    Put(base, packet, 35);
    Put(base, packet + 12, 6);
    Link(base, job, packet);
    float zero = vel::math::k::F(base, vel::math::k::kZeroA);
    if (static_cast<float>(job->viewWeight) > zero) FillViewPacket(ctx, base, job, packet, data, jc);
  }

  TraverseTree(ctx, base, job, data, jc);

  if (job->extraPass != 0) vel::guest::CallByName(rj::kExtraObjectsPass, ctx, base, item, data, jc);

  // The camera goes back before the view counts as finished.
  if (resource != 0) CallAt(rj::kResourceRelease, ctx, base, resource);
  vel::mem::AtomicAdd32(base, rj::kViewJobsPending, -1);
}
