// The pipeline-state key: every piece of guest render state a host graphics
// pipeline depends on, as plain fields with explicit (zeroed) padding so the
// bytes after the three host pointers can be hashed as raw memory. Copy keys
// with memcpy or plain assignment; canonicalise before hashing so that state
// the pipeline cannot observe does not split keys.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace plume {
struct RenderShader;
}

namespace vel::gpu {

struct InputLayout;

// A float stored by its bits, so the key has one object representation per value.
struct PsoFloat {
  uint32_t bits;
  float get() const { return std::bit_cast<float>(bits); }
  void set(float v) { bits = std::bit_cast<uint32_t>(v); }
};

// One colour target's blend block: enable, source, destination and operation
// for colour then alpha (plume values), write mask.
struct PsoBlend {
  uint8_t enable;
  uint8_t pad0[3];
  uint32_t src, dst, op, srcAlpha, dstAlpha, opAlpha;
  uint8_t writeMask;
  uint8_t pad1[3];
};
static_assert(sizeof(PsoBlend) == 32);

// Stencil operations (pass, fail, depth-fail) and comparison function.
struct PsoStencilFace {
  uint32_t passOp, failOp, depthFailOp, func;
};

struct PipelineState {
  const plume::RenderShader* vertexShader;  // host pointers: not hashed
  const plume::RenderShader* pixelShader;
  const InputLayout* inputLayout;
  uint64_t vsHash;
  uint64_t psHash;  // 0 = none
  uint64_t layoutKey;
  uint32_t spec;  // specialisation constant 0
  uint32_t strides[16];
  uint32_t topology;
  uint32_t rtFormats[4];
  uint32_t rtCount;
  uint32_t dsFormat;  // 0 = none
  uint32_t sampleCount;  // 0 counts as 1
  uint32_t cull;
  uint32_t frontFace;
  int32_t depthBias;
  PsoFloat slopeScaledDepthBias;
  PsoFloat targetScale;  // the pipeline's slope bias is slopeScaledDepthBias x targetScale
  uint8_t depthClip, depthEnable, depthWrite, pad0;
  uint32_t depthFunc;
  uint8_t stencilEnable, stencilReadMask, stencilWriteMask, stencilRef;
  PsoStencilFace stencilFront, stencilBack;
  PsoBlend blend[4];
  uint8_t alphaToCoverage, velocity, pad1[2];
};
static_assert(std::has_unique_object_representations_v<PipelineState>, "the key must have no hidden padding");
static_assert(std::is_trivially_copyable_v<PipelineState>);
static_assert(offsetof(PipelineState, vsHash) == 24);
static_assert(sizeof(PipelineState) == 344);

inline constexpr size_t kPipelineStateHashedOffset = offsetof(PipelineState, vsHash);

void ZeroPipelineState(PipelineState& key);
uint64_t HashPipelineState(const PipelineState& key);
// specMask: the vertex and pixel shaders' cache-entry spec ORed; streamMask:
// the input layout's used streams (0xFFFF keeps every stride).
void CanonicalizePipelineState(PipelineState& key, uint32_t specMask, uint32_t streamMask);

}  // namespace vel::gpu
