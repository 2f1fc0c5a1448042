// The render thread's work besides frames: completed resource loads,
// refreshing the resources of freshly loaded assets, and destroying the
// device at shutdown.
#include <algorithm>

#include "base/record.h"
#include "d3d/d3d.h"
#include "files/resources/request_queue.h"
#include "memory/memory_manager.h"
#include "renderer/device_init.h"
#include "renderer/gfx_context.h"
#include "renderer/render_app.h"
#include "renderer/render_targets.h"
#include "renderer/render_thread.h"
#include "renderer/shader_cache.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kResourceState = 0x48;
constexpr uint32_t kStateLoading = 0x02, kStateLoaded = 0x01, kStateRefresh = 0x20;
constexpr uint32_t kEnqueueReleaseRequest = 0x82172F10u;  // vel_RefResAsyncQueue_EnqueueRequest
constexpr uint32_t kResourceRelease = 0x82172C38u;        // vel_RZResource_Release
constexpr uint32_t kDestroyRenderResources = 0x8211EFD0u; // vel_GfxDevice_DestroyRenderResources
constexpr uint32_t kAssetIdLimit = 4096;
constexpr uint32_t kGroupBEntriesWord = 0x0C, kGroupBCountWord = 0x84, kGroupBStride = 16;
constexpr uint32_t kGroupAEntryStride = 0x30, kGroupAFlags = 0xA0, kObjectRefreshByte = 0x218;
constexpr uint32_t kReleaseList[] = {0x82499C44u, 0x82499C48u, 0x82499C4Cu};
constexpr uint32_t kTerminateDeviceWords[] = {0x82499368u, 0x82499370u, 0x8249937Cu, 0x82499384u, 0x82499A14u,
                                              0x82499A24u, 0x82499A44u, 0x82499A48u, 0x82499A50u, 0x82499A58u,
                                              0x82499A8Cu, 0x82499B3Cu, 0x824E65ECu};
constexpr uint32_t kDeviceCopies[] = {0x824E63D4u, 0x824E63FCu};
constexpr uint32_t kPagesReadWrite = 4;

// Sets and clears bits of a 32-bit state word by compare-and-swap.
void ChangeBits(uint8_t* base, uint32_t word, uint32_t set, uint32_t clear) {
  for (;;) {
    const uint32_t seen = vel::mem::AtomicLoad32(base, word);
    uint32_t expected = seen;
    if (vel::mem::CompareExchange32(base, word, expected, (seen | set) & ~clear)) return;
  }
}

void ReleaseResource(PPCContext& ctx, uint8_t* base, uint32_t word) {
  if (const uint32_t r = vel::base::Load32(base, word); r != 0) {
    vel::guest::Call(&xdk::D3DResource_Release, ctx, base, r);
    vel::base::Store32(base, word, 0);
  }
}

GfxContext* DeviceContext(uint8_t* base) { return Rec<GfxContext>(base, kGfxContext); }

}  // namespace

KILN_GUEST_FUNCTION(vel_RenderThread_ProcessCompletedResourceLoads, 0x8210D4F8) {
  auto* app = Rec<RenderAppContext>(base, kRenderAppContext);
  if (app->completedLoadCount == 0u) return;
  const uint32_t lock = kRenderAppContext + offsetof(RenderAppContext, renderLock);
  vel::base::Lock(ctx, base, lock);
  vel::guest::StackFrame frame(ctx, base, 8);
  const uint32_t request = frame.local(0);
  const uint32_t count = std::min<uint32_t>(Rec<RenderAppContext>(base, kRenderAppContext)->completedLoadCount,
                                            kCompletedLoadCapacity);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t resource = Rec<RenderAppContext>(base, kRenderAppContext)->completedLoads[i];
    ChangeBits(base, resource + kResourceState, kStateRefresh, 0);
    ChangeBits(base, resource + kResourceState, 0, kStateLoading);
    ChangeBits(base, resource + kResourceState, kStateLoaded, 0);
    vel::base::Store32(base, request, 0);
    vel::base::Store32(base, request + 4, resource);
    vel::guest::CallAt(kEnqueueReleaseRequest, ctx, base, vel::resources::kRequestQueue, request);
    vel::guest::CallAt(kResourceRelease, ctx, base, resource);
  }
  Rec<RenderAppContext>(base, kRenderAppContext)->completedLoadCount = 0u;
  vel::base::Unlock(ctx, base, lock);
}

