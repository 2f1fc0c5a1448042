// The embedded shader cache: every guest shader the game can use, translated
// offline to SPIR-V, stored as our compressed streams (docs/formats/smolv.md)
// in one zstd frame with a table of entries sorted by the guest shader hash.
// Unpacked once at launch; immutable afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace vel::gpu {

// One 96-byte record of the entry table (little-endian, as embedded).
struct ShaderCacheEntry {
  uint64_t hash;
  uint64_t reserved0;
  uint32_t baseOffset;
  uint32_t baseSize;
  uint32_t spec;
  uint32_t layoutStart;
  uint32_t layoutCount;
  uint32_t reserved36;
  uint32_t motionVectors;  // the draw capture takes the motion-vector path only when non-zero
  uint32_t ioMask;
  uint64_t reserved48;
  uint32_t variant1Offset;
  uint32_t variant1Size;
  uint64_t reserved64;
  uint32_t variant2Offset;
  uint32_t variant2Size;
  uint64_t reserved80;
  uint32_t velocityOffset;
  uint32_t velocitySize;
};
static_assert(sizeof(ShaderCacheEntry) == 96);
static_assert(offsetof(ShaderCacheEntry, baseOffset) == 16);
static_assert(offsetof(ShaderCacheEntry, layoutStart) == 28);
static_assert(offsetof(ShaderCacheEntry, motionVectors) == 40);
static_assert(offsetof(ShaderCacheEntry, ioMask) == 44);
static_assert(offsetof(ShaderCacheEntry, variant1Offset) == 56);
static_assert(offsetof(ShaderCacheEntry, variant2Offset) == 72);
static_assert(offsetof(ShaderCacheEntry, velocityOffset) == 88);

// A vertex input: low byte the declaration usage, high byte the usage index.
using VertexInput = uint16_t;

// Host vertex-shader variant: 0 base, 1 extra interpolators for the pixel
// shader, 2 no pixel shader, 3 per-object motion vectors. For pixel shaders
// only 0 and 3 differ.
enum VsVariant : uint8_t { kVsBase = 0, kVsInterpolators = 1, kVsNoPixelShader = 2, kVsVelocity = 3 };

// The embedded data as linked in (see shader_cache_data.cpp).
struct EmbeddedShaderCache {
  const uint8_t* compressed = nullptr;
  uint64_t compressedSize = 0;
  uint64_t decompressedSize = 0;
  const ShaderCacheEntry* entries = nullptr;
  uint32_t entryCount = 0;
  const uint32_t* layoutWords = nullptr;
  uint32_t layoutWordCount = 0;
};
EmbeddedShaderCache LinkedShaderCache();

// Unpacks the linked cache once (canonical table written under PsoDir());
// a later call does nothing and returns whether data is present.
bool GuestShadersInit();
uint32_t GuestShaderCacheCount();
const ShaderCacheEntry* FindShaderCacheEntry(uint64_t hash);
uint64_t CanonicalShaderHash(uint64_t hash);
void VertexInputsFromEntry(const ShaderCacheEntry& entry, std::vector<VertexInput>& out);
bool EntryHasVelocity(const ShaderCacheEntry* entry);
VsVariant VsVariantFor(const ShaderCacheEntry* vs, const ShaderCacheEntry* ps, bool noPixelShader,
                       bool wantVelocity);
// The stream of an entry chosen for a variant (velocity, then variants 2 and
// 1 when present, else the base stream); empty when the cache holds none.
std::span<const uint8_t> ShaderCacheStream(const ShaderCacheEntry& entry, uint32_t variant);

// Tests: unpack the given data instead of the linked one, writing the
// canonical table into canonDir; and forget everything unpacked.
bool ShaderCacheInitFrom(const EmbeddedShaderCache& cache, const std::filesystem::path& canonDir);
void ResetShaderCacheForTesting();

}  // namespace vel::gpu
