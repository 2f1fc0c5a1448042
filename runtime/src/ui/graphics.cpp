#include "kiln/ui/graphics.h"

#include <string>

#include "kiln/logging.h"

namespace kiln::system {

// No GPU plugins are built for this runtime: the program presents through its
// own renderer. Asking for one fails loudly so the caller shows its error.
std::unique_ptr<ui::GraphicsSystem> LoadGpuPlugin(std::string_view name) {
  KILN_LOG_ERROR(core, "[gpu] GPU plugin '{}' is not available: this runtime is built without GPU plugins",
                 std::string(name));
  return nullptr;
}

}  // namespace kiln::system
