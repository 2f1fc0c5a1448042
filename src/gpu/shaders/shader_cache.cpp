// Start-up of the embedded shader cache: validation of the entry table,
// decompression, the hash and canonical-hash tables and the canonical table
// file, and the lookups the draw path and the pipeline workers make.
#include "gpu/shaders/shader_cache.h"

#include <fmt/format.h>
#include <xxhash.h>
#include <zstd.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <unordered_map>

#include "gpu/pipeline/pso_dir.h"
#include "gpu/shaders/shader_cache_state.h"
#include "kiln/logging.h"

namespace vel::gpu {

ShaderCacheState& shaderCacheState() {
  static ShaderCacheState s;
  return s;
}

namespace {

// Every check a table must pass before any of its offsets is used: sorted
// unique hashes, streams contiguous from 0 to the decompressed size, layout
// ranges inside the layout table. Empty reason: valid.
std::string ShaderCacheTableFault(const EmbeddedShaderCache& c) {
  uint64_t running = 0;
  for (uint32_t i = 0; i < c.entryCount; ++i) {
    const ShaderCacheEntry& e = c.entries[i];
    if (i > 0 && e.hash <= c.entries[i - 1].hash)
      return fmt::format("entry {} hash {:016x} is {} the one before", i, e.hash,
                         e.hash == c.entries[i - 1].hash ? "a duplicate of" : "below");
    const uint32_t streams[4][2] = {{e.baseOffset, e.baseSize},
                                    {e.variant1Offset, e.variant1Size},
                                    {e.variant2Offset, e.variant2Size},
                                    {e.velocityOffset, e.velocitySize}};
    for (const auto& s : streams) {
      if (s[0] != running) return fmt::format("entry {} stream at {} where {} was expected", i, s[0], running);
      running += s[1];
    }
    if (running > c.decompressedSize)
      return fmt::format("entry {} streams end at {} beyond {} bytes", i, running, c.decompressedSize);
    if (uint64_t(e.layoutStart) + 2 * uint64_t(e.layoutCount) > c.layoutWordCount)
      return fmt::format("entry {} vertex inputs {}+{} beyond {} layout words", i, e.layoutStart, e.layoutCount,
                         c.layoutWordCount);
  }
  if (running != c.decompressedSize)
    return fmt::format("streams cover {} of {} bytes", running, c.decompressedSize);
  return {};
}

void ShaderCacheWriteCanon(const std::filesystem::path& dir, const std::string& lines) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  FILE* f = std::fopen((dir / "shader_canon.csv").string().c_str(), "wb");
  if (!f) return;
  std::fputs("hash,canonical\n", f);
  std::fwrite(lines.data(), 1, lines.size(), f);
  std::fclose(f);
}

}  // namespace

bool ShaderCacheInitFrom(const EmbeddedShaderCache& c, const std::filesystem::path& canonDir) {
  ShaderCacheState& s = shaderCacheState();
  if (s.initialised) return !s.data.empty();
  s.initialised = true;
  if (c.entryCount == 0 || c.decompressedSize == 0 || !c.entries || !c.compressed) {
    KILN_LOG_ERROR(vel,
                   "[shaders] the embedded shader cache is empty: build tavel_shader_cache_regen and rebuild; "
                   "no guest shader will run");
    return false;
  }
  if (std::string fault = ShaderCacheTableFault(c); !fault.empty()) {
    KILN_LOG_ERROR(vel, "[shaders] the embedded shader table is invalid ({}); no guest shader will run", fault);
    return false;
  }
  s.data.resize(c.decompressedSize);
  size_t got = ZSTD_decompress(s.data.data(), s.data.size(), c.compressed, c.compressedSize);
  if (ZSTD_isError(got) || got != c.decompressedSize) {
    KILN_LOG_ERROR(vel, "[shaders] shader cache decompression failed: {}",
                   ZSTD_isError(got) ? ZSTD_getErrorName(got) : "short read");
    s.data.clear();
    s.data.shrink_to_fit();
    return false;
  }
  s.entries = c.entries;
  s.entryCount = c.entryCount;
  s.layoutWords = c.layoutWords;
  s.layoutWordCount = c.layoutWordCount;
  s.byHash.reserve(c.entryCount);
  s.canonical.reserve(c.entryCount);
  std::unordered_map<uint64_t, uint64_t> firstByContent;
  firstByContent.reserve(c.entryCount);
  std::string lines;
  lines.reserve(size_t(c.entryCount) * 34);
  for (uint32_t i = 0; i < c.entryCount; ++i) {
    const ShaderCacheEntry& e = c.entries[i];
    s.byHash.emplace(e.hash, &e);
    uint64_t content = e.baseSize ? XXH3_64bits(s.data.data() + e.baseOffset, e.baseSize) : e.hash;
    uint64_t winner = firstByContent.emplace(content, e.hash).first->second;
    s.canonical.emplace(e.hash, winner);
    lines += fmt::format("{:016x},{:016x}\n", e.hash, winner);
  }
  KILN_LOG_DEBUG(vel, "[shaders] {} entries, {} unique DXIL: {} streamed duplicates share a host shader",
                 c.entryCount, firstByContent.size(), c.entryCount - firstByContent.size());
  ShaderCacheWriteCanon(canonDir, lines);
  KILN_LOG_INFO(vel, "[shaders] cache ready: {} shaders, {} MB decompressed", c.entryCount,
                c.decompressedSize >> 20);
  return true;
}

