// Merging a texture's fetch words into a sampler's fetch constant, as the
// texture setter does and the mip floor and ceiling states redo.
#pragma once

#include "d3d/device_internal.h"

namespace xdk::d3d {

// Slot s takes the texture's fetch words, keeping its own clamp modes,
// filters, LOD bias and border fields; the mip range is the texture's,
// narrowed by the sampler's floor and ceiling.
void MergeTextureFetch(uint8_t* base, D3DDeviceBlock* d, int s, uint32_t texture);
// Recomputes slot s's mip range (word 4 bits 2-9) from the bound texture;
// nothing when no texture is bound.
void MergeMipRange(uint8_t* base, D3DDeviceBlock* d, int s);

}  // namespace xdk::d3d
