// The upload ring's chunks, set-up, per-slot reset and first-fit allocation.
#include "gpu/upload_ring.h"

#include <plume/plume.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "gpu/device_objects.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"

namespace vel::gpu {

std::mutex g_ring_mutex;

namespace {

struct Chunk {
  std::unique_ptr<plume::RenderBuffer> buffer;
  uint8_t* mapped = nullptr;
  uint64_t size = 0;
  uint64_t used = 0;
  uint64_t deviceAddress = 0;
};

struct Ring {
  std::vector<Chunk> chunks[kFrameSlotCount];
  std::atomic<uint64_t> bytesThisFrame[kFrameSlotCount] = {};
  ~Ring() {
    for (int s = kFrameSlotCount - 1; s >= 0; --s) {
      while (!chunks[s].empty()) {
        if (chunks[s].back().mapped) chunks[s].back().buffer->unmap(0, nullptr);
        chunks[s].pop_back();
      }
    }
  }
};

Ring& UploadRing() {
  static Ring ring;
  return ring;
}

std::atomic<uint64_t> g_ring_epoch{0};
// The current frame slot as allocations read it (the frame ring moves it
// under the video mutex; guest threads read it here).
std::atomic<uint32_t> g_ring_slot{0};

bool MakeChunk(Chunk& chunk, uint64_t size) {
  const plume::RenderBufferDesc desc = plume::RenderBufferDesc::UploadBuffer(
      size, plume::RenderBufferFlag::VERTEX | plume::RenderBufferFlag::INDEX | plume::RenderBufferFlag::CONSTANT);
  std::unique_ptr<plume::RenderBuffer> buffer = CreateHostBuffer(state().device.get(), desc, "upload-ring");
  if (!buffer) return false;
  void* mapped = buffer->map(0, nullptr);
  if (!mapped) {
    KILN_LOG_ERROR(vel, "upload ring: map() failed for a {} byte chunk", size);
    return false;
  }
  const uint64_t address = buffer->getDeviceAddress();
  if (address == 0) {
    KILN_LOG_ERROR(vel,
                   "upload ring: the device gave the chunk no buffer device address (VK_KHR_buffer_device_address)");
    buffer->unmap(0, nullptr);
    return false;
  }
  chunk.buffer = std::move(buffer);
  chunk.mapped = static_cast<uint8_t*>(mapped);
  chunk.size = size;
  chunk.used = 0;
  chunk.deviceAddress = address;
  return true;
}

void DropChunks(std::vector<Chunk>& chunks, size_t keep) {
  while (chunks.size() > keep) {
    if (chunks.back().mapped) chunks.back().buffer->unmap(0, nullptr);
    chunks.pop_back();
  }
}

}  // namespace

bool UploadRingInit() {
  Ring& ring = UploadRing();
  std::lock_guard lock(g_ring_mutex);
  for (uint32_t s = 0; s < kFrameSlotCount; ++s) {
    DropChunks(ring.chunks[s], 0);
    Chunk chunk;
    if (!MakeChunk(chunk, kUploadChunkBytes)) return false;
    ring.chunks[s].push_back(std::move(chunk));
  }
  return true;
}

void UploadRingResetFrame(uint32_t slot) {
  if (slot >= kFrameSlotCount) return;
  Ring& ring = UploadRing();
  std::lock_guard lock(g_ring_mutex);
  g_ring_epoch.fetch_add(1, std::memory_order_seq_cst);
  for (Chunk& chunk : ring.chunks[slot]) chunk.used = 0;
  DropChunks(ring.chunks[slot], 4);
  ring.bytesThisFrame[slot].store(0, std::memory_order_relaxed);
  g_ring_slot.store(state().currentSlot, std::memory_order_relaxed);
}

bool UploadAllocate(uint64_t length, uint64_t alignment, UploadAlloc* out) {
  *out = UploadAlloc{};
  if (length == 0) return false;
  const uint64_t a = alignment <= 1 ? 1 : alignment;
  Ring& ring = UploadRing();
  std::lock_guard lock(g_ring_mutex);
  const uint32_t slot = g_ring_slot.load(std::memory_order_relaxed);
  std::vector<Chunk>& chunks = ring.chunks[slot];
  const uint64_t new_size = length + a > kUploadChunkBytes ? length + a : kUploadChunkBytes;
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (Chunk& chunk : chunks) {
      const uint64_t offset = (chunk.used + a - 1) / a * a;
      const uint64_t end = offset + length;
      if (end > chunk.size) continue;
      out->buffer = chunk.buffer.get();
      out->offset = offset;
      out->mapped = chunk.mapped + offset;
      out->size = length;
      out->deviceAddress = chunk.deviceAddress ? chunk.deviceAddress + offset : 0;
      chunk.used = end;
      ring.bytesThisFrame[slot].fetch_add(length, std::memory_order_relaxed);
      return true;
    }
    Chunk chunk;
    if (!MakeChunk(chunk, new_size)) return false;
    chunks.push_back(std::move(chunk));
  }
  return false;
}

bool UploadBytes(const void* src, uint64_t length, uint64_t alignment, UploadAlloc* out) {
  if (!UploadAllocate(length, alignment, out)) return false;
  std::memcpy(out->mapped, src, length);
  return true;
}

uint64_t UploadRingEpoch() { return g_ring_epoch.load(std::memory_order_acquire); }

uint64_t UploadRingBytesThisFrame() {
  return UploadRing().bytesThisFrame[g_ring_slot.load(std::memory_order_relaxed)].load(std::memory_order_relaxed);
}

uint64_t UploadRingCapacityBytes(uint32_t* chunkCount) {
  Ring& ring = UploadRing();
  std::lock_guard lock(g_ring_mutex);
  uint64_t bytes = 0;
  uint32_t count = 0;
  for (const auto& chunks : ring.chunks) {
    for (const Chunk& c : chunks) {
      bytes += c.size;
      ++count;
    }
  }
  if (chunkCount) *chunkCount = count;
  return bytes;
}

uint32_t UploadRingChunkCount(uint32_t slot) {
  std::lock_guard lock(g_ring_mutex);
  return static_cast<uint32_t>(UploadRing().chunks[slot].size());
}

uint64_t UploadRingChunkSize(uint32_t slot, uint32_t index) {
  std::lock_guard lock(g_ring_mutex);
  return UploadRing().chunks[slot].at(index).size;
}

uint64_t UploadRingChunkUsed(uint32_t slot, uint32_t index) {
  std::lock_guard lock(g_ring_mutex);
  return UploadRing().chunks[slot].at(index).used;
}

void UploadRingRelease() {
  Ring& ring = UploadRing();
  std::lock_guard lock(g_ring_mutex);
  for (int s = kFrameSlotCount - 1; s >= 0; --s) DropChunks(ring.chunks[s], 0);
}

}  // namespace vel::gpu
