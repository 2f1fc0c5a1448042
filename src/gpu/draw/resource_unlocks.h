// The resource unlock table: every guest resource the game unlocks gets the
// next value of one global sequence, so that uploaders and geometry mirrors
// can tell whether the CPU rewrote a resource since they last looked.
#pragma once

#include <cstdint>

namespace vel::gpu {

// Game thread (any thread): numbers the unlock and hands it to the render
// thread, or applies it at once when no render thread runs and the video
// lock is free; when the lock is busy only the texture-cache epoch moves.
void NotifyResourceUnlocked(uint32_t key);
// The key's unlock sequence number, 0 when it was never unlocked. Any thread;
// a per-thread cache of 8 entries spares the lock while nothing was unlocked.
uint64_t ResourceUnlockSeq(uint32_t key);

}  // namespace vel::gpu
