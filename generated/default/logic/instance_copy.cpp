// The copy of a logic instance (object cloning: class handle, creation
// parameters, update gate) and the pending state of its first layer.
#include "base/record.h"
#include "logic/logic.h"
#include "update_gate/update_gate.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::guest::Call;
using namespace vel::logic;

namespace {
constexpr uint32_t kShareBlockAddr = 0x820DEA60u;  // (reference or 0, copy) -> reference
constexpr uint32_t kCopyBlockAddr = 0x820DEAD8u;   // (data block, result word)
}  // namespace

// (destination, source, data block or 0).
KILN_GUEST_FUNCTION(vel_GLLogicInstance_CopyFrom, 0x820DBFD0) {
  uint32_t d = ctx.r3.u32, s = ctx.r4.u32, block = ctx.r5.u32;
  GLLogicInstance* D = Rec<GLLogicInstance>(base, d);
  GLLogicInstance* S = Rec<GLLogicInstance>(base, s);
  D->classHandle = static_cast<uint32_t>(S->classHandle);
  uint32_t source_ref = S->params;
  uint32_t source_data = source_ref != 0 ? Load32(base, source_ref) : 0;
  if (block == 0 || (source_ref != 0 && source_data == block)) {
    uint32_t shared = vel::guest::CallAt<uint32_t>(kShareBlockAddr, ctx, base, source_ref, 0u);
    Rec<GLLogicInstance>(base, d)->params = shared;
  } else {
    if (source_ref != 0 && source_data != 0) {
      // The caller's block keeps its own size when it is the smaller one:
      // the copy never reads past it.
      uint32_t wanted = Load32(base, source_data), own = Load32(base, block);
      vel::base::Store32(base, block, wanted < own ? wanted : own);
    }
    vel::guest::CallAt(kCopyBlockAddr, ctx, base, block, d + static_cast<uint32_t>(offsetof(GLLogicInstance, params)));
  }
  uint32_t dg = d + static_cast<uint32_t>(offsetof(GLLogicInstance, gate));
  uint32_t sg = s + static_cast<uint32_t>(offsetof(GLLogicInstance, gate));
  Call(&vel_UpdateGate_CopyParams, ctx, base, dg, sg);
  Call(&vel_UpdateGate_ValidateParams, ctx, base, dg);
  Call(&vel_UpdateGate_Reset, ctx, base, dg, static_cast<float>(Rec<UpdateGate>(base, dg)->distance), 1u);
  UpdateGate* to = Rec<UpdateGate>(base, dg);
  const UpdateGate* from = Rec<UpdateGate>(base, sg);
  to->firstInterval = static_cast<float>(from->firstInterval);
  to->secondInterval = static_cast<float>(from->secondInterval);
  to->distance = static_cast<float>(from->distance);
  to->flags = to->flags | vel::update_gate::kGateRan | vel::update_gate::kGateNoEarlyReroll;
}

// (instance) -> the pending state of the logic object's first layer.
KILN_GUEST_FUNCTION(vel_GLLogicInstance_GetPendingState, 0x820DE588) {
  uint32_t object = Rec<GLLogicInstance>(base, ctx.r3.u32)->logicObject;
  ctx.r3.u64 = Rec<GLObjectLayer>(base, LayerAddress(base, object, 0))->pending;
}
