// The package marks the loading-screen handling keeps and the pipeline
// cache reads: the last package loaded, the last level package, and whether
// a blocking loading screen is up. Atomic: package hooks run on guest
// threads while the render thread and the workers read them.
#pragma once

#include <atomic>
#include <cstdint>

namespace vel::gpu {

struct PsoLoadingMarks {
  std::atomic<uint32_t> lastPackage{0};
  std::atomic<uint32_t> levelPackage{0};
  std::atomic<bool> inScreen{false};
};

PsoLoadingMarks& psoLoadingMarks();

}  // namespace vel::gpu
