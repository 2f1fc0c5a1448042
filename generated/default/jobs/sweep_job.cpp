// The sweep job of the integration pass: ray-tests a fast body's movement so
// that it does not tunnel through thin geometry, tells the body's logic
// object of a hit (event 125), and unless the object handled it moves the body
// back by the swept movement and removes the part of its velocity that drives
// it into the surface.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "jobs/physics_jobs.h"
#include "math/constants.h"
#include "vel/guest_call.h"

namespace ph = vel::jobs::physics;
using vel::base::Rec;
using vel::guest::CallAt;

namespace {

// Locals of the job's frame.
constexpr uint32_t kMovement = 0;    // 3 f32: the movement the sweep covered
constexpr uint32_t kHit = 16;        // 48-byte hit result: words 3 to 5 are the hit normal
constexpr uint32_t kEvent = 64;      // event block: +0 the record, +4 handled byte, +32 the record
constexpr uint32_t kRecord = kEvent + 32;
constexpr uint32_t kBack = kRecord + ph::kSweepHitSize;  // 3 f32: the correction
constexpr uint32_t kLocals = kBack + 16;

// The 72-byte hit record of the event, in the order the logic reads it.
void BuildHitRecord(uint8_t* base, uint32_t record, uint32_t hit, uint32_t result) {
  auto word = [&](uint32_t i) { return kiln::memory::Load<uint32_t>(base, hit + 4 * i); };
  auto put = [&](uint32_t off, uint32_t value) { kiln::memory::Store<uint32_t>(base, record + off, value); };
  put(0, ph::kSweepHitTag);
  put(4, ph::kSweepHitSize);
  for (uint32_t i = 0; i < 8; ++i) put(8 + 4 * i, word(i));
  put(40, word(11));
  put(44, word(8));
  put(48, result);
  put(52, word(10));
  put(56, word(9));
  for (uint32_t off = 60; off < ph::kSweepHitSize; off += 4) put(off, 0);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_PSSweepBodyJob_Execute, 0x821B3FB8) {
  uint32_t body = kiln::memory::Load<uint32_t>(base, ctx.r3.u32 + 8);
  auto* b = Rec<PSBody>(base, body);
  vel::guest::StackFrame frame(ctx, base, kLocals);
  std::memset(frame.host(0), 0, kLocals);

  uint32_t result = CallAt<uint32_t>(ph::kSweepPrimitives, ctx, base, body, 0u, 1u, frame.local(kMovement),
                                     frame.local(kHit), body + ph::kSweepStart, 0u);
  b->bodyFlags = b->bodyFlags & ~ph::kBodyFlagSwept;
  if (result == 0) return;

  uint32_t record = frame.local(kRecord);
  BuildHitRecord(base, record, frame.local(kHit), result);
  kiln::memory::Store<uint32_t>(base, frame.local(kEvent), record);
  kiln::memory::Store<uint8_t>(base, frame.local(kEvent) + 4, 0);
  uint32_t owner = b->owner;
  uint32_t logic = owner != 0 ? kiln::memory::Load<uint32_t>(base, owner + 20) : 0;
  if (logic != 0) CallAt(ph::kDispatchEvent, ctx, base, logic, ph::kSweepEvent, frame.local(kEvent));
  if (kiln::memory::Load<uint8_t>(base, frame.local(kEvent) + 4) != 0) return;

  // Back by the swept movement.
  for (uint32_t i = 0; i < 3; ++i) {
    float moved = kiln::memory::Load<float>(base, frame.local(kMovement) + 4 * i);
    kiln::memory::Store<float>(base, frame.local(kBack) + 4 * i, -moved);
  }
  vel::guest::CallVirtual(ctx, base, body, 7, frame.local(kBack));
  CallAt(ph::kAfterSweep, ctx, base, body);

  // Velocity into the surface: d = (u.z n.z + u.y n.y) + u.x n.x, fused.
  float n[3];
  for (uint32_t i = 0; i < 3; ++i) n[i] = kiln::memory::Load<float>(base, record + 20 + 4 * i);
  float u[3] = {b->linearVelocity[0], b->linearVelocity[1], b->linearVelocity[2]};
  float d = std::fmaf(u[0], n[0], std::fmaf(u[1], n[1], u[2] * n[2]));
  if (d < vel::math::k::F(base, vel::math::k::kZeroA)) {
    for (int i = 0; i < 3; ++i) b->linearVelocity[i] = u[i] - d * n[i];
  }
}
