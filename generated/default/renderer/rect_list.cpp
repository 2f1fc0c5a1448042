// Full-screen rect lists: the screen split into vertical strips of 160
// pixels, prebuilt for the back buffer and each power-of-two reduction of it
// (eleven variants), drawn as the console's rect-list primitive.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/record.h"
#include "d3d/d3d.h"
#include "d3d/d3d_device.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "renderer/device_helpers.h"
#include "renderer/dynamic_space.h"
#include "renderer/gfx_context.h"
#include "renderer/guest_divide.h"
#include "vel/guest_call.h"
#include "xdk/crt_math.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kRectListPrimitive = 8;
constexpr uint32_t kRectVertexStride = 16, kRectBytes = 3 * kRectVertexStride;
constexpr uint32_t kLastVariant = kRectListVariants - 1;

GfxContext* RectContext(uint8_t* base) { return Rec<GfxContext>(base, kGfxContext); }

// Rectangles of variant k for a display width: ceil(width / 160), halved
// per variant while at least 3, else 1.
uint32_t RectCount(uint8_t* base, uint32_t display_width, uint32_t k) {
  uint32_t n = kiln::memory::Load<uint8_t>(base, kSingleRectangleByte) != 0
                   ? 1u
                   : (display_width + kRectStripPixels - 1) / kRectStripPixels;
  for (uint32_t i = 0; i < k; ++i) n = n >= 3 ? n / 2 : 1;
  return n;
}

float SumRounded(float a, float b) { return float(double(a) + double(b)); }

void WriteRectangles(uint8_t* base, uint32_t data, uint32_t n) {
  namespace mk = vel::math::k;
  const float a = mk::F(base, mk::kMinusOneA), b = mk::F(base, mk::kOneA);
  const float z = mk::F(base, mk::kZeroA), s = mk::F(base, mk::kTwoA);
  const float du = b / float(n);
  const float dx = du * s;
  const float bottom = float(double(b) - double(b) * double(s));
  const float v_bottom = SumRounded(z, b);
  auto* out = Rec<vel::be<float>>(base, data);
  float x = a, u = z;
  for (uint32_t j = 0; j < n; ++j) {
    const float x1 = SumRounded(x, dx), u1 = SumRounded(u, du);
    const float corners[12] = {x, b, u, z, x1, b, u1, z, x, bottom, u, v_bottom};
    for (float c : corners) *out++ = c;
    x = x1;
    u = u1;
  }
}

}  // namespace

KILN_IMAGE_ZERO("renderer: single-rectangle rect lists", kSingleRectangleByte, 1);

KILN_GUEST_FUNCTION(vel_GfxDevice_BuildRectListGeometry, 0x8210C030) {
  const uint32_t width = RectContext(base)->displayWidth;
  for (uint32_t k = 0; k < kRectListVariants; ++k) {
    const uint32_t n = RectCount(base, width, k);
    RectContext(base)->rectListCounts[k] = n;
    const uint32_t header = MakeGpuBuffer(ctx, base, false, n * kRectBytes);
    if (header == 0) {
      KILN_LOG_ERROR(vel, "[renderer] no memory for rect-list variant {} ({} rectangles)", k, n);
      continue;
    }
    RectContext(base)->rectListBuffers[k] = header;
    vel::guest::Call(&xdk::D3D_LockResource, ctx, base, header);
    WriteRectangles(base, Rec<xdk::d3d::D3DBufferHeader>(base, header)->data & ~3u, n);
    vel::guest::Call(&xdk::D3D_UnlockResource, ctx, base, header);
  }
}

// The variant is the truncated natural logarithm of back-buffer width /
// target width, clamped to 0..10 (a width of 0 traps and gives ratio 0).
KILN_GUEST_FUNCTION(vel_GfxDevice_SelectRectListGeometry, 0x8210C470) {
  const uint32_t width = ctx.r3.u32, count_out = ctx.r4.u32;
  const uint32_t ratio = DivideOrTrap(ctx, base, RectContext(base)->backBufferWidth, width);
  const double logarithm = vel::guest::Call<double>(&xdk::log, ctx, base, double(float(ratio)));
  int64_t k = std::isnan(logarithm) ? 0 : int64_t(std::trunc(std::clamp(logarithm, -1.0, 11.0)));
  if (k < 0 || k > int64_t(kLastVariant)) {
    KILN_LOG_WARN(vel, "[renderer] rect list for target width {} has no variant: clamped", width);
    k = std::clamp<int64_t>(k, 0, kLastVariant);
  }
  const GfxContext* g = RectContext(base);
  vel::base::Store32(base, count_out, g->rectListCounts[k]);
  ctx.r3.u64 = uint32_t(g->rectListBuffers[k]);
}

KILN_GUEST_FUNCTION(vel_GfxDevice_DrawRectListForCurrentTarget, 0x8210AE68) {
  const GfxContext* g = RectContext(base);
  uint32_t width = g->displayWidth;
  const uint32_t surface = g->boundColour[0] != 0u ? uint32_t(g->boundColour[0]) : uint32_t(g->boundDepth);
  if (surface != 0) width = Rec<xdk::d3d::D3DSurfaceHeader>(base, surface)->words[3] >> 18;
  vel::guest::StackFrame frame(ctx, base, 8);
  const uint32_t buffer = vel::guest::Call<uint32_t>(&vel_GfxDevice_SelectRectListGeometry, ctx, base, width,
                                                     frame.local(0));
  const uint32_t n = vel::base::Load32(base, frame.local(0));
  if (buffer == 0) {
    // Its allocation failed at device initialisation; said once, not per frame.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
      KILN_LOG_WARN(vel, "[renderer] rect-list variant for width {} has no buffer: not drawn", width);
    }
    return;
  }
  const uint32_t device = RectContext(base)->device;
  vel::guest::Call(&xdk::D3DDevice_SetStreamSource, ctx, base, device, 0u, buffer, 0u, kRectVertexStride, uint64_t(1));
  vel::guest::Call(&xdk::D3DDevice_DrawVertices, ctx, base, device, kRectListPrimitive, 0u, 3 * n);
}
