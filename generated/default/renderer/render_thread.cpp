// The render thread's entry and loop, and the main thread's kick that
// builds a frame into the free slot and publishes it.
#include "renderer/render_thread.h"

#include <algorithm>

#include "base/record.h"
#include "base/thread_data.h"
#include "d3d/d3d.h"
#include "d3d/d3d_device.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "renderer/device_init.h"
#include "renderer/frame_heap.h"
#include "renderer/gfx_context.h"
#include "renderer/render_app.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kRenderScratchBytes = 0xC0000;
constexpr uint32_t kFrameScratchBytes = 0x20050, kFrameScratchRecord = 0x50, kFrameScratchBlock = 0x20000;
constexpr uint32_t kFrameScratchMinimum = 0x4000, kFrameScratchMaximum = 0x100000;
constexpr uint32_t kCommandBlock = 0x8000;
constexpr uint32_t kListHeaderBytes = 12;
constexpr uint32_t kFrameWaitMs = 100;
constexpr uint32_t kWaitAbandoned = 0x80, kWaitTimeout = 0x102;
constexpr uint32_t kIdleBegin = 2, kIdleEnd = 1;
constexpr uint32_t kDecalEnvMeshMgr = 0x824D75D0u;
constexpr uint32_t kFrameBuildWords[] = {0x8249BCB0u, 0x8249BCB4u, 0x8249BCB8u, 0x8249BCD4u};
// Neighbours not built yet, reached by address.
constexpr uint32_t kBuildFrame = 0x82156560u;        // vel_FrameBuilder_BuildFrame (header)
constexpr uint32_t kExecuteCommands = 0x8211E7F0u;   // vel_GRRenderCommandQueue_ExecuteCommands (queue, header)
constexpr uint32_t kGraphicsPostFrame = 0x82103E00u; // vel_GRGraphicsMgr_PostFrame
constexpr uint32_t kDecalsPostFrame = 0x8213F038u;   // vel_GRDecalsMgrBC_PostFrame (manager, forced)
constexpr uint32_t kRenderThreadExit = 0x821042B0u;  // vel_GRGraphicsMgr_RenderThreadExit

RenderHandOver* HandOver(uint8_t* base) { return Rec<RenderHandOver>(base, kRenderAppContext + kHandOverOffset); }
// The engine's quit flag, set by the main thread's shutdown.
bool QuitRequested(uint8_t* base) { return vel::base::AtomicLoad8(&HandOver(base)->quit) != 0; }
constexpr uint32_t kHandOverLock = kRenderAppContext + kHandOverOffset + offsetof(RenderHandOver, lock);
constexpr uint32_t kAssetRefreshLock = kRenderAppContext + kHandOverOffset + offsetof(RenderHandOver, assetRefreshLock);
uint32_t CommandAllocator(uint32_t slot) {
  return kRenderAppContext + kHandOverOffset + uint32_t(offsetof(RenderHandOver, commands)) +
         uint32_t(sizeof(MMLinearAlloc)) * slot;
}

// A wait through the dispatch table, so a test's double can answer it.
uint32_t WaitOn(PPCContext& ctx, uint8_t* base, uint32_t handle, uint32_t ms) {
  return vel::guest::CallAt<uint32_t>(vel::guest::AddressOf(&xdk::WaitForSingleObject), ctx, base, handle, ms);
}

void FrameBuildWords(uint8_t* base, uint32_t allocator) {
  vel::base::Store32(base, kFrameBuildWords[0], 0);
  vel::base::Store32(base, kFrameBuildWords[1], 0);
  vel::base::Store32(base, kFrameBuildWords[2], allocator);
  vel::base::Store32(base, kFrameBuildWords[3], allocator);
}

// The engine's device-idle callback (r3 2 going idle, 1 resuming), when
// the image names one.
void DeviceIdleCallback(PPCContext& ctx, uint8_t* base, uint32_t state) {
  const uint32_t record = vel::base::Load32(base, kDeviceIdleCallbackWord);
  if (record == 0) return;
  const uint32_t function_record = vel::base::Load32(base, record);
  if (function_record == 0) return;
  const uint32_t function = vel::base::Load32(base, function_record + 4);
  if (function == 0) return;
  vel::guest::CallAt(function, ctx, base, state);
}

// Gives the device up while idle, or takes it back, under its critical section.
void DeviceOwnership(PPCContext& ctx, uint8_t* base, bool release) {
  const uint32_t device = Rec<GfxContext>(base, kGfxContext)->device;
  if (device == 0) return;
  const uint32_t section = device + offsetof(xdk::d3d::D3DDeviceBlock, criticalSection);
  vel::guest::Call(&xdk::RtlEnterCriticalSection, ctx, base, section);
  auto* d = Rec<xdk::d3d::D3DDeviceBlock>(base, device);
  if (release) {
    d->flags2B3E = uint8_t(d->flags2B3E | 0x02);
    const uint32_t record = d->releaseRecordIndex;
    d->ownerThread = vel::base::Load32(base, device + offsetof(xdk::d3d::D3DDeviceBlock, releaseRecordThread) +
                                                 0x6C * record);
  } else {
    d->ownerThread = vel::guest::Call<uint32_t>(&xdk::GetCurrentThreadId, ctx, base);
    d->flags2B3E = uint8_t(d->flags2B3E & ~0x02);
  }
  vel::guest::Call(&xdk::RtlLeaveCriticalSection, ctx, base, section);
}