KILN_GUEST_FUNCTION(vel_RenderThread_RefreshLoadedAsset, 0x8210D318) {
  const uint32_t id = ctx.r3.u32;
  const uint32_t a = id < kAssetIdLimit ? vel::base::Load32(base, kAssetGroupsA + 4 * id) : 0u;
  const uint32_t b = vel::base::Load32(base, kAssetGroupsB + 4 * id);
  if (b != 0) {
    const uint32_t n = vel::base::Load32(base, b + kGroupBCountWord);
    const uint32_t entries = vel::base::Load32(base, b + kGroupBEntriesWord);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t object = vel::base::Load32(base, entries + kGroupBStride * i);
      if (object == 0) continue;
      const uint32_t word = object + kResourceState;
      for (;;) {
        const uint32_t seen = vel::mem::AtomicLoad32(base, word);
        if ((seen & kStateLoaded) == 0 || (seen & kStateRefresh) != 0) break;
        uint32_t expected = seen;
        if (vel::mem::CompareExchange32(base, word, expected, seen | kStateRefresh)) break;
      }
    }
  }
  if (a != 0) {
    for (uint32_t i = 0; i < vel::base::Load32(base, a); ++i) {
      const uint32_t object = vel::base::Load32(base, vel::base::Load32(base, a + 4) + kGroupAEntryStride * i);
      if (object != 0 && kiln::memory::Load<uint8_t>(base, object + kObjectRefreshByte) == 0) {
        kiln::memory::Store<uint8_t>(base, object + kObjectRefreshByte, 1);
      }
    }
    const uint32_t flags = vel::base::Load32(base, a + kGroupAFlags);
    vel::base::Store32(base, a + kGroupAFlags, (flags | 0x200u) & ~0x2000u);
  }
}

KILN_GUEST_FUNCTION(vel_RenderThread_DestroyDevice, 0x8210CF40) {
  vel::guest::Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base,
                             uint32_t(Rec<RenderAppContext>(base, kRenderAppContext)->shutdownRequested), 0xFFFFFFFFu);
  vel::guest::CallAt(kDestroyRenderResources, ctx, base);
  if (const uint32_t block = vel::base::Load32(base, kSharedTemplateBlock); block != 0) {
    const uint32_t size = vel::base::Load32(base, block - 4) & vel::memory::kSizeMask;
    vel::guest::Call(&xdk::XPhysicalProtect, ctx, base, block, size, kPagesReadWrite);
    vel::memory::FreeUser(ctx, base, block);
  }
  for (uint32_t w : {kSharedTemplateBlock, kResourceMemoryBudget, kPoolWidth, kPoolHeight}) vel::base::Store32(base, w, 0);
  for (uint32_t w : kDeviceCopies) vel::base::Store32(base, w, 0);
  for (uint32_t w : kReleaseList) ReleaseResource(ctx, base, w);
  vel::guest::Call(&vel_ShaderCache_ClearIndex, ctx, base);
  vel::guest::Call(&vel_GRDeviceMgr_Terminate, ctx, base);
}

KILN_GUEST_FUNCTION(vel_GRDeviceMgr_Terminate, 0x8210B588) {
  for (uint32_t k = 0; k < kRectListVariants; ++k) {
    ReleaseResource(ctx, base, kGfxContext + offsetof(GfxContext, rectListBuffers) + 4 * k);
  }
  for (uint32_t w : kTerminateDeviceWords) vel::base::Store32(base, w, 0);
  vel::guest::CallAt(kDestroyRenderResources, ctx, base);
  const uint32_t device = DeviceContext(base)->device;
  if (DeviceContext(base)->boundColour[0] != 0u) {
    DeviceContext(base)->boundColour[0] = 0u;
    vel::guest::Call(&xdk::D3DDevice_SetRenderTarget, ctx, base, device, 0u, 0u);
  }
  if (DeviceContext(base)->boundDepth != 0u) {
    DeviceContext(base)->boundDepth = 0u;
    vel::guest::Call(&xdk::D3DDevice_SetDepthStencilSurface, ctx, base, device, 0u);
  }
  for (uint32_t off : {offsetof(GfxContext, frontBuffer), offsetof(GfxContext, mainColour), offsetof(GfxContext, mainDepth)}) {
    ReleaseResource(ctx, base, kGfxContext + off);
  }
  if (DeviceContext(base)->deviceCreated != 0u) {
    if (DeviceContext(base)->device != 0u) {
      if (const uint32_t view = vel::base::Load32(base, kViewRendererWord); view != 0) {
        vel::memory::FreeUser(ctx, base, view);
        vel::base::Store32(base, kViewRendererWord, 0);
      }
      if (DeviceContext(base)->boundColour[0] != 0u) {
        DeviceContext(base)->boundColour[0] = 0u;
        vel::guest::Call(&xdk::D3DDevice_SetRenderTarget, ctx, base, device, 0u, 0u);
      }
      vel::guest::Call(&xdk::D3DDevice_Release, ctx, base, device);
      DeviceContext(base)->device = 0u;
    }
    DeviceContext(base)->deviceCreated = 0u;
  }
}