bool GuestShadersInit() { return ShaderCacheInitFrom(LinkedShaderCache(), PsoDir()); }

void ResetShaderCacheForTesting() {
  ShaderCacheState& s = shaderCacheState();
  std::lock_guard lock(s.hostMutex);
  s.initialised = false;
  s.data.clear();
  s.entries = nullptr;
  s.entryCount = 0;
  s.layoutWords = nullptr;
  s.layoutWordCount = 0;
  s.byHash.clear();
  s.canonical.clear();
  s.hostShaders.clear();
  s.strictMathUnsupportedLogged = false;
}

uint32_t GuestShaderCacheCount() { return shaderCacheState().entryCount; }

const ShaderCacheEntry* FindShaderCacheEntry(uint64_t hash) {
  const ShaderCacheState& s = shaderCacheState();
  auto it = s.byHash.find(hash);
  return it == s.byHash.end() ? nullptr : it->second;
}

uint64_t CanonicalShaderHash(uint64_t hash) {
  const ShaderCacheState& s = shaderCacheState();
  auto it = s.canonical.find(hash);
  return it == s.canonical.end() ? hash : it->second;
}

void VertexInputsFromEntry(const ShaderCacheEntry& entry, std::vector<VertexInput>& out) {
  out.clear();
  const ShaderCacheState& s = shaderCacheState();
  // Start-up checked every entry's range; an entry from elsewhere is held to it too.
  if (uint64_t(entry.layoutStart) + 2 * uint64_t(entry.layoutCount) > s.layoutWordCount) return;
  for (uint32_t i = 0; i < entry.layoutCount; ++i) {
    uint32_t word = s.layoutWords[entry.layoutStart + 2 * i];
    out.push_back(VertexInput((word & 0xF) | ((word >> 4) & 0xF) << 8));
  }
}

bool EntryHasVelocity(const ShaderCacheEntry* entry) { return entry && entry->velocitySize != 0; }

VsVariant VsVariantFor(const ShaderCacheEntry* vs, const ShaderCacheEntry* ps, bool noPixelShader,
                       bool wantVelocity) {
  if (noPixelShader) return kVsNoPixelShader;
  if (!vs || !ps) return kVsBase;
  const uint32_t extra = ps->ioMask & ~vs->ioMask;
  if (wantVelocity && EntryHasVelocity(vs) && EntryHasVelocity(ps) && extra == 0) return kVsVelocity;
  return extra ? kVsInterpolators : kVsBase;
}

std::span<const uint8_t> ShaderCacheStream(const ShaderCacheEntry& e, uint32_t variant) {
  const ShaderCacheState& s = shaderCacheState();
  uint32_t offset = e.baseOffset, size = e.baseSize;
  if (variant == kVsVelocity && e.velocitySize) {
    offset = e.velocityOffset, size = e.velocitySize;
  } else if (variant == kVsNoPixelShader && e.variant2Size) {
    offset = e.variant2Offset, size = e.variant2Size;
  } else if (variant == kVsInterpolators && e.variant1Size) {
    offset = e.variant1Offset, size = e.variant1Size;
  }
  if (size == 0 || uint64_t(offset) + size > s.data.size()) return {};
  return {s.data.data() + offset, size};
}

}  // namespace vel::gpu