// After a frame executed: its command memory reset, its slot free again.
void CompleteSlot(PPCContext& ctx, uint8_t* base) {
  vel::base::Lock(ctx, base, kHandOverLock);
  const uint32_t slot = HandOver(base)->completionIndex;
  vel::guest::Call(&vel_MMLinearAlloc_Reset, ctx, base, CommandAllocator(slot));
  vel::guest::Call(&xdk::SetEvent, ctx, base, uint32_t(HandOver(base)->slotFree[slot]));
  HandOver(base)->inFlight = uint32_t(HandOver(base)->inFlight) - 1;
  HandOver(base)->completionIndex = (slot + 1) % kFrameSlots;
  vel::base::Unlock(ctx, base, kHandOverLock);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_RenderThread_Entry, 0x8210D458) {
  const uint32_t data = vel::base::ThreadData(ctx, base);
  Rec<MTStaticThreadData>(base, data)->scratchCapacity = kRenderScratchBytes;
  const uint32_t scratch = vel::memory::Alloc(ctx, base, kRenderScratchBytes, 16);
  auto* t = Rec<MTStaticThreadData>(base, data);
  t->scratchBase = scratch;
  t->scratchUsed = 0u;
  t->scratchNotOwned = 0;
  if ((vel::guest::Call<uint32_t>(&vel_GfxDevice_InitDisplay, ctx, base) & 0xFF) != 0) {
    vel::guest::Call(&vel_RenderThread_WorkerMain, ctx, base);
    vel::guest::Call(&vel_RenderThread_DestroyDevice, ctx, base);
  } else {
    kiln::memory::Store<uint8_t>(base, kRenderAppContext + kDisplayFailedOffset, 1);
  }
  ctx.r3.u64 = 0;
}

