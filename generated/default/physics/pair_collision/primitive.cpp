// The collision primitive record (construction, destruction, copy, the
// environment no-response test, the world-data refresh) and the shape base
// class's destructor, copy and support point with margin.
#include <cmath>
#include <cstring>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/vec3.h"
#include "memory/memory_manager.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/pools.h"
#include "physics/pair_collision/primitive.h"
#include "physics/pair_collision/shape.h"
#include "vel/guest_call.h"

using vel::physics::PSColPrim;
using vel::physics::PSShape;

namespace {

// Identity from the pool's one and zero words.
void PrimIdentity(uint8_t* base, vel::be<float> (&m)[4][4]) {
  const float zero = vel::math::k::F(base, vel::math::k::kZeroA), one = vel::math::k::F(base, vel::math::k::kOneA);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = r == c ? one : zero;
}

const kiln::ImageClassSlot kColPrimSlots[] = {{&vel_PSColPrim_Destruct, 0}, {&vel_PSColPrim_CopyTo, 0}};
const kiln::ImageClassSlot kShapeBaseSlots[] = {{&vel_PSShape_Destruct, 0}};

}  // namespace

KILN_IMAGE_CLASS_TABLE("PSColPrim", vel::physics::kColPrimClass, kColPrimSlots);
KILN_IMAGE_CLASS_TABLE("PSShape", vel::physics::kShapeBaseClass, kShapeBaseSlots);

// (record, bone) -> record: masks clear, identity placements, zero boxes, the
// world data at the record's own +136, no shape yet.
KILN_GUEST_FUNCTION(vel_PSColPrim_Construct, 0x822010E8) {
  const uint32_t at = ctx.r3.u32;
  auto& p = *vel::math::Rec<PSColPrim>(base, at);
  const float zero = vel::math::k::F(base, vel::math::k::kZeroA);
  p.bone = ctx.r4.u32;
  p.classTable = vel::physics::kColPrimClass;
  p.flags = 0;
  p.shape = 0;
  p.collisionFlagsObj = 0;
  p.collisionFlagsEnv = 0;
  p.disableCollisionFlags = 0;
  p.noCRFlagsObj = 0;
  p.noCRFlagsEnv = 0;
  p.massWeight = vel::math::k::Word(base, vel::math::k::kZeroA);
  p.assignedMass = zero;
  PrimIdentity(base, p.localMatrix);
  for (int i = 0; i < 3; ++i) {
    p.localCentre[i] = zero;
    p.rotatedCentre[i] = zero;
    p.worldBoxMin[i] = zero;
    p.worldBoxMax[i] = zero;
  }
  p.worldMatrixPtr = at + offsetof(PSColPrim, worldMatrix);
  PrimIdentity(base, p.worldMatrix);
  p.boneIndex = 255;
  p.keyIndex = -1;
  p.reserved232 = 0;
  ctx.r3.u64 = at;
}

// (primitive, flags): the shape destroys and frees itself; bit 0 returns the
// record to the primitive pool.
KILN_GUEST_FUNCTION(vel_PSColPrim_Destruct, 0x82201200) {
  const uint32_t at = ctx.r3.u32, flags = ctx.r4.u32;
  auto& p = *vel::math::Rec<PSColPrim>(base, at);
  p.classTable = vel::physics::kColPrimClass;
  const uint32_t shape = p.shape;
  if (shape != 0) vel::guest::CallVirtual(ctx, base, shape, vel::physics::kShapeSlotDestroy, 1u);
  if (flags & 1) vel::guest::Call(&vel_PSColPrimPool_Free, ctx, base, at);
}

// (source, destination) -> destination: the source shape's copy into the
// destination's shape, the placement and the masks; owner, world data and
// the last two words stay the destination's.
KILN_GUEST_FUNCTION(vel_PSColPrim_CopyTo, 0x82201278) {
  const uint32_t src_at = ctx.r3.u32, dst_at = ctx.r4.u32;
  auto& src = *vel::math::Rec<PSColPrim>(base, src_at);
  auto& dst = *vel::math::Rec<PSColPrim>(base, dst_at);
  const uint32_t current = dst.shape;
  // The destination's shape goes in r4 and again in r5, where the shapes'
  // copy operations read the memory to copy into.
  dst.shape = vel::guest::CallVirtual<uint32_t>(ctx, base, src.shape, vel::physics::kShapeSlotCopy, current, current);
  std::memcpy(dst.localMatrix, src.localMatrix, sizeof(dst.localMatrix));
  dst.noCRFlagsObj = uint32_t(src.noCRFlagsObj);
  dst.noCRFlagsEnv = uint32_t(src.noCRFlagsEnv);
  dst.collisionFlagsObj = uint32_t(src.collisionFlagsObj);
  dst.collisionFlagsEnv = uint32_t(src.collisionFlagsEnv);
  dst.disableCollisionFlags = uint32_t(src.disableCollisionFlags);
  dst.flags = uint32_t(src.flags);
  dst.massWeight = uint32_t(src.massWeight);
  dst.assignedMass = float(src.assignedMass);
  dst.boneIndex = uint32_t(src.boneIndex);
  ctx.r3.u64 = dst_at;
}

