// The product's compiled-in pipeline and template tables: empty (valid:
// nothing is precached or predicted from them until records are captured
// locally). Weak, so a build that links generated tables takes those.
#include "gpu/pipeline/pso_records.h"

namespace vel::gpu {

__attribute__((weak)) extern const char* const kCompiledInRows[] = {nullptr};
__attribute__((weak)) extern const char* const kCompiledInTemplateRows[] = {nullptr};

}  // namespace vel::gpu
