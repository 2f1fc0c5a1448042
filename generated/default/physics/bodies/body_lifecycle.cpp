// A rigid body's construction in place, its copy from a template body, the
// copy through its physics-object sub-object, and its deleting destructor.
#include "base/record.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "math/math.h"
#include "physics/bodies/body_head.h"
#include "physics/bodies/body_ops.h"
#include "physics/bodies/body_pools.h"
#include "physics/objects/physics_object.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace bd = vel::physics::body;
namespace mk = vel::math::k;

// (slot)
KILN_GUEST_FUNCTION(vel_PSBody_Construct, 0x822188C0) {
  const uint32_t body = ctx.r3.u32;
  vel::guest::Call(&vel_PSBody_ConstructHead, ctx, base, body);
  vel::guest::Call(&vel_PSObject_Construct, ctx, base, body + bd::kObjectOffset);
  auto* b = Rec<PSBody>(base, body);
  b->table = bd::kBodyClass;
  b->object.table = bd::kBodyObjectClass;
  b->bodyMode = 0;
  b->object.kind = 0;
  const uint32_t zero = mk::Word(base, mk::kZeroA), one = mk::Word(base, mk::kOneA);
  const uint32_t pose = body + uint32_t(offsetof(PSBody, objectTransform));
  for (uint32_t i = 0; i < 16; ++i) kiln::memory::Store<uint32_t>(base, pose + 4 * i, i % 5 == 0 ? one : zero);
  b->attachBone = -1;
  const uint32_t attach = body + uint32_t(offsetof(PSBody, attachPoint));
  for (uint32_t i = 0; i < 6; ++i) kiln::memory::Store<uint32_t>(base, attach + 4 * i, zero);
  vel::guest::CallAt(bd::kUpdateStaticFlag, ctx, base, body);
}

// (source body, destination body): the simulated definition.
KILN_GUEST_FUNCTION(vel_PSBody_CopyTo, 0x82215678) {
  const uint32_t source = ctx.r3.u32, dest = ctx.r4.u32;
  auto* s = Rec<PSBody>(base, source);
  auto* d = Rec<PSBody>(base, dest);
  d->activationState = int32_t(s->activationState);
  for (int i = 0; i < 16; ++i) {
    d->transform[i] = s->transform[i];
    d->inverseTransform[i] = s->inverseTransform[i];
  }
  vel::guest::CallAt(bd::kCopyPrimitives, ctx, base, source + 168, dest + 168, uint32_t(s->owner), uint32_t(d->owner));
  vel::guest::Call(&vel_PSBody_SetPhysicParams, ctx, base, dest, source + uint32_t(offsetof(PSBody, params)));
  if ((s->bodyFlags & bd::kFlagCentreOfMassPose) != 0) {
    vel::guest::Call(&vel_BUObject_AddFlags, ctx, base, dest, uint32_t(s->bodyFlags));
  } else {
    d->bodyFlags = d->bodyFlags | s->bodyFlags;
  }
  vel::guest::Call(&vel_PSBody_SetMassValue, ctx, base, dest, float(s->mass));
  d->impulseTorqueFactor = s->impulseTorqueFactor;
  d->keyPrimitive = int32_t(s->keyPrimitive);
  d->bodyFlags = d->bodyFlags | bd::kFlagCopied;
  for (int i = 0; i < 9; ++i) d->inertiaLocal[i] = s->inertiaLocal[i];
  vel::guest::Call(&vel_BUMatrix33_Invert, ctx, base, dest + uint32_t(offsetof(PSBody, inertiaLocal)),
                   dest + uint32_t(offsetof(PSBody, invInertiaLocal)));
  if ((s->bodyFlags & bd::kFlagExplicitCentre) != 0) {
    vel::guest::Call(&vel_PSBody_SetCenterOfMass, ctx, base, dest, source + uint32_t(offsetof(PSBody, localCenterOfMass)));
  } else {
    d->bodyFlags = d->bodyFlags & ~bd::kFlagExplicitCentre;
  }
}

// (source sub-object, destination sub-object)
KILN_GUEST_FUNCTION(vel_PSBody_CopyToObject, 0x82218A10) {
  const uint32_t source = ctx.r3.u32, dest = ctx.r4.u32;
  vel::guest::Call(&vel_PSObject_CopySettings, ctx, base, source, dest);
  vel::guest::Call(&vel_PSBody_CopyTo, ctx, base, source - bd::kObjectOffset, dest - bd::kObjectOffset);
  auto* s = Rec<PSBody>(base, source - bd::kObjectOffset);
  auto* d = Rec<PSBody>(base, dest - bd::kObjectOffset);
  d->attachBone = int32_t(s->attachBone);
  for (int i = 0; i < 3; ++i) {
    d->attachPoint[i] = s->attachPoint[i];
    d->attachVelocity[i] = s->attachVelocity[i];
  }
}

// (body, flags): the sub-object, then the head; flags bit 0 returns the slot.
KILN_GUEST_FUNCTION(vel_PSBody_Destroy, 0x82218998) {
  const uint32_t body = ctx.r3.u32, flags = ctx.r4.u32;
  auto* b = Rec<PSBody>(base, body);
  b->table = bd::kBodyClass;
  b->object.table = bd::kBodyObjectClass;
  vel::guest::Call(&vel_PSObject_Destruct, ctx, base, body + bd::kObjectOffset);
  vel::guest::Call(&vel_PSBody_DestroyHead, ctx, base, body);
  if ((flags & 1) != 0) vel::guest::Call(&vel_BUPool1072_Free, ctx, base, body);
  ctx.r3.u64 = body;
}
