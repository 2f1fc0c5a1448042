// The collision subsystem's seven pools, the shape pools' initialisation at
// world creation and the shape types' create operations.
#include "physics/collision/pools.h"

#include "base/record.h"
#include "base/thread_data.h"
#include "physics/collision/contact_records.h"
#include "vel/guest_call.h"

namespace cp = vel::physics::pools;
using vel::guest::Call;

VEL_BUPOOL_BIND_AS(vel_PSContactPoint_PoolAlloc, vel_PSContactPoint_Free, vel_PSContactPoint_PoolGrow,
                   cp::kContactPoint);
VEL_BUPOOL_BIND_AS(vel_PSContactManifold_PoolTake, vel_PSContactManifold_PoolReturn, vel_PSContactManifold_PoolGrow,
                   cp::kManifold);
VEL_BUPOOL_BIND_AS(vel_PSSphereShape_PoolAlloc, vel_PSSphereShape_PoolFree, vel_PSSphereShape_PoolGrow, cp::kSphere);
VEL_BUPOOL_BIND_AS(vel_PSCapsuleShape_PoolAlloc, vel_PSCapsuleShape_PoolFree, vel_PSCapsuleShape_PoolGrow,
                   cp::kCapsule);
VEL_BUPOOL_BIND_AS(vel_PSBoxShape_PoolAlloc, vel_PSBoxShape_PoolFree, vel_PSBoxShape_PoolGrow, cp::kBox);
VEL_BUPOOL_BIND_AS(vel_PSConvexHullShape_PoolAlloc, vel_PSConvexHullShape_PoolFree, vel_PSConvexHullShape_PoolGrow,
                   cp::kHull);
VEL_BUPOOL_BIND_AS(vel_PSPlaneShape_PoolAlloc, vel_PSPlaneShape_PoolFree, vel_PSPlaneShape_PoolGrow, cp::kPlane);

// The pools under the names of their descriptors and of other callers.
KILN_GUEST_ALIAS(vel_BUPool128_DF70_Alloc, vel_PSContactPoint_PoolAlloc);
KILN_GUEST_ALIAS(vel_BUPool128_DF70_Free, vel_PSContactPoint_Free);
KILN_GUEST_ALIAS(vel_BUPool48_E188_Alloc, vel_PSContactManifold_PoolTake);
KILN_GUEST_ALIAS(vel_BUPool48_E188_Free, vel_PSContactManifold_PoolReturn);
KILN_GUEST_ALIAS(vel_BUPool96_1580_Alloc, vel_PSSphereShape_PoolAlloc);
KILN_GUEST_ALIAS(vel_PSShapeSpherePool_Free, vel_PSSphereShape_PoolFree);
KILN_GUEST_ALIAS(vel_BUPool128_3D08_Alloc, vel_PSCapsuleShape_PoolAlloc);
KILN_GUEST_ALIAS(vel_PSShapeType1_Release, vel_PSCapsuleShape_PoolFree);
KILN_GUEST_ALIAS(vel_BUPool192_8530_Alloc, vel_PSBoxShape_PoolAlloc);
KILN_GUEST_ALIAS(vel_PSShapeBox_Release, vel_PSBoxShape_PoolFree);
KILN_GUEST_ALIAS(vel_BUPool176_99E0_Alloc, vel_PSConvexHullShape_PoolAlloc);
KILN_GUEST_ALIAS(vel_PSShapeMesh_Release, vel_PSConvexHullShape_PoolFree);
KILN_GUEST_ALIAS(vel_BUPool112_E2A0_Alloc, vel_PSPlaneShape_PoolAlloc);
KILN_GUEST_ALIAS(vel_PSShapeType5_Release, vel_PSPlaneShape_PoolFree);

namespace vel::physics::pools {

void StartUp(PPCContext& ctx, uint8_t* base, uint32_t descriptor, PPCFunc* grow, uint32_t first, uint32_t growth) {
  auto* pool = vel::base::Rec<vel::memory::BUPool>(base, descriptor);
  pool->freshCount = first;
  pool->growCount = growth;
  Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  Call(grow, ctx, base, first);
  Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  pool->flags = pool->flags | vel::memory::kPoolOwnsFirstPage;
  pool->usedCount = 0;
}

uint32_t Create(PPCContext& ctx, uint8_t* base, PPCFunc* alloc) {
  Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  uint32_t slot = Call<uint32_t>(alloc, ctx, base);
  Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  return slot;
}

}  // namespace vel::physics::pools

