// vel_BUStream_SetPos: the base stream's repositioning. A target inside the
// buffered window only moves the position in the window; any other target
// goes to the derived stream's own repositioning (slot 4).
#include "stream/bu_stream.h"
#include "stream/stream_util.h"

namespace {
// Mode word of a stream open for reading only: seeks past a known size stop
// at the size.
constexpr uint16_t kSetPosReadOnlyMode = 1;
}  // namespace

// (stream, position u64, origin: 0 from the start, 1 relative) -> new position u64
KILN_GUEST_FUNCTION(vel_BUStream_SetPos, vel::stream::kStreamSetPos) {
  uint32_t s = ctx.r3.u32;
  uint64_t offset = ctx.r4.u64;
  uint32_t origin = ctx.r5.u32;
  BUStream* st = vel::stream::S(base, s);
  uint64_t window_pos = st->windowPos;
  uint64_t target = origin == 1 ? window_pos + st->pos + offset : offset;
  uint64_t size = st->size;
  if (size != 0 && target > size && st->mode == kSetPosReadOnlyMode) target = size;
  if (target >= window_pos && target < window_pos + st->end) {
    st->pos = static_cast<uint32_t>(target - window_pos);
  } else {
    vel::guest::CallVirtual(ctx, base, s, vel::stream::kSlotSetPos, target, origin);
  }
  ctx.r3.u64 = uint64_t(st->windowPos) + st->pos;
}
