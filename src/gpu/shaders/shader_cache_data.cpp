// The product's embedded shader cache: empty (the translated cache is made
// by tavel_shader_cache_regen and linked in its place). The definitions are
// weak, so a build that links a generated cache translation unit takes that
// one instead, at link time.
#include "gpu/shaders/shader_cache.h"

using vel::gpu::ShaderCacheEntry;

extern const uint8_t g_compressedSpirvCache[];
extern const uint64_t g_spirvCacheCompressedSize;
extern const uint64_t g_spirvCacheDecompressedSize;
extern const ShaderCacheEntry g_shaderCacheEntries[];
extern const uint32_t g_shaderCacheEntryCount;
extern const uint32_t g_shaderVertexLayouts[];
extern const uint32_t g_shaderVertexLayoutWordCount;

__attribute__((weak)) extern const uint8_t g_compressedSpirvCache[1] = {0};
__attribute__((weak)) extern const uint64_t g_spirvCacheCompressedSize = 0;
__attribute__((weak)) extern const uint64_t g_spirvCacheDecompressedSize = 0;
__attribute__((weak)) extern const ShaderCacheEntry g_shaderCacheEntries[1] = {};
__attribute__((weak)) extern const uint32_t g_shaderCacheEntryCount = 0;
__attribute__((weak)) extern const uint32_t g_shaderVertexLayouts[1] = {0};
__attribute__((weak)) extern const uint32_t g_shaderVertexLayoutWordCount = 0;

namespace vel::gpu {

EmbeddedShaderCache LinkedShaderCache() {
  EmbeddedShaderCache c;
  c.compressed = g_compressedSpirvCache;
  c.compressedSize = g_spirvCacheCompressedSize;
  c.decompressedSize = g_spirvCacheDecompressedSize;
  c.entries = g_shaderCacheEntries;
  c.entryCount = g_shaderCacheEntryCount;
  c.layoutWords = g_shaderVertexLayouts;
  c.layoutWordCount = g_shaderVertexLayoutWordCount;
  return c;
}

}  // namespace vel::gpu
