// Small helpers for hand-written guest code of the engine base layer: typed
// access to guest records on the `base` a guest function receives, and
// relaxed atomic access to guest words that one thread writes under a lock
// while another reads them without it (statistics, the current small heap).
#pragma once

#include <cstdint>

#include "kiln/guest_memory.h"
#include "vel/be.h"

namespace vel::base {

template <typename T>
inline T* Rec(uint8_t* base, uint32_t address) {
  return reinterpret_cast<T*>(kiln::memory::Translate(base, address));
}

inline uint32_t Load32(uint8_t* base, uint32_t address) { return kiln::memory::Load<uint32_t>(base, address); }
inline void Store32(uint8_t* base, uint32_t address, uint32_t value) {
  kiln::memory::Store<uint32_t>(base, address, value);
}

// Relaxed atomic load/store of a big-endian guest word.
inline uint32_t RelaxedLoad(const be<uint32_t>& word) {
  auto* p = reinterpret_cast<const uint32_t*>(&word);
  return __builtin_bswap32(__atomic_load_n(p, __ATOMIC_RELAXED));
}
inline void RelaxedStore(be<uint32_t>& word, uint32_t value) {
  auto* p = reinterpret_cast<uint32_t*>(&word);
  __atomic_store_n(p, __builtin_bswap32(value), __ATOMIC_RELAXED);
}
inline uint8_t AtomicLoad8(const uint8_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void AtomicStore8(uint8_t* p, uint8_t value) { __atomic_store_n(p, value, __ATOMIC_RELEASE); }
// Release store and acquire load of a big-endian guest halfword (naturally
// aligned): a flag that publishes what its writer stored before it.
inline void ReleaseStore16(be<uint16_t>& half, uint16_t value) {
  __atomic_store_n(static_cast<uint16_t*>(__builtin_assume_aligned(static_cast<void*>(&half), 2)), __builtin_bswap16(value), __ATOMIC_RELEASE);
}
inline uint16_t AcquireLoad16(const be<uint16_t>& half) {
  return __builtin_bswap16(__atomic_load_n(static_cast<const uint16_t*>(__builtin_assume_aligned(static_cast<const void*>(&half), 2)), __ATOMIC_ACQUIRE));
}

}  // namespace vel::base
