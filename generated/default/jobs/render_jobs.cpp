// Render job items of the view frame builder. Most unpack their fields and
// call one renderer routine, handing on the job context where the routine
// allocates scratch memory; the light job serialises on its object's lock and
// the view jobs keep the builder's pending counters.
#include "jobs/render_jobs.h"

#include "base/record.h"
#include "base/recursive_lock.h"
#include "math/constants.h"
#include "memory/linear_alloc.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

namespace rj = vel::jobs::render;
using vel::base::Load32;
using vel::base::Rec;
using vel::guest::CallAt;

// The three pending counters are consecutive statics of the image.
KILN_IMAGE_ZERO("render pending counters", rj::kViewJobsPending, 12);

namespace {
float Float(uint8_t* base, uint32_t address) { return kiln::memory::Load<float>(base, address); }
}  // namespace

// The float, fourth, uses up r6: the job context is the fifth parameter and
// travels in r7.
KILN_GUEST_FUNCTION(vel_GRObjectViewConstantsJob_Execute, 0x821B4910) {
  uint32_t item = ctx.r3.u32, jc = ctx.r4.u32;
  CallAt(rj::kSetupViewConstants, ctx, base, Load32(base, item + 8), Load32(base, item + 12), Load32(base, item + 16),
         Float(base, item + 20), jc, Load32(base, item + 24), item + 28);
}

KILN_GUEST_FUNCTION(vel_GRRenderListSortJob_Execute, 0x821B4930) {
  uint32_t item = ctx.r3.u32;
  CallAt(rj::kRenderListSort, ctx, base, Load32(base, item + 8), Load32(base, item + 12));
}

KILN_GUEST_FUNCTION(vel_GRRenderListPassJob_Execute, 0x821B4940) {
  uint32_t item = ctx.r3.u32, jc = ctx.r4.u32;
  CallAt(rj::kBuildPackets, ctx, base, Load32(base, item + 8), Load32(base, item + 24), Load32(base, item + 12),
         Load32(base, item + 16), jc, Load32(base, item + 20));
}

KILN_GUEST_FUNCTION(vel_GRObjectSubmitJob_Execute, 0x821B4960) {
  uint32_t item = ctx.r3.u32, jc = ctx.r4.u32;
  CallAt(rj::kSubmitHierarchy, ctx, base, Load32(base, item + 16), Load32(base, item + 36), Load32(base, item + 8),
         Load32(base, item + 12), jc, Load32(base, item + 20), Float(base, item + 24), Float(base, item + 28));
}

KILN_GUEST_FUNCTION(vel_GRObjectSubmitWindowsJob_Execute, 0x821B49A8) {
  uint32_t item = ctx.r3.u32, jc = ctx.r4.u32;
  CallAt(rj::kSubmitWithEmbeddedWindows, ctx, base, Load32(base, item + 12), Load32(base, item + 24),
         Load32(base, item + 8), jc, Load32(base, item + 16), Load32(base, item + 20));
}

// The object's lock covers both light routines; the counter is lowered after
// the lock is released, so the waiting builder never finds the object locked.
KILN_GUEST_FUNCTION(vel_GRLightContributionJob_Execute, 0x821B49C8) {
  uint32_t jc = ctx.r4.u32;
  auto* job = Rec<GRLightContributionJob>(base, ctx.r3.u32);
  uint32_t object = job->object, light = job->light;
  vel::base::Lock(ctx, base, object + rj::kObjectLock);
  CallAt(rj::kLightComputeContribution, ctx, base, object, light, jc);
  CallAt(rj::kUpdateLightSet, ctx, base, object, light);
  vel::base::Unlock(ctx, base, object + rj::kObjectLock);
  vel::mem::AtomicAdd32(base, rj::kLightJobsPending, -1);
}

KILN_GUEST_FUNCTION(vel_GRMeshListSubmitJob_Execute, 0x821B4A58) {
  uint32_t jc = ctx.r4.u32;
  auto* job = Rec<GRMeshListSubmitJob>(base, ctx.r3.u32);
  for (uint32_t node = job->list; node != 0; node = Load32(base, node + 8)) {
    float one = vel::math::k::F(base, vel::math::k::kOneA);
    CallAt(rj::kSubmitMeshes, ctx, base, Load32(base, node), static_cast<uint32_t>(job->words[0]), jc,
           static_cast<uint32_t>(job->words[1]), static_cast<uint32_t>(job->words[2]),
           static_cast<uint32_t>(job->words[3]), one, one);
  }
}

// Also called directly by the view frame builder, outside the queue.
KILN_GUEST_FUNCTION(vel_GRViewPrepareJob_Execute, 0x821B4AC8) {
  auto* job = Rec<GRViewPrepareJob>(base, ctx.r3.u32);
  uint32_t view = job->view;
  uint32_t data = CallAt<uint32_t>(rj::kGetViewData, ctx, base, view);
  CallAt(rj::kCullScene, ctx, base, rj::kSceneRecord, view, data, static_cast<uint32_t>(job->cullWord));
  data = CallAt<uint32_t>(rj::kGetViewData, ctx, base, view);
  for (uint32_t i = 0; i < 3; ++i) {
    kiln::memory::Store<uint32_t>(base, view + 808 + 4 * i, Load32(base, data + 192 + 4 * i));
  }
  vel::mem::AtomicAdd32(base, rj::kViewJobsPending, 1);
}

KILN_GUEST_FUNCTION(vel_GRFrameBuildJob_Execute, 0x821B55D8) {
  uint32_t item = ctx.r3.u32, jc = ctx.r4.u32;
  CallAt(rj::kBuildView, ctx, base, rj::kRendererRecord, Load32(base, item + 12), Load32(base, item + 8), jc);
}

// Sorts a render list into a 24-byte block carved from the job context and
// hands the block to the record. When the block cannot be had the list is not
// sorted and the record's block pointer is 0.
KILN_GUEST_FUNCTION(vel_GRRenderListCollectJob_Execute, 0x821B55F8) {
  uint32_t jc = ctx.r4.u32;
  auto* job = Rec<GRRenderListCollectJob>(base, ctx.r3.u32);
  uint32_t record = job->record, source = job->source;
  if (record == 0) return;
  uint32_t block = vel::guest::Call<uint32_t>(&vel_MMLinearAlloc_Alloc, ctx, base, jc, 24u);
  if (block != 0) {
    kiln::memory::Store<uint32_t>(base, block, 6);
    kiln::memory::Store<uint32_t>(base, block + 4, 0);
    kiln::memory::Store<uint8_t>(base, block + 8, 0);
    for (uint32_t off = 12; off < 24; off += 4) kiln::memory::Store<uint32_t>(base, block + off, 0);
    CallAt(rj::kRenderListSort, ctx, base, source, block + 12);
  }
  kiln::memory::Store<uint32_t>(base, record + 16, block);
  kiln::memory::Store<uint8_t>(base, record + 12, source != 0 && Load32(base, source) != 0 ? 1 : 0);
}
