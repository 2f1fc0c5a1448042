// Guest index lists: reading an index buffer object, expanding the primitive
// types the host cannot draw (line strips, fans, strips, quad lists) into
// lists it can, and prefetching the bytes the index cache fingerprints.
#pragma once

#include <cstdint>
#include <vector>

namespace vel::gpu {

// Rewrites the list in place for guest primitive types 3 (line strip → line
// list), 5 (fan), 6 (strip) and 13 (quad list) → triangle lists; other types
// are left unchanged. With restart, 0xFFFF and 0xFFFFFFFF start a strip again.
void ExpandIndices(uint32_t primitive, std::vector<uint32_t>& list, bool restart);

// Reads count indices from the first index on (16-bit widened, 32-bit kept);
// false for a null object, no data, a start beyond the buffer or an address
// in the null page. A range beyond the object's size is clamped.
bool ReadGuestIndices(uint32_t indexBuffer, uint32_t start, uint32_t count, std::vector<uint32_t>& list);

// Prefetches the first and last 16 bytes of the bound index range of the device.
void PrefetchIndexProbes(uint32_t device, uint32_t start, uint32_t count);

}  // namespace vel::gpu
