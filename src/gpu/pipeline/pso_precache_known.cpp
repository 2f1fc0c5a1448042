// The precache's known-key table. Filled when keys are offered to the
// workers, read by the pipeline cache to tell gaps from races.
#include <mutex>
#include <unordered_map>

#include "gpu/pipeline/pso_precache.h"

namespace vel::gpu {

namespace {

struct KnownKeys {
  std::mutex mutex;
  std::unordered_map<uint64_t, PsoSource> sources;
};

KnownKeys& knownKeys() {
  static KnownKeys k;
  return k;
}

}  // namespace

void PsoPrecacheRemember(uint64_t hash, PsoSource source) {
  KnownKeys& k = knownKeys();
  std::lock_guard lock(k.mutex);
  k.sources.try_emplace(hash, source);
}

bool PsoPrecacheKnown(uint64_t hash, PsoSource* source) {
  KnownKeys& k = knownKeys();
  std::lock_guard lock(k.mutex);
  auto it = k.sources.find(hash);
  if (it == k.sources.end()) return false;
  if (source) *source = it->second;
  return true;
}

void ResetPsoPrecacheKnownForTesting() {
  KnownKeys& k = knownKeys();
  std::lock_guard lock(k.mutex);
  k.sources.clear();
}

}  // namespace vel::gpu
