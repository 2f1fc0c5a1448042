// The kernel object behind a development-kit file handle (CreateFileA): a
// host descriptor, its access and the handle's file position.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <sys/stat.h>

#include "kiln/guest_memory.h"

#include "kiln/system/xobject.h"

namespace xdk {

class XFile : public kiln::system::XObject {
 public:
  XFile(int fd, bool readable, bool writable) : XObject(Type::kFile), fd_(fd), readable_(readable), writable_(writable) {}
  ~XFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  bool readable() const { return readable_; }
  bool writable() const { return writable_; }
  std::mutex& lock() { return position_lock_; }
  int64_t position = 0;  // under lock()

 protected:
  bool TryAcquireLocked() override { return true; }

 private:
  int fd_;
  bool readable_;
  bool writable_;
  std::mutex position_lock_;
};

// Seconds between 1601-01-01 (file time zero) and 1970-01-01.
inline constexpr uint64_t kEpochDifference = 11644473600ull;

// A host time as a console file time (100 ns units since 1601).
inline uint64_t ToFileTime(const struct timespec& ts) {
  return (static_cast<uint64_t>(ts.tv_sec) + kEpochDifference) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100;
}
// FILETIME in guest memory: low word, then high word.
inline void StoreFileTime(uint8_t* base, uint32_t address, uint64_t t) {
  kiln::memory::Store<uint32_t>(base, address, static_cast<uint32_t>(t));
  kiln::memory::Store<uint32_t>(base, address + 4, static_cast<uint32_t>(t >> 32));
}

// The file behind a handle, or null.
std::shared_ptr<XFile> LookupFile(uint32_t handle);

}  // namespace xdk
