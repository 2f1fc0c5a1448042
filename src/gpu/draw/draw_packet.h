// One captured guest draw as the render thread replays it, with the render
// targets it draws to and the description of its geometry.
#pragma once

#include <plume/plume.h>

#include <cstdint>
#include <vector>

#include "gpu/draw/device_window.h"
#include "gpu/upload_ring.h"

namespace vel::gpu {

struct GuestShader;
struct InputLayout;

// A copy of one index-cache entry: where the host indices live and what
// range of vertices they reach.
struct CachedIndexRange {
  plume::RenderBuffer* buffer = nullptr;
  uint64_t offset = 0;
  uint32_t count = 0;
  uint32_t lowest = 0;
  uint32_t highest = 0;
  uint8_t wide = 0;  // 32-bit indices
  uint32_t topology = 4;
  uint64_t lastUseFrame = 0;
};

// The render targets of a draw or clear as words: the colour surfaces of
// targets 0..3 with their descriptor and colour-info words, and the
// depth-stencil surface. Compared byte for byte when the render thread groups
// draws, so every byte is written (no padding).
struct TargetWords {
  uint32_t colour[4] = {};
  uint32_t colourHeader[4][5] = {};
  uint32_t colourInfo[4] = {};
  uint32_t colourCount = 0;
  uint32_t depth = 0;
  uint32_t depthHeader[5] = {};
};
static_assert(sizeof(TargetWords) == (4 + 20 + 4 + 1 + 1 + 5) * 4, "TargetWords must have no padding");

struct DrawPacket {
  uint32_t device = 0;
  uint32_t primitive = 0;
  uint8_t indexed = 0;
  uint8_t rectList = 0;
  uint32_t topology = 4;
  uint32_t vertexCount = 0;
  GuestShader* vertexShader = nullptr;
  GuestShader* pixelShader = nullptr;
  uint32_t vertexShaderAddress = 0;
  uint32_t pixelShaderAddress = 0;
  InputLayout* inputLayout = nullptr;
  TargetWords targets;
  uint8_t cachedIndices = 0;
  CachedIndexRange indexRange;
  UploadAlloc indexUpload;
  uint32_t indexCount = 0;
  int32_t vertexOffset = 0;
  uint32_t lastStream = 0;
  uint32_t strides[16] = {};
  plume::RenderVertexBufferView vertexBuffers[16] = {};
  plume::RenderInputSlot streamSlots[16] = {};
  UploadAlloc zeroBuffer;
  UploadAlloc vsConstants;
  UploadAlloc psConstants;
  DeviceWindow window{};
  uint8_t cameraValid = 0;
  float camera[16] = {};
  uint8_t cameraGate = 0;
  uint8_t velocityReady = 0;
};

// The draw description that the capture entry points hand to capture.
struct GeometryPlan {
  CachedIndexRange* cached = nullptr;
  uint32_t topology = 4;
  uint8_t indexed = 0;
  std::vector<uint32_t> indices;
  uint32_t count = 0;
  uint32_t start = 0;
  int32_t baseVertex = 0;
  uint8_t rectList = 0;
  uint32_t upData = 0;
  uint32_t upStride = 0;
};

}  // namespace vel::gpu
