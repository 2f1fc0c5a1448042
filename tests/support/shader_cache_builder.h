// Builds an embedded shader cache in memory the way the cache generator
// (tools/shader_cache_gen, which uses it too) lays it out: streams encoded back to back per entry (base, variant 1, variant 2,
// velocity), one zstd frame with its content size, the entry table and the
// vertex-layout words.
#pragma once

#include <zstd.h>

#include <cstdint>
#include <vector>

#include "gpu/shaders/shader_cache.h"
#include "gpu/shaders/smolv.h"

namespace tavel::test {

struct CacheEntrySpec {
  uint64_t hash = 0;
  uint32_t spec = 0;
  uint32_t ioMask = 0;
  std::vector<uint16_t> inputs;               // usage | index << 4 per vertex input
  std::vector<std::vector<uint32_t>> streams;  // up to 4 SPIR-V modules; empty = absent
  uint32_t motion = 1;                         // the motion-vector flag (word 40)
};

struct BuiltShaderCache {
  std::vector<uint8_t> raw;
  std::vector<uint8_t> compressed;
  std::vector<vel::gpu::ShaderCacheEntry> entries;
  std::vector<uint32_t> layout;
  vel::gpu::EmbeddedShaderCache view() const {
    vel::gpu::EmbeddedShaderCache c;
    c.compressed = compressed.data();
    c.compressedSize = compressed.size();
    c.decompressedSize = raw.size();
    c.entries = entries.data();
    c.entryCount = uint32_t(entries.size());
    c.layoutWords = layout.data();
    c.layoutWordCount = uint32_t(layout.size());
    return c;
  }
};

inline BuiltShaderCache BuildShaderCache(const std::vector<CacheEntrySpec>& specs) {
  BuiltShaderCache b;
  for (const CacheEntrySpec& s : specs) {
    vel::gpu::ShaderCacheEntry e{};
    e.hash = s.hash;
    e.spec = s.spec;
    e.ioMask = s.ioMask;
    e.reserved36 = 64;
    e.motionVectors = s.motion;
    e.layoutStart = uint32_t(b.layout.size());
    e.layoutCount = uint32_t(s.inputs.size());
    for (size_t i = 0; i < s.inputs.size(); ++i) {
      uint32_t k = uint32_t(3 + i);
      b.layout.push_back(s.inputs[i]);
      b.layout.push_back(k | k << 16);
    }
    uint32_t* fields[4][2] = {{&e.baseOffset, &e.baseSize},
                              {&e.variant1Offset, &e.variant1Size},
                              {&e.variant2Offset, &e.variant2Size},
                              {&e.velocityOffset, &e.velocitySize}};
    for (size_t k = 0; k < 4; ++k) {
      *fields[k][0] = uint32_t(b.raw.size());
      *fields[k][1] = 0;
      if (k < s.streams.size() && !s.streams[k].empty()) {
        std::vector<uint8_t> enc = vel::gpu::SmolvEncode(s.streams[k]);
        b.raw.insert(b.raw.end(), enc.begin(), enc.end());
        *fields[k][1] = uint32_t(enc.size());
      }
    }
    b.entries.push_back(e);
  }
  b.compressed.resize(ZSTD_compressBound(b.raw.size()));
  b.compressed.resize(ZSTD_compress(b.compressed.data(), b.compressed.size(), b.raw.data(), b.raw.size(), 3));
  return b;
}

}  // namespace tavel::test
