// The sphere shape (type 0): construction, translation and destruction, and
// its table operations that copy, place, bound and support it, its hand-over
// to the sphere/triangle test, and its inertia.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "math/constants.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/pools.h"
#include "physics/collision/shape_common.h"
#include "physics/collision/shape_records.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::Call;
namespace ph = vel::physics;
namespace mk = vel::math::k;

namespace {

constexpr uint32_t kSphereTriangle = 0x821F3F30u;  // vel_PSCollide_SphereTriangle (query, output)

float LoadF(uint8_t* base, uint32_t a) { return kiln::memory::Load<float>(base, a); }
void StoreF(uint8_t* base, uint32_t a, float v) { kiln::memory::Store<float>(base, a, v); }

// The sphere's table.
const kiln::ImageClassSlot kSphereSlots[ph::kShapeSlots] = {
    {&vel_PSShapeSphere_Destroy, 0},      {&vel_PSSphereShape_GetWorldBounds, 0},
    {&vel_PSSphereShape_GetLocalBounds, 0}, {&vel_PSSphereShape_SetTransform, 0},
    {&vel_PSShapeSphere_Translate, 0},    {&vel_PSSphereShape_Collide, 0},
    {&vel_PSSphereShape_CollideTriangle, 0}, {&vel_PSSphereShape_SweepSphere, 0},
    {&vel_PSSphereShape_CollideSphere, 0}, {&vel_PSSphereShape_SectorDistance, 0},
    {&vel_PSSphereShape_Clone, 0},        {&vel_PSSphereShape_GetMargin, 0},
    {&vel_PSSphereShape_Support, 0},      {&vel_PSSphereShape_GetConvexMatrix, 0},
};

}  // namespace

KILN_IMAGE_CLASS_TABLE("PSSphereShape", ph::kSphereClass, kSphereSlots);

// (memory of at least 84 bytes): a sphere of radius 0 at the origin.
KILN_GUEST_FUNCTION(vel_PSTransform_Construct, 0x820D6960) {
  auto* s = Rec<PSSphereShape>(base, ctx.r3.u32);
  s->base.table = ph::kSphereClass;
  s->base.type = ph::kShapeSphere;
  uint32_t zero = mk::Word(base, mk::kZeroA), one = mk::Word(base, mk::kOneA);
  for (int i = 0; i < 16; ++i) {
    kiln::memory::Store<uint32_t>(base, ctx.r3.u32 + 8 + 4 * i, i % 5 == 0 ? one : zero);
  }
  kiln::memory::Store<uint32_t>(base, ctx.r3.u32 + 0x48, zero);
  kiln::memory::Store<uint32_t>(base, ctx.r3.u32 + 0x4C, zero);
  s->userWord = 0;
}
KILN_GUEST_ALIAS(vel_PSSphereShape_Construct, vel_PSTransform_Construct);

// (sphere, vector): moves the centre.
KILN_GUEST_FUNCTION(vel_PSShapeSphere_Translate, 0) {
  auto* s = Rec<PSSphereShape>(base, ctx.r3.u32);
  for (int i = 0; i < 3; ++i) s->base.world[12 + i] = float(s->base.world[12 + i]) + LoadF(base, ctx.r4.u32 + 4 * i);
}

// (sphere, flags): back to the shape base table; bit 0 returns the record to
// the sphere pool. Returns the sphere.
KILN_GUEST_FUNCTION(vel_PSShapeSphere_Destroy, 0) {
  uint32_t sphere = ctx.r3.u32, flags = ctx.r4.u32;
  Rec<PSSphereShape>(base, sphere)->base.table = ph::kShapeBaseClass;
  if (flags & 1) Call(&vel_PSSphereShape_PoolFree, ctx, base, sphere);
  ctx.r3.u64 = sphere;
}

// (shape, ignored, memory or 0) -> the copy, or 0 when the pool has none.
KILN_GUEST_FUNCTION(vel_PSSphereShape_Clone, 0) {
  uint32_t source = ctx.r3.u32, copy = ctx.r5.u32;
  if (copy == 0) copy = Call<uint32_t>(&vel_PSSphereShape_Create, ctx, base);
  if (copy != 0) {
    Call(&vel_PSTransform_Construct, ctx, base, copy);
    ph::CopyShapeBase(base, copy, source);
  }
  ctx.r3.u64 = copy;
}

