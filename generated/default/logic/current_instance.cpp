// The calling thread's stack of current logic instances (up to 32, in its
// per-thread record): the top is the instance whose code runs, the bottom
// the thread's root instance.
#include "base/record.h"
#include "base/thread_data.h"
#include "logic/logic.h"

using vel::base::Rec;

namespace vel::logic {

namespace {
constexpr uint32_t kCurrentStackDepth = 32;
MTStaticThreadData* CurrentStackOf(PPCContext& ctx, uint8_t* base) {
  return Rec<MTStaticThreadData>(base, vel::base::ThreadData(ctx, base));
}
}  // namespace

uint32_t CurrentInstance(PPCContext& ctx, uint8_t* base) {
  MTStaticThreadData* t = CurrentStackOf(ctx, base);
  uint32_t depth = t->logicInstanceCount;
  return depth == 0 ? 0 : static_cast<uint32_t>(t->logicInstances[depth - 1]);
}

void PushInstance(PPCContext& ctx, uint8_t* base, uint32_t instance) {
  MTStaticThreadData* t = CurrentStackOf(ctx, base);
  uint32_t depth = t->logicInstanceCount;
  if (depth >= kCurrentStackDepth) return;  // dropped: callers keep within 32 levels
  t->logicInstances[depth] = instance;
  t->logicInstanceCount = depth + 1;
}

void PopInstance(PPCContext& ctx, uint8_t* base) {
  MTStaticThreadData* t = CurrentStackOf(ctx, base);
  uint32_t depth = t->logicInstanceCount;
  if (depth != 0) t->logicInstanceCount = depth - 1;
}

}  // namespace vel::logic

KILN_GUEST_FUNCTION(vel_GLLogicMgrBC_GetCurrentLogicInstance, 0x820DDBB0) {
  ctx.r3.u64 = vel::logic::CurrentInstance(ctx, base);
}
KILN_GUEST_FUNCTION(vel_GLLogicMgrBC_PushCurrentLogicInstance, 0x820DDC68) {
  vel::logic::PushInstance(ctx, base, ctx.r3.u32);
}
KILN_GUEST_FUNCTION(vel_GLLogicMgrBC_PopCurrentLogicInstance, 0x820DDCD0) { vel::logic::PopInstance(ctx, base); }
KILN_GUEST_FUNCTION(vel_GLLogicMgrBC_GetRootLogicInstance, 0x820DDC10) {
  auto* t = Rec<MTStaticThreadData>(base, vel::base::ThreadData(ctx, base));
  ctx.r3.u64 = t->logicInstanceCount == 0 ? 0 : static_cast<uint32_t>(t->logicInstances[0]);
}
