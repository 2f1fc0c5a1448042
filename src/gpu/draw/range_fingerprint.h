// The fingerprint the geometry caches use to notice rewritten guest memory:
// a multiply-xor hash of the first and the last 16 bytes of a range (words
// as stored in memory, truncated to a multiple of 4). A rewrite in the
// middle of a range without an unlock is not seen, by design: the unlock
// sequence catches the rewrites the game announces.
#pragma once

#include <cstdint>

namespace vel::gpu {

// 0 for fewer than 4 bytes.
uint64_t RangeFingerprint(const uint8_t* bytes, uint64_t length);

}  // namespace vel::gpu
