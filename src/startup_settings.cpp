#include "startup_settings.h"

#include <string>
#include <vector>

#include "kiln/cvar.h"
#include "kiln/logging.h"
#include "settings/settings.h"

namespace vel::startup {

void ResetDebugSettingsFromFile() {
  std::vector<std::string> names;
  for (const auto& [name, entry] : kiln::cvar::GetRegistry()) {
    if (entry.category == settings::kDebugCategory && entry.source == kiln::cvar::kSourceFile) names.push_back(name);
  }
  for (const std::string& name : names) {
    kiln::cvar::ResetToDefault(name);
    KILN_LOG_DEBUG(vel, "[settings] {} from the settings file is back at its default: debug settings come only "
                        "from the command line or the environment", name);
  }
}

void ClearDebugRunState() {
  auto& registry = kiln::cvar::GetRegistry();
  for (const auto& [name, value] : {std::pair{"vel_debug_pause", "false"}, std::pair{"vel_freecam", "false"},
                                    std::pair{"vel_debug_script", ""}}) {
    const auto it = registry.find(std::string_view(name));
    if (it != registry.end() && it->second.setter) it->second.setter(value);
  }
}

bool TakeRepairRequest() {
  const bool repair = *FLAGS_repair_storage_() != 0;
  kiln::cvar::SetFlagByName("repair", "false");
  return repair;
}

}  // namespace vel::startup
