#include "gpu/pipeline/pso_dir.h"

#include "kiln/filesystem.h"
#include "kiln/runtime.h"

namespace vel::gpu {

std::string PsoDir() {
  if (kiln::Runtime* rt = kiln::Runtime::instance(); rt && !rt->paths().cache_root.empty())
    return (rt->paths().cache_root / "pso").string();
  return (kiln::filesystem::GetUserFolder() / "tavel" / "pso").string();
}

}  // namespace vel::gpu
