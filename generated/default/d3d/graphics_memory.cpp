#include "d3d/graphics_memory.h"

#include <cstring>

#include "kiln/guest_memory.h"
#include "kiln/memory.h"
#include "kiln/system/kernel_state.h"
#include "xdk/support.h"

namespace xdk::d3d {

uint32_t AllocGraphicsMemory(uint8_t* base, uint32_t size, uint32_t alignment) {
  kiln::memory::Heap& heap = Kernel().memory().physical_heap();
  const uint32_t page = heap.page_size();
  const uint64_t rounded = (uint64_t(size) + page - 1) / page * page;
  if (size == 0 || rounded > 0xFFFFFFFFu) return 0;
  const uint32_t address = heap.Alloc(uint32_t(rounded), alignment > page ? alignment : page);
  if (address != 0) std::memset(kiln::memory::Translate(base, address), 0, size);
  return address;
}

void FreeGraphicsMemory(uint32_t address) { Kernel().memory().physical_heap().Free(address); }

}  // namespace xdk::d3d
