// The box shape (type 2): clone, translation, transform, bounds, support,
// inertia and the face query of the nearest-point search.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "d3dx/d3dx_transforms.h"
#include "math/constants.h"
#include "math/math.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/collision_vec.h"
#include "physics/collision/pools.h"
#include "physics/collision/shape_common.h"
#include "physics/collision/shape_records.h"
#include "vel/guest_call.h"

namespace {

namespace bph = vel::physics;
namespace bk = vel::physics::k;

PSBoxShape* Box(uint8_t* base, uint32_t b) { return vel::base::Rec<PSBoxShape>(base, b); }

// The box's table: the triangle, sweep and sphere queries are not built
// here and stay unknown.
const kiln::ImageClassSlot kBoxSlots[bph::kSolidShapeSlots] = {
    {nullptr, bph::kBoxDestroy},        {&vel_PSBoxShape_GetWorldBounds, 0},
    {&vel_PSBoxShape_GetLocalBounds, 0}, {&vel_PSBoxShape_SetTransform, 0},
    {&vel_PSBoxShape_Translate, 0},     {&vel_PSBoxShape_Collide, 0},
    {nullptr, 0},                       {nullptr, 0},
    {nullptr, 0},                       {&vel_PSBoxShape_QueryFaces, 0},
    {&vel_PSBoxShape_Clone, 0},         {&vel_PSBoxShape_GetMargin, 0},
    {&vel_PSBoxShape_Support, 0},
};

// The base fields of a box as creation writes them.
void ConstructBoxBase(uint8_t* base, uint32_t box) {
  auto* b = Box(base, box);
  b->base.table = bph::kBoxClass;
  b->base.type = bph::kShapeBox;
  for (int i = 0; i < 16; ++i) b->base.world[i] = i % 5 == 0 ? 1.0f : 0.0f;
  b->base.boundingRadius = 0.0f;
  b->base.innerRadius = 0.0f;
}

float BoxRowLength(const vel::be<float>* m, int row) {
  float x = m[4 * row], y = m[4 * row + 1], z = m[4 * row + 2];
  return std::sqrt(std::fma(z, z, std::fma(y, y, x * x)));
}

// Corner signs (x, y, z) and the faces' triangles in query order.
constexpr int kCornerSigns[8][3] = {{1, 1, 1},   {-1, 1, 1},  {-1, 1, -1},  {1, 1, -1},
                                    {1, -1, 1},  {-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}};
struct BoxFace {
  int row, sign;
  int tri[2][3];
};
constexpr BoxFace kBoxFaces[6] = {
    {1, 1, {{0, 1, 2}, {0, 2, 3}}}, {1, -1, {{4, 7, 6}, {4, 6, 5}}}, {2, 1, {{0, 4, 5}, {0, 5, 1}}},
    {2, -1, {{3, 2, 6}, {3, 6, 7}}}, {0, 1, {{0, 3, 7}, {0, 7, 4}}}, {0, -1, {{1, 5, 6}, {1, 6, 2}}},
};

}  // namespace

KILN_IMAGE_CLASS_TABLE("PSBoxShape", bph::kBoxClass, kBoxSlots);

// (shape, ignored, memory or 0) -> a copy constructed from the source's base
// half extents, with its type, world matrix and radii; 0 when the pool has none.
KILN_GUEST_FUNCTION(vel_PSBoxShape_Clone, 0) {
  uint32_t source = ctx.r3.u32, copy = ctx.r5.u32;
  if (copy == 0) copy = vel::guest::Call<uint32_t>(&vel_PSBoxShape_Create, ctx, base);
  if (copy != 0) {
    ConstructBoxBase(base, copy);
    vel::guest::CallAt(bph::kBoxConstruct, ctx, base, copy, source + uint32_t(offsetof(PSBoxShape, baseHalfExtents)));
    bph::CopyShapeBase(base, copy, source);
  }
  ctx.r3.u64 = copy;
}

// (shape, vector): moves the world position and keeps the inverse matching.
KILN_GUEST_FUNCTION(vel_PSBoxShape_Translate, 0) {
  bph::TranslateWithInverse(ctx, base, ctx.r3.u32, ctx.r3.u32 + uint32_t(offsetof(PSBoxShape, inverse)), ctx.r4.u32);
}

// (shape, bone, owner or 0, local, fold-scale): world = local x bone (x
// owner), the scale folded into the half extents on request, radii and
// inverse derived. Bone x owner with a zero-length axis row cannot place a
// box: the shape then keeps its previous placement.
KILN_GUEST_FUNCTION(vel_PSBoxShape_SetTransform, 0) {
  uint32_t box = ctx.r3.u32, bone = ctx.r4.u32, owner = ctx.r5.u32, local = ctx.r6.u32;
  bool fold = (ctx.r7.u32 & 0xFF) != 0;
  uint32_t world = box + uint32_t(offsetof(PSShape, world));
  if (!bph::ComposeWorld(ctx, base, box, bone, owner, local, true)) return;
  auto* b = Box(base, box);
  if (fold) {
    for (int i = 0; i < 3; ++i) b->halfExtents[i] = float(b->baseHalfExtents[i]) * BoxRowLength(b->base.world, i);
    vel::guest::Call(&vel_BUMatrix_Orthonormalize, ctx, base, world);
  } else {
    for (int i = 0; i < 3; ++i) b->halfExtents[i] = float(b->baseHalfExtents[i]);
  }
  float x = b->halfExtents[0], y = b->halfExtents[1], z = b->halfExtents[2];
  b->base.boundingRadius = std::sqrt(std::fma(z, z, std::fma(x, x, y * y)));
  b->base.innerRadius = std::fmin(x, std::fmin(y, z));
  vel::guest::Call(&xdk::D3DXMatrixInverse, ctx, base, box + uint32_t(offsetof(PSBoxShape, inverse)), 0u, world);
}

