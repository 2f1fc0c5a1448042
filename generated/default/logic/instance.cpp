// Logic instances: allocation and construction, creation, start and
// destruction of their logic objects, module instances, and the allocator
// the game-logic module uses for its logic objects.
#include <cstring>

#include "base/record.h"
#include "base/thread_data.h"
#include "kiln/logging.h"
#include "logic/logic.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::Call;
using vel::guest::CallAt;
using vel::guest::CallVirtual;
using namespace vel::logic;

KILN_IMAGE_UNKNOWN("logic: default far distance of a gate record", kFarDistance, 4);

namespace {

constexpr uint32_t kResourceByHandleAddr = 0x82087060u;  // (handle) -> resource with a reference, or 0
constexpr uint32_t kResourceReleaseAddr = 0x82172C38u;   // (resource)
constexpr uint32_t kDestroyTypeAddr = 0x820DE8D0u;       // (shared data block reference or 0)
constexpr uint32_t kLeaveAllStatesAddr = 0x820DBD08u;    // (instance)
constexpr uint32_t kClassNameOffset = 0x4C;

GLLogicInstance* Inst(uint8_t* base, uint32_t i) { return Rec<GLLogicInstance>(base, i); }
GLObject* Obj(uint8_t* base, uint32_t o) { return Rec<GLObject>(base, o); }

uint32_t FindModule(uint8_t* base, uint32_t owner, uint32_t object) { return ModuleInstanceOf(base, owner, object); }

}  // namespace

namespace vel::logic {
uint32_t ModuleInstanceOf(uint8_t* base, uint32_t owner, uint32_t object) {
  for (uint32_t m = Inst(base, owner)->firstModule; m != 0; m = Inst(base, m)->next) {
    if (Inst(base, m)->logicObject == object) return m;
  }
  return 0;
}
uint32_t LayerAddress(uint8_t* base, uint32_t object, uint32_t k) {
  GLObject* L = Obj(base, object);
  if (k == kRunningLayer) k = L->runningLayer;
  return L->layerCount == 1 ? object + static_cast<uint32_t>(offsetof(GLObject, layers))
                            : static_cast<uint32_t>(L->layers) + 16 * k;
}
}  // namespace vel::logic

KILN_GUEST_FUNCTION(vel_GLLogicInstance_Alloc, 0x820DA3E0) {
  Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  uint32_t record = Call<uint32_t>(&vel_GLLogicInstance_PoolAlloc, ctx, base);
  Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  ctx.r3.u64 = record;
}

KILN_GUEST_FUNCTION(vel_GLLogicInstance_Construct, 0x820DA450) {
  uint32_t record = ctx.r3.u32;
  GLLogicInstance* I = Inst(base, record);
  std::memset(static_cast<void*>(I), 0, sizeof(GLLogicInstance));
  I->classHandle = 0xFFFFFFFFu;
  float far = vel::math::k::F(base, kFarDistance);
  I->gate.firstTag = vel::update_gate::kParamTag;
  I->gate.firstSize = vel::update_gate::kParamSize;
  I->gate.secondTag = vel::update_gate::kParamTag;
  I->gate.secondSize = vel::update_gate::kParamSize;
  // Every other float of the records is 0.0 (all zero bits).
  I->gate.first.points[2].distance = far;
  I->gate.second.points[2].distance = far;
  I->gate.maxWait = vel::math::k::F(base, vel::math::k::kLargeValue);
  ctx.r3.u64 = record;
}

// Creates the logic object through the module's class lookup and factory,
// once: a missing class resource leaves it to a later call, a class the
// module does not know marks the instance created all the same.
KILN_GUEST_FUNCTION(vel_GLLogicInstance_CreateLogicObject, 0x820DACD8) {
  uint32_t i = ctx.r3.u32;
  if (Inst(base, i)->flags & (kCreated | kCreating)) return;
  uint32_t resource = CallAt<uint32_t>(kResourceByHandleAddr, ctx, base, static_cast<uint32_t>(Inst(base, i)->classHandle));
  Inst(base, i)->classResource = resource;
  if (resource == 0) return;
  Inst(base, i)->flags = Inst(base, i)->flags | kCreating;
  PushInstance(ctx, base, i);
  uint32_t lookup = vel::base::Load32(base, kClassLookupWord);
  uint32_t factory = CallAt<uint32_t>(lookup, ctx, base, resource + kClassNameOffset);
  if (factory != 0) {
    uint32_t params = Inst(base, i)->params;
    uint32_t data = params != 0 ? vel::base::Load32(base, params) : 0;
    vel::guest::StackFrame frame(ctx, base, 16);
    uint32_t scratch = frame.local(0);
    vel::base::Store32(base, scratch, 0);
    vel::base::Store32(base, scratch + 4, 0);
    Inst(base, i)->logicObject = CallAt<uint32_t>(factory, ctx, base, data, scratch, scratch + 4);
  }
  PopInstance(ctx, base);
  Inst(base, i)->flags = (Inst(base, i)->flags & ~kCreating) | kCreated;
}

KILN_GUEST_FUNCTION(vel_GLLogicInstance_Start, 0x820DAB98) {
  uint32_t i = ctx.r3.u32;
  uint32_t object = Inst(base, i)->logicObject;
  if ((Inst(base, i)->flags & (kStarted | kStarting)) || object == 0) return;
  Inst(base, i)->flags = Inst(base, i)->flags | kStarting;
  PushInstance(ctx, base, i);
  CallVirtual(ctx, base, object, kSlotStart);
  PopInstance(ctx, base);
  Inst(base, i)->flags = (Inst(base, i)->flags & ~kStarting) | kStarted;
}

