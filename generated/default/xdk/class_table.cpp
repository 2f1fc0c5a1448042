// Class tables laid out by this port (class_table.h).
#include "xdk/class_table.h"

#include <mutex>

#include "kiln/memory.h"
#include "kiln/system/kernel_state.h"
#include "vel/guest_call.h"
#include "xdk/support.h"

namespace xdk {

uint32_t OwnClassTable(uint8_t* base, std::span<PPCFunc* const> slots, OwnClassTableCache* cache) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  kiln::memory::Heap& heap = Kernel().memory().virtual_heap();
  const uint32_t bytes = static_cast<uint32_t>(slots.size() * 4);
  // A table laid out before is reused only while guest memory still holds
  // it: a new runtime may map fresh guest memory at the same host address.
  if (cache->table != 0 && cache->base == base && heap.AllocationSize(cache->table) >= bytes) {
    bool same = true;
    for (size_t i = 0; i < slots.size() && same; ++i) {
      same = kiln::memory::Load<uint32_t>(base, cache->table + static_cast<uint32_t>(i * 4)) ==
             vel::guest::AddressOf(slots[i]);
    }
    if (same) return cache->table;
  }
  const uint32_t table = heap.Alloc(bytes);
  for (size_t i = 0; i < slots.size(); ++i) {
    kiln::memory::Store<uint32_t>(base, table + static_cast<uint32_t>(i * 4), vel::guest::AddressOf(slots[i]));
  }
  cache->table = table;
  cache->base = base;
  return table;
}

}  // namespace xdk
