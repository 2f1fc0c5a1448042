// Device initialisation: present parameters from the video mode, the
// console device over a 12 MiB command ring, the three main targets, one
// cleared and presented frame, and the set-up of everything that needs the
// device. A device that cannot be created skips what needs it and still
// signals display-initialised.
#include "renderer/device_init.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "d3d/d3d.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "memory/pool_row.h"
#include "renderer/device_helpers.h"
#include "renderer/gfx_context.h"
#include "renderer/pools.h"
#include "renderer/render_app.h"
#include "renderer/render_targets.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

namespace mk = vel::math::k;

constexpr uint32_t kStandardAspectK184 = 0x82067B48u, kWideAspectK468 = 0x82067C64u;
constexpr uint32_t kAspectK200 = 0x82067B58u, kAspectK204 = 0x82067B5Cu;
constexpr uint32_t kViewRendererTable = 0x82067010u, kFirstFrameClearColour = 0x8206CA00u;
constexpr uint32_t kLargeArea = 921600, kMiddleArea = 707840;
constexpr uint32_t kWideWidth = 1120, kWideHeight = 632, kNarrowWidth = 960, kNarrowHeight = 720;
constexpr uint32_t kBackBufferFormat = 0x1A20AB55u, kDepthFormat = 0x1A220197u, kFrontBufferFormat = 0x18280136u;
constexpr uint32_t kColourSurfaceFormat = 0x182801B6u;
constexpr uint32_t kRingProtection = 0x20000404u;
constexpr uint32_t kViewRendererBytes = 0x5678, kViewRendererEntries = 11, kViewRendererTableAt = 0x5620;
constexpr uint32_t kAppDisplayWidth = 0x0FFE8, kAppDisplayHeight = 0x0FFEC, kAppCameraAspect = 0x0FFF0;
constexpr uint32_t kCanvasWidth = 0x824AB948u, kCanvasHeight = 0x824AB94Cu;
constexpr uint32_t kMainRenderTargetWord = 0x824AB950u;
constexpr uint32_t kVideoWide = 0x184 - 0x178, kVideoHighDefinition = 0x188 - 0x178;
// Neighbours not built yet, reached by address.
constexpr uint32_t kViewRendererInit = 0x821493F8u;
constexpr uint32_t kInitializeRenderResources = 0x8211E208u;
constexpr uint32_t kSetSphereMesh = 0x821561B8u, kSetConeMesh = 0x82156088u;
constexpr uint32_t kRendererMeshObject = 0x82499A58u;
constexpr uint32_t kQueueCreateOrRefresh = 0x82153BD8u;
constexpr uint32_t kAfterFirstClear = 0x822346A8u;
// Device copies written once the device exists.
constexpr uint32_t kDeviceWordsEarly[] = {0x824E63F8u, 0x824E63FCu, 0x824E63F4u};
constexpr uint32_t kDeviceWordsLate[] = {0x82499368u, 0x82499B3Cu, 0x824E63D4u, 0x82499A14u, 0x82499384u,
                                         0x82499370u, 0x8249937Cu, 0x824E65ECu, 0x82499A24u, 0x82499A44u,
                                         0x82499A48u, 0x82499A50u, 0x82499A58u, 0x82499A8Cu};
constexpr uint32_t kPoolGrowth = 4096, kPoolGrowCount = 128;

GfxContext* InitContext(uint8_t* base) { return Rec<GfxContext>(base, kGfxContext); }
uint32_t PresentWord(uint8_t* base, uint32_t offset) {
  return vel::base::Load32(base, kGfxContext + offsetof(GfxContext, presentParams) + offset);
}
void SetPresentWord(uint8_t* base, uint32_t offset, uint32_t value) {
  vel::base::Store32(base, kGfxContext + offsetof(GfxContext, presentParams) + offset, value);
}