// (shape, matrix, out min, out max): the world box of the base half extents
// under the matrix, grown by the margin.
KILN_GUEST_FUNCTION(vel_PSBoxShape_GetWorldBounds, 0) {
  auto* b = Box(base, ctx.r3.u32);
  uint32_t m = ctx.r4.u32;
  const float half[3] = {b->baseHalfExtents[0], b->baseHalfExtents[1], b->baseHalfExtents[2]};
  bph::V3 c = bph::LoadV3(base, m + 48);
  const float centre[3] = {c.x, c.y, c.z};
  bph::StoreGrownWorldBox(base, m, half, centre, ctx.r5.u32, ctx.r6.u32);
}

// (shape, out box): centre 0, base half extents grown by the margin.
KILN_GUEST_FUNCTION(vel_PSBoxShape_GetLocalBounds, 0) {
  auto* b = Box(base, ctx.r3.u32);
  float zero = vel::math::k::F(base, vel::math::k::kZeroA);
  bph::StoreV3(base, ctx.r4.u32, {zero, zero, zero});
  bph::StoreV3(base, ctx.r4.u32 + 12,
               {b->baseHalfExtents[0] + bk::kShapeMargin, b->baseHalfExtents[1] + bk::kShapeMargin,
                b->baseHalfExtents[2] + bk::kShapeMargin});
}

// (shape) -> f1: the margin its Support shrinks by.
KILN_GUEST_FUNCTION(vel_PSBoxShape_GetMargin, 0) { ctx.f1 = bk::kShapeMargin; }

// (out point, shape, direction): the corner of the box shrunk by the margin
// farthest along the direction (a zero component, even -0, takes +).
KILN_GUEST_FUNCTION(vel_PSBoxShape_Support, 0) {
  uint32_t out = ctx.r3.u32;
  auto* b = Box(base, ctx.r4.u32);
  bph::V3 d = bph::LoadV3(base, ctx.r5.u32);
  const float dir[3] = {d.x, d.y, d.z};
  for (int j = 0; j < 3; ++j) {
    float e = float(b->halfExtents[j]) - bk::kShapeMargin;
    kiln::memory::Store<float>(base, out + 4 * j, dir[j] >= 0.0f ? e : -e);
  }
}

// (shape, out 3x3, ignored, offset c, f1 mass): solid box of the current
// half extents (a dominant extent makes it a cube), moved by c.
KILN_GUEST_FUNCTION(vel_PSBoxShape_ComputeInertia, 0x821E79F8) {
  auto* b = Box(base, ctx.r3.u32);
  uint32_t out = ctx.r4.u32;
  float m = float(ctx.f1);
  float x = float(b->halfExtents[0]) * bk::kInertiaExtentScale, y = float(b->halfExtents[1]) * bk::kInertiaExtentScale,
        z = float(b->halfExtents[2]) * bk::kInertiaExtentScale;
  const float lim = bk::kBoxAspectLimit;
  if (x / y > lim && x / z > lim) {
    y = z = x;
  } else if (y / x > lim && y / z > lim) {
    x = z = y;
  } else if (z / x > lim && z / y > lim) {
    x = y = z;
  }
  float diagonal[3];
  bph::SolidBoxDiagonal(x, y, z, m, diagonal);
  bph::StoreShiftedInertia(base, out, diagonal, ctx.r6.u32, m);
}
KILN_GUEST_ALIAS(vel_PSShapeBox_ComputeInertia, vel_PSBoxShape_ComputeInertia);

// (shape, nearest query, best distance, out point) -> 1 when a face
// triangle outside the query's normal band reported a nearer point.
KILN_GUEST_FUNCTION(vel_PSBoxShape_QueryFaces, 0) {
  uint32_t box = ctx.r3.u32, query = ctx.r4.u32, best = ctx.r5.u32, point = ctx.r6.u32;
  auto* b = Box(base, box);
  bph::V3 centre = bph::ShapeCentre(base, box);
  bph::V3 rows[3] = {bph::ShapeRow(base, box, 0), bph::ShapeRow(base, box, 1), bph::ShapeRow(base, box, 2)};
  vel::guest::StackFrame frame(ctx, base, 8 * 16);
  for (int i = 0; i < 8; ++i) {
    bph::V3 p = centre;
    for (int j = 0; j < 3; ++j) p = bph::AddScaled(p, float(kCornerSigns[i][j]) * float(b->halfExtents[j]), rows[j]);
    bph::StoreV3(base, frame.local(16 * i), p);
  }
  float low = kiln::memory::Load<float>(base, query + bph::kNearestBandLow);
  float high = kiln::memory::Load<float>(base, query + bph::kNearestBandHigh);
  uint32_t found = 0;
  for (const auto& face : kBoxFaces) {
    bph::V3 r = rows[face.row];
    float ny = float(face.sign) * r.y / std::sqrt(bph::Len2(r));
    if (low < ny && ny < high) continue;
    for (const auto& tri : face.tri) {
      found |= vel::guest::CallByName<uint32_t>("vel_PSEnvNearestQuery_TestTriangle", ctx, base, query,
                                                frame.local(16 * tri[0]), frame.local(16 * tri[1]),
                                                frame.local(16 * tri[2]), best, point) &
               0xFF;
    }
  }
  ctx.r3.u64 = found != 0 ? 1 : 0;
}
