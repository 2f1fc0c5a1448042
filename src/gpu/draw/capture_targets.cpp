// Target words and draw drops.
#include "gpu/draw/capture_targets.h"

#include "gpu/diag.h"
#include "gpu/draw/device_view.h"
#include "gpu/draw/draw_packet.h"
#include "gpu/trace/d3d_trace.h"
#include "kiln/logging.h"

namespace vel::gpu {
namespace {

constexpr uint32_t kDeviceColourTargets = 0x31F8;
constexpr uint32_t kDeviceDepthStencil = 0x3208;
constexpr uint32_t kColourInfoOffsets[4] = {0x2884, 0x288C, 0x2890, 0x2894};

// In the order of DrawDrop.
constexpr DrawDropInfo kDrawDrops[] = {
    {"device unreadable", 0x6000},
    {"no vertex shader bound", 0x6001},
    {"shader cache miss", 0x6002},
    {"no render target or depth surface bound", 0x6003},
    {"no input layout for the bound declaration", 0x6004},
    {"stream source unreadable", 0x6005},
    {"rect list expansion failed", 0x6009},
    {"upload ring exhausted (indices)", 0x600A},
    {"empty index list", 0x600B},
    {"upload ring exhausted (zero buffer)", 0x600C},
    {"upload ring exhausted (vertices)", 0x600D},
    {"vertex range outside the stream", 0x600E},
    {"vertex range implausibly large", 0x600F},
    {"constant upload failed", 0x6010},
    {"pixel shader object unreadable", 0x6013},
    {"BeginVertices data unreadable", 0x6015},
    {"index buffer unreadable", 0x6020},
};
static_assert(sizeof(kDrawDrops) / sizeof(kDrawDrops[0]) == uint32_t(DrawDrop::kIndexBufferUnreadable) + 1);

}  // namespace

bool CaptureTargetWords(const DeviceView& view, TargetWords& targets) {
  targets.colourCount = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t surface = view.U32(kDeviceColourTargets + 4 * i);
    if (surface == 0 || !ReadSurfaceHeaderWords(surface, targets.colourHeader[i])) break;
    targets.colour[i] = surface;
    targets.colourInfo[i] = view.U32(kColourInfoOffsets[i]);
    targets.colourCount = i + 1;
  }
  targets.depth = view.U32(kDeviceDepthStencil);
  if (targets.depth != 0 && !ReadSurfaceHeaderWords(targets.depth, targets.depthHeader)) targets.depth = 0;
  return targets.colourCount > 0 || targets.depth != 0;
}

const DrawDropInfo& DrawDropReason(DrawDrop drop) { return kDrawDrops[uint32_t(drop)]; }

void Dropped(DrawDrop drop) {
  if (!trace::g_trace_ready.load(std::memory_order_acquire) || trace::g_summary_on.load(std::memory_order_relaxed)) {
    trace::BumpSlow(trace::Counter::kDropped);
  }
  const DrawDropInfo& info = DrawDropReason(drop);
  uint32_t seen = 0;
  if (DiagShouldLog(info.key, &seen)) KILN_LOG_WARN(vel, "[draw] dropped: {} (x{})", info.text, seen + 1);
}

}  // namespace vel::gpu
