// Texture, shader, stream and index bindings. Each has exactly the effect on
// the device block that the GPU backend's fast setter has, so the backend's
// verification mode finds no difference; where the fast setter would refuse
// (the release fence is 0 and the unbound object needs one), the fence is
// raised first.
#include <algorithm>

#include "d3d/call_trace.h"
#include "d3d/d3d.h"
#include "d3d/device_internal.h"
#include "d3d/texture_fetch.h"

namespace xdk {

namespace d3d {

namespace {

constexpr uint32_t kSlotClampModes = 0x003FFC00u;  // word 0
constexpr uint32_t kSlotFilters = 0x7FF80000u;     // word 3

uint32_t MipRangeWord(uint32_t slot_word, uint32_t texture_word, uint8_t floor, uint8_t ceiling) {
  const uint32_t first = std::max<uint32_t>(Field(texture_word, 2, 4), floor) & 0xF;
  const uint32_t last = std::min<uint32_t>(Field(texture_word, 6, 4), ceiling);
  return (slot_word & 0xFFFFFC03u) | first << 2 | last << 6;
}

}  // namespace

void MergeTextureFetch(uint8_t* base, D3DDeviceBlock* d, int s, uint32_t texture) {
  const auto* t = At<D3DTextureHeader>(base, texture);
  uint32_t T[6], D[6];
  for (int i = 0; i < 6; ++i) {
    T[i] = t->fetch[i];
    D[i] = d->fetch[s][i];
  }
  auto* w = d->fetch[s];
  w[0] = (D[0] & kSlotClampModes) | (T[0] & ~kSlotClampModes);
  w[1] = (Phys(T[1]) & ~0x800u) | (D[1] & 0x800u);
  w[2] = T[2];
  w[3] = (D[3] & kSlotFilters) | (T[3] & ~kSlotFilters);
  w[4] = MipRangeWord(D[4], T[4], d->mipFloor[s], d->mipCeiling[s]);
  w[5] = (D[5] & 0x1FFu) | ((T[5] & 0x1FFFFE00u) + (T[5] >= 0xE0000000u ? 0x1000u : 0u));
}

void MergeMipRange(uint8_t* base, D3DDeviceBlock* d, int s) {
  const uint32_t texture = d->textures[s];
  if (texture < kNullLimit) return;
  const uint32_t t4 = At<D3DTextureHeader>(base, texture)->fetch[4];
  d->fetch[s][4] = MipRangeWord(d->fetch[s][4], t4, d->mipFloor[s], d->mipCeiling[s]);
}

namespace {

// Applies a shader's state block: clears the named float-constant pending
// bits, may set the misc pending bit 56, and copies and merges words into the
// device block from 0x0480 on. Records are read in order and never beyond
// the block's length.
void ApplyShaderStateBlock(uint8_t* base, D3DDeviceBlock* d, uint32_t block, be<uint64_t>& constant_pending) {
  const uint64_t clear = *At<be<uint64_t>>(base, block);
  const uint64_t misc = *At<be<uint64_t>>(base, block + 8);
  const uint32_t length = *At<be<uint32_t>>(base, block + 16);
  constant_pending = constant_pending & ~clear;
  if (misc != 0) d->miscPending = d->miscPending | kMiscPendingConstants;
  uint8_t* device = reinterpret_cast<uint8_t*>(d);
  const uint32_t start = block + 20;
  const uint32_t end = start + length;
  uint32_t at = start;
  auto u16 = [&](uint32_t a) -> uint32_t { return *At<be<uint16_t>>(base, a); };
  auto word = [&](uint32_t offset) -> be<uint32_t>* {
    const uint32_t o = 0x0480 + offset;
    return o + 4 <= kDeviceBlockSize ? reinterpret_cast<be<uint32_t>*>(device + o) : nullptr;
  };
  // Section 1: 8-byte records with a non-zero second half-word, ended by a
  // 4-byte record whose second half-word is 0.
  while (at + 4 <= end) {
    const bool last = u16(at + 2) == 0;
    at += last ? 4 : 8;
    if (last) break;
  }
  // Section 2: copies.
  while (at + 4 <= end) {
    const uint32_t offset = u16(at), n = u16(at + 2);
    at += 4;
    if (n == 0) break;
    for (uint32_t i = 0; i < n && at + 4 <= end; ++i, at += 4) {
      if (auto* w = word(offset + 4 * i)) *w = *At<be<uint32_t>>(base, at);
    }
  }
  // Section 3: merges of (AND mask, OR value) pairs.
  while (at + 4 <= end) {
    const uint32_t offset = u16(at), n = u16(at + 2);
    at += 4;
    if (n == 0) break;
    for (uint32_t i = 0; i < n / 2 && at + 8 <= end; ++i, at += 8) {
      if (auto* w = word(offset + 4 * i)) {
        *w = (uint32_t(*w) & uint32_t(*At<be<uint32_t>>(base, at))) | uint32_t(*At<be<uint32_t>>(base, at + 4));
      }
    }
  }
}

}  // namespace
}  // namespace d3d


// void D3DDevice_SetTexture(device, sampler, texture, u64 tag mask)
KILN_GUEST_FUNCTION(D3DDevice_SetTexture, 0) {
  XDK_D3D_TRACE("D3DDevice_SetTexture");
  d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, ctx.r3.u32);
  const uint32_t s = ctx.r4.u32;
  const uint32_t texture = ctx.r5.u32;
  if (d == nullptr) return;
  if (s >= uint32_t(d3d::kSamplers)) {
    XDK_D3D_LOG_ONCE("[d3d] SetTexture sampler {} out of range: ignored", s);
    return;
  }
  d3d::ReleaseBinding(base, d, d->textures[s]);
  if (texture < d3d::kNullLimit) {
    d->fetch[s][0] = d->fetch[s][0] & ~3u;  // the fetch type only
    d->textures[s] = 0;
    return;
  }
  d3d::MergeTextureFetch(base, d, int(s), texture);
  d->fetchPending = d->fetchPending | ctx.r6.u64;
  d->textures[s] = texture;
}

