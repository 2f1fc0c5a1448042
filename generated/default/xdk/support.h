// Helpers shared by the development-kit functions: the calling guest thread,
// its last-error value, the console's error codes and guest byte ranges.
#pragma once

#include <cstdint>

#include "kiln/guest_memory.h"

namespace kiln::system {
class XThread;
class KernelState;
}  // namespace kiln::system

namespace xdk {

inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorTooManyPosts = 298;
inline constexpr uint32_t kErrorNoSystemResources = 1450;

// The guest thread running the caller. Guest code only ever runs on guest
// threads; reaching here from any other host thread is a defect and ends the
// process with a message.
kiln::system::XThread& CurrentThread();
// The runtime's kernel; ends the process with a message when there is none.
kiln::system::KernelState& Kernel();
void SetLastError(uint32_t error);

// Fills count guest bytes from dest on with value.
void FillGuest(uint8_t* base, uint32_t dest, uint8_t value, uint32_t count);
// Copies count guest bytes from src to dest; overlapping ranges are copied as
// if through a temporary buffer.
void CopyGuest(uint8_t* base, uint32_t dest, uint32_t src, uint32_t count);

// Host length of guest bytes from address on that are contiguous in host
// memory, at most count: guest memory is one block except where the
// physical-heap view (0xE0000000 and up) lies one page further on.
inline uint32_t ContiguousRun(uint32_t address, uint32_t count) {
  constexpr uint64_t kViewStart = kiln::memory::kPhysicalViewStart;
  if (address < kViewStart && uint64_t(address) + count > kViewStart) return uint32_t(kViewStart - address);
  return count;
}

}  // namespace xdk
