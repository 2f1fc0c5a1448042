// Big-endian field wrappers for guest records declared as C++ structs:
//
//   struct BURecursiveLock {
//     vel::be<uint32_t> owner;
//     ...
//   };
//   static_assert(offsetof(BURecursiveLock, recursion) == 16);
//   auto* lock = vel::mem::at<BURecursiveLock>(address);
//   lock->recursion = lock->recursion + 1;
//
// The wrappers are packed and have alignment 1, so a record's layout is
// exactly its field widths in order.
#pragma once

#include <cstdint>
#include <cstring>

#include "kiln/guest_memory.h"

namespace vel {

template <typename T>
class be {
 public:
  be() = default;
  be(T value) { set(value); }  // NOLINT: implicit on purpose, records read like plain structs

  T get() const {
    T v;
    std::memcpy(&v, bytes_, sizeof(T));
    return kiln::memory::ByteSwap(v);
  }
  void set(T value) {
    value = kiln::memory::ByteSwap(value);
    std::memcpy(bytes_, &value, sizeof(T));
  }
  operator T() const { return get(); }  // NOLINT
  be& operator=(T value) {
    set(value);
    return *this;
  }
  // Guest address of this field inside guest memory.
  uint32_t guest_address() const;

 private:
  uint8_t bytes_[sizeof(T)];
};

static_assert(sizeof(be<uint32_t>) == 4 && alignof(be<uint32_t>) == 1);
static_assert(sizeof(be<double>) == 8 && alignof(be<double>) == 1);

// A guest pointer: a big-endian 32-bit guest address to a T.
template <typename T>
class guest_ptr {
 public:
  guest_ptr() = default;
  guest_ptr(uint32_t address) : address_(address) {}  // NOLINT
  uint32_t address() const { return address_; }
  operator uint32_t() const { return address_; }  // NOLINT
  explicit operator bool() const { return address_.get() != 0; }
  guest_ptr& operator=(uint32_t address) {
    address_ = address;
    return *this;
  }
  T* get() const {
    uint8_t* base = kiln::memory::VirtualMembase();
    return reinterpret_cast<T*>(kiln::memory::Translate(base, address_));
  }
  T* operator->() const { return get(); }

 private:
  be<uint32_t> address_;
};

template <typename T>
inline uint32_t be<T>::guest_address() const {
  uint8_t* base = kiln::memory::VirtualMembase();
  auto offset = static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(this) - base);
  return static_cast<uint32_t>(offset >= 0xE0001000ull ? offset - kiln::memory::kPhysicalViewOffset : offset);
}

// Guest address of any record reached through vel::mem::at.
inline uint32_t GuestAddressOf(const void* host) {
  uint8_t* base = kiln::memory::VirtualMembase();
  auto offset = static_cast<uint64_t>(static_cast<const uint8_t*>(host) - base);
  return static_cast<uint32_t>(offset >= 0xE0001000ull ? offset - kiln::memory::kPhysicalViewOffset : offset);
}

}  // namespace vel
