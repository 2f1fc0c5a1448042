// The pipeline-state key: canonicalisation makes keys that differ only in
// state the pipeline cannot observe hash equal, and keys built different
// ways (zeroed and filled, copied over dirty memory) hash the same.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "gpu/pipeline/pipeline_state.h"

namespace {

using namespace vel::gpu;

PipelineState OpaqueKey() {
  PipelineState k;
  ZeroPipelineState(k);
  k.vsHash = 0x1111;
  k.psHash = 0x2222;
  k.layoutKey = 0x3333;
  k.spec = 0x3;
  k.strides[0] = 24;
  k.strides[1] = 8;
  k.topology = 4;
  k.rtFormats[0] = 10;
  k.rtCount = 1;
  k.dsFormat = 33;
  k.sampleCount = 1;
  k.cull = 3;
  k.depthClip = 1;
  k.depthEnable = 1;
  k.depthWrite = 1;
  k.depthFunc = 7;
  k.targetScale.set(1.0f);
  k.stencilFront = k.stencilBack = {1, 1, 1, 8};
  k.blend[0] = {1, {}, 5, 6, 1, 2, 1, 1, 15, {}};
  return k;
}

uint64_t CanonicalHash(PipelineState k, uint32_t spec = 0xFFFFFFFF, uint32_t streams = 0xFFFF) {
  CanonicalizePipelineState(k, spec, streams);
  return HashPipelineState(k);
}

TEST(PipelineState, CanonicalisationEdgeCases) {
  const PipelineState base = OpaqueKey();
  using Edit = std::function<void(PipelineState&)>;
  struct Row {
    const char* what;
    Edit a, b;
    bool equal;
  };
  const Row rows[] = {
      {"blend factors behind a zero write mask",
       [](PipelineState& k) { k.blend[0].writeMask = 0; },
       [](PipelineState& k) { k.blend[0].writeMask = 0, k.blend[0].src = 9, k.blend[0].opAlpha = 4; }, true},
      {"blend factors of an enabled target", [](PipelineState&) {}, [](PipelineState& k) { k.blend[0].src = 9; },
       false},
      {"depth off: bias, slope, write, function and scale",
       [](PipelineState& k) { k.depthEnable = 0; },
       [](PipelineState& k) {
         k.depthEnable = 0, k.depthBias = 1680, k.slopeScaledDepthBias.set(2.0f), k.depthWrite = 1,
         k.depthFunc = 3, k.targetScale.set(0.5f);
       },
       true},
      {"depth on, no bias: target scale does not matter", [](PipelineState&) {},
       [](PipelineState& k) { k.targetScale.set(0.0f); }, true},
      {"depth on with bias: target scale matters", [](PipelineState& k) { k.depthBias = 4; },
       [](PipelineState& k) { k.depthBias = 4, k.targetScale.set(0.5f); }, false},
      {"negative zero slope", [](PipelineState&) {}, [](PipelineState& k) { k.slopeScaledDepthBias.set(-0.0f); },
       true},
      {"stencil off: masks, reference and faces", [](PipelineState&) {},
       [](PipelineState& k) {
         k.stencilReadMask = 0xFF, k.stencilRef = 3, k.stencilFront = {3, 2, 4, 1};
       },
       true},
      {"stencil on: faces matter", [](PipelineState& k) { k.stencilEnable = 1; },
       [](PipelineState& k) { k.stencilEnable = 1, k.stencilFront.func = 3; }, false},
      {"targets beyond rtCount", [](PipelineState&) {},
       [](PipelineState& k) { k.rtFormats[2] = 26, k.blend[3] = {1, {}, 3, 4, 1, 3, 4, 1, 15, {}}; }, true},
      {"alpha to coverage without targets", [](PipelineState& k) { k.rtCount = 0; },
       [](PipelineState& k) { k.rtCount = 0, k.alphaToCoverage = 1; }, true},
      {"sample count 0 is 1", [](PipelineState&) {}, [](PipelineState& k) { k.sampleCount = 0; }, true},
      {"spec bits outside the mask", [](PipelineState&) {}, [](PipelineState& k) { k.spec |= 0x10; }, true},
  };
  for (const Row& r : rows) {
    PipelineState a = base, b = base;
    r.a(a);
    r.b(b);
    EXPECT_EQ(CanonicalHash(a, 0x7) == CanonicalHash(b, 0x7), r.equal) << r.what;
  }
  // Strides of streams the layout does not use.
  PipelineState a = base, b = base;
  b.strides[5] = 40;
  EXPECT_EQ(CanonicalHash(a, 0x7, 0x3), CanonicalHash(b, 0x7, 0x3));
  EXPECT_NE(CanonicalHash(a, 0x7, 0xFFFF), CanonicalHash(b, 0x7, 0xFFFF));
  // The canonical depth-off values themselves.
  PipelineState off = base;
  off.depthEnable = 0, off.depthBias = 5, off.slopeScaledDepthBias.set(1.5f), off.targetScale.set(0.25f);
  CanonicalizePipelineState(off, 0xFFFFFFFF, 0xFFFF);
  EXPECT_EQ(off.depthBias, 0);
  EXPECT_EQ(off.slopeScaledDepthBias.get(), 0.0f);
  EXPECT_EQ(off.targetScale.get(), 1.0f);
  EXPECT_EQ(off.depthFunc, 8u);
  EXPECT_EQ(off.depthWrite, 0);
}

TEST(PipelineState, KeysBuiltTwoWaysHashEqual) {
  PipelineState a = OpaqueKey();
  // The same key assembled field by field inside memory full of garbage:
  // every byte is a field, so nothing stale survives.
  alignas(PipelineState) unsigned char raw[sizeof(PipelineState)];
  std::memset(raw, 0xCD, sizeof(raw));
  PipelineState* b = reinterpret_cast<PipelineState*>(raw);
  *b = a;  // a plain copy carries every byte
  EXPECT_EQ(HashPipelineState(*b), HashPipelineState(a));
  PipelineState c;
  std::memset(&c, 0x5A, sizeof(c));
  c = OpaqueKey();
  c.blend[1] = {0, {0x7, 0x7, 0x7}, 0, 0, 0, 0, 0, 0, 0, {0x7, 0x7, 0x7}};  // dirty pads of an unused target
  c.vertexShader = reinterpret_cast<const plume::RenderShader*>(0x1234);  // pointers are not hashed
  EXPECT_NE(HashPipelineState(c), HashPipelineState(a));
  CanonicalizePipelineState(c, 0xFFFFFFFF, 0xFFFF);
  CanonicalizePipelineState(a, 0xFFFFFFFF, 0xFFFF);
  EXPECT_EQ(HashPipelineState(c), HashPipelineState(a));
}

}  // namespace
