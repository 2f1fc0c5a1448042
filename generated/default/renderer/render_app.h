// The render thread's members of the engine application context (guest
// 0x824D4E20): the hand-over state, the render lock with the completed
// loads, the lifecycle events and the render thread object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "base/thread.h"
#include "vel/be.h"

namespace vel::renderer {

inline constexpr uint32_t kRenderAppContext = 0x824D4E20u;
inline constexpr uint32_t kCompletedLoadCapacity = 256;
inline constexpr uint32_t kRenderThreadClass = 0x8206895Cu;
inline constexpr uint32_t kStaticRendererObject = 0x8249C110u;

struct RenderAppContext {
  uint8_t pad0[0xC];
  be<uint32_t> word0C;                                  // +0x0000C
  uint8_t pad10[0x10154 - 0x10];
  uint8_t handOver[0x10370 - 0x10154];                  // +0x10154 the frame builder's hand-over record
  be<uint32_t> rendererObject;                          // +0x10370
  uint8_t pad10374[0x10398 - 0x10374];
  BURecursiveLock renderLock;                           // +0x10398
  be<uint32_t> completedLoads[kCompletedLoadCapacity];  // +0x103AC
  be<uint32_t> completedLoadCount;                      // +0x107AC
  be<uint32_t> shutdownRequested;                       // +0x107B0 events, manual reset
  be<uint32_t> displayInitialised;                      // +0x107B4
  be<uint32_t> renderLoopFinished;                      // +0x107B8
  be<uint32_t> word107BC;                               // +0x107BC
  uint8_t cleared107C0[128];                            // +0x107C0
  BUThreadHead renderThread;                            // +0x10840
};
static_assert(offsetof(RenderAppContext, handOver) == 0x10154);
static_assert(offsetof(RenderAppContext, rendererObject) == 0x10370);
static_assert(offsetof(RenderAppContext, renderLock) == 0x10398);
static_assert(offsetof(RenderAppContext, completedLoads) == 0x103AC);
static_assert(offsetof(RenderAppContext, completedLoadCount) == 0x107AC);
static_assert(offsetof(RenderAppContext, shutdownRequested) == 0x107B0);
static_assert(offsetof(RenderAppContext, cleared107C0) == 0x107C0);
static_assert(offsetof(RenderAppContext, renderThread) == 0x10840);

}  // namespace vel::renderer
