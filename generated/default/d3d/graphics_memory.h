// Objects this layer allocates (the device block, surfaces, shader objects)
// come from the physical heap, zeroed; they are freed when their reference
// count reaches 0.
#pragma once

#include <cstdint>

namespace xdk::d3d {

// Zeroed physical memory, or 0 when none is left.
uint32_t AllocGraphicsMemory(uint8_t* base, uint32_t size, uint32_t alignment = 4096);
void FreeGraphicsMemory(uint32_t address);

}  // namespace xdk::d3d
