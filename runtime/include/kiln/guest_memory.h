// Guest address translation and big-endian access, the hot path of all guest
// code. One host reservation holds the console's whole 32-bit space; the
// physical-heap view (guest 0xE0000000 and up) lies one page further on.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kiln::memory {

inline constexpr uint32_t kPhysicalViewStart = 0xE0000000u;
inline constexpr uint32_t kPhysicalViewOffset = 0x1000u;
// Host bytes reserved for the guest space (4 GB plus the view's extra page).
inline constexpr uint64_t kReservationSize = 0x100000000ull + 0x10000ull;

// Host address of a guest address in the physical-heap view. Out of line and
// cold: few accesses go there, and keeping it off the common path leaves every
// other access one compare and a branch that is not taken.
[[gnu::cold, gnu::noinline]] inline uint8_t* TranslatePhysicalView(uint8_t* base, uint32_t a) {
  return base + (uint64_t(a) + kPhysicalViewOffset);
}

// Host address of guest address a.
inline uint8_t* Translate(uint8_t* base, uint32_t a) {
  if (a >= kPhysicalViewStart) [[unlikely]] return TranslatePhysicalView(base, a);
  return base + a;
}

template <typename T>
inline T ByteSwap(T v) {
  static_assert(std::is_trivially_copyable_v<T>);
  if constexpr (sizeof(T) == 1) {
    return v;
  } else if constexpr (sizeof(T) == 2) {
    uint16_t u;
    std::memcpy(&u, &v, 2);
    u = __builtin_bswap16(u);
    std::memcpy(&v, &u, 2);
    return v;
  } else if constexpr (sizeof(T) == 4) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    u = __builtin_bswap32(u);
    std::memcpy(&v, &u, 4);
    return v;
  } else {
    static_assert(sizeof(T) == 8);
    uint64_t u;
    std::memcpy(&u, &v, 8);
    u = __builtin_bswap64(u);
    std::memcpy(&v, &u, 8);
    return v;
  }
}

// Generated-code accessors: no checks beyond the physical-view page.
template <typename T>
inline T Load(uint8_t* base, uint32_t a) {
  T v;
  std::memcpy(&v, Translate(base, a), sizeof(T));
  return ByteSwap(v);
}

template <typename T>
inline void Store(uint8_t* base, uint32_t a, T v) {
  v = ByteSwap(v);
  std::memcpy(Translate(base, a), &v, sizeof(T));
}

// Host address of guest 0, or null before guest memory exists. Set by the
// runtime when it reserves memory.
uint8_t* VirtualMembase();

}  // namespace kiln::memory
