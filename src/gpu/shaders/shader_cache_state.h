// The embedded shader cache's process state (private to src/gpu/shaders).
#pragma once

#include <plume/plume.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "gpu/shaders/shader_cache.h"

namespace vel::gpu {

struct ShaderCacheState {
  bool initialised = false;
  std::vector<uint8_t> data;  // the decompressed streams
  const ShaderCacheEntry* entries = nullptr;
  uint32_t entryCount = 0;
  const uint32_t* layoutWords = nullptr;
  uint32_t layoutWordCount = 0;
  std::unordered_map<uint64_t, const ShaderCacheEntry*> byHash;
  std::unordered_map<uint64_t, uint64_t> canonical;
  // Host shaders by host-shader key (null: creation failed, never retried).
  std::mutex hostMutex;
  std::unordered_map<uint64_t, std::unique_ptr<plume::RenderShader>> hostShaders;
  std::atomic<bool> strictMathUnsupportedLogged{false};
};

ShaderCacheState& shaderCacheState();

}  // namespace vel::gpu
