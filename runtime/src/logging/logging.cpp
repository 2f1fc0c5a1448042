#include "kiln/logging.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <vector>

namespace kiln {

namespace {

constexpr int kMaxCategories = 256;

struct Category {
  std::string name;
  std::shared_ptr<spdlog::logger> logger;
  std::atomic<bool> enabled{true};
};

// All categories write into one distributing sink, so adding a sink later
// (the log file, a test's capture) reaches every category at once.
struct LogState {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> console;
  std::shared_ptr<spdlog::sinks::sink> file;
  Category categories[kMaxCategories];
  std::atomic<int> count{0};
  int default_level = 2;
  std::map<std::string, int> category_levels;
  std::vector<std::function<void(const std::string&, int)>> callbacks;
  bool early = false;
};

LogState& State() {
  // Constructed on first use and never destroyed: categories may log from
  // static destructors and other threads during exit.
  static LogState* state = new LogState();
  return *state;
}

spdlog::level::level_enum ToSpd(int level) {
  return static_cast<spdlog::level::level_enum>(std::clamp(level, 0, 6));
}

int LevelFor(LogState& s, const std::string& name) {
  auto it = s.category_levels.find(name);
  return it != s.category_levels.end() ? it->second : s.default_level;
}

void ApplyLevelLocked(LogState& s, Category& c) {
  int level = LevelFor(s, c.name);
  c.logger->set_level(ToSpd(level));
  c.enabled.store(level < 6, std::memory_order_release);
}

int ParseLevelWord(std::string word) {
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char ch) { return std::tolower(ch); });
  static const char* names[] = {"trace", "debug", "info", "warn", "error", "critical", "off"};
  for (int i = 0; i < 7; ++i) {
    if (word == names[i]) return i;
  }
  if (word == "warning") return 3;
  if (word == "err") return 4;
  if (word.size() == 1 && word[0] >= '0' && word[0] <= '6') return word[0] - '0';
  return -1;
}

}  // namespace

int RegisterLogCategory(std::string_view name) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  int n = s.count.load();
  for (int i = 0; i < n; ++i) {
    if (s.categories[i].name == name) return i;
  }
  if (n >= kMaxCategories) return -1;
  Category& c = s.categories[n];
  c.name = std::string(name);
  c.logger = std::make_shared<spdlog::logger>(c.name, s.dist);
  c.logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%n] [%l] %v");
  c.logger->flush_on(spdlog::level::warn);
  ApplyLevelLocked(s, c);
  s.count.store(n + 1, std::memory_order_release);
  return n;
}

spdlog::logger* GetLoggerRaw(int id) {
  LogState& s = State();
  if (id < 0 || id >= s.count.load(std::memory_order_acquire)) return nullptr;
  Category& c = s.categories[id];
  return c.enabled.load(std::memory_order_acquire) ? c.logger.get() : nullptr;
}

void InitLoggingEarly() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.early) return;
  s.early = true;
  s.console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  s.dist->add_sink(s.console);
}

std::map<std::string, int> ParseCategoryLevelsFromConfig(std::string_view text) {
  std::map<std::string, int> result;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(pos, end - pos);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.remove_prefix(1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.remove_suffix(1);
    if (!part.empty()) {
      size_t eq = part.find('=');
      int level = eq == std::string_view::npos ? -1 : ParseLevelWord(std::string(part.substr(eq + 1)));
      if (eq == std::string_view::npos || eq == 0 || level < 0) {
        KILN_LOG_WARN(core, "[log] ignoring category level '{}'", part);
      } else {
        result[std::string(part.substr(0, eq))] = level;
      }
    }
    pos = end + 1;
  }
  return result;
}

bool InitLogging(const LogConfig& config) {
  InitLoggingEarly();
  LogState& s = State();
  std::vector<std::pair<std::string, int>> changed;
  std::string file_error;
  {
    std::lock_guard lock(s.mutex);
    s.default_level = config.verbose ? std::min(config.level, 1) : config.level;
    s.category_levels = config.category_levels;
    if (!config.file.empty()) {
      try {
        auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(config.file.string(), false);
        if (s.file) s.dist->remove_sink(s.file);
        s.file = file;
        s.dist->add_sink(file);
      } catch (const spdlog::spdlog_ex& e) {
        file_error = e.what();
      }
    }
    int n = s.count.load();
    for (int i = 0; i < n; ++i) {
      ApplyLevelLocked(s, s.categories[i]);
      changed.emplace_back(s.categories[i].name, LevelFor(s, s.categories[i].name));
    }
  }
  if (!file_error.empty()) {
    KILN_LOG_ERROR(core, "[log] cannot open log file {}: {}", config.file.string(), file_error);
  }
  if (config.flush_interval_seconds > 0) {
    spdlog::flush_every(std::chrono::seconds(config.flush_interval_seconds));
  }
  for (auto& cb : s.callbacks) {
    for (auto& [name, level] : changed) cb(name, level);
  }
  return true;
}

void SetLogCategoryLevel(std::string_view name, int level) {
  LogState& s = State();
  std::vector<std::function<void(const std::string&, int)>> callbacks;
  {
    std::lock_guard lock(s.mutex);
    s.category_levels[std::string(name)] = level;
    int n = s.count.load();
    for (int i = 0; i < n; ++i) {
      if (s.categories[i].name == name) ApplyLevelLocked(s, s.categories[i]);
    }
    callbacks = s.callbacks;
  }
  for (auto& cb : callbacks) cb(std::string(name), level);
}

void RegisterLogLevelCallback(std::function<void(const std::string&, int)> callback) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  s.callbacks.push_back(std::move(callback));
}

void AddSink(std::shared_ptr<spdlog::sinks::sink> sink) { State().dist->add_sink(std::move(sink)); }

void RemoveSink(const std::shared_ptr<spdlog::sinks::sink>& sink) { State().dist->remove_sink(sink); }

void FlushLogging() { State().dist->flush(); }

void ShutdownLogging() {
  LogState& s = State();
  s.dist->flush();
  std::lock_guard lock(s.mutex);
  if (s.file) {
    s.dist->remove_sink(s.file);
    s.file.reset();
  }
}

namespace log {
int core_id() {
  static const int id = RegisterLogCategory("core");
  return id;
}
int vel_id() {
  static const int id = RegisterLogCategory("vel");
  return id;
}
int cpu_id() {
  static const int id = RegisterLogCategory("cpu");
  return id;
}
}  // namespace log

}  // namespace kiln
