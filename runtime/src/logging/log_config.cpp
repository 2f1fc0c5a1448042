// The log configuration from the runtime's log settings.
#include <spdlog/common.h>

#include <algorithm>

#include "kiln/cvar.h"
#include "kiln/logging.h"

KILN_DEFINE_string(log_level, "info", "Log level: trace, debug, info, warn, error, critical or off", "Kiln/Logging");
KILN_DEFINE_bool(log_verbose, false, "Verbose logging", "Kiln/Logging");
KILN_DEFINE_int32(log_flush_interval, 0,
                  "Seconds between log flushes (0: flush at warnings and above only)", "Kiln/Logging");
KILN_DEFINE_string(log_categories, "", "Per-category levels, as name=level,name=level", "Kiln/Logging");

namespace kiln {

namespace {

// A level by name or by number 0 to 6; -1 when the text is neither.
int LevelFromText(const std::string& text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '6') return text[0] - '0';
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  auto level = spdlog::level::from_str(lower);
  // from_str answers "off" for every unknown word.
  if (level == spdlog::level::off && lower != "off") return -1;
  return static_cast<int>(level);
}

void ApplyLevel(LogConfig& config) {
  int level = LevelFromText(*FLAGS_log_level_storage_());
  if (level >= 0) {
    config.level = level;
  } else {
    KILN_LOG_WARN(core, "[log] unknown log level '{}', keeping {}", *FLAGS_log_level_storage_(),
                  spdlog::level::to_string_view(static_cast<spdlog::level::level_enum>(config.level)));
  }
}

bool FromOutside(std::string_view name) {
  int source = cvar::GetFlagSource(name);
  return source == cvar::kSourceCommandLine || source == cvar::kSourceEnvironment;
}

}  // namespace

LogConfig BuildLogConfig(const std::filesystem::path& file) {
  LogConfig config;
  ApplyLevel(config);
  config.verbose = *FLAGS_log_verbose_storage_() != 0;
  config.category_levels = ParseCategoryLevelsFromConfig(*FLAGS_log_categories_storage_());
  config.file = file;
  config.flush_interval_seconds = std::max(0, *FLAGS_log_flush_interval_storage_());
  return config;
}

void ApplyLogCvarOverrides(LogConfig& config) {
  if (FromOutside("log_level")) ApplyLevel(config);
  if (FromOutside("log_verbose")) config.verbose = *FLAGS_log_verbose_storage_() != 0;
  if (FromOutside("log_flush_interval")) config.flush_interval_seconds = std::max(0, *FLAGS_log_flush_interval_storage_());
  if (FromOutside("log_categories")) {
    for (const auto& [name, level] : ParseCategoryLevelsFromConfig(*FLAGS_log_categories_storage_())) {
      config.category_levels[name] = level;
    }
  }
}

}  // namespace kiln
