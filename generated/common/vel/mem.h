// Big-endian guest memory access for host code and hand-written guest code.
//
// vel::mem::load/store/at follow the runtime's page rule (guest 0xE0000000 and
// up lies one page further on). load and store refuse the null page (guest
// addresses below 4096) and work before guest memory exists by returning the
// fallback / false. Inside guest functions, prefer the unchecked
// kiln::memory::Load/Store on the `base` the function received.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kiln/guest_memory.h"

namespace vel::mem {

inline constexpr uint32_t kNullPageEnd = 4096;

inline uint8_t* at(uint32_t address) {
  uint8_t* base = kiln::memory::VirtualMembase();
  return base ? kiln::memory::Translate(base, address) : nullptr;
}

template <typename T>
inline T* at(uint32_t address) {
  return reinterpret_cast<T*>(at(address));
}

template <typename T>
inline T load(uint32_t address, T fallback = T{}) {
  uint8_t* base = kiln::memory::VirtualMembase();
  if (!base || address < kNullPageEnd) return fallback;
  return kiln::memory::Load<T>(base, address);
}

template <typename T>
inline bool store(uint32_t address, T value) {
  uint8_t* base = kiln::memory::VirtualMembase();
  if (!base || address < kNullPageEnd) return false;
  kiln::memory::Store<T>(base, address, value);
  return true;
}

// Atomic compare-and-swap on a big-endian guest word (the guest's
// reserve/store-conditional pair). Returns true when the word held `expected`
// and now holds `desired`; `expected` receives the value seen.
inline bool CompareExchange32(uint8_t* base, uint32_t address, uint32_t& expected, uint32_t desired) {
  auto* word = reinterpret_cast<uint32_t*>(kiln::memory::Translate(base, address));
  uint32_t want = __builtin_bswap32(expected);
  bool ok = __atomic_compare_exchange_n(word, &want, __builtin_bswap32(desired), false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST);
  if (!ok) expected = __builtin_bswap32(want);
  return ok;
}

// Atomically adds delta to a big-endian guest word; returns the new value.
inline uint32_t AtomicAdd32(uint8_t* base, uint32_t address, int32_t delta) {
  auto* word = reinterpret_cast<uint32_t*>(kiln::memory::Translate(base, address));
  uint32_t seen = __atomic_load_n(word, __ATOMIC_SEQ_CST);
  for (;;) {
    uint32_t next = __builtin_bswap32(__builtin_bswap32(seen) + static_cast<uint32_t>(delta));
    if (__atomic_compare_exchange_n(word, &seen, next, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      return __builtin_bswap32(next);
    }
  }
}

inline uint32_t AtomicLoad32(uint8_t* base, uint32_t address) {
  auto* word = reinterpret_cast<uint32_t*>(kiln::memory::Translate(base, address));
  return __builtin_bswap32(__atomic_load_n(word, __ATOMIC_SEQ_CST));
}

inline void AtomicStore32(uint8_t* base, uint32_t address, uint32_t value) {
  auto* word = reinterpret_cast<uint32_t*>(kiln::memory::Translate(base, address));
  __atomic_store_n(word, __builtin_bswap32(value), __ATOMIC_SEQ_CST);
}

inline void FullBarrier() { std::atomic_thread_fence(std::memory_order_seq_cst); }

}  // namespace vel::mem
