#include "kiln/system/crt_heap.h"

#include "kiln/logging.h"
#include "kiln/memory.h"
#include "kiln/system/kernel_state.h"

namespace kiln::system {

CrtHeap::CrtHeap(uint32_t base, uint32_t size) : base_(base), size_(size) {
  if (size_ != 0) free_[base_] = size_;
}

uint32_t CrtHeap::Allocate(uint32_t size) {
  uint64_t rounded = (uint64_t(size == 0 ? 1 : size) + kGranule - 1) & ~uint64_t(kGranule - 1);
  std::lock_guard lock(mutex_);
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < rounded) continue;
    uint32_t start = it->first;
    uint32_t remaining = it->second - static_cast<uint32_t>(rounded);
    free_.erase(it);
    if (remaining) free_[start + static_cast<uint32_t>(rounded)] = remaining;
    used_[start] = static_cast<uint32_t>(rounded);
    return start;
  }
  return 0;
}

bool CrtHeap::Free(uint32_t address) {
  std::lock_guard lock(mutex_);
  auto it = used_.find(address);
  if (it == used_.end()) return false;
  uint32_t size = it->second;
  used_.erase(it);
  memory::InsertFreeRange(free_, address, size);
  return true;
}

uint32_t CrtHeap::AllocationSize(uint32_t address) {
  std::lock_guard lock(mutex_);
  auto it = used_.find(address);
  return it == used_.end() ? 0 : it->second;
}

}  // namespace kiln::system

namespace kiln::kernel::crt {

bool InitHeap(uint32_t megabytes, memory::Memory& memory) {
  system::KernelState* kernel = system::kernel_state();
  if (!kernel) return false;
  if (kernel->crt_heap()) {
    KILN_LOG_ERROR(core, "[memory] the C-runtime heap is already set up");
    return false;
  }
  uint64_t bytes = uint64_t(megabytes) << 20;
  if (bytes == 0 || bytes > memory.virtual_heap().size()) return false;
  uint32_t base = memory.virtual_heap().Alloc(static_cast<uint32_t>(bytes));
  if (!base) {
    KILN_LOG_ERROR(core, "[memory] no room for a {} MiB C-runtime heap", megabytes);
    return false;
  }
  kernel->set_crt_heap(std::make_unique<system::CrtHeap>(base, static_cast<uint32_t>(bytes)));
  return true;
}

system::CrtHeap* Heap() {
  system::KernelState* kernel = system::kernel_state();
  return kernel ? kernel->crt_heap() : nullptr;
}

}  // namespace kiln::kernel::crt
