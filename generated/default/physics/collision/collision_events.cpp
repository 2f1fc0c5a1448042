// Collision events: a contact offered to the game logic of the objects that
// own the two bodies, as engine event 7, when the primitives ask for it.
#include "base/record.h"
#include "jobs/physics_jobs.h"
#include "physics/collision/contact_records.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::guest::CallAt;
namespace ph = vel::physics;

namespace {

constexpr uint32_t kHandleAlloc = 0x820F5F48u;  // (object) -> handle
constexpr uint32_t kDispatchEvent = 0x820DAE70u;  // (logic instance, event, record)

// The part id of a side: a compound's bone body numbers its parts after the
// primitives of its owner's main body (part base plus the bone's part index);
// any other body reports the point's primitive index.
uint32_t EventPartId(uint8_t* base, uint32_t body, uint16_t primitive) {
  auto* b = Rec<PSBody>(base, body);
  uint32_t owner = b->owner;
  if (owner == 0 || b->bodyMode != ph::kBodyModeCompoundPart) return primitive;
  uint32_t mainBody = Load32(base, owner + ph::kObjectPhysics);
  uint32_t partBase = Load32(base, mainBody + ph::kBodyPrimitiveCount);
  return partBase + kiln::memory::Load<uint16_t>(base, body + ph::kBodyPartIndex);
}

// The logic instance of the body's owner, or 0.
uint32_t OwnerLogic(uint8_t* base, uint32_t body) {
  uint32_t owner = Rec<PSBody>(base, body)->owner;
  return owner != 0 ? Load32(base, owner + ph::kObjectLogicInstance) : 0;
}

}  // namespace

// (manifold, point image, side, own): one event to body A (side 0) or body B
// (side 1) about the other body.
KILN_GUEST_FUNCTION(vel_PSContactManifold_PostEvent, 0) {
  uint32_t manifold = ctx.r3.u32, at = ctx.r4.u32;
  bool sideB = (ctx.r5.u32 & 0xFF) != 0;
  uint8_t own = uint8_t(ctx.r6.u32);
  auto* m = Rec<PSContactManifold>(base, manifold);
  auto* p = Rec<PSContactPoint>(base, at);
  uint32_t receiver = sideB ? m->bodyB : m->bodyA;
  uint32_t other = sideB ? m->bodyA : m->bodyB;
  vel::guest::StackFrame frame(ctx, base, sizeof(PSCollisionEvent));
  uint32_t eventAt = frame.local(0);
  auto* e = Rec<PSCollisionEvent>(base, eventAt);
  for (int i = 0; i < 3; ++i) {
    e->normal[i] = sideB ? -float(p->normal[i]) : float(p->normal[i]);
    e->point[i] = sideB ? float(p->worldA[i]) : float(p->worldB[i]);
  }
  // An other body without an owner (the world's environment object) has no
  // handle to report: the record carries -1 and none is made.
  uint32_t otherOwner = Rec<PSBody>(base, other)->owner;
  uint32_t handle = 0xFFFFFFFFu;
  if (otherOwner != 0) {
    handle = Load32(base, otherOwner + ph::kObjectHandle);
    if (handle == 0xFFFFFFFFu) {
      handle = CallAt<uint32_t>(kHandleAlloc, ctx, base, otherOwner);
      vel::base::Store32(base, otherOwner + ph::kObjectHandle, handle);
    }
  }
  e->otherHandle = handle;
  e->ownPart = EventPartId(base, receiver, sideB ? p->primitiveB : p->primitiveA);
  e->otherPart = EventPartId(base, other, sideB ? p->primitiveA : p->primitiveB);
  e->own = own;
  CallAt(kDispatchEvent, ctx, base, OwnerLogic(base, receiver), ph::kCollisionEvent, eventAt);
}

// (manifold, point image): zero to four events, in the order A-own, A-other,
// B-own, B-other.
KILN_GUEST_FUNCTION(vel_PSContactManifold_PostEvents, 0) {
  uint32_t manifold = ctx.r3.u32, at = ctx.r4.u32;
  auto* m = Rec<PSContactManifold>(base, manifold);
  auto* p = Rec<PSContactPoint>(base, at);
  uint32_t a = m->bodyA, b = m->bodyB;
  uint32_t flagsA = ph::PrimitiveFlagsOf(base, a, p->primitiveA);
  uint32_t flagsB = ph::PrimitiveFlagsOf(base, b, p->primitiveB);
  auto post = [&](uint32_t side, uint32_t own) {
    vel::guest::Call(&vel_PSContactManifold_PostEvent, ctx, base, manifold, at, side, own);
  };
  if (OwnerLogic(base, a) != 0) {
    if (flagsA & ph::kPrimitiveReportOwn) post(0, 1);
    if (flagsB & ph::kPrimitiveReportOther) post(0, 0);
  }
  if (OwnerLogic(base, b) != 0) {
    if (flagsB & ph::kPrimitiveReportOwn) post(1, 1);
    if (flagsA & ph::kPrimitiveReportOther) post(1, 0);
  }
}
