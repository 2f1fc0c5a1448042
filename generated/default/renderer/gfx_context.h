// The graphics device context: the one static guest object through which
// the engine drives the console GPU (display mode, present parameters, main
// targets, bound surfaces, dynamic geometry spaces, rect-list cache, gamma
// inputs). The state-cache block (state_cache.h) follows it directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "renderer/state_cache.h"
#include "vel/be.h"

namespace vel::renderer {

inline constexpr uint32_t kGfxContext = 0x82496C00u;
inline constexpr uint32_t kGfxContextPointer = 0x824E63C8u;
inline constexpr uint32_t kStateCachePointer = 0x824E63D8u;
// The render command queue object behind the context, its sub-object and the
// word that points to the queue.
inline constexpr uint32_t kRenderCommandQueue = 0x82499368u;
inline constexpr uint32_t kCompositionContext = 0x82499388u;
inline constexpr uint32_t kRenderCommandQueuePointer = 0x824E64CCu;
inline constexpr uint32_t kDynamicVertexBytes = 0x200000, kDynamicIndexBytes = 0x10000;
inline constexpr uint32_t kRectListVariants = 11;
inline constexpr uint32_t kDynamicBuffers = 16;

struct GfxContext {
  be<uint32_t> displayWidth;           // +0x000 800 after construction
  be<uint32_t> displayHeight;          // +0x004 600
  be<float> aspect;                    // +0x008
  be<float> standardAspect;            // +0x00C
  be<uint32_t> aspectClass;            // +0x010 0..4
  be<float> displayParam[3];           // +0x014 gamma inputs P1, P2, P3
  uint8_t gammaDirty;                  // +0x020
  uint8_t reserved021[3];
  be<uint32_t> boundColour[2];         // +0x024 render targets 0 and 1
  be<uint32_t> reserved02C[2];
  be<uint32_t> boundDepth;             // +0x034
  be<uint32_t> createDeviceArg;        // +0x038
  uint8_t presentParams[0x7C];         // +0x03C
  be<uint32_t> deviceCreated;          // +0x0B8
  be<uint32_t> device;                 // +0x0BC
  be<uint32_t> reserved0C0;
  be<uint32_t> uninitialised0C4;
  be<uint32_t> vertexHeaders[kDynamicBuffers];  // +0x0C8
  uint8_t vertexLocked;                // +0x108
  uint8_t reserved109[3];
  be<uint32_t> vertexBuffer;           // +0x10C
  be<uint32_t> vertexCursor;           // +0x110
  be<uint32_t> reserved114;
  be<uint32_t> indexHeaders[kDynamicBuffers];   // +0x118
  uint8_t indexLocked;                 // +0x158
  uint8_t reserved159[3];
  be<uint32_t> indexBuffer;            // +0x15C
  be<uint32_t> indexCursor;            // +0x160
  be<uint32_t> reserved164;
  be<uint32_t> frontBuffer;            // +0x168
  be<uint32_t> mainColour;             // +0x16C
  be<uint32_t> mainDepth;              // +0x170
  be<uint32_t> reserved174;
  be<uint32_t> videoMode[12];          // +0x178 XGetVideoMode record
  be<uint32_t> backBufferWidth;        // +0x1A8
  be<uint32_t> backBufferHeight;       // +0x1AC
  uint8_t scaled;                      // +0x1B0
  uint8_t reserved1B1[3];
  be<uint32_t> rectListBuffers[kRectListVariants];  // +0x1B4
  be<uint32_t> rectListCounts[kRectListVariants];   // +0x1E0
  uint8_t reserved20C[0x218 - 0x20C];
  GfxStateCache stateCache;            // +0x218
};
static_assert(offsetof(GfxContext, displayParam) == 0x014);
static_assert(offsetof(GfxContext, gammaDirty) == 0x020);
static_assert(offsetof(GfxContext, boundColour) == 0x024);
static_assert(offsetof(GfxContext, boundDepth) == 0x034);
static_assert(offsetof(GfxContext, presentParams) == 0x03C);
static_assert(offsetof(GfxContext, deviceCreated) == 0x0B8);
static_assert(offsetof(GfxContext, device) == 0x0BC);
static_assert(offsetof(GfxContext, vertexHeaders) == 0x0C8);
static_assert(offsetof(GfxContext, vertexLocked) == 0x108);
static_assert(offsetof(GfxContext, vertexCursor) == 0x110);
static_assert(offsetof(GfxContext, indexHeaders) == 0x118);
static_assert(offsetof(GfxContext, indexLocked) == 0x158);
static_assert(offsetof(GfxContext, indexCursor) == 0x160);
static_assert(offsetof(GfxContext, frontBuffer) == 0x168);
static_assert(offsetof(GfxContext, videoMode) == 0x178);
static_assert(offsetof(GfxContext, backBufferWidth) == 0x1A8);
static_assert(offsetof(GfxContext, scaled) == 0x1B0);
static_assert(offsetof(GfxContext, rectListBuffers) == 0x1B4);
static_assert(offsetof(GfxContext, rectListCounts) == 0x1E0);
static_assert(kGfxContext + offsetof(GfxContext, stateCache) == kStateCacheBlock);

}  // namespace vel::renderer

KILN_GUEST_DECLARE(vel_GfxDevice_ApplyGammaRamp);
KILN_GUEST_DECLARE(vel_GfxDevice_EncodeGammaValue);  // f1 value -> f1 encoded
KILN_GUEST_DECLARE(vel_GfxContext_Construct);  // (context) -> context
KILN_GUEST_DECLARE(vel_GfxContext_Create);    // (engine application context)
KILN_GUEST_DECLARE(vel_GfxContext_Shutdown);  // (engine application context)
