// The fast guest setters over the device block.
#include "gpu/hooks/fast_guest/fast_setters.h"

#include <algorithm>

#include "d3d/d3d_device.h"
#include "kiln/guest_memory.h"

namespace vel::gpu::fastguest {
namespace {

using xdk::d3d::D3DDeviceBlock;

constexpr uint32_t kFetchBase = 0x0480;
constexpr uint64_t kPendingVertexShader = 1ull << 19;
constexpr uint64_t kPendingPixelShader = (1ull << 17) | (1ull << 20);
constexpr uint64_t kMiscPendingStateBlock = 1ull << 56;
constexpr uint32_t kVertexStateBlockWord = 0x37C;
constexpr uint32_t kVertexStateBlockBase = 0x368;
constexpr uint32_t kPixelStateBlockWord = 0x3C;
constexpr uint32_t kPixelStateBlockSkip = 0x28;

uint32_t Load32(uint8_t* base, uint32_t a) { return kiln::memory::Load<uint32_t>(base, a); }
void Store32(uint8_t* base, uint32_t a, uint32_t v) { kiln::memory::Store<uint32_t>(base, a, v); }
uint16_t Load16(uint8_t* base, uint32_t a) { return kiln::memory::Load<uint16_t>(base, a); }
uint64_t Load64(uint8_t* base, uint32_t a) { return kiln::memory::Load<uint64_t>(base, a); }

D3DDeviceBlock& Block(uint8_t* base, uint32_t device) {
  return *reinterpret_cast<D3DDeviceBlock*>(kiln::memory::Translate(base, device));
}

// A physical address as the fetch constants hold it: the guest's physical
// window at 0xE0000000 and up lies one page further on.
uint32_t Physical(uint32_t x) { return (x & 0x1FFFFFFF) + (x >= 0xE0000000u ? 0x1000 : 0); }

// The release rule for the object a setter unbinds: false when it may not be
// unbound yet (the caller refuses, nothing written); otherwise stamps the
// release fence, when there is one, into the object's fence word.
bool Unbind(uint8_t* base, D3DDeviceBlock& d, uint32_t old) {
  if (old == 0) return true;
  const uint32_t fence = d.releaseFence;
  if (fence == 0) return (Load32(base, old) & uint32_t(d.fenceRequiredMask)) == 0;
  Store32(base, old + 8, fence);
  return true;
}

// Applies a shader's state block at `block` to the device (step order:
// dirty mask, misc flag, skip records, copy records, merge records).
void ApplyStateBlock(uint8_t* base, uint32_t device, D3DDeviceBlock& d, uint32_t block, bool pixel) {
  const uint64_t clear = Load64(base, block);
  const uint64_t misc = Load64(base, block + 8);
  const uint32_t length = Load32(base, block + 16);
  auto& dirty = pixel ? d.pixelConstantPending : d.vertexConstantPending;
  dirty = uint64_t(dirty) & ~clear;
  if (misc != 0) d.miscPending = uint64_t(d.miscPending) | kMiscPendingStateBlock;
  const uint32_t begin = block + 20;
  const uint32_t end = begin + length;
  uint32_t p = begin;
  // Section 1: 8-byte records with a non-zero second half-word, ended by a
  // 4-byte record whose second half-word is 0.
  while (p + 4 <= end) {
    if (Load16(base, p + 2) == 0) {
      p += 4;
      break;
    }
    p += 8;
  }
  // Section 2: copy records.
  while (p + 4 <= end) {
    const uint32_t offset = Load16(base, p);
    const uint32_t n = Load16(base, p + 2);
    p += 4;
    if (n == 0) break;
    for (uint32_t i = 0; i < n && p + 4 <= end; ++i, p += 4) {
      Store32(base, device + kFetchBase + offset + 4 * i, Load32(base, p));
    }
  }
  // Section 3: merge records of (AND mask, OR value) pairs.
  while (p + 4 <= end) {
    const uint32_t offset = Load16(base, p);
    const uint32_t n = Load16(base, p + 2);
    p += 4;
    if (n == 0) break;
    for (uint32_t i = 0; i < n / 2 && p + 8 <= end; ++i, p += 8) {
      const uint32_t at = device + kFetchBase + offset + 4 * i;
      Store32(base, at, (Load32(base, at) & Load32(base, p)) | Load32(base, p + 4));
    }
  }
}

}  // namespace

bool FastSetTexture(uint8_t* base, uint32_t device, uint32_t sampler, uint32_t texture, uint64_t tag) {
  D3DDeviceBlock& d = Block(base, device);
  if (!Unbind(base, d, d.textures[sampler])) return false;
  auto& slot = d.fetch[sampler];
  if (texture == 0) {
    slot[0] = uint32_t(slot[0]) & ~3u;
    d.textures[sampler] = 0;
    return true;
  }
  uint32_t t[6];
  for (uint32_t i = 0; i < 6; ++i) t[i] = Load32(base, texture + 0x1C + 4 * i);
  const uint32_t d0 = slot[0], d1 = slot[1], d3 = slot[3], d4 = slot[4], d5 = slot[5];
  const uint32_t floor = std::max<uint32_t>((t[4] >> 2) & 0xF, d.mipFloor[sampler]) & 0xF;
  const uint32_t ceiling = std::min<uint32_t>((t[4] >> 6) & 0xF, d.mipCeiling[sampler]);
  slot[0] = (d0 & 0x003FFC00u) | (t[0] & ~0x003FFC00u);
  slot[1] = (Physical(t[1]) & ~0x800u) | (d1 & 0x800u);
  slot[2] = t[2];
  slot[3] = (d3 & 0x7FF80000u) | (t[3] & ~0x7FF80000u);
  slot[4] = (d4 & 0xFFFFFC03u) | (floor << 2) | (ceiling << 6);
  slot[5] = (d5 & 0x000001FFu) | ((t[5] & 0x1FFFFE00u) + (t[5] >= 0xE0000000u ? 0x1000u : 0u));
  d.fetchPending = uint64_t(d.fetchPending) | tag;
  d.textures[sampler] = texture;
  return true;
}

bool FastSetVertexShader(uint8_t* base, uint32_t device, uint32_t shader) {
  D3DDeviceBlock& d = Block(base, device);
  if (!Unbind(base, d, d.vertexShader)) return false;
  d.flags2B3E = uint8_t(d.flags2B3E & 0x7F);
  d.vertexShader = shader;
  if (shader == 0) return true;
  d.shaderPending = uint64_t(d.shaderPending) | kPendingVertexShader;
  const uint32_t offset = Load32(base, shader + kVertexStateBlockWord);
  if (offset != 0) ApplyStateBlock(base, device, d, shader + kVertexStateBlockBase + offset, false);
  return true;
}

bool FastSetPixelShader(uint8_t* base, uint32_t device, uint32_t shader) {
  D3DDeviceBlock& d = Block(base, device);
  if (!Unbind(base, d, d.pixelShader)) return false;
  d.pixelShader = shader;
  d.shaderPending = uint64_t(d.shaderPending) | kPendingPixelShader;
  if (shader == 0) return true;
  const uint32_t offset = Load32(base, shader + kPixelStateBlockWord);
  if (offset != 0) ApplyStateBlock(base, device, d, shader + offset + kPixelStateBlockSkip, true);
  return true;
}

bool FastSetStreamSource(uint8_t* base, uint32_t device, uint32_t stream, uint32_t buffer, uint32_t offset,
                         uint32_t stride, uint64_t tag) {
  D3DDeviceBlock& d = Block(base, device);
  if (!Unbind(base, d, d.streamSources[stream])) return false;
  if (buffer != 0) {
    const uint32_t v0 = Load32(base, buffer + 0x18);
    const uint32_t v1 = Load32(base, buffer + 0x1C);
    const uint32_t pair = device + 0x0778 - 8 * stream;
    Store32(base, pair, Physical(v0 + offset));
    Store32(base, pair + 4, v1 - offset);
    d.fetchPending = uint64_t(d.fetchPending) | tag;
  }
  d.streamSources[stream] = buffer;
  d.streamStrides[stream] = uint8_t(stride / 4);
  if (stride >= 4 && stride / 4 != d.expectedStrides[stream]) {
    d.shaderPending = uint64_t(d.shaderPending) | kPendingVertexShader;
  }
  return true;
}

bool FastSetIndices(uint8_t* base, uint32_t device, uint32_t indexBuffer) {
  D3DDeviceBlock& d = Block(base, device);
  if (!Unbind(base, d, d.indexBuffer)) return false;
  d.indexBuffer = indexBuffer;
  return true;
}

}  // namespace vel::gpu::fastguest
