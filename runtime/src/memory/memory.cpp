#include "kiln/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "kiln/guest_memory.h"
#include "kiln/logging.h"

namespace kiln::memory {

namespace {
std::atomic<uint8_t*> g_membase{nullptr};
constexpr uint32_t kGuestPage = 0x1000;

uint64_t HostPageSize() {
  static const uint64_t size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return size;
}

int ToHostProtect(uint32_t protect) {
  int p = PROT_NONE;
  if (protect & kProtectRead) p |= PROT_READ;
  if (protect & kProtectWrite) p |= PROT_READ | PROT_WRITE;
  return p;
}
}  // namespace

uint8_t* VirtualMembase() { return g_membase.load(std::memory_order_acquire); }

Memory::Memory() = default;

Memory::~Memory() {
  if (base_) {
    uint8_t* expected = base_;
    g_membase.compare_exchange_strong(expected, nullptr);
    munmap(base_, kReservationSize);
  }
}

bool Memory::Initialize(uint32_t physical_heap_bytes) {
  void* p = mmap(nullptr, kReservationSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    KILN_LOG_CRITICAL(core, "[memory] cannot reserve the guest address space");
    return false;
  }
  base_ = static_cast<uint8_t*>(p);
  committed_pages_.assign(size_t(1) << 20, 0);
  virtual_ = std::make_unique<Heap>(*this, "virtual", Layout::kVirtualBase, Layout::kVirtualSize, 0x1000);
  stack_ = std::make_unique<Heap>(*this, "stack", Layout::kStackBase, Layout::kStackSize, 0x1000);
  image_ = std::make_unique<Heap>(*this, "image", Layout::kImageBase, Layout::kImageSize, 0x1000);
  uint32_t physical = std::max<uint32_t>(physical_heap_bytes, 0x10000);
  physical = std::min<uint32_t>(physical, 0x20000000u);
  physical_ = std::make_unique<Heap>(*this, "physical", Layout::kPhysicalBase, physical, 0x1000);
  g_membase.store(base_, std::memory_order_release);
  return true;
}

uint8_t* Memory::TranslateVirtual(uint32_t a) const { return base_ ? Translate(base_, a) : nullptr; }

uint32_t Memory::HostToGuest(const void* host) const {
  auto offset = static_cast<uint64_t>(static_cast<const uint8_t*>(host) - base_);
  if (offset >= uint64_t(kPhysicalViewStart) + kPhysicalViewOffset) {
    return static_cast<uint32_t>(offset - kPhysicalViewOffset);
  }
  return static_cast<uint32_t>(offset);
}

Heap* Memory::LookupHeap(uint32_t address) {
  for (Heap* h : {virtual_.get(), stack_.get(), image_.get(), physical_.get()}) {
    if (h && h->Contains(address)) return h;
  }
  return nullptr;
}

bool Memory::Commit(uint32_t address, uint32_t size, uint32_t protect) {
  return SetProtection(address, size, protect);
}

bool Memory::Decommit(uint32_t address, uint32_t size) {
  if (!base_ || size == 0) return false;
  std::lock_guard lock(commit_mutex_);
  uint64_t page = HostPageSize();
  uint64_t start = (uint64_t(address) & ~(page - 1));
  uint64_t end = (uint64_t(address) + size + page - 1) & ~(page - 1);
  uint8_t* host = Translate(base_, static_cast<uint32_t>(start));
  // Give the pages back and make them inaccessible again.
  madvise(host, end - start, MADV_DONTNEED);
  if (mprotect(host, end - start, PROT_NONE) != 0) return false;
  for (uint64_t p = start; p < end; p += kGuestPage) committed_pages_[p >> 12] = 0;
  return true;
}

bool Memory::SetProtection(uint32_t address, uint32_t size, uint32_t protect) {
  if (!base_ || size == 0) return false;
  uint64_t page = HostPageSize();
  uint64_t start = (uint64_t(address) & ~(page - 1));
  uint64_t end = (uint64_t(address) + size + page - 1) & ~(page - 1);
  // The fatal-assertion page must stay inaccessible so that the store faults.
  uint64_t fatal = Layout::kFatalAssertAddress & ~(page - 1);
  if (fatal >= start && fatal < end && protect != kProtectNone) {
    KILN_LOG_ERROR(core, "[memory] refusing to commit the fatal-assertion page at {:08X}", fatal);
    return false;
  }
  std::lock_guard lock(commit_mutex_);
  uint8_t* host = Translate(base_, static_cast<uint32_t>(start));
  if (mprotect(host, end - start, ToHostProtect(protect)) != 0) return false;
  for (uint64_t p = start; p < end; p += kGuestPage) committed_pages_[p >> 12] = protect != kProtectNone;
  return true;
}

bool Memory::IsCommitted(uint32_t address, uint32_t size) const {
  if (!base_) return false;
  std::lock_guard lock(commit_mutex_);
  uint64_t end = uint64_t(address) + std::max<uint32_t>(size, 1);
  for (uint64_t p = address & ~uint64_t(kGuestPage - 1); p < end; p += kGuestPage) {
    if (p >> 12 >= committed_pages_.size() || !committed_pages_[p >> 12]) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

Heap::Heap(Memory& memory, std::string name, uint32_t base, uint32_t size, uint32_t page_size)
    : memory_(memory), name_(std::move(name)), base_(base), size_(size), page_size_(page_size) {
  free_[base_] = size_;
}

void InsertFreeRange(std::map<uint32_t, uint32_t>& free, uint32_t start, uint32_t size) {
  auto next = free.lower_bound(start);
  if (next != free.end() && start + size == next->first) {
    size += next->second;
    next = free.erase(next);
  }
  if (next != free.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      prev->second += size;
      return;
    }
  }
  free[start] = size;
}

void Heap::InsertFree(uint32_t start, uint32_t size) { InsertFreeRange(free_, start, size); }

uint32_t Heap::Alloc(uint32_t size, uint32_t alignment, uint32_t max_address) {
  if (size == 0) return 0;
  alignment = std::max(alignment, page_size_);
  if (alignment & (alignment - 1)) return 0;
  uint64_t rounded = (uint64_t(size) + page_size_ - 1) & ~uint64_t(page_size_ - 1);
  std::lock_guard lock(mutex_);
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    uint64_t start = (uint64_t(it->first) + alignment - 1) & ~uint64_t(alignment - 1);
    uint64_t end = uint64_t(it->first) + it->second;
    if (start + rounded > end) continue;
    if (start + rounded - 1 > max_address) break;
    uint32_t block_start = it->first;
    uint32_t block_size = it->second;
    free_.erase(it);
    if (start > block_start) InsertFree(block_start, static_cast<uint32_t>(start - block_start));
    if (start + rounded < end) InsertFree(static_cast<uint32_t>(start + rounded), static_cast<uint32_t>(end - start - rounded));
    (void)block_size;
    if (!memory_.Commit(static_cast<uint32_t>(start), static_cast<uint32_t>(rounded))) {
      InsertFree(static_cast<uint32_t>(start), static_cast<uint32_t>(rounded));
      return 0;
    }
    used_[static_cast<uint32_t>(start)] = static_cast<uint32_t>(rounded);
    return static_cast<uint32_t>(start);
  }
  return 0;
}

bool Heap::AllocFixed(uint32_t address, uint32_t size) {
  if (size == 0 || !Contains(address)) return false;
  uint32_t start = address & ~(page_size_ - 1);
  uint64_t end = (uint64_t(address) + size + page_size_ - 1) & ~uint64_t(page_size_ - 1);
  std::lock_guard lock(mutex_);
  auto it = free_.upper_bound(start);
  if (it == free_.begin()) return false;
  --it;
  uint64_t block_end = uint64_t(it->first) + it->second;
  if (it->first > start || block_end < end) return false;
  uint32_t block_start = it->first;
  free_.erase(it);
  if (start > block_start) InsertFree(block_start, start - block_start);
  if (end < block_end) InsertFree(static_cast<uint32_t>(end), static_cast<uint32_t>(block_end - end));
  uint32_t length = static_cast<uint32_t>(end - start);
  if (!memory_.Commit(start, length)) {
    InsertFree(start, length);
    return false;
  }
  used_[start] = length;
  return true;
}

bool Heap::Free(uint32_t address) {
  std::lock_guard lock(mutex_);
  auto it = used_.find(address);
  if (it == used_.end()) return false;
  uint32_t size = it->second;
  used_.erase(it);
  memory_.Decommit(address, size);
  InsertFree(address, size);
  return true;
}

uint32_t Heap::AllocationSize(uint32_t address) const {
  std::lock_guard lock(mutex_);
  auto it = used_.find(address);
  return it == used_.end() ? 0 : it->second;
}

bool Heap::Protect(uint32_t address, uint32_t size, uint32_t protect) {
  return memory_.SetProtection(address, size, protect);
}

uint64_t Heap::bytes_free() const {
  std::lock_guard lock(mutex_);
  uint64_t total = 0;
  for (auto& [start, size] : free_) total += size;
  return total;
}

}  // namespace kiln::memory
