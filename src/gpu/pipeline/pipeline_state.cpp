// Zeroing, hashing and canonicalisation of the pipeline-state key.
#include "gpu/pipeline/pipeline_state.h"

#include <xxhash.h>

#include <cstring>

namespace vel::gpu {

namespace {

// plume values used by canonicalisation.
constexpr uint32_t kCompareAlways = 8;
constexpr uint32_t kStencilKeep = 1;
constexpr uint32_t kBlendOne = 2, kBlendZero = 1, kBlendAdd = 1;

}  // namespace

void ZeroPipelineState(PipelineState& key) { std::memset(&key, 0, sizeof(key)); }

uint64_t HashPipelineState(const PipelineState& key) {
  return XXH3_64bits(reinterpret_cast<const uint8_t*>(&key) + kPipelineStateHashedOffset,
                     sizeof(key) - kPipelineStateHashedOffset);
}

void CanonicalizePipelineState(PipelineState& k, uint32_t specMask, uint32_t streamMask) {
  k.spec &= specMask;
  if (k.sampleCount == 0) k.sampleCount = 1;
  if (!(k.depthEnable & 1)) {
    k.depthWrite = 0;
    k.depthFunc = kCompareAlways;
    k.depthBias = 0;
    k.slopeScaledDepthBias.set(0.0f);
  }
  if (k.depthBias == 0 && k.slopeScaledDepthBias.get() == 0.0f) {
    k.slopeScaledDepthBias.set(0.0f);  // -0.0 as +0.0: one key for one pipeline
    k.targetScale.set(1.0f);
  }
  if (!(k.stencilEnable & 1)) {
    k.stencilReadMask = k.stencilWriteMask = k.stencilRef = 0;
    k.stencilFront = k.stencilBack = {kStencilKeep, kStencilKeep, kStencilKeep, kCompareAlways};
  }
  for (uint32_t i = 0; i < 4; ++i) {
    PsoBlend& b = k.blend[i];
    if (i < k.rtCount) {
      if (b.writeMask == 0) b.enable = 0;
      if (!b.enable) {
        b.src = kBlendOne, b.dst = kBlendZero, b.op = kBlendAdd;
        b.srcAlpha = kBlendOne, b.dstAlpha = kBlendZero, b.opAlpha = kBlendAdd;
      }
      std::memset(b.pad0, 0, sizeof(b.pad0));
      std::memset(b.pad1, 0, sizeof(b.pad1));
    } else {
      k.rtFormats[i] = 0;
      std::memset(&b, 0, sizeof(b));
    }
  }
  if (k.rtCount == 0) k.alphaToCoverage = 0;
  if (streamMask != 0xFFFF)
    for (uint32_t i = 0; i < 16; ++i)
      if (!(streamMask >> i & 1)) k.strides[i] = 0;
  k.pad0 = 0;
  std::memset(k.pad1, 0, sizeof(k.pad1));
}

}  // namespace vel::gpu
