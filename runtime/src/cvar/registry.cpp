// The settings registry: entries by name, change callbacks, source precedence.
#include <mutex>

#include "kiln/cvar.h"
#include "kiln/logging.h"

namespace kiln::cvar {

namespace {

using Callback = std::function<void(const std::string&)>;

struct Registry {
  // Guards the map's shape and the callbacks; the values themselves are plain
  // storage read without locks.
  std::recursive_mutex mutex;
  FlagMap flags;
  std::map<std::string, std::vector<Callback>, std::less<>> callbacks;
};

Registry& State() {
  // Constructed on first use (registrars run before main, in any order) and
  // never destroyed, so registrars of any library can unregister at exit.
  static Registry* registry = new Registry();
  return *registry;
}

// Precedence of a source: default < file < environment < command line.
int Rank(uint8_t source) {
  switch (source) {
    case kSourceFile: return 1;
    case kSourceEnvironment: return 2;
    case kSourceCommandLine: return 3;
    default: return 0;
  }
}

bool MeetsConstraints(const FlagEntry& entry, const std::string& value) {
  const Constraints& c = entry.constraints;
  if (!c.allowed.empty()) {
    bool found = false;
    for (const auto& a : c.allowed) found = found || a == value;
    if (!found) return false;
  }
  if (c.minimum || c.maximum) {
    std::optional<double> number;
    if (entry.type == kTypeInt32) {
      if (auto i = ParseInt32(value)) number = *i;
    } else if (entry.type == kTypeDouble) {
      number = ParseDouble(value);
    }
    // Text that is no number is left to the setter, which rejects it.
    if (number && ((c.minimum && *number < *c.minimum) || (c.maximum && *number > *c.maximum))) return false;
  }
  return !c.validator || c.validator(value);
}

void RunCallbacks(std::vector<Callback>&& callbacks, const std::string& value) {
  for (auto& cb : callbacks) cb(value);
}

std::vector<Callback> CallbacksFor(Registry& r, std::string_view name) {
  auto it = r.callbacks.find(name);
  return it != r.callbacks.end() ? it->second : std::vector<Callback>{};
}

}  // namespace

bool RegisterFlag(FlagEntry entry) {
  if (entry.name.empty() || !entry.setter || !entry.getter) {
    KILN_LOG_ERROR(core, "[cvar] refusing incomplete setting '{}'", entry.name);
    return false;
  }
  Registry& r = State();
  std::lock_guard lock(r.mutex);
  if (r.flags.count(entry.name)) {
    KILN_LOG_ERROR(core, "[cvar] setting {} declared twice", entry.name);
    return false;
  }
  std::string name = entry.name;
  r.flags.emplace(std::move(name), std::move(entry));
  return true;
}

bool UnregisterFlag(std::string_view name) {
  Registry& r = State();
  std::lock_guard lock(r.mutex);
  auto it = r.flags.find(name);
  if (it == r.flags.end()) return false;
  r.flags.erase(it);
  return true;
}

FlagMap& GetRegistry() { return State().flags; }

bool SetFlagByName(std::string_view name, std::string_view value, FlagSource source) {
  Registry& r = State();
  std::string text(value);
  std::string stored;
  std::vector<Callback> callbacks;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.flags.find(name);
    if (it == r.flags.end()) return false;
    FlagEntry& entry = it->second;
    if (entry.type == kTypeCommand) return false;
    // An outside source never replaces a value of a higher-precedence one.
    if (source != kSourceDefault && Rank(source) < Rank(entry.source)) return false;
    if (!MeetsConstraints(entry, text) || !entry.setter(text)) {
      KILN_LOG_WARN(core, "[cvar] {}: value '{}' not accepted", entry.name, text);
      return false;
    }
    entry.source = source;
    stored = entry.getter();
    callbacks = CallbacksFor(r, name);
  }
  RunCallbacks(std::move(callbacks), stored);
  return true;
}

std::string GetFlagByName(std::string_view name) {
  Registry& r = State();
  std::lock_guard lock(r.mutex);
  auto it = r.flags.find(name);
  return it != r.flags.end() ? it->second.getter() : std::string();
}

