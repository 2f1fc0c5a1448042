// A streamed voice's block buffer: the leading block of its stream (seek
// tables, trailing area, text data) read behind a 40-byte head.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct ADStreamBlockHead {
  vel::be<uint32_t> capacity;  // bytes, the head included
  vel::be<uint32_t> blockSize;
  vel::be<uint32_t> textStart;
  vel::be<uint32_t> dataStart;  // just behind the head
  vel::be<uint32_t> readPointer;
  vel::be<uint32_t> trailingStart;
  vel::be<uint32_t> unused18;
  uint8_t pad1C[4];
  vel::be<uint64_t> positionAfter;  // file position after the block
};
static_assert(offsetof(ADStreamBlockHead, dataStart) == 12);
static_assert(offsetof(ADStreamBlockHead, trailingStart) == 20);
static_assert(offsetof(ADStreamBlockHead, positionAfter) == 32);
static_assert(sizeof(ADStreamBlockHead) == 40);

// The block data's own head: three table lengths (entries), then the
// starts of the three tables and the end of the third.
struct ADStreamSeekHead {
  vel::be<uint32_t> lengths[3];
  uint8_t pad0C[4];
  vel::be<uint32_t> tables[3];
  vel::be<uint32_t> end;
};
static_assert(offsetof(ADStreamSeekHead, tables) == 0x10);
static_assert(sizeof(ADStreamSeekHead) == 32);

namespace vel::voices::streams {
// Voice flag: the block's read is in flight.
inline constexpr uint32_t kBlockReadPending = 0x10000;
}  // namespace vel::voices::streams

KILN_GUEST_DECLARE(vel_ADVoice_ReadStreamBlock);   // (voice, stream, header, offset u64 or -1) -> bytes the block spans
KILN_GUEST_DECLARE(vel_ADVoice_ApplyStreamBlock);  // (voice, stream, header) -> bool