// (shape, bone, owner or 0, local, fold-scale): world = local x bone (x
// owner); the radii keep their values whatever the scale.
KILN_GUEST_FUNCTION(vel_PSSphereShape_SetTransform, 0) {
  ph::ComposeWorld(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
}

// (shape, matrix, out min, out max): the cube of half side r about the
// matrix's position.
KILN_GUEST_FUNCTION(vel_PSSphereShape_GetWorldBounds, 0) {
  float r = Rec<PSSphereShape>(base, ctx.r3.u32)->base.boundingRadius;
  uint32_t matrix = ctx.r4.u32, lo = ctx.r5.u32, hi = ctx.r6.u32;
  for (int i = 0; i < 3; ++i) {
    float p = LoadF(base, matrix + 48 + 4 * i);
    StoreF(base, lo + 4 * i, p - r);
    StoreF(base, hi + 4 * i, p + r);
  }
}

// (shape, out box): centre 0 and half extents r x 2 on every axis.
KILN_GUEST_FUNCTION(vel_PSSphereShape_GetLocalBounds, 0) {
  float r = Rec<PSSphereShape>(base, ctx.r3.u32)->base.boundingRadius;
  float zero = mk::F(base, mk::kZeroA), two = mk::F(base, mk::kTwoA);
  for (int i = 0; i < 3; ++i) {
    StoreF(base, ctx.r4.u32 + 4 * i, zero);
    StoreF(base, ctx.r4.u32 + 12 + 4 * i, r * two);
  }
}

// (shape) -> f1: the radius; convex routines see the centre grown by it.
KILN_GUEST_FUNCTION(vel_PSSphereShape_GetMargin, 0) {
  ctx.f1 = float(Rec<PSSphereShape>(base, ctx.r3.u32)->base.boundingRadius);
}

// (out point, shape, direction): the centre of its own space, whatever the direction.
KILN_GUEST_FUNCTION(vel_PSSphereShape_Support, 0) {
  float zero = mk::F(base, mk::kZeroA);
  for (int i = 0; i < 3; ++i) StoreF(base, ctx.r3.u32 + 4 * i, zero);
}

// (shape) -> the matrix that places the sphere's centre: its world matrix.
KILN_GUEST_FUNCTION(vel_PSSphereShape_GetConvexMatrix, 0) {
  ctx.r3.u64 = ctx.r3.u32 + uint32_t(offsetof(PSShape, world));
}

// (shape, triangle entry, ignored, output, f1 margin) -> the sphere/triangle
// test's result on a query of centre, radius, triangle data and margin.
KILN_GUEST_FUNCTION(vel_PSSphereShape_CollideTriangle, 0x821EF758) {
  auto* s = Rec<PSSphereShape>(base, ctx.r3.u32);
  uint32_t entry = ctx.r4.u32, output = ctx.r6.u32;
  float margin = float(ctx.f1);
  vel::guest::StackFrame frame(ctx, base, 24);
  uint32_t q = frame.local(0);
  for (int i = 0; i < 3; ++i) StoreF(base, q + 4 * i, s->base.world[12 + i]);
  StoreF(base, q + 12, s->base.boundingRadius);
  kiln::memory::Store<uint32_t>(base, q + 16, entry + 4);
  StoreF(base, q + 20, margin);
  ctx.r3.u64 = vel::guest::CallAt<uint32_t>(kSphereTriangle, ctx, base, q, output);
}
KILN_GUEST_ALIAS(vel_PSSphere_CollideTriangle, vel_PSSphereShape_CollideTriangle);

// (shape, out 3x3, ignored, offset d, f1 mass): solid sphere about the
// body's centre, moved by d (parallel axes).
KILN_GUEST_FUNCTION(vel_PSSphereShape_ComputeInertia, 0x821F0E90) {
  float r = Rec<PSSphereShape>(base, ctx.r3.u32)->base.boundingRadius;
  float m = float(ctx.f1);
  float i0 = m * (r * r) * ph::k::kSphereInertia;
  const float diagonal[3] = {i0, i0, i0};
  ph::StoreShiftedInertia(base, ctx.r4.u32, diagonal, ctx.r6.u32, m);
}
KILN_GUEST_ALIAS(vel_PSTransform_ComputeInertia, vel_PSSphereShape_ComputeInertia);
