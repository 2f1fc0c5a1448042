#include "core/not_built.h"

#include "kiln/logging.h"

namespace vel {

void ReportNotBuilt(std::string_view subsystem, std::string_view call) {
  KILN_LOG_ERROR(vel, "[boot] {}: the {} is not part of this build yet", call, subsystem);
}

}  // namespace vel
