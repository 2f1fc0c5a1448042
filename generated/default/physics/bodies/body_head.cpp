// The two inner layers of a rigid body: the simulated-object base (shared
// with the spring systems) and the rigid-body head, their construction with
// the documented defaults, and the head's destruction (constraints, modules,
// arrays, primitives and the owned bone-slot block).
#include "array/bu_array.h"
#include "base/record.h"
#include "d3dx/d3dx_transforms.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "physics/bodies/body_constants.h"
#include "physics/bodies/body_head.h"
#include "physics/bodies/role_constants.h"
#include "physics/primitives/primitive_set.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace bd = vel::physics::body;
namespace mk = vel::math::k;

namespace {

void HeadStore32(uint8_t* base, uint32_t a, uint32_t v) { kiln::memory::Store<uint32_t>(base, a, v); }

// A 4-byte BUArray on inline storage that it does not own.
void HeadInlineArray(BUArray* a, uint32_t capacity, uint32_t growStep, uint32_t storage) {
  a->capacity = capacity;
  a->count = 0;
  a->growStep = growStep;
  a->minCapacity = capacity;
  a->allowShrink = 0;
  a->ownsData = 0;
  a->data = storage;
}

}  // namespace

// (object)
KILN_GUEST_FUNCTION(vel_PSBodyBase_Construct, 0x822150E0) {
  const uint32_t object = ctx.r3.u32;
  auto* b = Rec<PSBody>(base, object);
  const uint32_t zero = mk::Word(base, mk::kZeroA), one = mk::Word(base, mk::kOneA);
  b->table = bd::kBaseClass;
  b->activationState = 1;
  HeadStore32(base, object + uint32_t(offsetof(PSBody, sleepTimer)), zero);
  b->restDelay = bd::role::kDefaultRestDelay;
  b->solverIndex = -1;
  b->stepFlags = 0;
  for (uint32_t i = 0; i < 16; ++i) HeadStore32(base, object + 20 + 4 * i, i % 5 == 0 ? one : zero);
  vel::guest::Call(&xdk::D3DXMatrixInverse, ctx, base, object + 84, 0u, object + 20);
}

// (object, flags) -> object
KILN_GUEST_FUNCTION(vel_PSBodyBase_Delete, 0x822151A0) {
  const uint32_t object = ctx.r3.u32;
  Rec<PSBody>(base, object)->table = bd::kBaseClass;
  if ((ctx.r4.u32 & 1) != 0) vel::memory::FreeUser(ctx, base, object);
  ctx.r3.u64 = object;
}

// (object, state): state 0 also restarts the rest timer.
KILN_GUEST_FUNCTION(vel_PSBodyBase_SetActivationState, 0x822151F0) {
  auto* b = Rec<PSBody>(base, ctx.r3.u32);
  b->activationState = int32_t(ctx.r4.u32);
  if (ctx.r4.u32 == 0) b->sleepTimer = mk::F(base, mk::kZeroA);
}

