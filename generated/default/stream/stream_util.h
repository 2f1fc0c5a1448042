// Helpers shared by the stream routines: the window arithmetic and the
// virtual slot calls.
#pragma once

#include "kiln/guest_memory.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"

namespace vel::stream {

inline BUStream* S(uint8_t* base, uint32_t s) { return reinterpret_cast<BUStream*>(kiln::memory::Translate(base, s)); }

// end - position in window; a position past the end (a damaged record) counts as no room.
inline uint32_t Remaining(const BUStream* st) {
  uint32_t end = st->end, pos = st->pos;
  return end > pos ? end - pos : 0;
}

inline void UpdateBuf(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t flag) {
  guest::CallVirtual(ctx, base, s, kSlotUpdateBuf, flag);
}
inline void FlushBuf(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t flag) {
  guest::CallVirtual(ctx, base, s, kSlotFlushBuf, flag);
}

// Size tracking after a buffered write.
inline void TrackSize(BUStream* st) {
  if (st->sizeTracking == 1) {
    uint64_t at = st->windowPos + uint64_t(st->pos);
    if (at > st->size) st->size = at;
  }
}

// The engine's global allocation (operator new): engine heap, alignment 16.
inline uint32_t GlobalAlloc(PPCContext& ctx, uint8_t* base, uint32_t size) {
  return guest::CallAt<uint32_t>(kAllocSaveGameData, ctx, base, size);
}

}  // namespace vel::stream
