// The render thread's replay slots and their dispatch.
#include "gpu/render_thread/replay_seams.h"

#include <atomic>
#include <cstdlib>

#include "kiln/logging.h"

namespace vel::gpu {
namespace {

std::atomic<ReplayDrawFn> g_replay_draw{nullptr};
std::atomic<ReplayClearFn> g_replay_clear{nullptr};
std::atomic<ReplayResolveFn> g_replay_resolve{nullptr};
std::atomic<PresentFn> g_present{nullptr};
std::atomic<NotifyUnlockFn> g_notify_unlock{nullptr};
std::atomic<DrawSortKeyFn> g_draw_sort_key{nullptr};

[[noreturn]] void ReplayNotBuilt(const char* what) {
  KILN_LOG_ERROR(vel, "[gpu] {} is not part of this build; the render thread cannot replay this command", what);
  kiln::FlushLogging();
  std::abort();
}

}  // namespace

void SetReplayDrawLocked(ReplayDrawFn fn) { g_replay_draw.store(fn); }
void SetReplayClearLocked(ReplayClearFn fn) { g_replay_clear.store(fn); }
void SetReplayResolveLocked(ReplayResolveFn fn) { g_replay_resolve.store(fn); }
void SetPresentLocked(PresentFn fn) { g_present.store(fn); }
void SetNotifyResourceUnlockedLocked(NotifyUnlockFn fn) { g_notify_unlock.store(fn); }
void SetDrawSortKey(DrawSortKeyFn fn) { g_draw_sort_key.store(fn); }

void ReplayDrawLocked(VideoState& video, const DrawPacket& draw) {
  ReplayDrawFn fn = g_replay_draw.load(std::memory_order_acquire);
  if (!fn) ReplayNotBuilt("ReplayDrawLocked");
  fn(video, draw);
}

void ReplayClearLocked(VideoState& video, const ClearPacket& clear) {
  ReplayClearFn fn = g_replay_clear.load(std::memory_order_acquire);
  if (!fn) ReplayNotBuilt("ReplayClearLocked");
  fn(video, clear);
}

void ReplayResolveLocked(VideoState& video, const ResolvePacket& resolve) {
  ReplayResolveFn fn = g_replay_resolve.load(std::memory_order_acquire);
  if (!fn) ReplayNotBuilt("ReplayResolveLocked");
  fn(video, resolve);
}

void PresentLocked(VideoState& video, uint32_t frontBuffer) {
  PresentFn fn = g_present.load(std::memory_order_acquire);
  if (!fn) ReplayNotBuilt("PresentLocked");
  fn(video, frontBuffer);
}

void NotifyResourceUnlockedLocked(VideoState& video, uint32_t address) {
  NotifyUnlockFn fn = g_notify_unlock.load(std::memory_order_acquire);
  if (!fn) ReplayNotBuilt("NotifyResourceUnlockedLocked");
  fn(video, address);
}

uint64_t DrawSortKey(const DrawPacket& draw, uint32_t* depthFunction) {
  DrawSortKeyFn fn = g_draw_sort_key.load(std::memory_order_acquire);
  if (!fn) ReplayNotBuilt("DrawSortKey");
  return fn(draw, depthFunction);
}

}  // namespace vel::gpu
