// The per-package tick: package time, end of the mount (asset hand-over,
// join, event 8 to the owner), read errors (event 13 to the file-I/O error
// handler) and the activation step.
#include <algorithm>

#include "base/record.h"
#include "engine/engine.h"
#include "files/files/file_records.h"
#include "files/packages/packages.h"
#include "logic/logic.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::Call;
using vel::guest::CallAt;

namespace vel::packages {
namespace {

bool PkgStreamFailed(PPCContext& ctx, uint8_t* base, uint32_t p) {
  uint32_t stream = Rec<PKPackage>(base, p)->stream;
  return stream != 0 && vel::guest::CallVirtual<bool>(ctx, base, stream, 1);
}

}  // namespace

uint32_t ResolveObjectHandle(PPCContext& ctx, uint8_t* base, uint32_t handle) {
  if (handle == kNoHandle || handle == kHandleNone) return 0;
  if (handle == kHandleCurrentObject) {
    uint32_t instance = CallAt<uint32_t>(kExtCurrentLogicInstance, ctx, base);
    return instance != 0 ? static_cast<uint32_t>(Rec<GLLogicInstance>(base, instance)->object) : 0u;
  }
  return CallAt<uint32_t>(kExtHandleResolve, ctx, base, handle, 0u, 0u, kAnyType, 0u);
}

}  // namespace vel::packages

// (package): joins the package's mount thread and destroys its object.
KILN_GUEST_FUNCTION(vel_Entity_ProcessPendingState, 0) {
  using namespace vel::packages;
  uint32_t p = ctx.r3.u32;
  uint32_t t = Rec<PKPackage>(base, p)->mountThread;
  if (t == 0) return;
  Call(&vel_ThreadHandle_WaitAndClose, ctx, base, t);
  vel::guest::CallVirtual(ctx, base, t, 0, 1u);
  Rec<PKPackage>(base, p)->mountThread = 0;
}

// (package): one tick.
KILN_GUEST_FUNCTION(vel_Entity_Tick, 0) {
  using namespace vel::packages;
  uint32_t p = ctx.r3.u32;
  auto* pk = Rec<PKPackage>(base, p);
  auto* engine = Rec<GEEngineMgr>(base, vel::engine::kEngineMgr);
  float step = static_cast<float>(engine->frameTime) / static_cast<float>(engine->timeScale);
  step = std::min(step, vel::engine::ImageFloat(base, kFrameTimeCap));
  pk->time = static_cast<float>(pk->time) + step;
  uint32_t f = Flags(base, p);
  if (f & flag::kUnloading) {
    if (pk->mountThread != 0 && (!(f & flag::kMounting) || (f & flag::kLoadFailed))) {
      Call(&vel_Entity_ProcessPendingState, ctx, base, p);
    }
  } else if (pk->mountThread != 0) {
    if (f & flag::kMounting) {
      if (PkgStreamFailed(ctx, base, p)) {
        if (!(pk->loadFlags & load::kSilentErrors)) {
          uint32_t handler = vel::base::Load32(base, kFileIoErrorHandler);
          uint32_t object = ResolveObjectHandle(ctx, base, handler);
          uint32_t instance = object != 0 ? static_cast<uint32_t>(Rec<GOGameObj>(base, object)->logicInstance) : 0u;
          if (instance != 0) {
            vel::guest::StackFrame frame(ctx, base, 16);
            uint32_t stream = pk->stream;
            uint32_t open_error = Rec<STIOStream>(base, stream)->lastStatus;
            vel::base::Store32(base, frame.local(0), open_error != 0 ? 1u : 0u);
            CallAt(kExtDispatchEvent, ctx, base, instance, kEventReadError, frame.local(0));
          }
        }
        Call(&vel_Entity_ProcessPendingState, ctx, base, p);
      }
    } else {
      if (!PkgStreamFailed(ctx, base, p)) CallAt(kExtAssetLoaded, ctx, base, p);
      Call(&vel_Entity_ProcessPendingState, ctx, base, p);
      if (pk->owner != kNoHandle) {
        uint32_t object = ResolveObjectHandle(ctx, base, pk->owner);
        uint32_t instance = object != 0 ? static_cast<uint32_t>(Rec<GOGameObj>(base, object)->logicInstance) : 0u;
        if (instance != 0) {
          uint32_t own = Rec<GOGameObj>(base, object)->package;
          uint32_t owner_package = PackageAt(base, own);
          if (owner_package != 0 && (Flags(base, owner_package) & flag::kActive)) {
            CallAt(kExtDispatchEvent, ctx, base, instance, kEventMounted, p + offsetof(PKPackage, index));
          }
        }
        pk->owner = kNoHandle;
      }
      OrFlags(base, p, flag::kCompletionHandled);
    }
  }
  CallAt(kExtActivate, ctx, base, p);
}
