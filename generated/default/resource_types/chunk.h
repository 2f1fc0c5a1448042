// LDChunk: the chunk reader over engine streams. Every chunk starts with a
// 12-byte big-endian header {id, word, payload size}; the upper 16 bits of
// the word are the payload's layout version. A payload may itself be a run
// of sub-chunks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct LDChunkHeader {
  vel::be<uint32_t> id;
  vel::be<uint32_t> word;  // version in the upper 16 bits
  vel::be<uint32_t> size;  // payload bytes after the header
  uint16_t Version() const { return static_cast<uint16_t>(static_cast<uint32_t>(word) >> 16); }
};
static_assert(sizeof(LDChunkHeader) == 12);

struct LDChunk {
  LDChunkHeader header;
  uint8_t finished;  // 1 once the stream was brought to (or found past) the end
  uint8_t pad13[3];
  vel::be<uint64_t> end;   // stream position just after the payload
  vel::be<uint64_t> next;  // where the next sub-chunk header begins
};
static_assert(sizeof(LDChunk) == 32);
static_assert(offsetof(LDChunk, finished) == 0x0C);
static_assert(offsetof(LDChunk, end) == 0x10);
static_assert(offsetof(LDChunk, next) == 0x18);

namespace vel::resource_types {
inline constexpr uint32_t kChunkHandlerTable = 0x8249AD40u;  // 64 handler pointers, slot = chunk id
inline constexpr uint32_t kChunkHandlerSlots = 64;
inline constexpr uint32_t kChunkHandlerClass = 0x82068EF4u;
// Results of vel_LDChunk_End and vel_LDChunk_Skip.
inline constexpr uint32_t kChunkEndInPlace = 0, kChunkSkipped = 1, kChunkEndSought = 2, kChunkSeekFailed = 3;
}  // namespace vel::resource_types

KILN_GUEST_DECLARE(vel_LDChunk_Read);                     // (reader, stream) -> 1 header read / 0
KILN_GUEST_DECLARE(vel_LDChunk_ReadSub);                  // (parent, sub, stream) -> 1 / 0
KILN_GUEST_DECLARE(vel_LDChunk_End);                      // (reader, stream) -> 0, 2 or 3
KILN_GUEST_DECLARE(vel_LDChunk_Skip);                     // (reader, stream) -> 1 or 3
KILN_GUEST_DECLARE(vel_LDChunkHandler_HandleChunk);       // (handler, reader, stream, package)
KILN_GUEST_DECLARE(vel_LDChunkHandler_DeletingDestruct);  // (handler, flags)
