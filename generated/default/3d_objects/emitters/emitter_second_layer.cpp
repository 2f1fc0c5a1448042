// The emitter's second class layer: its tables (image data), the embedded
// update-job record (our own class table; its destructor and attach slots
// are the 3D object job record's, the same class), and its deleting
// destructor, which returns the emitter to the emitter node pool.
#include "3d_objects/records.h"
#include "base/record.h"
#include "jobs/job_pool.h"
#include "jobs/object_jobs.h"
#include "math/constants.h"
#include "vel/guest_call.h"
#include "xdk/class_table.h"

KILN_GUEST_DECLARE(vel_Emitter_DeletingDestructorPooled);
KILN_GUEST_DECLARE(vel_Emitter_DeletingDestructorPooledFromClippable);

namespace {

using vel::base::Rec;
using vel::base::Store32;

constexpr uint32_t kEmitterSecondClass = 0x82068850u, kEmitterSecondClippableClass = 0x82068870u;
constexpr uint32_t kEmitterClippable = 284, kEmitterJob = 664, kEmitterJobWord = 668, kEmitterJobStep = 672;
constexpr uint32_t kEmitterLayerWords = 680, kEmitterLayerWordCount = 16, kEmitterWord744 = 744;

const kiln::ImageClassSlot kEmitterSecondSlots[] = {{&vel_Emitter_DeletingDestructorPooled, 0}};
const kiln::ImageClassSlot kEmitterSecondClippableSlots[] = {{&vel_Emitter_DeletingDestructorPooledFromClippable, 0}};

uint32_t EmitterJobTable(uint8_t* base) {
  static xdk::OwnClassTableCache cache;
  PPCFunc* const slots[] = {&vel_FXEmitterUpdateJob_Execute, &vel_3dObjUpdateJob_DeletingDestructor,
                            &vel_3dObjUpdateJob_Attach};
  return xdk::OwnClassTable(base, slots, &cache);
}

}  // namespace

KILN_IMAGE_CLASS_TABLE("Emitter (second layer)", kEmitterSecondClass, kEmitterSecondSlots);
KILN_IMAGE_CLASS_TABLE("Emitter clippable part (second layer)", kEmitterSecondClippableClass,
                       kEmitterSecondClippableSlots);

// (emitter storage, copy key) -> emitter.
KILN_GUEST_FUNCTION(vel_Emitter_Construct, 0) {
  const uint32_t emitter = ctx.r3.u32, key = ctx.r4.u32;
  vel::guest::CallByName("vel_EmitterBase_Construct", ctx, base, emitter, key);
  Store32(base, emitter, kEmitterSecondClass);
  Store32(base, emitter + kEmitterClippable, kEmitterSecondClippableClass);
  Store32(base, emitter + kEmitterJob, EmitterJobTable(base));
  Store32(base, emitter + kEmitterJobWord, 0);
  Store32(base, emitter + kEmitterJobStep, vel::math::k::Word(base, vel::math::k::kZeroA));
  Store32(base, emitter + kEmitterWord744, 0);
  vel::guest::CallVirtual(ctx, base, emitter + kEmitterJob, 2, emitter);
  for (uint32_t i = 0; i < kEmitterLayerWordCount; ++i) Store32(base, emitter + kEmitterLayerWords + 4 * i, 0);
  ctx.r3.u64 = emitter;
}

// (emitter, flags): the base destructor, then the node back to the emitter
// node pool when flags bit 0 is set (the console freed through the generic
// object pool, which reads the clippable part's table at +284 as a back-link).
KILN_GUEST_FUNCTION(vel_Emitter_DeletingDestructorPooled, 0) {
  const uint32_t emitter = ctx.r3.u32, flags = ctx.r4.u32;
  Store32(base, emitter, kEmitterSecondClass);
  Store32(base, emitter + kEmitterClippable, kEmitterSecondClippableClass);
  Store32(base, emitter + kEmitterJob, vel::jobs::kJobItemClass);
  vel::guest::CallByName("vel_EmitterBase_Destruct", ctx, base, emitter);
  if (flags & 1u) vel::guest::CallByName("vel_GOEmitterNode_Free", ctx, base, emitter);
}
KILN_GUEST_FUNCTION(vel_Emitter_DeletingDestructorPooledFromClippable, 0) {
  vel::guest::Call(&vel_Emitter_DeletingDestructorPooled, ctx, base, ctx.r3.u32 - kEmitterClippable, ctx.r4.u32);
}
