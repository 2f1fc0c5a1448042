// The pipeline-record folder: "pso" in the runtime's cache root, else
// "tavel/pso" in the user folder.
#pragma once

#include <string>

namespace vel::gpu {

std::string PsoDir();

}  // namespace vel::gpu
