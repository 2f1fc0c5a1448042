// The render targets a draw or clear goes to, read from the device block as
// words, and the one table of reasons a draw is dropped.
#pragma once

#include <cstdint>

namespace vel::gpu {

struct DeviceView;
struct TargetWords;

// Colour targets 0..3 up to the first that is missing or unreadable, then the
// depth-stencil surface (0 when unreadable). True when any target is bound.
bool CaptureTargetWords(const DeviceView& view, TargetWords& targets);

// Why a draw could not be captured faithfully; each has a fixed text and
// rate-limit key.
enum class DrawDrop : uint32_t {
  kDeviceUnreadable,
  kNoVertexShader,
  kShaderCacheMiss,
  kNoTargets,
  kNoInputLayout,
  kStreamUnreadable,
  kRectListExpansion,
  kUploadIndices,
  kEmptyIndexList,
  kUploadZeroBuffer,
  kUploadVertices,
  kVertexRangeOutside,
  kVertexRangeTooLarge,
  kConstantUpload,
  kPixelShaderUnreadable,
  kBeginVerticesUnreadable,
  kIndexBufferUnreadable,
};

struct DrawDropInfo {
  const char* text;
  uint64_t key;
};
const DrawDropInfo& DrawDropReason(DrawDrop drop);

// Counts the drop for the trace summary and logs it when the diagnostic
// limiter allows: "[draw] dropped: {reason} (x{occurrences})".
void Dropped(DrawDrop drop);

}  // namespace vel::gpu
