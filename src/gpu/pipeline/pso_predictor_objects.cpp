// The predictor's table of guest shader objects and the material they came from.
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "gpu/pipeline/pso_predictor.h"

namespace vel::gpu {

namespace {

struct ObjectSource {
  uint32_t material;
  uint32_t technique;
};

struct ObjectSources {
  std::mutex mutex;
  std::unordered_map<uint32_t, ObjectSource> byAddress;
};

ObjectSources& objectSources() {
  static ObjectSources o;
  return o;
}

}  // namespace

void PsoPredictorNoteObject(uint32_t address, uint32_t material, uint32_t technique) {
  ObjectSources& o = objectSources();
  std::lock_guard lock(o.mutex);
  o.byAddress.try_emplace(address, ObjectSource{material, technique});
}

std::string PsoPredictorDescribeObject(uint32_t address) {
  ObjectSources& o = objectSources();
  std::lock_guard lock(o.mutex);
  auto it = o.byAddress.find(address);
  if (it == o.byAddress.end()) return "none";
  return fmt::format("mat{:x}:t{}", it->second.material, it->second.technique);
}

void ResetPsoPredictorObjectsForTesting() {
  ObjectSources& o = objectSources();
  std::lock_guard lock(o.mutex);
  o.byAddress.clear();
}

}  // namespace vel::gpu
