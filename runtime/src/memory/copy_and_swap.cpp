#include "kiln/memory_swap_copy.h"

#include <cstdint>
#include <cstring>

namespace kiln::memory {

void copy_and_swap_32_unaligned(void* dst, const void* src, size_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  // memcpy through a register: any alignment, and the compiler turns the loop
  // into unaligned vector loads and byte shuffles.
  for (size_t i = 0; i < count; ++i) {
    uint32_t word;
    std::memcpy(&word, s + i * 4, 4);
    word = __builtin_bswap32(word);
    std::memcpy(d + i * 4, &word, 4);
  }
}

}  // namespace kiln::memory
