// The constructors and deleting destructors of the shape types 1, 2, 3 and
// 5 that instancing builds (the sphere-like type 0 is the collision shapes'
// physics transform object), and the box set-up with clamped half extents.
#include <cmath>

#include "base/record.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "physics/collision/pools.h"
#include "physics/collision/shape_records.h"
#include "physics/primitives/shape_construction.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace ph = vel::physics;
namespace mk = vel::math::k;

namespace {

// Table, type, identity matrix and a zero bounding radius.
void ShapeHead(uint8_t* base, uint32_t shape, uint32_t table, uint32_t type) {
  auto* s = Rec<PSShape>(base, shape);
  s->table = table;
  s->type = type;
  const uint32_t zero = mk::Word(base, mk::kZeroA), one = mk::Word(base, mk::kOneA);
  for (uint32_t i = 0; i < 16; ++i) kiln::memory::Store<uint32_t>(base, shape + 8 + 4 * i, i % 5 == 0 ? one : zero);
  kiln::memory::Store<uint32_t>(base, shape + 72, zero);
}

// The shapes' common base table; flags bit 0 returns the shape to its pool.
void ShapeDelete(PPCContext& ctx, uint8_t* base, PPCFunc* release) {
  const uint32_t shape = ctx.r3.u32;
  Rec<PSShape>(base, shape)->table = ph::kShapeBaseClass;
  if ((ctx.r4.u32 & 1) != 0) vel::guest::Call(release, ctx, base, shape);
  ctx.r3.u64 = shape;
}

}  // namespace

// (shape): type 1.
KILN_GUEST_FUNCTION(vel_PSShapeType1_Construct, 0x821D4C68) {
  ShapeHead(base, ctx.r3.u32, ph::kCapsuleClass, ph::kShapeCapsule);
}
KILN_GUEST_ALIAS(vel_PSCapsuleShape_Construct, vel_PSShapeType1_Construct);

// (box shape, half extents): a box whose half extents are clamped into
// [pool +88, pool +92], stored twice, with their length as radius.
KILN_GUEST_FUNCTION(vel_PSShapeBox_SetExtents, 0x821D4B08) {
  const uint32_t shape = ctx.r3.u32, extents = ctx.r4.u32;
  ShapeHead(base, shape, ph::kBoxClass, ph::kShapeBox);
  auto* box = Rec<PSBoxShape>(base, shape);
  const uint32_t zero = mk::Word(base, mk::kZeroA);
  kiln::memory::Store<uint32_t>(base, shape + 76, zero);
  kiln::memory::Store<uint32_t>(base, shape + 80, zero);
  const float lo = mk::F(base, ph::shapes::kMinExtent), hi = mk::F(base, mk::kLargeValue);
  float e[3];
  for (uint32_t k = 0; k < 3; ++k) {
    e[k] = kiln::memory::Load<float>(base, extents + 4 * k);
    if (e[k] < lo) e[k] = lo;
    if (e[k] > hi) e[k] = hi;
    box->halfExtents[k] = e[k];
    box->baseHalfExtents[k] = e[k];
  }
  box->base.boundingRadius = std::sqrt((e[0] * e[0] + e[1] * e[1]) + e[2] * e[2]);
}
KILN_GUEST_ALIAS(vel_PSBoxShape_Construct, vel_PSShapeBox_SetExtents);

// (shape): type 3, its mesh block still to be set.
KILN_GUEST_FUNCTION(vel_PSShapeMesh_Construct, 0x821D4A88) {
  const uint32_t shape = ctx.r3.u32;
  ShapeHead(base, shape, ph::kHullClass, ph::kShapeHull);
  kiln::memory::Store<uint32_t>(base, shape + 160, mk::Word(base, mk::kZeroA));
  kiln::memory::Store<uint32_t>(base, shape + 80, 0);
  kiln::memory::Store<uint32_t>(base, shape + 164, 0);
}
KILN_GUEST_ALIAS(vel_PSConvexHullShape_Construct, vel_PSShapeMesh_Construct);

// (shape): type 5.
KILN_GUEST_FUNCTION(vel_PSShapeType5_Construct, 0x821D4980) {
  ShapeHead(base, ctx.r3.u32, ph::kPlaneClass, ph::kShapePlane);
}
KILN_GUEST_ALIAS(vel_PSPlaneShape_Construct, vel_PSShapeType5_Construct);

KILN_GUEST_FUNCTION(vel_PSShapeType1_DeletingDestruct, 0x821D4C20) { ShapeDelete(ctx, base, &vel_PSCapsuleShape_PoolFree); }
KILN_GUEST_FUNCTION(vel_PSShapeBox_DeletingDestruct, 0x821D4BD8) { ShapeDelete(ctx, base, &vel_PSBoxShape_PoolFree); }
KILN_GUEST_FUNCTION(vel_PSShapeMesh_DeletingDestruct, 0x821D4A40) { ShapeDelete(ctx, base, &vel_PSConvexHullShape_PoolFree); }
KILN_GUEST_FUNCTION(vel_PSShapeType5_DeletingDestruct, 0x821D4938) { ShapeDelete(ctx, base, &vel_PSPlaneShape_PoolFree); }
KILN_GUEST_ALIAS(vel_PSBoxShape_Destroy, vel_PSShapeBox_DeletingDestruct);