// (body): the base and head layers with their defaults.
KILN_GUEST_FUNCTION(vel_PSBody_ConstructHead, 0x82215210) {
  const uint32_t body = ctx.r3.u32;
  vel::guest::Call(&vel_PSBodyBase_Construct, ctx, base, body);
  auto* b = Rec<PSBody>(base, body);
  const uint32_t zero = mk::Word(base, mk::kZeroA), one = mk::Word(base, mk::kOneA);
  b->table = bd::kHeadClass;
  b->owner = 0;
  b->groupIndexMirror = 0xFFFF;
  b->objectFlagsMirror = 0;
  auto& set = b->primitives;
  set.primitives = 0;
  set.packedBlock = 0;
  set.activeMask = 0;
  set.primitiveCount = 0;
  for (uint32_t i = 0; i < 3; ++i) HeadStore32(base, body + 184 + 4 * i, zero);
  HeadStore32(base, body + 196, mk::Word(base, bd::k::kDefaultBoundRadius));
  for (uint32_t at = 200; at <= 220; at += 4) HeadStore32(base, body + at, 0);
  set.boneSlotCount = 0;
  set.boneSlotCount2 = 0;
  set.descFlags = 1;
  b->bodyFlags = bd::kFlagMoved;
  b->contextMask = 0;
  auto zeroWords = [&](uint32_t at, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) HeadStore32(base, body + at + 4 * i, zero);
  };
  zeroWords(uint32_t(offsetof(PSBody, localCenterOfMass)), 3);
  zeroWords(uint32_t(offsetof(PSBody, keyPoint)), 3);
  for (uint32_t i = 0; i < 3; ++i) HeadStore32(base, body + uint32_t(offsetof(PSBody, axisScale)) + 4 * i, one);
  zeroWords(uint32_t(offsetof(PSBody, timeFactor)), 1);
  HeadStore32(base, body + uint32_t(offsetof(PSBody, impulseTorqueFactor)), one);
  b->moduleList1 = 0;
  b->moduleList2 = 0;
  b->moduleList4 = 0;
  b->moduleList8 = 0;
  zeroWords(uint32_t(offsetof(PSBody, minSeparation)), 1);
  // Both velocities, the four force and torque vectors and the three inertia matrices.
  zeroWords(uint32_t(offsetof(PSBody, linearVelocity)), 6 + 12 + 27);
  HeadStore32(base, body + uint32_t(offsetof(PSBody, mass)), mk::Word(base, bd::k::kDefaultMass));
  zeroWords(uint32_t(offsetof(PSBody, inverseMass)), 1);
  b->keyPrimitive = -1;
  b->keyPrimitiveState = 0;

  // The parameter record with its defaults.
  auto& p = b->params;
  p.tag = 0x4E3F0009u;
  p.size = uint32_t(sizeof(PSPhysicParams));
  const uint32_t params = body + uint32_t(offsetof(PSBody, params));
  for (uint32_t at : {8u, 16u, 32u, 40u, 44u, 52u}) HeadStore32(base, params + at, zero);
  HeadStore32(base, params + 28, one);
  HeadStore32(base, params + 12, mk::Word(base, bd::k::kDefaultGravityY));
  HeadStore32(base, params + 20, mk::Word(base, bd::k::kDefaultRestDelayParam));
  HeadStore32(base, params + 24, mk::Word(base, bd::k::kDefaultSleepLinear));
  HeadStore32(base, params + 36, mk::Word(base, bd::k::kDefaultFriction));
  HeadStore32(base, params + 48, mk::Word(base, bd::k::kDefaultContactCoefficient));
  HeadStore32(base, body + uint32_t(offsetof(PSBody, linearDampingFactor)), one);
  HeadStore32(base, body + uint32_t(offsetof(PSBody, angularDampingFactor)), one);
  const float linear = p.sleepLinearThreshold, angular = p.sleepAngularThreshold;
  b->sleepLinearThresholdSq = linear * linear;
  b->sleepAngularThresholdSq = angular * angular;

  HeadInlineArray(&b->modules, 8, 2, body + uint32_t(offsetof(PSBody, moduleStorage)));
  HeadInlineArray(&b->constraints, 16, 8, body + uint32_t(offsetof(PSBody, constraintStorage)));
  for (auto& m : b->contactManifolds) m = 0;
}

// (body): constraints of the world that use the body are removed and
// deleted, modules deleted first entry first, both arrays freed, the
// primitives released and the owned bone-slot block freed.
KILN_GUEST_FUNCTION(vel_PSBody_DestroyHead, 0x82215538) {
  const uint32_t body = ctx.r3.u32;
  auto* b = Rec<PSBody>(base, body);
  b->table = bd::kHeadClass;

  // The world's constraints: a removal swap-moves the last entry into j.
  auto* constraints = Rec<BUArray>(base, bd::kWorldConstraints);
  uint32_t j = 0;
  while (j < constraints->count) {
    const uint32_t k = kiln::memory::Load<uint32_t>(base, constraints->data + 4 * j);
    const uint32_t a = kiln::memory::Load<uint32_t>(base, k + bd::kConstraintBodyA);
    const uint32_t c = kiln::memory::Load<uint32_t>(base, k + bd::kConstraintBodyB);
    if (a == body || c == body) {
      vel::guest::CallAt(bd::kRemoveConstraint, ctx, base, bd::kPhysicsWorld, k);
      vel::guest::CallVirtual(ctx, base, k, 0, 1u);
    } else {
      ++j;
    }
  }

  const uint32_t modules = body + uint32_t(offsetof(PSBody, modules));
  vel::guest::StackFrame frame(ctx, base, 16);
  while (b->modules.count != 0) {
    const uint32_t m = kiln::memory::Load<uint32_t>(base, b->modules.data);
    HeadStore32(base, frame.local(0), m);
    vel::guest::Call(&vel_BUArray_SwapRemoveValue4, ctx, base, modules, frame.local(0));
    if (m != 0) vel::guest::CallVirtual(ctx, base, m, 0, 1u);
  }
  vel::guest::Call(&vel_BUArray_Free, ctx, base, body + uint32_t(offsetof(PSBody, constraints)));
  vel::guest::Call(&vel_BUArray_Free, ctx, base, modules);

  vel::guest::Call(&vel_PSObjectDesc_ReleasePrimitives, ctx, base, body + uint32_t(offsetof(PSBody, primitives)));
  if ((b->primitives.descFlags & 1) != 0 && b->primitives.boneSlots != 0) {
    vel::memory::FreeUser(ctx, base, b->primitives.boneSlots);
  }
  b->table = bd::kBaseClass;
}

// (body, flags) -> body
KILN_GUEST_FUNCTION(vel_PSBody_DeleteHead, 0x822154D8) {
  const uint32_t body = ctx.r3.u32;
  vel::guest::Call(&vel_PSBody_DestroyHead, ctx, base, body);
  if ((ctx.r4.u32 & 1) != 0 && body != 0) vel::memory::FreeUser(ctx, base, body);
  ctx.r3.u64 = body;
}