// (primitive, environment record) -> 0 when the mask test is on and the
// primitive's environment no-response flags share a bit with the record's mask.
KILN_GUEST_FUNCTION(vel_PSColPrim_TestNoCREnvMask, 0x82201328) {
  const auto& p = *vel::math::Rec<PSColPrim>(base, ctx.r3.u32);
  const uint32_t mask = kiln::memory::Load<uint32_t>(base, ctx.r4.u32 + 8);
  ctx.r3.u64 = ((p.flags & vel::physics::kColPrimEnvNoResponseMask) && (p.noCRFlagsEnv & mask)) ? 0 : 1;
}

// (primitive, owner world matrix): the shape places itself, then writes its
// bounds into the primitive's world box.
KILN_GUEST_FUNCTION(vel_PSColPrim_UpdateWorldData, 0x82201358) {
  const uint32_t at = ctx.r3.u32, owner_matrix = ctx.r4.u32;
  const auto& p = *vel::math::Rec<PSColPrim>(base, at);
  const uint32_t shape = p.shape, world = p.worldMatrixPtr;
  const uint32_t flag = (uint32_t(p.flags) >> 2) & 1;
  vel::guest::CallVirtual(ctx, base, shape, vel::physics::kShapeSlotTransform, uint32_t(p.bone), owner_matrix,
                          at + uint32_t(offsetof(PSColPrim, localMatrix)), flag);
  vel::guest::CallVirtual(ctx, base, shape, vel::physics::kShapeSlotBounds, shape + uint32_t(offsetof(PSShape, world)),
                          world + 64, world + 76);
}

// (shape, flags): the base class table back; bit 0 frees the object through
// its engine heap block.
KILN_GUEST_FUNCTION(vel_PSShape_Destruct, 0x82201738) {
  const uint32_t at = ctx.r3.u32;
  vel::math::Rec<PSShape>(base, at)->table = vel::physics::kShapeBaseClass;
  if (ctx.r4.u32 & 1) vel::memory::FreeUser(ctx, base, at);
}

// (source, destination) -> destination: type, world matrix and the two radii.
KILN_GUEST_FUNCTION(vel_PSShape_CopyTo, 0x82201788) {
  const auto& src = *vel::math::Rec<PSShape>(base, ctx.r3.u32);
  auto& dst = *vel::math::Rec<PSShape>(base, ctx.r4.u32);
  dst.type = uint32_t(src.type);
  std::memcpy(dst.world, src.world, sizeof(dst.world));
  std::memcpy(&dst.boundingRadius, &src.boundingRadius, 4);
  std::memcpy(&dst.innerRadius, &src.innerRadius, 4);
  ctx.r3.u64 = ctx.r4.u32;
}

// (out, shape, direction): the core's support point along the normalised
// direction pushed out by the shape's margin; a direction too short to
// normalise becomes the diagonal of the pool's minus one.
KILN_GUEST_FUNCTION(vel_PSShape_GetSupportPoint, 0x822026A8) {
  using namespace vel::math;
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t out = ctx.r3.u32, shape = ctx.r4.u32;
  Vec3 v = Load3(base, ctx.r5.u32);
  if (DotXYZ(v, v) < k::F(base, vel::physics::k::kMinSupportDirSqr)) {
    const float m1 = k::F(base, k::kMinusOneA);
    v = {m1, m1, m1};
  }
  const float s = k::F(base, k::kOneA) / std::sqrt(DotXYZ(v, v));
  const Vec3 u = Mul(v, s);
  const float margin = static_cast<float>(vel::guest::CallVirtual<double>(ctx, base, shape, vel::physics::kShapeSlotMargin));
  vel::guest::StackFrame frame(ctx, base, 32);
  const uint32_t dir = frame.local(0), point = frame.local(16);
  Store3(base, dir, u);
  // The support operation takes the output in r3 and the shape in r4.
  const uint32_t table = kiln::memory::Load<uint32_t>(base, shape);
  const uint32_t support = kiln::memory::Load<uint32_t>(base, table + 4 * vel::physics::kShapeSlotSupport);
  const uint32_t c_at = vel::guest::CallAt<uint32_t>(support, ctx, base, point, shape, dir);
  const Vec3 c = Load3(base, c_at);
  Store3(base, out, {std::fmaf(margin, u.x, c.x), std::fmaf(margin, u.y, c.y), std::fmaf(margin, u.z, c.z)});
}

// The name the world code uses for the mask test.
KILN_GUEST_ALIAS(vel_PSColPrim_RespondsToEnvRecord, vel_PSColPrim_TestNoCREnvMask);
