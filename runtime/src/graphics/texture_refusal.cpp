#include "texture_refusal.h"

#include <atomic>

#include "kiln/logging.h"

namespace kiln::graphics {

void LogTextureRefusal(TextureRefusal kind, uint32_t format, std::string_view what) {
  static std::atomic<uint32_t> logged_kinds{0};
  const uint32_t bit = 1u << uint32_t(kind);
  if ((logged_kinds.fetch_or(bit, std::memory_order_relaxed) & bit) == 0) {
    KILN_LOG_WARN(core, "[texture] refused: {} (format {})", what, format);
  } else {
    KILN_LOG_DEBUG(core, "[texture] refused: {} (format {})", what, format);
  }
}

}  // namespace kiln::graphics
