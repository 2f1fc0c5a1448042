// The three node pools of 3D objects (objects, instance data, colour keys)
// and the allocations that take a slot with heap tag 0 pushed, so that a
// pool grow inside takes its block from the heap of tag 0.
#include "3d_objects/records.h"
#include "base/thread_data.h"
#include "vel/guest_call.h"

VEL_BUPOOL_BIND(GO3dObjNode832, vel::objects3d::kObjectPool);
VEL_BUPOOL_BIND(Node288, vel::objects3d::kInstanceDataPool);
VEL_BUPOOL_BIND(Node80, vel::objects3d::kColorKeyPool);

namespace {

uint32_t PoolTakeWithTagZero(PPCContext& ctx, uint8_t* base, PPCFunc* alloc) {
  vel::guest::Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  const uint32_t record = vel::guest::Call<uint32_t>(alloc, ctx, base);
  vel::guest::Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  return record;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_3dObj_PoolAlloc, 0) {
  ctx.r3.u64 = PoolTakeWithTagZero(ctx, base, &vel_GO3dObjNode832_Alloc);
}

KILN_GUEST_FUNCTION(vel_3dObjColorKeys_PoolAlloc, 0) {
  ctx.r3.u64 = PoolTakeWithTagZero(ctx, base, &vel_Node80_Alloc);
}
