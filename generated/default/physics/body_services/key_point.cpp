// The body's key point: the world position of its key collision primitive
// (or of the body itself in mode 1), refreshed by the body's step.
#include "base/record.h"
#include "physics/bodies/body.h"
#include "physics/body_services/body_services.h"
#include "physics/pair_collision/primitive.h"
#include "vel/guest_call.h"

using vel::base::Rec;

namespace {

constexpr uint32_t kKeyPointSuspendedHalf = 814;  // the sub-object's halfword at +38: bit 0x1 suspends mode 1
constexpr uint32_t kOwnerBodyWord = 24;           // game object: its rigid body
constexpr uint32_t kShapeWorldCentre = 56;        // shape: world centre, 3 floats
constexpr uint32_t kPrimitiveStride = 236;
constexpr uint32_t kPrimitiveUpdateWorldData = 0x82201358u;  // (primitive, owner world matrix)

// The owner's rigid body mirrors the key point state; only when the owner
// and its body exist.
void KeyPointMirror(uint8_t* base, uint32_t body, int32_t state) {
  const uint32_t owner = Rec<PSBody>(base, body)->owner;
  if (owner == 0) return;
  const uint32_t ownerBody = vel::base::Load32(base, owner + kOwnerBodyWord);
  if (ownerBody == 0) return;
  Rec<PSBody>(base, ownerBody)->keyPrimitiveState = uint32_t(state);
}

}  // namespace

// (body)
KILN_GUEST_FUNCTION(vel_PSBody_UpdateKeyPoint, 0x822159B8) {
  const uint32_t body = ctx.r3.u32;
  auto* b = Rec<PSBody>(base, body);
  const int32_t key = b->keyPrimitive;
  if (key == -1) return;
  if (b->bodyMode != 0) {
    if ((kiln::memory::Load<uint16_t>(base, body + kKeyPointSuspendedHalf) & 0x1u) != 0) {
      b->keyPrimitiveState = 0;
      return;
    }
    for (int i = 0; i < 3; ++i) b->keyPoint[i] = float(b->transform[12 + i]);
  } else {
    const uint32_t count = b->primitives.primitiveCount;
    const uint32_t prim = uint32_t(key) < count ? b->primitives.primitives + kPrimitiveStride * uint32_t(key) : 0;
    if (prim == 0 || (Rec<vel::physics::PSColPrim>(base, prim)->flags & 0x1u) == 0) {
      b->keyPrimitiveState = 0;
      KeyPointMirror(base, body, 0);
      return;
    }
    vel::guest::CallAt(kPrimitiveUpdateWorldData, ctx, base, prim, body + uint32_t(offsetof(PSBody, objectTransform)));
    b = Rec<PSBody>(base, body);
    const uint32_t shape = Rec<vel::physics::PSColPrim>(base, prim)->shape;
    for (uint32_t i = 0; i < 3; ++i) b->keyPoint[i] = kiln::memory::Load<float>(base, shape + kShapeWorldCentre + 4 * i);
  }
  b->keyPrimitiveState = 0xFFFFFFFFu;
  KeyPointMirror(base, body, -1);
}