namespace {
const kiln::ImageClassSlot kRenderThreadSlots[] = {{nullptr, 0}, {&vel_RenderThread_Entry, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("GfxRenderThread", kRenderThreadClass, kRenderThreadSlots);
KILN_IMAGE_UNKNOWN("renderer: device-idle callback record", kDeviceIdleCallbackWord, 4);

KILN_GUEST_FUNCTION(vel_RenderThread_Kick, 0x8210DAA0) {
  const uint32_t kick = HandOver(base)->kickIndex;
  vel::guest::Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base, uint32_t(HandOver(base)->slotFree[kick]),
                             0xFFFFFFFFu);
  vel::guest::Call(&xdk::ResetEvent, ctx, base, uint32_t(HandOver(base)->slotFree[kick]));
  vel::base::Lock(ctx, base, kHandOverLock);
  const uint32_t allocator = CommandAllocator(kick);
  HandOver(base)->kickIndex = (kick + 1) % kFrameSlots;
  HandOver(base)->inFlight = uint32_t(HandOver(base)->inFlight) + 1;
  vel::base::Unlock(ctx, base, kHandOverLock);

  vel::guest::StackFrame frame(ctx, base, sizeof(MMLinearCursor) + sizeof(MMScratchPiece) + 4);
  const uint32_t cursor = frame.local(0), piece = frame.local(sizeof(MMLinearCursor));
  auto* c = Rec<MMLinearCursor>(base, cursor);
  c->chunkSize = kCommandBlock;
  c->cursor = 0u;
  c->remaining = 0u;
  c->allocator = allocator;
  HandOver(base)->commandCursor = cursor;
  FrameBuildWords(base, allocator);
  HandOver(base)->frameBuild = 0;
  vel::base::Store32(base, kBuildSequenceWord, vel::base::Load32(base, kBuildSequenceWord) + 1);

  const uint32_t header = vel::guest::Call<uint32_t>(&vel_MMLinearAlloc_Alloc, ctx, base, cursor, kListHeaderBytes);
  if (header == 0) {
    // No command memory for the list header: the frame is dropped and the
    // slot handed back at once, so later kicks never wait for ever.
    KILN_LOG_ERROR(vel, "[renderer] no command memory for a frame: frame dropped");
    vel::base::Lock(ctx, base, kHandOverLock);
    vel::guest::Call(&vel_MMLinearAlloc_Reset, ctx, base, allocator);
    HandOver(base)->kickIndex = kick;
    HandOver(base)->inFlight = uint32_t(HandOver(base)->inFlight) - 1;
    vel::guest::Call(&xdk::SetEvent, ctx, base, uint32_t(HandOver(base)->slotFree[kick]));
    vel::base::Unlock(ctx, base, kHandOverLock);
  } else {
    for (uint32_t i = 0; i < 3; ++i) vel::base::Store32(base, header + 4 * i, 0);
    HandOver(base)->framesKicked = uint32_t(HandOver(base)->framesKicked) + 1;

    vel::guest::Call(&vel_MMScratchStack_Alloc, ctx, base, piece, kFrameScratchBytes);
    const uint32_t scratch = Rec<MMScratchPiece>(base, piece)->address;
    if (scratch != 0) {
      vel::guest::Call(&vel_MMLinearAlloc_Init, ctx, base, scratch, scratch + kFrameScratchRecord, kFrameScratchBlock,
                       kFrameScratchMinimum, kFrameScratchMaximum);
      HandOver(base)->frameScratch = scratch;
    }
    vel::guest::CallAt(kBuildFrame, ctx, base, header);

    vel::base::Lock(ctx, base, kHandOverLock);
    const uint32_t publish = HandOver(base)->publishIndex;
    HandOver(base)->slots[publish] = header;
    vel::guest::Call(&xdk::SetEvent, ctx, base, uint32_t(HandOver(base)->frameReady[publish]));
    HandOver(base)->publishIndex = (publish + 1) % kFrameSlots;
    HandOver(base)->queued = uint32_t(HandOver(base)->queued) + 1;
    vel::base::Unlock(ctx, base, kHandOverLock);

    if (scratch != 0) vel::guest::Call(&vel_MMLinearAlloc_Destroy, ctx, base, scratch);
    HandOver(base)->frameScratch = 0u;
    vel::guest::Call(&vel_MMScratchStack_Release, ctx, base, piece);
  }
  HandOver(base)->commandCursor = 0u;
  FrameBuildWords(base, 0);
  vel::base::Store32(base, kBuildSequenceWord, vel::base::Load32(base, kBuildSequenceWord) + 1);
}

KILN_GUEST_FUNCTION(vel_RenderThread_WorkerMain, 0x8210D630) {
  bool idle = false;
  while (!QuitRequested(base)) {
    if (Rec<GfxContext>(base, kGfxContext)->gammaDirty != 0) {
      vel::guest::Call(&vel_GfxDevice_ApplyGammaRamp, ctx, base);
    }
    const uint32_t take = HandOver(base)->takeIndex;
    const uint32_t waited = WaitOn(ctx, base, HandOver(base)->frameReady[take], kFrameWaitMs);
    uint32_t header = 0;
    if (waited != kWaitAbandoned && waited != kWaitTimeout) {
      vel::base::Lock(ctx, base, kHandOverLock);
      vel::guest::Call(&xdk::ResetEvent, ctx, base, uint32_t(HandOver(base)->frameReady[take]));
      HandOver(base)->queued = uint32_t(HandOver(base)->queued) - 1;
      header = HandOver(base)->slots[take];
      HandOver(base)->slots[take] = 0u;
      HandOver(base)->takeIndex = (take + 1) % kFrameSlots;
      vel::base::Unlock(ctx, base, kHandOverLock);
    }
    if (HandOver(base)->assetRefreshCount != 0u) {
      vel::base::Lock(ctx, base, kAssetRefreshLock);
      const uint32_t count = std::min<uint32_t>(HandOver(base)->assetRefreshCount, kAssetRefreshCapacity);
      for (uint32_t i = 0; i < count; ++i) {
        vel::guest::Call(&vel_RenderThread_RefreshLoadedAsset, ctx, base, uint32_t(HandOver(base)->assetRefresh[i]));
      }
      HandOver(base)->assetRefreshCount = 0u;
      vel::base::Unlock(ctx, base, kAssetRefreshLock);
    }
    const bool quit = QuitRequested(base);
    if (header == 0 && !quit) {
      if (!idle) {
        DeviceIdleCallback(ctx, base, kIdleBegin);
        vel::guest::Call(&xdk::D3DDevice_BlockUntilIdle, ctx, base, uint32_t(Rec<GfxContext>(base, kGfxContext)->device));
        DeviceOwnership(ctx, base, true);
        idle = true;
      }
      continue;
    }
    if (idle) {
      DeviceIdleCallback(ctx, base, kIdleEnd);
      DeviceOwnership(ctx, base, false);
    }
    vel::guest::Call(&vel_RenderThread_ProcessCompletedResourceLoads, ctx, base);
    vel::guest::Call(&vel_GfxFrameHeap_Advance, ctx, base);
    if (header != 0) {
      vel::guest::CallAt(kExecuteCommands, ctx, base, kRenderCommandQueue, header);
      HandOver(base)->framesExecuted = uint32_t(HandOver(base)->framesExecuted) + 1;
      CompleteSlot(ctx, base);
      vel::guest::CallAt(kGraphicsPostFrame, ctx, base);
      vel::guest::CallAt(kDecalsPostFrame, ctx, base, kDecalEnvMeshMgr, 0u);
    } else {
      vel::guest::Call(&xdk::Sleep, ctx, base, 0u);
    }
    idle = false;
  }
  vel::guest::CallAt(kRenderThreadExit, ctx, base);
  vel::guest::Call(&xdk::SetEvent, ctx, base,
                   uint32_t(Rec<RenderAppContext>(base, kRenderAppContext)->renderLoopFinished));
}
