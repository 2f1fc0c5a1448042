// Physics modules on a body: attachment in priority order, the four phase
// lists derived for the body's current context, and the phase walks the step
// and the solver run.
#include <utility>

#include "array/bu_array.h"
#include "base/record.h"
#include "physics/bodies/body.h"
#include "physics/modules/module_record.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace pm = vel::physics::module;

namespace {

// Bodies in activation state 1 with this flag run no module phase.
constexpr uint32_t kModulesPaused = 0x00000080u;
constexpr uint32_t kPhaseBits[4] = {0x1u, 0x2u, 0x4u, 0x8u};

uint32_t ModuleKey(uint8_t* base, uint32_t data, int32_t i) {
  return Rec<PSModuleHead>(base, vel::base::Load32(base, data + 4u * uint32_t(i)))->priority;
}

// Quicksort of entries lo..hi by the unsigned priority key, middle pivot.
void ModuleSort(uint8_t* base, uint32_t data, int32_t lo, int32_t hi) {
  const uint32_t pivot = ModuleKey(base, data, (lo + hi) / 2);
  int32_t i = lo, j = hi;
  while (i <= j) {
    while (ModuleKey(base, data, i) < pivot) ++i;
    while (ModuleKey(base, data, j) > pivot) --j;
    if (i <= j) {
      const uint32_t a = data + 4u * uint32_t(i), b = data + 4u * uint32_t(j);
      const uint32_t t = vel::base::Load32(base, a);
      vel::base::Store32(base, a, vel::base::Load32(base, b));
      vel::base::Store32(base, b, t);
      ++i;
      --j;
    }
  }
  if (lo < j) ModuleSort(base, data, lo, j);
  if (i < hi) ModuleSort(base, data, i, hi);
}

// The walk of one phase list: list index 0..3 (bits 1, 2, 4, 8) and the
// module slot it calls.
void ModuleWalk(PPCContext& ctx, uint8_t* base, uint32_t body, int list, uint32_t slot, float dt) {
  const auto* b = Rec<PSBody>(base, body);
  if (b->activationState == 4) return;
  if (b->activationState == 1 && (b->bodyFlags & kModulesPaused) != 0) return;
  const vel::be<uint32_t>* heads = &b->moduleList1;
  for (uint32_t m = heads[list]; m != 0; m = Rec<PSModuleHead>(base, m)->next[list]) {
    vel::guest::CallVirtual(ctx, base, m, slot, dt);
  }
}

}  // namespace

// (array, value address): the 4-byte push-back of the body's module array.
KILN_GUEST_FUNCTION(vel_BUArray_PushBack4Body, 0x82218578) {
  const uint32_t value = vel::base::Load32(base, ctx.r4.u32);
  const uint32_t slot = vel::array::PushSlot(ctx, base, ctx.r3.u32, 4);
  if (slot != 0) vel::base::Store32(base, slot, value);
}

// (module array, -, first index, last index)
KILN_GUEST_FUNCTION(vel_PSBody_SortModules, 0x82218670) {
  const int32_t lo = int32_t(ctx.r5.u32), hi = int32_t(ctx.r6.u32);
  if (lo < hi) ModuleSort(base, Rec<BUArray>(base, ctx.r3.u32)->data, lo, hi);
}

// (body)
KILN_GUEST_FUNCTION(vel_PSBody_RebuildModuleLists, 0x82215E38) {
  const uint32_t body = ctx.r3.u32;
  auto* b = Rec<PSBody>(base, body);
  vel::be<uint32_t>* heads = &b->moduleList1;
  uint32_t tails[4] = {0, 0, 0, 0};
  for (int l = 0; l < 4; ++l) heads[l] = 0;
  const uint32_t count = b->modules.count, data = b->modules.data;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t m = vel::base::Load32(base, data + 4 * i);
    if ((Rec<PSBody>(base, body)->contextMask & Rec<PSModuleHead>(base, m)->contextMask) == 0) continue;
    const uint32_t bits = vel::guest::CallVirtual<uint32_t>(ctx, base, m, pm::kSlotPhaseBits);
    b = Rec<PSBody>(base, body);
    heads = &b->moduleList1;
    for (int l = 0; l < 4; ++l) {
      if ((bits & kPhaseBits[l]) == 0) continue;
      if (tails[l] == 0) {
        heads[l] = m;
      } else {
        Rec<PSModuleHead>(base, tails[l])->next[l] = m;
      }
      Rec<PSModuleHead>(base, m)->next[l] = 0;
      tails[l] = m;
    }
  }
}