// The view-renderer record: three words cleared and the eleven 8-byte
// entries of the image's table, ordered by their fourth byte (stable).
uint32_t MakeViewRenderer(PPCContext& ctx, uint8_t* base) {
  const uint32_t record = vel::memory::Alloc(ctx, base, kViewRendererBytes, 16);
  if (record == 0) return 0;
  for (uint32_t w : {0x000u, 0x234u, 0x2A8u}) vel::base::Store32(base, record + w, 0);
  uint64_t entries[kViewRendererEntries];
  for (uint32_t i = 0; i < kViewRendererEntries; ++i) {
    entries[i] = kiln::memory::Load<uint64_t>(base, kViewRendererTable + 8 * i);
  }
  std::stable_sort(std::begin(entries), std::end(entries), [](uint64_t l, uint64_t r) {
    return uint8_t(l >> 32) < uint8_t(r >> 32);  // the fourth byte of the big-endian entry
  });
  for (uint32_t i = 0; i < kViewRendererEntries; ++i) {
    kiln::memory::Store<uint64_t>(base, record + kViewRendererTableAt + 8 * i, entries[i]);
  }
  return record;
}

void SetUpRendererPools(PPCContext& ctx, uint8_t* base) {
  for (const vel::memory::PoolRow* row : {&kVSCacheNodePool, &kPSCacheNodePool, &kShaderBundleNodePool}) {
    vel::memory::StartUpPool(ctx, base, *row, kPoolGrowth, kPoolGrowCount);
  }
}

}  // namespace

KILN_IMAGE_UNKNOWN("renderer: wide-screen aspect K468", kWideAspectK468, 4);
KILN_IMAGE_UNKNOWN("renderer: aspect class threshold K200", kAspectK200, 4);
KILN_IMAGE_UNKNOWN("renderer: aspect class threshold K204", kAspectK204, 4);
KILN_IMAGE_UNKNOWN("renderer: view-renderer table", kViewRendererTable, 8 * kViewRendererEntries);
KILN_IMAGE_UNKNOWN("renderer: first frame clear colour", kFirstFrameClearColour, 16);
KILN_IMAGE_ZERO("renderer: display records", kDisplayRecordWord, 8);

KILN_GUEST_FUNCTION(vel_GfxDevice_SetupPresentParams, 0x8210BE20) {
  const uint32_t W = ctx.r3.u32, H = ctx.r4.u32;
  const float standard = mk::F(base, kStandardAspectK184), wide_value = mk::F(base, kWideAspectK468);
  const float aspect = float(W) / float(H);
  const bool wide = std::fabs(aspect - standard) >= std::fabs(aspect - wide_value);
  const uint64_t area = uint64_t(W) * H;
  uint32_t w = W, h = H, bw = W, bh = H;
  if (area > kMiddleArea) {
    w = wide ? kWideWidth : kNarrowWidth;
    h = wide ? kWideHeight : kNarrowHeight;
    if (area >= kLargeArea) bw = w, bh = h;
  }
  const float a = float(w) / float(h);
  GfxContext* g = InitContext(base);
  uint32_t aspect_class;
  float value = a;
  if (a <= mk::F(base, mk::kZeroA)) {
    aspect_class = 4;
    value = g->standardAspect;
  } else if (a <= mk::F(base, kAspectK200)) {
    aspect_class = 0;
  } else if (a <= standard) {
    aspect_class = 1;
  } else if (a <= mk::F(base, kAspectK204)) {
    aspect_class = 2;
  } else {
    aspect_class = 3;
  }
  g->aspect = value;
  g->aspectClass = aspect_class;
  g->displayWidth = w;
  g->displayHeight = h;
  g->scaled = (w != bw || h != bh) ? 1 : 0;
  g->backBufferWidth = bw;
  g->backBufferHeight = bh;
  const struct {
    uint32_t offset, value;
  } words[] = {{0x00, bw}, {0x04, bh}, {0x08, kBackBufferFormat}, {0x0C, 0}, {0x10, 0},
               {0x18, 1},  {0x24, 0},  {0x28, kDepthFormat},      {0x34, 2}, {0x38, 1}, {0x3C, 1}};
  for (const auto& p : words) SetPresentWord(base, p.offset, p.value);
  g->createDeviceArg = 1u;
}