KILN_GUEST_FUNCTION(vel_GLLogicInstance_DestroyLogicObject, 0x820DAC20) {
  uint32_t i = ctx.r3.u32;
  uint32_t object = Inst(base, i)->logicObject;
  if (object == 0 || !(Inst(base, i)->flags & kCreated)) return;
  if (Inst(base, i)->flags & kOutWithStates) {
    CallAt(kLeaveAllStatesAddr, ctx, base, i);
    Inst(base, i)->flags = Inst(base, i)->flags & ~kOutWithStates;
  }
  Inst(base, i)->flags = Inst(base, i)->flags | kDestroying;
  PushInstance(ctx, base, i);
  CallVirtual(ctx, base, object, kSlotDestructor, 0u);
  PopInstance(ctx, base);
  uint32_t still = Inst(base, i)->logicObject;
  if (still != 0) vel::memory::FreeUser(ctx, base, still);
  Inst(base, i)->flags = Inst(base, i)->flags & ~kDestroying;
  Inst(base, i)->logicObject = 0;
}

// Destroys the logic object, then the module instances newest first (their
// logic objects belong to the owner's and are not destroyed), releases the
// class resource and the parameter block, and frees the record.
KILN_GUEST_FUNCTION(vel_GLLogicInstance_Destroy, 0x820DA510) {
  uint32_t i = ctx.r3.u32;
  Call(&vel_GLLogicInstance_DestroyLogicObject, ctx, base, i);
  for (uint32_t m = Inst(base, i)->firstModule; m != 0; m = Inst(base, i)->firstModule) {
    Inst(base, i)->firstModule = static_cast<uint32_t>(Inst(base, m)->next);
    Inst(base, m)->logicObject = 0;
    Inst(base, m)->object = 0;
    Call(&vel_GLLogicInstance_Destroy, ctx, base, m, 1u);
  }
  uint32_t resource = Inst(base, i)->classResource;
  if (resource != 0) CallAt(kResourceReleaseAddr, ctx, base, resource);
  CallAt(kDestroyTypeAddr, ctx, base, static_cast<uint32_t>(Inst(base, i)->params));
  Call(&vel_GLLogicInstance_PoolFree, ctx, base, i);
}

// (owner, module logic object): a module object gets one module instance,
// created and started at once, inactive in its layer.
KILN_GUEST_FUNCTION(vel_GLLogicInstance_RegisterModule, 0x820DBE28) {
  uint32_t owner = ctx.r3.u32, object = ctx.r4.u32;
  if (!(Obj(base, object)->flags & kObjIsModule)) return;
  if (FindModule(base, owner, object) != 0) return;
  uint32_t m = Call<uint32_t>(&vel_GLLogicInstance_Alloc, ctx, base);
  if (m == 0) {
    // Nothing half-made: the module is not registered at all.
    KILN_LOG_ERROR(vel, "[logic] no logic instance record for a module; module not registered");
    return;
  }
  Call(&vel_GLLogicInstance_Construct, ctx, base, m);
  GLLogicInstance* M = Inst(base, m);
  M->logicObject = object;
  M->flags = M->flags | kModuleInactive | kCreated | kStarted;
  M->object = static_cast<uint32_t>(Inst(base, owner)->object);
  M->owner = owner;
  uint32_t head = Inst(base, owner)->firstModule;
  M->next = head;
  if (head != 0) Inst(base, head)->prev = m;
  Inst(base, owner)->firstModule = m;
  PushInstance(ctx, base, m);
  CallVirtual(ctx, base, object, kSlotModuleInit);
  PopInstance(ctx, base);
}

KILN_GUEST_FUNCTION(vel_GLLogicInstance_UnregisterModule, 0x820DBF00) {
  uint32_t owner = ctx.r3.u32, object = ctx.r4.u32;
  if (!(Obj(base, object)->flags & kObjIsModule)) return;
  uint32_t m = FindModule(base, owner, object);
  if (m == 0) return;
  uint32_t next = Inst(base, m)->next, prev = Inst(base, m)->prev;
  if (prev != 0) {
    Inst(base, prev)->next = next;
  } else {
    Inst(base, owner)->firstModule = next;
  }
  if (next != 0) Inst(base, next)->prev = prev;
  PushInstance(ctx, base, m);
  CallVirtual(ctx, base, object, kSlotModuleShutdown);
  PopInstance(ctx, base);
  Inst(base, m)->logicObject = 0;
  Inst(base, m)->object = 0;
  Call(&vel_GLLogicInstance_Destroy, ctx, base, m, 1u);
}

// (instance, layer or -1) -> the layer's current state, 0xFFFF without a logic object.
KILN_GUEST_FUNCTION(vel_GLLogicInstance_GetConcurrentState, 0x820CA950) {
  uint32_t object = Inst(base, ctx.r3.u32)->logicObject;
  if (object == 0) {
    ctx.r3.u64 = 0xFFFF;
    return;
  }
  ctx.r3.u64 = kiln::memory::Load<uint16_t>(base, LayerAddress(base, object, ctx.r4.u32));
}

// (size) -> a 16-byte aligned block on the calling thread's heap, or 0.
KILN_GUEST_FUNCTION(vel_GLAPIUtil_MemoryAllocForLogic, 0x820DC5A8) {
  ctx.r3.u64 = Call<uint32_t>(&vel_MMMemoryMgr_Alloc, ctx, base, ctx.r3.u32, 16u, 0xFFFFFFFFu, 0u);
}

KILN_GUEST_FUNCTION(vel_GLLogicMgr_EmptyFunction, 0x820DC5FC) {}
