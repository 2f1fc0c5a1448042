// What the render thread replays each command kind with. The draw, clear and
// unlock replays and the draw sort key belong to the draw replay, the resolve
// replay and the present pass to the present path; their owners install them
// at static initialisation and tests install doubles. A command whose replay
// is not installed logs and ends the program: nothing would be drawn.
#pragma once

#include <cstdint>

namespace vel::gpu {

struct VideoState;
struct DrawPacket;
struct ClearPacket;
struct ResolvePacket;

using ReplayDrawFn = void (*)(VideoState&, const DrawPacket&);
using ReplayClearFn = void (*)(VideoState&, const ClearPacket&);
using ReplayResolveFn = void (*)(VideoState&, const ResolvePacket&);
// frontBuffer: the guest address of the front-buffer surface, 0 = overlay only.
using PresentFn = void (*)(VideoState&, uint32_t frontBuffer);
using NotifyUnlockFn = void (*)(VideoState&, uint32_t address);
// The draw's 64-bit sort key (0: not sortable) and its 3-bit depth compare function.
using DrawSortKeyFn = uint64_t (*)(const DrawPacket&, uint32_t* depthFunction);

void SetReplayDrawLocked(ReplayDrawFn fn);
void SetReplayClearLocked(ReplayClearFn fn);
void SetReplayResolveLocked(ReplayResolveFn fn);
void SetPresentLocked(PresentFn fn);
void SetNotifyResourceUnlockedLocked(NotifyUnlockFn fn);
void SetDrawSortKey(DrawSortKeyFn fn);

// The installed replays (video mutex held).
void ReplayDrawLocked(VideoState& video, const DrawPacket& draw);
void ReplayClearLocked(VideoState& video, const ClearPacket& clear);
void ReplayResolveLocked(VideoState& video, const ResolvePacket& resolve);
void PresentLocked(VideoState& video, uint32_t frontBuffer);
void NotifyResourceUnlockedLocked(VideoState& video, uint32_t address);
uint64_t DrawSortKey(const DrawPacket& draw, uint32_t* depthFunction);

}  // namespace vel::gpu
