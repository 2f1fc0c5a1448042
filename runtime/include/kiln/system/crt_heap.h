// The guest C runtime's heap (malloc/free of the main image's C runtime): one
// region of the virtual heap, committed once, handed out in 16-byte granules.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace kiln::memory {
class Memory;
}

namespace kiln::system {

class CrtHeap {
 public:
  static constexpr uint32_t kGranule = 16;

  CrtHeap(uint32_t base, uint32_t size);

  // 16-byte aligned block of at least size bytes (a size of 0 still yields a
  // distinct block); 0 when nothing fits.
  uint32_t Allocate(uint32_t size);
  // False when address is not the start of a live block.
  bool Free(uint32_t address);
  // Usable size of a live block, 0 when address is not one.
  uint32_t AllocationSize(uint32_t address);
  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }

 private:
  const uint32_t base_;
  const uint32_t size_;
  std::mutex mutex_;
  std::map<uint32_t, uint32_t> free_;  // start -> size
  std::map<uint32_t, uint32_t> used_;  // start -> size
};

}  // namespace kiln::system

namespace kiln::kernel::crt {

// Sets up the guest C-runtime heap of the current runtime with `megabytes`
// MiB taken from the virtual heap of `memory`. False when there is no
// runtime, the region cannot be had, or the heap already exists.
bool InitHeap(uint32_t megabytes, memory::Memory& memory);
// The current runtime's C-runtime heap, null before InitHeap.
system::CrtHeap* Heap();

}  // namespace kiln::kernel::crt