bool ResetToDefault(std::string_view name) {
  Registry& r = State();
  std::string stored;
  std::vector<Callback> callbacks;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.flags.find(name);
    if (it == r.flags.end() || it->second.type == kTypeCommand) return false;
    FlagEntry& entry = it->second;
    if (!entry.setter(entry.default_value)) return false;
    entry.source = kSourceDefault;
    stored = entry.getter();
    callbacks = CallbacksFor(r, name);
  }
  RunCallbacks(std::move(callbacks), stored);
  return true;
}

int GetFlagSource(std::string_view name) {
  Registry& r = State();
  std::lock_guard lock(r.mutex);
  auto it = r.flags.find(name);
  return it != r.flags.end() ? it->second.source : -1;
}

std::map<std::string, std::vector<std::string>> ListFlagsByCategory() {
  Registry& r = State();
  std::lock_guard lock(r.mutex);
  std::map<std::string, std::vector<std::string>> result;
  for (const auto& [name, entry] : r.flags) result[entry.category].push_back(name);
  return result;
}

void RegisterChangeCallback(std::string name, std::function<void(const std::string&)> fn) {
  if (!fn) return;
  Registry& r = State();
  std::lock_guard lock(r.mutex);
  auto it = r.callbacks.find(name);
  if (it == r.callbacks.end()) it = r.callbacks.emplace(std::move(name), std::vector<Callback>{}).first;
  it->second.push_back(std::move(fn));
}

bool InvokeCommand(std::string_view name, const std::string& args) {
  Registry& r = State();
  CommandFn invoker;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.flags.find(name);
    if (it == r.flags.end() || it->second.type != kTypeCommand || !it->second.invoker) return false;
    invoker = it->second.invoker;
  }
  invoker(args);
  return true;
}

template <>
std::optional<std::string> Query<std::string>(std::string_view name) {
  Registry& r = State();
  std::lock_guard lock(r.mutex);
  auto it = r.flags.find(name);
  if (it == r.flags.end()) return std::nullopt;
  return it->second.getter();
}

template <>
std::optional<bool> Query<bool>(std::string_view name) {
  auto text = Query<std::string>(name);
  if (!text) return std::nullopt;
  if (ParseBool(*text)) return true;
  if (*text == "false" || *text == "0" || *text == "no") return false;
  return std::nullopt;
}

template <>
std::optional<int32_t> Query<int32_t>(std::string_view name) {
  auto text = Query<std::string>(name);
  return text ? ParseInt32(*text) : std::nullopt;
}

template <>
std::optional<double> Query<double>(std::string_view name) {
  auto text = Query<std::string>(name);
  return text ? ParseDouble(*text) : std::nullopt;
}

FlagRegistrar::FlagRegistrar(FlagEntry entry) : name_(entry.name) {
  if (!RegisterFlag(std::move(entry))) name_.clear();
}

FlagRegistrar::~FlagRegistrar() {
  if (!name_.empty()) UnregisterFlag(name_);
}

namespace {
template <typename Fn>
void Modify(const std::string& name, Fn&& fn) {
  if (name.empty()) return;
  Registry& r = State();
  std::lock_guard lock(r.mutex);
  auto it = r.flags.find(name);
  if (it != r.flags.end()) fn(it->second);
}
}  // namespace

FlagRegistrar& FlagRegistrar::range(double minimum, double maximum) {
  Modify(name_, [&](FlagEntry& e) {
    e.constraints.minimum = minimum;
    e.constraints.maximum = maximum;
  });
  return *this;
}

FlagRegistrar& FlagRegistrar::allowed(std::vector<std::string> values) {
  Modify(name_, [&](FlagEntry& e) { e.constraints.allowed = std::move(values); });
  return *this;
}

FlagRegistrar& FlagRegistrar::validator(std::function<bool(const std::string&)> fn) {
  Modify(name_, [&](FlagEntry& e) { e.constraints.validator = std::move(fn); });
  return *this;
}

FlagRegistrar& FlagRegistrar::lifecycle(int32_t value) {
  Modify(name_, [&](FlagEntry& e) { e.lifecycle = value; });
  return *this;
}

}  // namespace kiln::cvar
