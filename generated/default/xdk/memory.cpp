// Console memory functions of the development kit: physical allocations,
// their protection, XMemSet and the memory status.
#include "kiln/guest_memory.h"
#include "kiln/memory.h"
#include "kiln/system/kernel_state.h"
#include "vel/be.h"
#include "vel/mem.h"
#include "xdk/support.h"
#include "xdk/xdk.h"

namespace xdk {

namespace {

using kiln::memory::Layout;

// Allocation-type bits of XPhysicalAlloc's protection word that choose the
// page size, and the page-protection values.
constexpr uint32_t kMemLargePages = 0x20000000u;  // 64 KiB pages
constexpr uint32_t kMem16MbPages = 0x80000000u;
constexpr uint32_t kPageNoAccess = 0x01;
constexpr uint32_t kPageReadOnly = 0x02;
constexpr uint32_t kPageReadWrite = 0x04;
constexpr uint32_t kPageWriteCopy = 0x08;
constexpr uint32_t kPageExecute = 0x10;
constexpr uint32_t kPageExecuteRead = 0x20;
constexpr uint32_t kPageExecuteReadWrite = 0x40;
// Physical addresses are the low 29 bits of the physical heap's guest addresses.
constexpr uint32_t kPhysicalAddressMask = 0x1FFFFFFFu;

uint32_t PageSizeFor(uint32_t protect) {
  if (protect & kMem16MbPages) return 16u << 20;
  if (protect & kMemLargePages) return 64u << 10;
  return 4u << 10;
}

// Access a page-protection value grants, or -1 when it names none.
int HostProtection(uint32_t protect) {
  switch (protect & 0xFF) {
    case kPageNoAccess:
      return kiln::memory::kProtectNone;
    case kPageReadOnly:
    case kPageExecute:
    case kPageExecuteRead:
      return kiln::memory::kProtectRead;
    case kPageReadWrite:
    case kPageWriteCopy:
    case kPageExecuteReadWrite:
      return kiln::memory::kProtectReadWrite;
    default:
      return -1;
  }
}

// MEMORYSTATUS as the console fills it.
struct MemoryStatus {
  vel::be<uint32_t> length;
  vel::be<uint32_t> memory_load;
  vel::be<uint32_t> total_physical;
  vel::be<uint32_t> available_physical;
  vel::be<uint32_t> total_page_file;
  vel::be<uint32_t> available_page_file;
  vel::be<uint32_t> total_virtual;
  vel::be<uint32_t> available_virtual;
};
static_assert(sizeof(MemoryStatus) == 32);
static_assert(offsetof(MemoryStatus, available_physical) == 12);

uint32_t ClampToWord(uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value); }

}  // namespace

// LPVOID XPhysicalAlloc(SIZE_T size, ULONG_PTR highest_address, ULONG_PTR
// alignment, DWORD protect): zeroed memory of the physical heap whose
// physical range ends at or below highest_address, aligned to alignment (0:
// the page size the protection asks for); 0 when nothing fits.
KILN_GUEST_FUNCTION(XPhysicalAlloc, 0x82247390) {
  uint32_t size = ctx.r3.u32;
  uint32_t highest = ctx.r4.u32;
  uint32_t alignment = ctx.r5.u32;
  uint32_t protect = ctx.r6.u32;
  ctx.r3.u64 = 0;
  if (size == 0 || (alignment & (alignment - 1)) != 0) return;
  uint32_t page = PageSizeFor(protect);
  alignment = alignment > page ? alignment : page;
  uint64_t rounded = (uint64_t(size) + page - 1) & ~uint64_t(page - 1);
  if (rounded > 0xFFFFFFFFu) return;
  uint32_t limit = Layout::kPhysicalBase + (highest > kPhysicalAddressMask ? kPhysicalAddressMask : highest);
  kiln::memory::Heap& heap = Kernel().memory().physical_heap();
  uint32_t address = heap.Alloc(static_cast<uint32_t>(rounded), alignment, limit);
  if (address != 0 && HostProtection(protect) == kiln::memory::kProtectRead) {
    heap.Protect(address, static_cast<uint32_t>(rounded), kiln::memory::kProtectRead);
  }
  ctx.r3.u64 = address;
}

// VOID XPhysicalProtect(LPVOID address, SIZE_T size, DWORD protect): changes
// the access of pages of a physical allocation.
KILN_GUEST_FUNCTION(XPhysicalProtect, 0x82247418) {
  uint32_t address = ctx.r3.u32;
  uint32_t size = ctx.r4.u32;
  int access = HostProtection(ctx.r5.u32);
  kiln::memory::Heap& heap = Kernel().memory().physical_heap();
  if (access < 0 || size == 0 || !heap.Contains(address) || !heap.Contains(address + size - 1)) {
    SetLastError(kErrorInvalidParameter);
    return;
  }
  heap.Protect(address, size, static_cast<uint32_t>(access));
}

// VOID XPhysicalFree(LPVOID address): gives a physical allocation back.
// An address that is not the start of one is ignored.
KILN_GUEST_FUNCTION(XPhysicalFree, 0) {
  kiln::memory::Heap& heap = Kernel().memory().physical_heap();
  if (heap.Contains(ctx.r3.u32)) heap.Free(ctx.r3.u32);
}

// PVOID XMemSet(PVOID dest, int byte, SIZE_T count): returns dest.
KILN_GUEST_FUNCTION(XMemSet, 0x82247A90) {
  FillGuest(base, ctx.r3.u32, static_cast<uint8_t>(ctx.r4.u32), ctx.r5.u32);
}

// VOID GlobalMemoryStatus(MEMORYSTATUS* out): physical figures from the
// physical heap, virtual ones from the virtual heap; no page file.
KILN_GUEST_FUNCTION(GlobalMemoryStatus, 0) {
  auto* status = vel::mem::at<MemoryStatus>(ctx.r3.u32);
  if (!status || ctx.r3.u32 < vel::mem::kNullPageEnd) return;
  kiln::memory::Memory& memory = Kernel().memory();
  kiln::memory::Heap& physical = memory.physical_heap();
  kiln::memory::Heap& virt = memory.virtual_heap();
  uint64_t physical_free = physical.bytes_free();
  status->length = uint32_t(sizeof(MemoryStatus));
  status->memory_load = physical.size() ? static_cast<uint32_t>(100 - physical_free * 100 / physical.size()) : 0;
  status->total_physical = physical.size();
  status->available_physical = ClampToWord(physical_free);
  status->total_page_file = 0;
  status->available_page_file = 0;
  status->total_virtual = virt.size();
  status->available_virtual = ClampToWord(virt.bytes_free());
}

}  // namespace xdk
