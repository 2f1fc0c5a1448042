// Guest memory: the reservation, commit on demand, and the guest heaps.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kiln::memory {

enum Protect : uint32_t {
  kProtectNone = 0,
  kProtectRead = 1,
  kProtectWrite = 2,
  kProtectReadWrite = 3,
};

// Adds [start, start + size) to a map of free ranges (start -> size), merging
// it with the ranges it touches.
void InsertFreeRange(std::map<uint32_t, uint32_t>& free, uint32_t start, uint32_t size);

// A range of guest addresses handed out page by page. Pages are committed
// (made accessible) when allocated and decommitted when freed.
class Heap {
 public:
  Heap(class Memory& memory, std::string name, uint32_t base, uint32_t size, uint32_t page_size);

  const std::string& name() const { return name_; }
  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }
  uint32_t page_size() const { return page_size_; }
  bool Contains(uint32_t a) const { return a >= base_ && uint64_t(a) < uint64_t(base_) + size_; }

  // Allocates size bytes aligned to alignment (a power of two, at least the
  // page size) at or below max_address; returns 0 when nothing fits.
  uint32_t Alloc(uint32_t size, uint32_t alignment = 0, uint32_t max_address = 0xFFFFFFFFu);
  // Takes a fixed range (an image section, a function table). Fails when any
  // page of it is already in use.
  bool AllocFixed(uint32_t address, uint32_t size);
  // Releases an allocation made by Alloc or AllocFixed; false when address is
  // not the start of one.
  bool Free(uint32_t address);
  // Size of the allocation starting at address, 0 when there is none.
  uint32_t AllocationSize(uint32_t address) const;
  bool Protect(uint32_t address, uint32_t size, uint32_t protect);
  uint64_t bytes_free() const;

 private:
  class Memory& memory_;
  std::string name_;
  uint32_t base_;
  uint32_t size_;
  uint32_t page_size_;
  mutable std::mutex mutex_;
  std::map<uint32_t, uint32_t> free_;   // start -> size
  std::map<uint32_t, uint32_t> used_;   // start -> size
  void InsertFree(uint32_t start, uint32_t size);
};

// Fixed layout of the guest space used by the runtime's heaps.
struct Layout {
  static constexpr uint32_t kVirtualBase = 0x40000000u;  // C-runtime heap, general allocations
  static constexpr uint32_t kVirtualSize = 0x30000000u;
  static constexpr uint32_t kStackBase = 0x70000000u;  // guest thread stacks
  static constexpr uint32_t kStackSize = 0x10000000u;
  static constexpr uint32_t kImageBase = 0x80000000u;  // executable images and their tables
  static constexpr uint32_t kImageSize = 0x0E000000u;
  // Synthetic function addresses: reserved, never committed, outside both images.
  static constexpr uint32_t kSyntheticBase = 0x8E000000u;
  static constexpr uint32_t kSyntheticSize = 0x02000000u;
  static constexpr uint32_t kPhysicalBase = 0xA0000000u;  // XPhysicalAlloc
  // The page of the engine's fatal-assertion store; never committed.
  static constexpr uint32_t kFatalAssertAddress = 0xCAFECAFEu;
};

class Memory {
 public:
  Memory();
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Reserves the guest space and builds the heaps. physical_heap_bytes sizes
  // the XPhysicalAlloc heap.
  bool Initialize(uint32_t physical_heap_bytes);

  uint8_t* virtual_membase() const { return base_; }
  uint8_t* TranslateVirtual(uint32_t a) const;
  // Guest address of a host pointer inside the reservation.
  uint32_t HostToGuest(const void* host) const;

  Heap* LookupHeap(uint32_t address);
  Heap& virtual_heap() { return *virtual_; }
  Heap& stack_heap() { return *stack_; }
  Heap& image_heap() { return *image_; }
  Heap& physical_heap() { return *physical_; }

  // Raw page control over the reservation (host page granular).
  bool Commit(uint32_t address, uint32_t size, uint32_t protect = kProtectReadWrite);
  bool Decommit(uint32_t address, uint32_t size);
  bool SetProtection(uint32_t address, uint32_t size, uint32_t protect);
  // True when every byte of [address, address + size) is readable.
  bool IsCommitted(uint32_t address, uint32_t size) const;

 private:
  uint8_t* base_ = nullptr;
  std::unique_ptr<Heap> virtual_;
  std::unique_ptr<Heap> stack_;
  std::unique_ptr<Heap> image_;
  std::unique_ptr<Heap> physical_;
  mutable std::mutex commit_mutex_;
  std::vector<uint8_t> committed_pages_;  // one flag per 4 KiB guest page
};

}  // namespace kiln::memory

// The byte-order copies belong with the guest-memory functions.
#include "kiln/memory_swap_copy.h"