// () : world creation's initialisation of each shape pool.
KILN_GUEST_FUNCTION(vel_PSSphereShape_PoolInit, 0x821F1680) {
  cp::StartUp(ctx, base, cp::kSphere.descriptor, &vel_PSSphereShape_PoolGrow, cp::kSphereFirst, cp::kSphereGrowth);
}
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_PoolInit, 0x821F3E08) {
  cp::StartUp(ctx, base, cp::kCapsule.descriptor, &vel_PSCapsuleShape_PoolGrow, cp::kCapsuleFirst,
              cp::kCapsuleGrowth);
}
KILN_GUEST_FUNCTION(vel_PSBoxShape_PoolInit, 0x821E8630) {
  cp::StartUp(ctx, base, cp::kBox.descriptor, &vel_PSBoxShape_PoolGrow, cp::kBoxFirst, cp::kBoxGrowth);
}
KILN_GUEST_FUNCTION(vel_PSConvexHullShape_PoolInit, 0x821E9AE0) {
  cp::StartUp(ctx, base, cp::kHull.descriptor, &vel_PSConvexHullShape_PoolGrow, cp::kHullFirst, cp::kHullGrowth);
}
KILN_GUEST_FUNCTION(vel_PSPlaneShape_PoolInit, 0x821EE3A0) {
  cp::StartUp(ctx, base, cp::kPlane.descriptor, &vel_PSPlaneShape_PoolGrow, cp::kPlaneFirst, cp::kPlaneGrowth);
}
KILN_GUEST_ALIAS(vel_BUPool96_Init, vel_PSSphereShape_PoolInit);
KILN_GUEST_ALIAS(vel_BUPool128_Init, vel_PSCapsuleShape_PoolInit);
KILN_GUEST_ALIAS(vel_BUPool192_Init, vel_PSBoxShape_PoolInit);
KILN_GUEST_ALIAS(vel_BUPool176_Init, vel_PSConvexHullShape_PoolInit);
KILN_GUEST_ALIAS(vel_BUPool112_Init, vel_PSPlaneShape_PoolInit);

// () -> slot or 0: the shape types' create operations (the record is not
// constructed here).
KILN_GUEST_FUNCTION(vel_PSSphereShape_Create, 0x821EF630) {
  ctx.r3.u64 = cp::Create(ctx, base, &vel_PSSphereShape_PoolAlloc);
}
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_Create, 0x821F1738) {
  ctx.r3.u64 = cp::Create(ctx, base, &vel_PSCapsuleShape_PoolAlloc);
}
KILN_GUEST_FUNCTION(vel_PSBoxShape_Create, 0x821E4FD0) { ctx.r3.u64 = cp::Create(ctx, base, &vel_PSBoxShape_PoolAlloc); }
KILN_GUEST_FUNCTION(vel_PSConvexHullShape_Create, 0x821E86E8) {
  ctx.r3.u64 = cp::Create(ctx, base, &vel_PSConvexHullShape_PoolAlloc);
}
KILN_GUEST_FUNCTION(vel_PSPlaneShape_Create, 0x821EDF58) {
  ctx.r3.u64 = cp::Create(ctx, base, &vel_PSPlaneShape_PoolAlloc);
}
KILN_GUEST_ALIAS(vel_PSTransform_Create, vel_PSSphereShape_Create);
KILN_GUEST_ALIAS(vel_PSShapeType1_Create, vel_PSCapsuleShape_Create);
KILN_GUEST_ALIAS(vel_PSShapeBox_Create, vel_PSBoxShape_Create);
KILN_GUEST_ALIAS(vel_PSShapeMesh_Create, vel_PSConvexHullShape_Create);
KILN_GUEST_ALIAS(vel_PSShapeType5_Create, vel_PSPlaneShape_Create);

// () -> contact point or 0; no field is set.
KILN_GUEST_FUNCTION(vel_PSContactPoint_Create, 0) {
  ctx.r3.u64 = cp::Create(ctx, base, &vel_PSContactPoint_PoolAlloc);
}
