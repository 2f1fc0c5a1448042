#include "gpu/pipeline/pso_loading.h"

namespace vel::gpu {

PsoLoadingMarks& psoLoadingMarks() {
  static PsoLoadingMarks marks;
  return marks;
}

}  // namespace vel::gpu