// void D3DDevice_SetVertexShader(device, shader)
KILN_GUEST_FUNCTION(D3DDevice_SetVertexShader, 0) {
  XDK_D3D_TRACE("D3DDevice_SetVertexShader");
  d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, ctx.r3.u32);
  const uint32_t shader = ctx.r4.u32;
  if (d == nullptr) return;
  d3d::ReleaseBinding(base, d, d->vertexShader);
  d->flags2B3E = uint8_t(d->flags2B3E & ~0x80u);
  if (shader < d3d::kNullLimit) {
    d->vertexShader = 0;
    return;
  }
  d->shaderPending = d->shaderPending | d3d::kShaderPendingVertex;
  d->vertexShader = shader;
  const uint32_t offset = *d3d::At<vel::be<uint32_t>>(base, shader + 0x37C);
  if (offset != 0) d3d::ApplyShaderStateBlock(base, d, shader + 0x368 + offset, d->vertexConstantPending);
}

// void D3DDevice_SetPixelShader(device, shader)
KILN_GUEST_FUNCTION(D3DDevice_SetPixelShader, 0) {
  XDK_D3D_TRACE("D3DDevice_SetPixelShader");
  d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, ctx.r3.u32);
  const uint32_t shader = ctx.r4.u32;
  if (d == nullptr) return;
  d3d::ReleaseBinding(base, d, d->pixelShader);
  d->pixelShader = shader < d3d::kNullLimit ? 0u : shader;
  d->shaderPending = d->shaderPending | d3d::kShaderPendingPixelA | d3d::kShaderPendingPixelB;
  if (shader < d3d::kNullLimit) return;
  const uint32_t offset = *d3d::At<vel::be<uint32_t>>(base, shader + 0x3C);
  if (offset != 0) d3d::ApplyShaderStateBlock(base, d, shader + offset + 0x28, d->pixelConstantPending);
}

// void D3DDevice_SetStreamSource(device, stream, buffer, offset, stride, u64 tag mask)
KILN_GUEST_FUNCTION(D3DDevice_SetStreamSource, 0) {
  XDK_D3D_TRACE("D3DDevice_SetStreamSource");
  d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, ctx.r3.u32);
  const uint32_t s = ctx.r4.u32;
  const uint32_t buffer = ctx.r5.u32;
  const uint32_t offset = ctx.r6.u32;
  const uint32_t stride = ctx.r7.u32;
  if (d == nullptr) return;
  if (s >= uint32_t(d3d::kStreams)) {
    XDK_D3D_LOG_ONCE("[d3d] SetStreamSource stream {} out of range: ignored", s);
    return;
  }
  d3d::ReleaseBinding(base, d, d->streamSources[s]);
  if (buffer >= d3d::kNullLimit) {
    const auto* vb = d3d::At<d3d::D3DBufferHeader>(base, buffer);
    auto* pair = d->VertexFetch(int(s));
    pair[0] = d3d::Phys(vb->data + offset);
    pair[1] = vb->size - offset;
    d->fetchPending = d->fetchPending | ctx.r8.u64;
  }
  d->streamSources[s] = buffer < d3d::kNullLimit ? 0u : buffer;
  d->streamStrides[s] = uint8_t(stride / 4);
  if (stride >= 4 && stride / 4 != d->expectedStrides[s]) {
    d->shaderPending = d->shaderPending | d3d::kShaderPendingVertex;
  }
}

// void D3DDevice_SetIndices(device, index buffer)
KILN_GUEST_FUNCTION(D3DDevice_SetIndices, 0) {
  XDK_D3D_TRACE("D3DDevice_SetIndices");
  d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, ctx.r3.u32);
  if (d == nullptr) return;
  d3d::ReleaseBinding(base, d, d->indexBuffer);
  d->indexBuffer = ctx.r4.u32;
}

}  // namespace xdk
