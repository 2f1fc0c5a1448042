// The bounds and broad-phase pass opening every fixed step: each object gets
// its pre-collision calls, rigid bodies keep the previous step's pose,
// compounds collide with the environment, every object and per-step soft
// body becomes its own island, and objects that moved get a fresh bounding
// box and broad-phase proxy.
#include "array/bu_array.h"
#include "base/record.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "physics/bodies/body.h"
#include "physics/bodies/body_pose.h"
#include "physics/objects/physics_object.h"
#include "physics/world/world_passes.h"
#include "physics/world/world_step.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::CallAt;
using vel::guest::CallVirtual;
namespace pw = vel::physics::world;
namespace po = vel::physics::object;
namespace mk = vel::math::k;

namespace {

// The object's island number, mirrored into its body or sub-bodies.
void NumberIsland(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t index) {
  vel::guest::Call(&vel_PSObject_SetIslandIndex, ctx, base, object, index & 0xFFFFu);
}

}  // namespace

namespace vel::physics::world {

void EmptySpringRecords(PPCContext& ctx, uint8_t* base, uint32_t springSystem) {
  auto* records = Rec<BUArray>(base, springSystem + kSpringRecords);
  if (records->growStep != 0) {
    const uint32_t target = records->minCapacity;  // growStep x ((growStep - 1) / growStep) + minCapacity
    if (records->capacity < target || (records->capacity > target && records->allowShrink != 0)) {
      CallAt(kSetCapacity92, ctx, base, springSystem + kSpringRecords, target);
    }
  }
  records->count = 0;
}

}  // namespace vel::physics::world

// (; f1 step length h)
KILN_GUEST_FUNCTION(vel_PhysicsWorld_UpdateBounds, 0x821D0120) {
  const float h = float(ctx.f1);
  auto* w = Rec<PhysicsWorld>(base, pw::kWorld);
  const uint32_t worldFlags = w->flags, phaseWord = w->contactPhaseWord;
  const float timeScale = kiln::memory::Load<float>(base, pw::kEngineTimeScale);
  auto* list = Rec<BUArray>(base, w->objectList);
  const uint32_t n = list->count;
  vel::guest::StackFrame frame(ctx, base, 64);
  const uint32_t boxMin = frame.local(0), boxMax = frame.local(16), quantMin = frame.local(32), quantMax = frame.local(48);
  uint32_t i = 0;
  for (; i < n; ++i) {
    const uint32_t o = kiln::memory::Load<uint32_t>(base, list->data + 4 * i);
    auto* obj = Rec<PSObject>(base, o);
    const uint32_t z = CallVirtual<uint32_t>(ctx, base, o, 2);
    if ((worldFlags & 0x0C) != 0 && (obj->flags & 0x10) != 0) CallVirtual(ctx, base, o, 24, worldFlags, phaseWord);
    if ((z & 0x80000000u) != 0) {
      CallVirtual(ctx, base, o, 25);
      CallVirtual(ctx, base, o, 16, 0x80000000u);
    }
    CallVirtual(ctx, base, o, 26);
    if (obj->kind != po::kKindBody) {
      CallAt(pw::kCompoundCollideEnvironment, ctx, base, o);
      CallAt(pw::kCompoundUpdateSubBodies, ctx, base, o);
    } else {
      const uint32_t body = o - vel::physics::body::kObjectOffset;
      vel::guest::Call(&vel_PSBody_SavePreviousPose, ctx, base, body);
      Rec<PSBody>(base, body)->minSeparation = mk::F(base, mk::kZeroA);
    }
    CallVirtual(ctx, base, o, 16, 0x1000000u);
    if ((CallVirtual<uint32_t>(ctx, base, o, 30) & 0xFF) != 0) CallVirtual(ctx, base, o, 27, h);
    NumberIsland(ctx, base, o, i);
    CallVirtual(ctx, base, o, 11, 0xFFFFFFFFu);
    const float tf = float(obj->timeFactor) * ((z & 0x40) != 0 ? mk::F(base, mk::kOneA) : timeScale);
    CallVirtual(ctx, base, o, 23, h * tf);
    CallVirtual(ctx, base, o, 21, tf);
    const bool active = (CallVirtual<uint32_t>(ctx, base, o, 17) & 0xFF) != 0;
    if ((z & 0xA0000000u) != 0 || active) {
      CallVirtual(ctx, base, o, 16, 0x20000000u);
      CallVirtual(ctx, base, o, 36, boxMin, boxMax);
      if (obj->proxy != 0) {
        const uint32_t broadphase = w->broadphase;
        CallAt(pw::kQuantizePoint, ctx, base, broadphase, quantMin, boxMin, 0u);
        CallAt(pw::kQuantizePoint, ctx, base, broadphase, quantMax, boxMax, 1u);
        CallAt(pw::kUpdateProxy, ctx, base, broadphase, uint32_t(obj->proxy), quantMin, quantMax);
      }
      CallVirtual(ctx, base, o, 15, 1u);
    }
  }
  if ((w->flags & pw::kFlagSoftPaused) != 0) return;
  auto* soft = Rec<BUArray>(base, w->stepSoftList);
  for (uint32_t j = 0; j < soft->count; ++j, ++i) {
    const uint32_t s = kiln::memory::Load<uint32_t>(base, soft->data + 4 * j);
    pw::EmptySpringRecords(ctx, base, s);
    NumberIsland(ctx, base, s + pw::kSpringObject, i);
    kiln::memory::Store<uint32_t>(base, s + 16, 0xFFFFFFFFu);
    if ((CallVirtual<uint32_t>(ctx, base, s + pw::kSpringObject, 17) & 0xFF) != 0) {
      CallAt(pw::kSpringUpdateBounds, ctx, base, s, h);
    }
  }
}
