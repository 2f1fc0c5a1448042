// The logic object state machine: state chains, transitions with exit and
// enter callbacks along the hierarchy, module hand-over (events 128/129),
// the per-frame and late callbacks, the class hooks around each sequence,
// and leaving all states.
#include <cstring>
#include <vector>

#include "array/bu_array.h"
#include "base/record.h"
#include "base/recursive_lock.h"
#include "logic/logic.h"
#include "logic/messages.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::Call;
using namespace vel::logic;

namespace {

constexpr uint32_t kNone = 0xFFFF;
constexpr uint32_t kReenter = 0x1;
constexpr uint32_t kFirstHook = 0x90, kSecondHook = 0xF8;  // in the class resource
constexpr uint32_t kModuleActivated = 128, kModuleDeactivated = 129;

GLLogicInstance* SmInst(uint8_t* base, uint32_t i) { return Rec<GLLogicInstance>(base, i); }
GLObject* SmObj(uint8_t* base, uint32_t o) { return Rec<GLObject>(base, o); }
GLObjectLayer* Layer(uint8_t* base, uint32_t a) { return Rec<GLObjectLayer>(base, a); }

// The state record of an id, or 0 without a table or beyond the count.
uint32_t StateRecord(uint8_t* base, uint32_t object, uint32_t id) {
  GLObject* L = SmObj(base, object);
  if (L->states == 0 || id >= L->stateCount) return 0;
  return L->states + 104 * id;
}

enum class Cb : uint32_t { kEnter = 0x00, kExit = 0x10, kPre = 0x20, kUpdate = 0x30, kPost = 0x40, kLate = 0x50 };

// Calls a member-function pointer at `record + slot` on the logic object,
// with r4 = an id (enter/exit) or f1 = a time step.
void CallMember(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t record, Cb slot, uint32_t r4) {
  if (record == 0) return;
  auto* m = Rec<GLMemberCall>(base, record + static_cast<uint32_t>(slot));
  uint32_t fn = m->function;
  if (fn == 0) return;
  vel::guest::CallAt(fn, ctx, base, object + static_cast<uint32_t>(static_cast<int32_t>(m->adjust)), r4);
}
void CallMemberStep(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t record, Cb slot, float dt) {
  if (record == 0) return;
  auto* m = Rec<GLMemberCall>(base, record + static_cast<uint32_t>(slot));
  uint32_t fn = m->function;
  if (fn == 0) return;
  vel::guest::CallAt(fn, ctx, base, object + static_cast<uint32_t>(static_cast<int32_t>(m->adjust)), dt);
}
uint32_t Hook(uint8_t* base, uint32_t instance, uint32_t which) {
  uint32_t resource = SmInst(base, instance)->classResource;
  return resource != 0 ? resource + which : 0;
}

// A state and its ancestors, innermost first. A cycle in a malformed table
// cannot run away: the walk takes at most one entry per state.
std::vector<uint32_t> Chain(uint8_t* base, uint32_t object, uint32_t id) {
  std::vector<uint32_t> chain;
  GLObject* L = SmObj(base, object);
  uint32_t limit = uint32_t(L->stateCount) + 1;
  while (id != kNone && chain.size() < limit) {
    chain.push_back(id);
    uint32_t record = StateRecord(base, object, id);
    if (record == 0) break;
    id = Rec<GLObjectState>(base, record)->parent;
  }
  return chain;
}

uint32_t Common(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  for (uint32_t x : a)
    for (uint32_t y : b)
      if (x == y) return x;
  return kNone;
}

uint32_t RunningLayer(uint8_t* base, uint32_t instance) {
  return LayerAddress(base, SmInst(base, instance)->logicObject, kRunningLayer);
}

// A layer handed to a module: the module's instance runs `fn` (its update
// or late update) in the layer's place. False for a layer of its own.
bool ForwardToModule(PPCContext& ctx, uint8_t* base, uint32_t i, uint32_t layer, PPCFunc* fn, float dt) {
  uint32_t module = Layer(base, layer)->module;
  if (module == 0) return false;
  uint32_t m = ModuleInstanceOf(base, i, module);
  if (m != 0) Call(fn, ctx, base, m, dt);
  return true;
}

void ExitStates(PPCContext& ctx, uint8_t* base, uint32_t i, uint32_t copy) {
  uint32_t object = SmInst(base, i)->logicObject;
  uint32_t r = RunningLayer(base, i);
  uint32_t module = Layer(base, copy)->module;
  if (module != 0) {
    uint32_t m = ModuleInstanceOf(base, i, module);
    if (m == 0) return;
    SmInst(base, m)->flags = SmInst(base, m)->flags | kModuleInactive;
    SmObj(base, module)->flags = SmObj(base, module)->flags & ~kObjModuleActive;
    Call(&vel_GLLogicInstance_LeaveAllStates, ctx, base, m);
    Call(&vel_Engine_DispatchEvent, ctx, base, m, kModuleDeactivated, 0u);
    return;
  }
  uint32_t s = Layer(base, r)->state, p = Layer(base, copy)->pending;
  if (s == kNone) return;
  bool reenter = (Layer(base, copy)->flags & kReenter) && s == p;
  std::vector<uint32_t> sc = Chain(base, object, s), pc = Chain(base, object, p);
  uint32_t k = Common(sc, pc);
  if (!reenter && k == s) return;
  uint32_t f = kNone;
  for (size_t n = 1; n < pc.size(); ++n)
    if (pc[n] == k) f = pc[n - 1];
  if (p == k) f = kNone;
  if (k == kNone && !pc.empty()) f = pc.back();
  CallMember(ctx, base, object, Hook(base, i, kFirstHook), Cb::kExit, p);
  if (reenter) {
    CallMember(ctx, base, object, StateRecord(base, object, s), Cb::kExit, p);
  } else {
    for (size_t n = 0; n < sc.size() && sc[n] != k; ++n) {
      Layer(base, r)->module = 0;
      Layer(base, r)->state = static_cast<uint16_t>(sc[n]);
      bool last = n + 1 == sc.size() || sc[n + 1] == k;
      uint32_t next = last ? f : sc[n + 1];
      CallMember(ctx, base, object, StateRecord(base, object, sc[n]), Cb::kExit, next);
    }
  }
  uint32_t second = Hook(base, i, kSecondHook);
  if (second != 0 && Rec<GLMemberCall>(base, second + static_cast<uint32_t>(Cb::kExit))->function != 0) {
    uint32_t noted = Call<uint32_t>(&vel_GLLogicInstance_GetConcurrentState, ctx, base, i, 0xFFFFFFFFu);
    Layer(base, r)->module = 0;
    Layer(base, r)->state = static_cast<uint16_t>(s);
    CallMember(ctx, base, object, second, Cb::kExit, p);
    Layer(base, r)->module = 0;
    Layer(base, r)->state = static_cast<uint16_t>(noted);
  }
}

void EnterStates(PPCContext& ctx, uint8_t* base, uint32_t i, uint32_t copy) {
  uint32_t object = SmInst(base, i)->logicObject;
  uint32_t r = RunningLayer(base, i);
  uint32_t pending_module = Layer(base, copy)->pendingModule;
  if (pending_module != 0) {
    uint32_t m = ModuleInstanceOf(base, i, pending_module);
    if (m != 0) {
      SmInst(base, m)->flags = SmInst(base, m)->flags & ~kModuleInactive;
      SmObj(base, pending_module)->flags = SmObj(base, pending_module)->flags | kObjModuleActive;
      Call(&vel_Engine_DispatchEvent, ctx, base, m, kModuleActivated, 0u);
    }
    // Recorded even without an instance to activate, so the request ends.
    Layer(base, r)->module = pending_module;
    Layer(base, r)->flags = Layer(base, r)->flags & ~kReenter;
    return;
  }
  uint32_t p = Layer(base, copy)->pending;
  bool reenter_flag = (Layer(base, copy)->flags & kReenter) != 0;
  if (p == kNone) {
    Layer(base, r)->state = kNone;
    Layer(base, r)->module = 0;
    Layer(base, r)->flags = Layer(base, r)->flags & ~kReenter;
    return;
  }
  uint32_t s = Layer(base, r)->state;
  std::vector<uint32_t> sc = Chain(base, object, s), pc = Chain(base, object, p);
  uint32_t k = Common(sc, pc);
  size_t n = 0;
  while (n < pc.size() && pc[n] != k) ++n;  // states of P's chain below K
  CallMember(ctx, base, object, Hook(base, i, kFirstHook), Cb::kEnter, s);
  if (reenter_flag && s == p) {
    CallMember(ctx, base, object, StateRecord(base, object, p), Cb::kEnter, s);
  } else {
    uint32_t before = s;
    for (size_t q = n; q > 0; --q) {
      uint32_t id = pc[q - 1];
      Layer(base, r)->module = 0;
      Layer(base, r)->state = static_cast<uint16_t>(id);
      CallMember(ctx, base, object, StateRecord(base, object, id), Cb::kEnter, before);
      before = id;
    }
  }
  CallMember(ctx, base, object, Hook(base, i, kSecondHook), Cb::kEnter, s);
  // The layer now shows its pending request: the state and no module (a
  // module handed back with the state unchanged enters nothing).
  Layer(base, r)->state = static_cast<uint16_t>(p);
  Layer(base, r)->module = 0;
  Layer(base, r)->flags = Layer(base, r)->flags & ~kReenter;
}

bool HasPending(uint8_t* base, uint32_t layer) {
  GLObjectLayer* l = Layer(base, layer);
  return l->state != l->pending || l->module != l->pendingModule || (l->flags & kReenter);
}

bool HasCallbacks(uint8_t* base, uint32_t object, bool late_only, uint32_t depth = 0) {
  if (object == 0 || depth > 32) return false;
  uint32_t layers = SmObj(base, object)->layerCount;
  for (uint32_t k = 0; k < layers; ++k) {
    GLObjectLayer* l = Layer(base, LayerAddress(base, object, k));
    if (l->state == kNone) {
      if (l->module != 0 && HasCallbacks(base, l->module, late_only, depth + 1)) return true;
      continue;
    }
    uint32_t record = StateRecord(base, object, l->state);
    if (record == 0) continue;
    auto* st = Rec<GLObjectState>(base, record);
    if (st->late.function != 0 || (!late_only && st->update.function != 0)) return true;
  }
  return false;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_GLObject_BuildStateChain, 0x820DAF38) {
  uint32_t object = ctx.r3.u32, id = ctx.r4.u32, array = ctx.r5.u32;
  std::vector<uint32_t> chain = Chain(base, object, id);
  for (size_t n = 0; n < chain.size(); ++n) vel::base::Store32(base, array + 4 * uint32_t(n), chain[n]);
  vel::base::Store32(base, array + 4 * uint32_t(chain.size()), kNone);
  ctx.r3.u64 = chain.size();
}

KILN_GUEST_FUNCTION(vel_GLObject_FindCommonAncestor, 0x820DAFA8) {
  uint32_t object = ctx.r3.u32, a = ctx.r4.u32, array_a = ctx.r5.u32, b = ctx.r6.u32, array_b = ctx.r7.u32;
  uint32_t na = Call<uint32_t>(&vel_GLObject_BuildStateChain, ctx, base, object, a, array_a);
  uint32_t nb = Call<uint32_t>(&vel_GLObject_BuildStateChain, ctx, base, object, b, array_b);
  uint32_t found = kNone;
  for (uint32_t x = 0; x < na && found == kNone; ++x)
    for (uint32_t y = 0; y < nb; ++y)
      if (vel::base::Load32(base, array_a + 4 * x) == vel::base::Load32(base, array_b + 4 * y)) {
        found = vel::base::Load32(base, array_a + 4 * x);
        break;
      }
  ctx.r3.u64 = found;
}

KILN_GUEST_FUNCTION(vel_GLLogicInstance_HasPendingTransition, 0x820DC0B8) {
  uint32_t object = SmInst(base, ctx.r3.u32)->logicObject;
  if (object == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  ctx.r3.u64 = HasPending(base, LayerAddress(base, object, ctx.r4.u32)) ? 1 : 0;
}

KILN_GUEST_FUNCTION(vel_GLLogicInstance_ExitStates, 0x820DB028) { ExitStates(ctx, base, ctx.r3.u32, ctx.r4.u32); }
KILN_GUEST_FUNCTION(vel_GLLogicInstance_EnterStates, 0x820DB478) { EnterStates(ctx, base, ctx.r3.u32, ctx.r4.u32); }

// (instance): every layer's pending transitions, chained requests included,
// then the active module's own.
KILN_GUEST_FUNCTION(vel_GLLogicInstance_RunTransitions, 0x820DA808) {
  uint32_t i = ctx.r3.u32;
  uint32_t object = SmInst(base, i)->logicObject;
  if (object == 0) return;
  PushInstance(ctx, base, i);
  SmObj(base, object)->flags = SmObj(base, object)->flags | kObjTransitions;
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t copy = frame.local(0);
  uint32_t layers = SmObj(base, object)->layerCount;
  for (uint32_t k = 0; k < layers; ++k) {
    SmObj(base, object)->runningLayer = static_cast<uint8_t>(k);
    uint32_t layer = LayerAddress(base, object, k);
    std::memcpy(Rec<uint8_t>(base, copy), Rec<uint8_t>(base, layer), 16);
    while (Call<uint32_t>(&vel_GLLogicInstance_HasPendingTransition, ctx, base, i, k) & 0xFF) {
      Call(&vel_GLLogicInstance_ExitStates, ctx, base, i, copy);
      Call(&vel_GLLogicInstance_EnterStates, ctx, base, i, copy);
      std::memcpy(Rec<uint8_t>(base, copy), Rec<uint8_t>(base, layer), 16);
    }
    uint32_t module = Layer(base, copy)->module;
    if (module != 0) {
      uint32_t m = ModuleInstanceOf(base, i, module);
      if (m != 0) Call(&vel_GLLogicInstance_RunTransitions, ctx, base, m);
    }
    SmObj(base, object)->runningLayer = 0;
  }
  SmObj(base, object)->flags = SmObj(base, object)->flags & ~kObjTransitions;
  PopInstance(ctx, base);
}

// (instance): every layer out of its states (or its module deactivated),
// keeping the transition it had pending for the next run.
KILN_GUEST_FUNCTION(vel_GLLogicInstance_LeaveAllStates, 0x820DBD08) {
  uint32_t i = ctx.r3.u32;
  uint32_t object = SmInst(base, i)->logicObject;
  if (object == 0) return;
  PushInstance(ctx, base, i);
  uint32_t layers = SmObj(base, object)->layerCount;
  for (uint32_t k = 0; k < layers; ++k) {
    SmObj(base, object)->runningLayer = static_cast<uint8_t>(k);
    uint32_t r = LayerAddress(base, object, k);
    uint32_t saved_state = Layer(base, r)->pending, saved_module = Layer(base, r)->pendingModule;
    Layer(base, r)->pending = kNone;
    Layer(base, r)->pendingModule = 0;
    Call(&vel_GLLogicInstance_ExitStates, ctx, base, i, r);
    if (Layer(base, r)->pending != kNone || Layer(base, r)->pendingModule != 0) {
      saved_state = Layer(base, r)->pending;
      saved_module = Layer(base, r)->pendingModule;
      Layer(base, r)->pending = kNone;
      Layer(base, r)->pendingModule = 0;
    }
    Call(&vel_GLLogicInstance_EnterStates, ctx, base, i, r);
    if (Layer(base, r)->pending == kNone && Layer(base, r)->pendingModule == 0) {
      Layer(base, r)->pending = static_cast<uint16_t>(saved_state);
      Layer(base, r)->pendingModule = saved_module;
    }
  }
  SmObj(base, object)->runningLayer = 0;
  PopInstance(ctx, base);
}

// (instance, f1 step): the late-update entry when a state has a late
// callback, then every layer's update.
KILN_GUEST_FUNCTION(vel_GLLogicInstance_Update, 0x820DA988) {
  uint32_t i = ctx.r3.u32;
  float dt = static_cast<float>(ctx.f1);
  uint32_t object = SmInst(base, i)->logicObject;
  if (object == 0) return;
  if (!(SmObj(base, object)->flags & kObjIsModule) && (SmInst(base, i)->flags & kHasLate)) {
    uint32_t lock = kEngineContext + offsetof(GLEngineContext, lateLock);
    vel::base::Lock(ctx, base, lock);
    uint32_t slot = vel::array::PushSlot(ctx, base, kEngineContext + offsetof(GLEngineContext, lateUpdates), 8);
    if (slot != 0) {
      vel::base::Store32(base, slot, i);
      kiln::memory::Store<float>(base, slot + 4, dt);
    }
    vel::base::Unlock(ctx, base, lock);
  }
  PushInstance(ctx, base, i);
  uint32_t layers = SmObj(base, object)->layerCount;
  for (uint32_t k = 0; k < layers; ++k) {
    SmObj(base, object)->runningLayer = static_cast<uint8_t>(k);
    Call(&vel_GLLogicInstance_UpdateLayer, ctx, base, i, LayerAddress(base, object, k), dt);
    SmObj(base, object)->runningLayer = 0;
  }
  PopInstance(ctx, base);
}

KILN_GUEST_FUNCTION(vel_GLLogicInstance_UpdateLayer, 0x820DB948) {
  uint32_t i = ctx.r3.u32, r = ctx.r4.u32;
  float dt = static_cast<float>(ctx.f1);
  uint32_t object = SmInst(base, i)->logicObject;
  if (ForwardToModule(ctx, base, i, r, &vel_GLLogicInstance_Update, dt)) return;
  CallMemberStep(ctx, base, object, Hook(base, i, kFirstHook), Cb::kUpdate, dt);
  uint32_t s = Layer(base, r)->state;
  if (s != kNone && SmObj(base, object)->states != 0) {
    std::vector<uint32_t> chain = Chain(base, object, s);
    for (size_t n = chain.size(); n > 0; --n)
      CallMemberStep(ctx, base, object, StateRecord(base, object, chain[n - 1]), Cb::kPre, dt);
    CallMemberStep(ctx, base, object, StateRecord(base, object, s), Cb::kUpdate, dt);
    for (uint32_t id : chain) CallMemberStep(ctx, base, object, StateRecord(base, object, id), Cb::kPost, dt);
  }
  CallMemberStep(ctx, base, object, Hook(base, i, kSecondHook), Cb::kUpdate, dt);
}

KILN_GUEST_FUNCTION(vel_GLLogicInstance_LateUpdate, 0x820DAAE8) {
  uint32_t i = ctx.r3.u32;
  float dt = static_cast<float>(ctx.f1);
  uint32_t object = SmInst(base, i)->logicObject;
  if (object == 0) return;
  PushInstance(ctx, base, i);
  uint32_t layers = SmObj(base, object)->layerCount;
  for (uint32_t k = 0; k < layers; ++k)
    Call(&vel_GLLogicInstance_LateUpdateLayer, ctx, base, i, LayerAddress(base, object, k), dt);
  PopInstance(ctx, base);
}

KILN_GUEST_FUNCTION(vel_GLLogicInstance_LateUpdateLayer, 0x820DBC30) {
  uint32_t i = ctx.r3.u32, r = ctx.r4.u32;
  float dt = static_cast<float>(ctx.f1);
  uint32_t object = SmInst(base, i)->logicObject;
  if (ForwardToModule(ctx, base, i, r, &vel_GLLogicInstance_LateUpdate, dt)) return;
  uint32_t s = Layer(base, r)->state;
  if (s != kNone) CallMemberStep(ctx, base, object, StateRecord(base, object, s), Cb::kLate, dt);
}

KILN_GUEST_FUNCTION(vel_GLObject_HasUpdateCallbacks, 0x820E05D8) {
  ctx.r3.u64 = HasCallbacks(base, ctx.r4.u32, false) ? 1 : 0;
}
KILN_GUEST_FUNCTION(vel_GLObject_HasLateUpdateCallbacks, 0x820E0688) {
  ctx.r3.u64 = HasCallbacks(base, ctx.r4.u32, true) ? 1 : 0;
}
