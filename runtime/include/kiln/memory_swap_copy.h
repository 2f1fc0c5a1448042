// Copies of guest data that undo its big-endian byte order.
#pragma once

#include <cstddef>

namespace kiln::memory {

// Copies count 32-bit words from src to dst, reversing the bytes of each.
// Either pointer may have any alignment; the ranges must not overlap.
void copy_and_swap_32_unaligned(void* dst, const void* src, size_t count);

}  // namespace kiln::memory