KILN_GUEST_FUNCTION(GfxCreateMainTargets, 0x8210BD30) {
  const uint32_t bw = InitContext(base)->backBufferWidth, bh = InitContext(base)->backBufferHeight;
  const uint32_t front = vel::guest::Call<uint32_t>(&xdk::D3DDevice_CreateTexture, ctx, base, bw, bh, 1u, 1u, 0u,
                                                    kFrontBufferFormat, 0u, 3u);
  InitContext(base)->frontBuffer = front;
  vel::guest::StackFrame frame(ctx, base, 16);
  auto* params = Rec<vel::be<uint32_t>>(base, frame.local(0));
  for (int i = 0; i < 4; ++i) params[i] = 0u;
  const uint32_t colour =
      vel::guest::Call<uint32_t>(&xdk::D3DDevice_CreateSurface, ctx, base, bw, bh, kColourSurfaceFormat, 0u, frame.local(0));
  InitContext(base)->mainColour = colour;
  // The depth surface follows the colour surface in EDRAM: its size in tiles.
  const uint32_t tiles = uint32_t(uint64_t((bw + 79) / 80) * 80 * ((bh + 15) & ~15u) * 4 / 5120);
  params = Rec<vel::be<uint32_t>>(base, frame.local(0));
  params[0] = tiles;
  const uint32_t depth =
      vel::guest::Call<uint32_t>(&xdk::D3DDevice_CreateSurface, ctx, base, bw, bh, kDepthFormat, 0u, frame.local(0));
  InitContext(base)->mainDepth = depth;
}

KILN_GUEST_FUNCTION(GfxDevice_Init, 0x8210B700) {
  InitContext(base)->deviceCreated = 1u;
  const uint32_t video = kGfxContext + offsetof(GfxContext, videoMode);
  vel::guest::Call(&xdk::XMemSet, ctx, base, video, 0u, 0x30u);
  vel::guest::CallByName("XGetVideoMode", ctx, base, video);
  const bool wide = vel::base::Load32(base, video + kVideoWide) != 0;
  vel::base::Store32(base, kRenderAppContext + kAppCameraAspect,
                     vel::base::Load32(base, wide ? kWideAspectK468 : kStandardAspectK184));
  kiln::memory::Store<uint8_t>(base, kHighDefinitionByte,
                               vel::base::Load32(base, video + kVideoHighDefinition) != 0 ? 1 : 0);
  vel::guest::CallAt(vel::guest::AddressOf(&vel_GfxDevice_SetupPresentParams), ctx, base,
                     vel::base::Load32(base, video), vel::base::Load32(base, video + 4));

  const uint32_t ring = vel::guest::Call<uint32_t>(&xdk::XPhysicalAlloc, ctx, base, kCommandRingBytes, 0xFFFFFFFFu,
                                                   32u, kRingProtection);
  SetPresentWord(base, 0x58, ring);
  SetPresentWord(base, 0x54, kCommandRingBytes);
  SetPresentWord(base, 0x40, kFrontBufferFormat);

  vel::guest::StackFrame frame(ctx, base, 32);
  const uint32_t device_out = frame.local(0), clear_colour = frame.local(16);
  vel::base::Store32(base, device_out, 0);
  const int32_t created = vel::guest::Call<int32_t>(&xdk::Direct3D_CreateDevice, ctx, base,
                                                    uint32_t(InitContext(base)->createDeviceArg),
                                                    kGfxContext + uint32_t(offsetof(GfxContext, presentParams)),
                                                    device_out);
  const uint32_t device = vel::base::Load32(base, device_out);
  InitContext(base)->device = device;
  if (created < 0 || device == 0) {
    KILN_LOG_ERROR(vel, "[renderer] the console device could not be created ({:#x})", uint32_t(created));
    ctx.r3.u64 = 0;
    return;
  }
  vel::guest::Call(&GfxCreateMainTargets, ctx, base);
  vel::guest::Call(&xdk::D3DDevice_SetScreenExtentQueryMode, ctx, base, device, 0u);
  vel::base::Store32(base, kViewRendererWord, MakeViewRenderer(ctx, base));
  vel::guest::CallAt(kViewRendererInit, ctx, base);
  vel::base::Store32(base, 0x824E65F0u, device);

  const uint32_t colour = InitContext(base)->mainColour;
  if (uint32_t(InitContext(base)->boundColour[0]) != colour) {
    InitContext(base)->boundColour[0] = colour;
    vel::guest::Call(&xdk::D3DDevice_SetRenderTarget, ctx, base, device, 0u, colour);
  }
  const double k48 = mk::F(base, mk::kZeroA);
  vel::guest::Call(&vel_GfxDevice_ClearPackedColor, ctx, base, 1u, 0u, k48, 0u);
  vel::guest::CallAt(kAfterFirstClear, ctx, base, device, 0u);
  std::memcpy(Rec<uint8_t>(base, clear_colour), Rec<uint8_t>(base, kFirstFrameClearColour), 16);
  vel::guest::Call(&GfxDevice_ResolveTexture, ctx, base, 0x100u, 0u, uint32_t(InitContext(base)->frontBuffer), 0u, 0u,
                   clear_colour, clear_colour, k48);
  vel::guest::Call(&xdk::D3DDevice_Swap, ctx, base, device, uint32_t(InitContext(base)->frontBuffer));
  vel::guest::Call(&vel_GfxDevice_ApplyGammaRamp, ctx, base);
  vel::guest::Call(&vel_GfxDevice_BuildRectListGeometry, ctx, base);
  ctx.r3.u64 = device;
}

