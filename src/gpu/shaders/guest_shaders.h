// Guest shaders seen at run time: registration from the console's shader
// container in guest memory (hash, constant registers, texture fetch slots,
// vertex inputs), the per-video-state table and its graveyard, and the host
// shaders made from the embedded cache's streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "gpu/shaders/shader_cache.h"
#include "vel/be.h"

namespace plume {
struct RenderShader;
}

namespace vel::gpu {

struct VideoState;
struct InputLayout;

inline constexpr uint32_t kShaderContainerMagic = 0x102A11;  // top 24 bits of container word 0
inline constexpr uint32_t kPixelContainerOffset = 40;
inline constexpr uint32_t kVertexContainerOffset = 872;
inline constexpr uint32_t kPixelMicrocodeWord = 24;
inline constexpr uint32_t kVertexMicrocodeWord = 32;

// The head of a container's shader record (big-endian, in guest memory).
struct ShaderRecord {
  vel::be<uint32_t> cfOffset;  // control-flow microcode, bytes into the physical part
  vel::be<uint32_t> cfLength;
};

struct GuestShader {
  uint32_t address = 0;
  uint64_t hash = 0;
  bool isPixel = false;
  const ShaderCacheEntry* entry = nullptr;  // null: not in the cache ("MISS")
  bool missLogged = false;
  bool xexData = false;
  std::vector<VertexInput> vertexInputs;
  uint32_t textureFetchMask = 0xFFFF;
  uint32_t floatConstantRegisters = 256;
  int32_t lastSpec = -1;
  uint8_t lastVariant = 0;
  plume::RenderShader* hostShader = nullptr;
  // The input-layout memo kept by the vertex-layout code.
  uint32_t layoutDeclAddress = 0;
  uint32_t layoutDeclCount = 0;
  const InputLayout* inputLayout = nullptr;
  uint8_t layoutDecl[384] = {};
};

// The video state's guest shaders by object address. The mutex is never held
// while hashing, building a record or logging.
struct GuestShaderTable {
  std::mutex mutex;
  std::unordered_map<uint32_t, std::unique_ptr<GuestShader>> byAddress;
  std::vector<std::unique_ptr<GuestShader>> graveyard;  // replaced records, freed at the next present
  std::atomic<uint32_t> shaderRegistrations{0};
};

GuestShader* RegisterGuestShader(VideoState& video, uint32_t address, bool isPixel);
GuestShader* FindGuestShader(VideoState& video, uint32_t address);
void DrainShaderGraveyardLocked(VideoState& video);

// Float constant registers a container's constant table asks for (at least
// 16; 256 when the table cannot be read).
uint32_t FloatConstantRegisters(const uint8_t* container, uint32_t containerSize, uint32_t constantTableOffset,
                                bool);
// Texture fetch slots the control-flow microcode samples; 0xFFFF when unknown.
uint32_t TextureFetchMask(const uint8_t* microcode, uint32_t microcodeSize, const ShaderRecord* record);

}  // namespace vel::gpu

namespace vel::gpu {

// Host shader for a cache entry and variant, made on first request and kept
// (null included) for the process; spec and the unnamed flag do not matter.
plume::RenderShader* GetHostShaderByHash(VideoState& video, uint64_t hash, uint32_t spec, bool isPixel, bool,
                                         VsVariant variant);
// The host shader of a registered guest shader, through its one-entry memo.
plume::RenderShader* ResolveHostShader(VideoState& video, GuestShader& guest, uint32_t spec, VsVariant variant);

}  // namespace vel::gpu
