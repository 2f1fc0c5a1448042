// Creation and shutdown of the graphics device context on the main thread:
// the render thread's synchronisation objects and thread object, the
// context, the GPU frame scratch heap and the render-target manager; and the
// reverse at shutdown, after the render thread has been stopped.
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "renderer/device_init.h"
#include "renderer/frame_heap.h"
#include "renderer/gfx_context.h"
#include "renderer/render_app.h"
#include "renderer/render_targets.h"
#include "renderer/shader_bundles.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kFrameBuilderInit = 0x821562E8u;      // vel_FrameBuilder_Init (app)
constexpr uint32_t kFrameBuilderShutdown = 0x82156488u;  // vel_FrameBuilder_Shutdown (app)
constexpr uint32_t kRingWordOffset = 0x094;  // the present parameters' ring address
constexpr uint32_t kRingReadWrite = 4;

RenderAppContext* App(uint8_t* base, uint32_t app) { return Rec<RenderAppContext>(base, app); }

uint32_t NewEvent(PPCContext& ctx, uint8_t* base) {
  return vel::guest::Call<uint32_t>(&xdk::CreateEventA, ctx, base, 0u, 1u, 0u, 0u);
}

void CloseIfMade(PPCContext& ctx, uint8_t* base, uint32_t handle) {
  if (handle != 0) vel::guest::Call(&xdk::CloseHandle, ctx, base, handle);
}

void BuildFrameHeap(PPCContext& ctx, uint8_t* base) {
  GfxFrameHeap* h = Rec<GfxFrameHeap>(base, kFrameHeap);
  h->generation = 0u;
  vel::base::InitLock(ctx, base, kFrameHeap + offsetof(GfxFrameHeap, lock));
  for (uint32_t g = 0; g < kFrameHeapGenerations; ++g) {
    Rec<GfxFrameHeap>(base, kFrameHeap)->heads[g] = 0u;
    Rec<GfxFrameHeap>(base, kFrameHeap)->generation = g;
    vel::guest::Call(&vel_GfxFrameHeap_PushBlock, ctx, base, kFrameHeapInitialCapacity);
  }
  Rec<GfxFrameHeap>(base, kFrameHeap)->generation = 0u;
  vel::base::Store32(base, kFrameHeapPointer, kFrameHeap);
}

void FreeFrameHeap(PPCContext& ctx, uint8_t* base) {
  for (uint32_t g = 0; g < kFrameHeapGenerations; ++g) {
    uint32_t record = Rec<GfxFrameHeap>(base, kFrameHeap)->heads[g];
    while (record != 0) {
      const uint32_t next = Rec<GfxFrameHeapBlock>(base, record)->next;
      vel::guest::Call(&vel_GfxFrameHeap_FreeBlock, ctx, base, record);
      record = next;
    }
    Rec<GfxFrameHeap>(base, kFrameHeap)->heads[g] = 0u;
  }
  vel::base::CloseLockSemaphore(ctx, base, kFrameHeap + offsetof(GfxFrameHeap, lock));
}

}  // namespace

KILN_GUEST_FUNCTION(vel_GfxContext_Create, 0x8210CB40) {
  const uint32_t app = ctx.r3.u32;
  vel::guest::CallAt(kFrameBuilderInit, ctx, base, app);
  vel::base::InitLock(ctx, base, app + offsetof(RenderAppContext, renderLock));
  App(base, app)->completedLoadCount = 0u;
  const uint32_t shutdown_requested = NewEvent(ctx, base);
  const uint32_t display_initialised = NewEvent(ctx, base);
  const uint32_t loop_finished = NewEvent(ctx, base);
  App(base, app)->shutdownRequested = shutdown_requested;
  App(base, app)->displayInitialised = display_initialised;
  App(base, app)->renderLoopFinished = loop_finished;
  App(base, app)->word107BC = 0u;
  vel::base::InitThreadObject(App(base, app)->renderThread, kRenderThreadClass);

  const uint32_t context = vel::guest::Call<uint32_t>(&vel_GfxContext_Construct, ctx, base, kGfxContext);
  vel::base::Store32(base, kGfxContextPointer, context);
  BuildFrameHeap(ctx, base);
  const uint32_t manager = vel::guest::Call<uint32_t>(&vel_RenderTargetMgr_Construct, ctx, base, kRenderTargetMgr);
  vel::base::Store32(base, kRenderTargetMgrPointer, manager);

  std::memset(App(base, app)->cleared107C0, 0, sizeof(RenderAppContext::cleared107C0));
  for (uint32_t event : {shutdown_requested, display_initialised, loop_finished}) {
    vel::guest::Call(&xdk::ResetEvent, ctx, base, event);
  }
  App(base, app)->word0C = 0u;
  App(base, app)->rendererObject = kStaticRendererObject;
}

KILN_GUEST_FUNCTION(vel_GfxContext_Shutdown, 0x8210CD58) {
  const uint32_t app = ctx.r3.u32;
  const uint32_t thread = app + offsetof(RenderAppContext, renderThread);
  vel::guest::Call(&xdk::SetEvent, ctx, base, uint32_t(App(base, app)->shutdownRequested));
  vel::guest::Call(&vel_ThreadHandle_WaitAndClose, ctx, base, thread);

  if (const uint32_t record = vel::base::Load32(base, kDisplayRecordWord); record != 0) {
    vel::memory::FreeUser(ctx, base, record);
    vel::base::Store32(base, kDisplayRecordWord, 0);
  }
  vel::guest::Call(&vel_RenderTargetMgr_Shutdown, ctx, base);
  vel::base::Store32(base, kRenderTargetMgrPointer, 0);
  FreeFrameHeap(ctx, base);
  vel::base::Store32(base, kFrameHeapPointer, 0);
  if (const uint32_t ring = vel::base::Load32(base, kGfxContext + kRingWordOffset); ring != 0) {
    // The ring is physical memory of its own (display initialisation).
    vel::guest::Call(&xdk::XPhysicalProtect, ctx, base, ring, kCommandRingBytes, kRingReadWrite);
    vel::guest::Call(&xdk::XPhysicalFree, ctx, base, ring);
    vel::base::Store32(base, kGfxContext + kRingWordOffset, 0);
  }
  vel::base::Store32(base, kStateCachePointer, 0);
  vel::guest::Call(&vel_ShaderBundles_ReleaseBuiltin, ctx, base);

  vel::base::Store32(base, kRenderCommandQueuePointer, 0);
  vel::base::Store32(base, kGfxContextPointer, 0);
  vel::base::DestroyThreadObject(ctx, base, thread);

  CloseIfMade(ctx, base, App(base, app)->renderLoopFinished);
  CloseIfMade(ctx, base, App(base, app)->displayInitialised);
  CloseIfMade(ctx, base, App(base, app)->shutdownRequested);
  vel::base::CloseLockSemaphore(ctx, base, app + offsetof(RenderAppContext, renderLock));
  vel::guest::CallAt(kFrameBuilderShutdown, ctx, base, app);
}
KILN_GUEST_ALIAS(vel_GRDevice_Construct, vel_GfxContext_Create);
KILN_GUEST_ALIAS(vel_GRDevice_Shutdown, vel_GfxContext_Shutdown);
