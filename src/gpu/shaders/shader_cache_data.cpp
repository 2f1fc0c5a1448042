// The embedded shader cache as linked: the product's empty, weak
// definitions (shader_cache_empty.cpp) or a generated cache translation unit
// that replaces them at link time. The symbols are only declared here: a
// weak constant defined in the same translation unit would be folded into
// this reader, and a linked cache would never be seen.
#include "gpu/shaders/shader_cache.h"

using vel::gpu::ShaderCacheEntry;

extern const uint8_t g_compressedSpirvCache[];
extern const uint64_t g_spirvCacheCompressedSize;
extern const uint64_t g_spirvCacheDecompressedSize;
extern const ShaderCacheEntry g_shaderCacheEntries[];
extern const uint32_t g_shaderCacheEntryCount;
extern const uint32_t g_shaderVertexLayouts[];
extern const uint32_t g_shaderVertexLayoutWordCount;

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
