// Logging over spdlog: one logger per category, shared sinks.
//
// Start-up order: InitLoggingEarly (console only, before settings are read),
// then BuildLogConfig / ApplyLogCvarOverrides / InitLogging once the settings
// file is loaded (adds the log file and the per-category levels). Categories
// can be registered at any time, also before InitLoggingEarly.
#pragma once

#include <spdlog/logger.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace kiln {

// Levels as numbers: trace 0, debug 1, info 2, warn 3, error 4, critical 5, off 6.
struct LogConfig {
  int level = 2;
  bool verbose = false;  // verbose lowers the default level to debug
  std::map<std::string, int> category_levels;
  std::filesystem::path file;   // empty: no log file
  int flush_interval_seconds = 0;  // 0: flush on every line at warning and above only
};

void InitLoggingEarly();
// Parses "name=level,name=level" (levels by name or number); unknown parts are
// skipped with a warning.
std::map<std::string, int> ParseCategoryLevelsFromConfig(std::string_view text);
// Config from the runtime settings log_level, log_verbose, log_flush_interval
// and log_categories, with the given file.
LogConfig BuildLogConfig(const std::filesystem::path& file);
// Applies the command-line/environment values of the log settings on top.
void ApplyLogCvarOverrides(LogConfig& config);
bool InitLogging(const LogConfig& config);
// Called with (category name, level) whenever a category's level changes.
void RegisterLogLevelCallback(std::function<void(const std::string&, int)> callback);
void AddSink(std::shared_ptr<spdlog::sinks::sink> sink);
void RemoveSink(const std::shared_ptr<spdlog::sinks::sink>& sink);
int RegisterLogCategory(std::string_view name);
void SetLogCategoryLevel(std::string_view name, int level);
// The category's logger, or null when the category is switched off (skip the line).
spdlog::logger* GetLoggerRaw(int id);
// Every line logged so far reaches its sinks.
void FlushLogging();
// Ends logging: flushes and drops the file sink.
void ShutdownLogging();

namespace log {
int core_id();
int vel_id();
int cpu_id();
inline spdlog::logger* core() { return GetLoggerRaw(core_id()); }
inline spdlog::logger* vel() { return GetLoggerRaw(vel_id()); }
inline spdlog::logger* cpu() { return GetLoggerRaw(cpu_id()); }
}  // namespace log

}  // namespace kiln

#define KILN_LOG_AT(category, method, ...)                              \
  do {                                                                  \
    if (auto* kiln_logger_ = ::kiln::log::category()) kiln_logger_->method(__VA_ARGS__); \
  } while (0)

#define KILN_LOG_TRACE(category, ...) KILN_LOG_AT(category, trace, __VA_ARGS__)
#define KILN_LOG_DEBUG(category, ...) KILN_LOG_AT(category, debug, __VA_ARGS__)
#define KILN_LOG_INFO(category, ...) KILN_LOG_AT(category, info, __VA_ARGS__)
#define KILN_LOG_WARN(category, ...) KILN_LOG_AT(category, warn, __VA_ARGS__)
#define KILN_LOG_ERROR(category, ...) KILN_LOG_AT(category, error, __VA_ARGS__)
#define KILN_LOG_CRITICAL(category, ...) KILN_LOG_AT(category, critical, __VA_ARGS__)
