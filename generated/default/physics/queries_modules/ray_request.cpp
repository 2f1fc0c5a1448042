// Queued ray request completion: the job queue's run method hands over the
// request; the requester is found again (it may have gone since), the world
// ray test runs with its physics object, and event 127 carries the hit
// description and the request number back to it.
#include "base/record.h"
#include "kiln/guest_memory.h"
#include "logic/logic.h"
#include "math/constants.h"
#include "physics/queries_modules/job_entries.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace mk = vel::math::k;

namespace {

constexpr uint32_t kRrHandleWord = 0x40;
constexpr uint32_t kRrNumberWord = 0x44;
constexpr uint32_t kRrCurrentInstance = 0x80000001u;
constexpr uint32_t kRrNoRequester = 0x80000006u;
constexpr uint32_t kRrGameObjectKinds = 0x108;
constexpr uint32_t kRrReceiverWord = 0x14;   // of the requesting game object
constexpr uint32_t kRrPhysicsWord = 0x18;    // of the requesting game object
constexpr uint32_t kRrWorldRayTest = 0x821DEBC0u;  // (ray record, hit record, physics object) -> 0 on a miss
constexpr uint32_t kRrDispatchEvent = 0x820DAE70u;
constexpr uint32_t kRrEvent = 127;
constexpr uint32_t kRrRecordTag = 0x4E3F0004u;
constexpr uint32_t kRrRecordSize = 72;
constexpr uint32_t kRrHitSize = 48;

uint32_t RrRequester(PPCContext& ctx, uint8_t* base, uint32_t handle) {
  if (handle == kRrCurrentInstance) {
    const uint32_t instance = vel::guest::Call<uint32_t>(&vel_GLLogicMgrBC_GetCurrentLogicInstance, ctx, base);
    return instance != 0 ? uint32_t(Rec<GLLogicInstance>(base, instance)->object) : 0u;
  }
  if (handle == kRrNoRequester || handle == 0xFFFFFFFFu) return 0;
  return vel::guest::Call<uint32_t>(&vel_Handle_Resolve, ctx, base, handle, 0u, 0u, kRrGameObjectKinds, 0u);
}

}  // namespace

// (request record): answers one queued ray request with event 127. A miss
// writes -1 into word 0x24 like the other unset identifiers, so no stale
// stack bytes reach the game logic.
KILN_GUEST_FUNCTION(vel_PSRayRequest_Execute, 0x821E1C40) {
  const uint32_t request = ctx.r3.u32;
  const uint32_t target = RrRequester(ctx, base, kiln::memory::Load<uint32_t>(base, request + kRrHandleWord));
  if (target == 0) return;
  const uint32_t receiver = kiln::memory::Load<uint32_t>(base, target + kRrReceiverWord);
  if (receiver == 0) return;

  vel::guest::StackFrame frame(ctx, base, kRrHitSize + kRrRecordSize);
  const uint32_t hit = frame.local(0), event = frame.local(kRrHitSize);
  kiln::memory::Store<uint32_t>(base, hit + 0x18, 0xFFFFFFFFu);
  const uint32_t result = vel::guest::CallAt<uint32_t>(kRrWorldRayTest, ctx, base, request, hit,
                                                       kiln::memory::Load<uint32_t>(base, target + kRrPhysicsWord));

  auto put = [&](uint32_t offset, uint32_t value) { kiln::memory::Store<uint32_t>(base, event + offset, value); };
  auto hitWord = [&](uint32_t offset) { return kiln::memory::Load<uint32_t>(base, hit + offset); };
  put(0x00, kRrRecordTag);
  put(0x04, kRrRecordSize);
  put(0x3C, kiln::memory::Load<uint32_t>(base, request + kRrNumberWord));
  put(0x40, 0);
  put(0x44, 0);
  if (result != 0) {
    for (uint32_t w = 0; w <= 0x1C; w += 4) put(0x08 + w, hitWord(w));
    put(0x28, hitWord(0x2C));
    put(0x2C, hitWord(0x20));
    put(0x30, result);
    put(0x34, hitWord(0x28));
    put(0x38, hitWord(0x24));
  } else {
    const uint32_t zero = kiln::memory::Load<uint32_t>(base, mk::kZeroA);
    for (uint32_t at = 0x08; at <= 0x18; at += 4) put(at, zero);
    put(0x1C, kiln::memory::Load<uint32_t>(base, mk::kMinusOneA));
    put(0x20, 0xFFFFFFFFu);
    put(0x24, 0xFFFFFFFFu);
    put(0x28, zero);
    put(0x2C, 0);
    put(0x30, 0);
    put(0x34, 0xFFFFFFFFu);
    put(0x38, 0xFFFFFFFFu);
  }
  vel::guest::CallAt(kRrDispatchEvent, ctx, base, receiver, kRrEvent, event);
}
