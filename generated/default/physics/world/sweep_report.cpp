// The sweep-and-report procedure (no guest function of its own).
#include "physics/world/sweep_report.h"

#include <cmath>
#include <cstring>

#include "base/record.h"
#include "kiln/guest_memory.h"
#include "physics/bodies/body.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace sw = vel::physics::sweep;

namespace {

// Locals of the procedure's frame.
constexpr uint32_t kSweepMovement = 0;  // 3 f32: the movement the sweep covered
constexpr uint32_t kSweepHit = 16;      // 48-byte hit result: words 3 to 5 are the hit normal
constexpr uint32_t kSweepEventBlock = 64;  // +0 the record, +4 handled byte
constexpr uint32_t kSweepRecord = kSweepEventBlock + 16;
constexpr uint32_t kSweepBack = kSweepRecord + sw::kSweepHitSize;  // 3 f32: the correction
constexpr uint32_t kSweepLocals = kSweepBack + 16;

// The 72-byte hit record of the event, in the order the logic reads it.
void BuildSweepHit(uint8_t* base, uint32_t record, uint32_t hit, uint32_t result) {
  auto word = [&](uint32_t i) { return kiln::memory::Load<uint32_t>(base, hit + 4 * i); };
  auto put = [&](uint32_t off, uint32_t value) { kiln::memory::Store<uint32_t>(base, record + off, value); };
  put(0, sw::kSweepHitTag);
  put(4, sw::kSweepHitSize);
  for (uint32_t i = 0; i < 8; ++i) put(8 + 4 * i, word(i));
  put(40, word(11));
  put(44, word(8));
  put(48, result);
  put(52, word(10));
  put(56, word(9));
  for (uint32_t off = 60; off < sw::kSweepHitSize; off += 4) put(off, 0);
}

}  // namespace

namespace vel::physics::sweep {

void SweepAndReport(PPCContext& ctx, uint8_t* base, uint32_t body, uint32_t a, uint32_t b, uint32_t start,
                    uint32_t restConstant, bool clearSwept) {
  auto* bd = Rec<PSBody>(base, body);
  vel::guest::StackFrame frame(ctx, base, kSweepLocals);
  std::memset(frame.host(0), 0, kSweepLocals);
  const uint32_t result = vel::guest::CallAt<uint32_t>(kSweepPrimitives, ctx, base, body, a, b,
                                                       frame.local(kSweepMovement), frame.local(kSweepHit), start, 0u);
  if (clearSwept) bd->bodyFlags = bd->bodyFlags & ~kBodyFlagSwept;
  if (result == 0) return;

  const uint32_t record = frame.local(kSweepRecord), block = frame.local(kSweepEventBlock);
  BuildSweepHit(base, record, frame.local(kSweepHit), result);
  kiln::memory::Store<uint32_t>(base, block, record);
  kiln::memory::Store<uint8_t>(base, block + 4, 0);
  const uint32_t owner = bd->owner;
  const uint32_t logic = owner != 0 ? kiln::memory::Load<uint32_t>(base, owner + 20) : 0;
  if (logic != 0) vel::guest::CallAt(kDispatchEvent, ctx, base, logic, kSweepEvent, block);
  if (kiln::memory::Load<uint8_t>(base, block + 4) != 0) return;

  // Back by the swept movement.
  for (uint32_t i = 0; i < 3; ++i) {
    const float moved = kiln::memory::Load<float>(base, frame.local(kSweepMovement) + 4 * i);
    kiln::memory::Store<float>(base, frame.local(kSweepBack) + 4 * i, -moved);
  }
  vel::guest::CallVirtual(ctx, base, body, kBodySlotTranslate, frame.local(kSweepBack));
  // attachPoint and attachVelocity reset for a free body with an attach bone.
  vel::guest::CallAt(kClearEnvCacheBounds, ctx, base, body);

  // Velocity into the surface: d = (u.z n.z + u.y n.y) + u.x n.x, fused.
  float n[3];
  for (uint32_t i = 0; i < 3; ++i) n[i] = kiln::memory::Load<float>(base, record + 20 + 4 * i);
  const float u[3] = {bd->linearVelocity[0], bd->linearVelocity[1], bd->linearVelocity[2]};
  const float d = std::fmaf(u[0], n[0], std::fmaf(u[1], n[1], u[2] * n[2]));
  if (d < kiln::memory::Load<float>(base, restConstant)) {
    for (int i = 0; i < 3; ++i) bd->linearVelocity[i] = u[i] - d * n[i];
  }
}

}  // namespace vel::physics::sweep
