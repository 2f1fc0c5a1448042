// The product's embedded shader cache: empty (the translated cache is made
// by tavel_shader_cache_regen and linked in its place). The definitions are
// weak, so a build that links a generated cache translation unit takes that
// one instead, at link time. Nothing in this file reads them.
#include "gpu/shaders/shader_cache.h"

using vel::gpu::ShaderCacheEntry;

__attribute__((weak)) extern const uint8_t g_compressedSpirvCache[1] = {0};
__attribute__((weak)) extern const uint64_t g_spirvCacheCompressedSize = 0;
__attribute__((weak)) extern const uint64_t g_spirvCacheDecompressedSize = 0;
__attribute__((weak)) extern const ShaderCacheEntry g_shaderCacheEntries[1] = {};
__attribute__((weak)) extern const uint32_t g_shaderCacheEntryCount = 0;
__attribute__((weak)) extern const uint32_t g_shaderVertexLayouts[1] = {0};
__attribute__((weak)) extern const uint32_t g_shaderVertexLayoutWordCount = 0;