// (body, module)
KILN_GUEST_FUNCTION(vel_PSBody_AttachModule, 0x82215BD8) {
  const uint32_t body = ctx.r3.u32, module = ctx.r4.u32;
  const uint32_t modules = body + uint32_t(offsetof(PSBody, modules));
  auto* m = Rec<PSModuleHead>(base, module);
  m->priority = m->priority + Rec<PSBody>(base, body)->modules.count;
  vel::guest::StackFrame frame(ctx, base, 4);
  vel::base::Store32(base, frame.local(0), module);
  vel::guest::Call(&vel_BUArray_PushBack4Body, ctx, base, modules, frame.local(0));
  const uint32_t count = Rec<PSBody>(base, body)->modules.count;
  if (count >= 2) vel::guest::Call(&vel_PSBody_SortModules, ctx, base, modules, 0u, 0u, count - 1);
  vel::guest::Call(&vel_PSBody_RebuildModuleLists, ctx, base, body);
  Rec<PSModuleHead>(base, module)->owner = body;
}

// (body; f1 dt)
KILN_GUEST_FUNCTION(vel_PSBody_RunModulePhase1, 0x82215D00) {
  ModuleWalk(ctx, base, ctx.r3.u32, 0, pm::kSlotPhase1, float(ctx.f1));
}
KILN_GUEST_FUNCTION(vel_PSBody_RunModulePhase4, 0x82215FF0) {
  ModuleWalk(ctx, base, ctx.r3.u32, 2, pm::kSlotPhase4, float(ctx.f1));
}
KILN_GUEST_FUNCTION(vel_PSBody_RunModulePhase8, 0x82215F68) {
  ModuleWalk(ctx, base, ctx.r3.u32, 3, pm::kSlotPhase8, float(ctx.f1));
}

// (body, r4, -, r6; f1) -> the OR of the phase-2 modules' byte results. The
// solver asks it whether to solve a manifold (0 = solve); state 4 still runs.
KILN_GUEST_FUNCTION(vel_PSBody_RunModulePhase2, 0x82215D88) {
  const uint32_t body = ctx.r3.u32, r4 = ctx.r4.u32, r6 = ctx.r6.u32;
  const double f1 = ctx.f1;
  const auto* b = Rec<PSBody>(base, body);
  uint32_t result = 0;
  if (!(b->activationState == 1 && (b->bodyFlags & kModulesPaused) != 0)) {
    for (uint32_t m = b->moduleList2; m != 0; m = Rec<PSModuleHead>(base, m)->next[1]) {
      ctx.r3.u64 = m;
      ctx.r4.u64 = r4;
      ctx.r6.u64 = r6;
      ctx.f1 = f1;
      vel::guest::CallAddress<vel::guest::kMainImage>(
          ctx, base, vel::base::Load32(base, Rec<PSModuleHead>(base, m)->vtable + 4 * pm::kSlotPhase2));
      result |= uint32_t(ctx.r3.u8);
    }
  }
  ctx.r3.u64 = result;
}

KILN_GUEST_ALIAS(vel_PSBody_ApplyForces, vel_PSBody_RunModulePhase4);
KILN_GUEST_ALIAS(vel_PSBody_PostStep, vel_PSBody_RunModulePhase8);
KILN_GUEST_ALIAS(vel_PSBody_RebuildContextMasks, vel_PSBody_RebuildModuleLists);
