// The upload ring: per frame slot, persistently mapped chunks from which a
// frame's vertex, index, constant and staging data are cut first-fit.
#pragma once

#include <cstdint>

namespace plume {
struct RenderBuffer;
}

namespace vel::gpu {

constexpr uint64_t kUploadChunkBytes = 32ull * 1024 * 1024;

// One allocation; all zero: nothing allocated.
struct UploadAlloc {
  plume::RenderBuffer* buffer = nullptr;
  uint64_t offset = 0;
  uint8_t* mapped = nullptr;
  uint64_t size = 0;
  uint64_t deviceAddress = 0;
};

bool UploadRingInit();
void UploadRingResetFrame(uint32_t slot);
bool UploadAllocate(uint64_t length, uint64_t alignment, UploadAlloc* out);
bool UploadBytes(const void* src, uint64_t length, uint64_t alignment, UploadAlloc* out);
uint64_t UploadRingEpoch();
uint64_t UploadRingBytesThisFrame();
uint64_t UploadRingCapacityBytes(uint32_t* chunkCount);
// Chunks of a frame slot with their sizes and used marks (tests, reports).
uint32_t UploadRingChunkCount(uint32_t slot);
uint64_t UploadRingChunkSize(uint32_t slot, uint32_t index);
uint64_t UploadRingChunkUsed(uint32_t slot, uint32_t index);
// Releases every chunk (before the device goes).
void UploadRingRelease();

}  // namespace vel::gpu
