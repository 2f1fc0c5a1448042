// Fast guest setters: the device-block updates of the most frequent console
// Direct3D state setters, done on the host instead of the library's body.
// Each returns true when it performed the update, false when it refuses a
// case it does not model (having written nothing): the caller then runs the
// body. Game render thread only; the device block is not locked.
#pragma once

#include <cstdint>

namespace vel::gpu::fastguest {

bool FastSetTexture(uint8_t* base, uint32_t device, uint32_t sampler, uint32_t texture, uint64_t tag);
bool FastSetVertexShader(uint8_t* base, uint32_t device, uint32_t shader);
bool FastSetPixelShader(uint8_t* base, uint32_t device, uint32_t shader);
bool FastSetStreamSource(uint8_t* base, uint32_t device, uint32_t stream, uint32_t buffer, uint32_t offset,
                         uint32_t stride, uint64_t tag);
bool FastSetIndices(uint8_t* base, uint32_t device, uint32_t indexBuffer);

}  // namespace vel::gpu::fastguest
