// Vertex input layouts: a console vertex declaration matched against the
// inputs a vertex shader expects, giving the host pipeline's input elements.
// Layouts are cached process-wide by declaration hash and shader hash and
// live until exit.
#pragma once

#include <plume/plume_types.h>

#include <array>
#include <cstdint>
#include <vector>

#include "gpu/shaders/shader_cache.h"
#include "vel/be.h"

namespace vel::gpu {

struct VideoState;
struct GuestShader;

// One console vertex declaration element (big-endian, 12 bytes).
struct DeclElement {
  vel::be<uint16_t> stream;
  vel::be<uint16_t> offset;
  vel::be<uint32_t> type;
  uint8_t method;
  uint8_t usage;
  uint8_t usageIndex;
  uint8_t pad;
};
static_assert(sizeof(DeclElement) == 12);
static_assert(offsetof(DeclElement, type) == 4);
static_assert(offsetof(DeclElement, usage) == 9);

inline constexpr uint32_t kDeclCountOffset = 24;
inline constexpr uint32_t kDeclElementsOffset = 52;
inline constexpr uint32_t kMaxDeclElements = 32;
inline constexpr uint32_t kConstantStreamSlot = 15;

// Both end markers end a declaration's element list: stream 0x00FF and 0xFF00.
inline bool IsDeclEnd(uint16_t stream) { return stream == 0x00FF || stream == 0xFF00; }

// Indices of InputLayout::sixteenBitMasks.
enum SixteenBitMask : uint32_t {
  kMaskTexcoord = 0,
  kMaskNormal = 1,
  kMaskBinormal = 2,
  kMaskTangent = 3,
  kMaskBlendWeight = 4,
  kMaskPosition = 5,
  kSixteenBitMaskCount = 7,
};

struct InputLayout {
  uint64_t key = 0;
  std::vector<plume::RenderInputElement> elements;
  uint32_t streamMask = 0;
  bool constantStream = false;
  std::array<uint32_t, kSixteenBitMaskCount> sixteenBitMasks{};
  uint32_t packedMask = 0;
  bool hasPacked = false;
  uint32_t spec = 0;
  std::array<uint32_t, 16> streamExtent{};
  uint32_t position1Streams = 0;
  std::vector<uint8_t> declBytes;
};

InputLayout* GetInputLayout(VideoState& video, GuestShader& vs, uint32_t declAddress);
InputLayout* GetInputLayoutFromRaw(uint64_t vsHash, const std::vector<VertexInput>& inputs, const uint8_t* declBytes,
                                   uint32_t count);
// Clears each element's padding byte so equal declarations hash equal.
std::pair<DeclElement*, uint32_t> CanonicalizeDeclElements(DeclElement* elements, uint32_t count);

}  // namespace vel::gpu
