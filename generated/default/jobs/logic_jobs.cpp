// Logic update job items: one logic instance (ring 2) or a batch of up to 64
// (ring 1). Both come from the job item pools and go back to them after their
// run through their deleting destructors.
#include "base/record.h"
#include "jobs/job_pool.h"
#include "math/constants.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::CallAt;

namespace {
// The base job item class: its operations are abstract here.
const kiln::ImageClassSlot kJobItemSlots[] = {{nullptr, 0}, {nullptr, 0}};
const kiln::ImageClassSlot kLogicUpdateSlots[] = {{&vel_GLLogicUpdateJob_Execute, 0},
                                                  {&vel_GLLogicUpdateJob_DeletingDestructor, 0}};
const kiln::ImageClassSlot kLogicBatchSlots[] = {{&vel_GLLogicUpdateBatchJob_Execute, 0},
                                                 {&vel_GLLogicUpdateBatchJob_DeletingDestructor, 0}};

// The deleting destructors: the item becomes a base job item again and, with
// bit 0 of the flags, goes back to its pool.
void Destroy(PPCContext& ctx, uint8_t* base, PPCFunc* pool_free) {
  uint32_t item = ctx.r3.u32, flags = ctx.r4.u32;
  Rec<MTJobItem>(base, item)->classTable = vel::jobs::kJobItemClass;
  if (flags & 1) vel::guest::Call(pool_free, ctx, base, item);
  ctx.r3.u64 = item;
}
}  // namespace

KILN_IMAGE_CLASS_TABLE("MTJobItem", vel::jobs::kJobItemClass, kJobItemSlots);
KILN_IMAGE_CLASS_TABLE("GLLogicUpdateJob", vel::jobs::kLogicUpdateJobClass, kLogicUpdateSlots);
KILN_IMAGE_CLASS_TABLE("GLLogicUpdateBatchJob", vel::jobs::kLogicUpdateBatchJobClass, kLogicBatchSlots);

KILN_GUEST_FUNCTION(vel_GLLogicUpdateJob_DeletingDestructor, 0x820E0590) {
  Destroy(ctx, base, &vel_MTJobPool_FreeItem);
}
KILN_GUEST_FUNCTION(vel_GLLogicUpdateBatchJob_DeletingDestructor, 0x820E0548) {
  Destroy(ctx, base, &vel_MTJobPool_FreeBatch);
}

KILN_GUEST_FUNCTION(vel_GLLogicUpdateJob_Execute, 0x821B32A0) {
  auto* job = Rec<GLLogicUpdateJob>(base, ctx.r3.u32);
  CallAt(vel::jobs::kLogicInstanceUpdate, ctx, base, static_cast<uint32_t>(job->instance),
         static_cast<float>(job->timeStep));
}

KILN_GUEST_FUNCTION(vel_GLLogicUpdateBatchJob_Execute, 0x821B32B0) {
  uint32_t item = ctx.r3.u32;
  auto* job = Rec<GLLogicUpdateBatchJob>(base, item);
  // One result value for the whole batch: each gate tick may overwrite it.
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t result = frame.local(0);
  kiln::memory::Store<uint32_t>(base, result, vel::math::k::Word(base, vel::math::k::kZeroA));
  uint32_t last_package = 0xFFFFFFFFu;
  float scale = 0.0f;
  uint32_t count = job->count;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t instance = job->instances[i];
    uint32_t object = kiln::memory::Load<uint32_t>(base, instance + 4);
    uint32_t package = kiln::memory::Load<uint16_t>(base, object + 178);
    // Consecutive instances of one package share the table look-up.
    if (package != last_package) {
      uint32_t record = package < vel::jobs::kPackageCount
                            ? kiln::memory::Load<uint32_t>(base, vel::jobs::kPackageTable + 4 * package)
                            : 0;
      scale = record != 0 ? kiln::memory::Load<float>(base, record + 472)
                          : vel::math::k::F(base, vel::math::k::kOneA);
      last_package = package;
    }
    float global_time = kiln::memory::Load<float>(base, vel::jobs::kEngineGlobalTime);
    bool update = CallAt<bool>(vel::jobs::kLogicInstanceTickGate, ctx, base, instance,
                               static_cast<float>(job->timeStep), global_time, scale, result);
    if (update) {
      CallAt(vel::jobs::kLogicInstanceUpdate, ctx, base, instance, kiln::memory::Load<float>(base, result));
    }
  }
}