KILN_GUEST_FUNCTION(vel_GfxDevice_InitDisplay, 0x8210D018) {
  const uint32_t device = vel::guest::Call<uint32_t>(&GfxDevice_Init, ctx, base);
  const GfxContext* g = InitContext(base);
  vel::base::Store32(base, kRenderAppContext + kAppDisplayWidth, g->displayWidth);
  vel::base::Store32(base, kRenderAppContext + kAppDisplayHeight, g->displayHeight);
  vel::base::Store32(base, kCanvasWidth, g->backBufferWidth);
  vel::base::Store32(base, kCanvasHeight, g->backBufferHeight);
  if (device != 0) {
    InitContext(base)->stateCache.device = device;
    InitContext(base)->stateCache.initialised = 1;
    vel::guest::Call(&vel_GfxDevice_ResetRenderStates, ctx, base);
  }
  vel::guest::Call(&xdk::SetEvent, ctx, base,
                   uint32_t(Rec<RenderAppContext>(base, kRenderAppContext)->displayInitialised));
  for (uint32_t w : kDeviceWordsEarly) vel::base::Store32(base, w, device);
  if (device == 0) {
    // Nothing that needs the device: the render thread flags the failure.
    ctx.r3.u64 = 0;
    return;
  }
  SetUpRendererPools(ctx, base);
  for (uint32_t w : kDeviceWordsLate) vel::base::Store32(base, w, device);
  vel::guest::Call(&vel_RenderTargetMgr_InitializePools, ctx, base, uint32_t(InitContext(base)->displayWidth),
                   uint32_t(InitContext(base)->displayHeight));
  vel::guest::CallAt(kInitializeRenderResources, ctx, base, device);

  const uint32_t meshes = kRenderAppContext + kGeneratedMeshesOffset;
  vel::guest::Call(&vel_GfxDevice_BuildSphereAndConeMeshes, ctx, base, meshes);
  const uint32_t sphere = vel::base::Load32(base, meshes), cone = vel::base::Load32(base, meshes + 4);
  vel::guest::CallAt(kSetSphereMesh, ctx, base, kRendererMeshObject, vel::base::Load32(base, meshes + 8), sphere);
  vel::guest::CallAt(kSetConeMesh, ctx, base, kRendererMeshObject, vel::base::Load32(base, meshes + 12), cone);
  vel::memory::FreeUser(ctx, base, sphere);
  vel::memory::FreeUser(ctx, base, cone);

  const uint32_t record = vel::memory::Alloc(ctx, base, 8, 16);
  if (record != 0) {
    vel::base::Store32(base, record, 0);
    vel::base::Store32(base, record + 4, 0);
  }
  vel::base::Store32(base, kDisplayRecordWord, record);

  if (const uint32_t target = vel::base::Load32(base, kMainRenderTargetWord); target != 0) {
    const uint32_t k48 = mk::Word(base, mk::kZeroA);
    vel::base::Store32(base, target + 0x08, k48);
    vel::base::Store32(base, target + 0x0C, k48);
    kiln::memory::Store<float>(base, target + 0x10, float(uint32_t(InitContext(base)->displayWidth)));
    kiln::memory::Store<float>(base, target + 0x14, float(uint32_t(InitContext(base)->displayHeight)));
    vel::guest::CallAt(kQueueCreateOrRefresh, ctx, base, target);
  }
  ctx.r3.u64 = 1;
}
