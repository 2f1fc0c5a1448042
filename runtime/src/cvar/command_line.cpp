// Settings from the command line ("--name=value") and the environment
// (KILN_<NAME>=value).
#include <cctype>

#include "kiln/cvar.h"
#include "kiln/logging.h"

extern char** environ;

namespace kiln::cvar {

namespace {

char** g_envp = nullptr;

std::string EnvironmentName(std::string_view name) {
  std::string result = "KILN_";
  for (char ch : name) {
    result += std::isalnum(static_cast<unsigned char>(ch)) ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch)))
                                                           : '_';
  }
  return result;
}

int TypeOf(std::string_view name) {
  const FlagMap& flags = GetRegistry();
  auto it = flags.find(name);
  return it != flags.end() ? it->second.type : -1;
}

}  // namespace

std::vector<std::string> Init(int argc, char** argv, char** envp) {
  g_envp = envp;
  std::vector<std::string> positional;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    if (!argv || !argv[i]) continue;
    std::string_view arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
      continue;
    }
    if (options_done || arg.size() <= 2 || arg.substr(0, 2) != "--") {
      positional.emplace_back(arg);
      continue;
    }
    std::string_view body = arg.substr(2);
    size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    int type = TypeOf(name);
    if (type < 0) {
      KILN_LOG_WARN(core, "[cvar] unknown option --{}", name);
      continue;
    }
    std::string_view value;
    if (eq != std::string_view::npos) {
      value = body.substr(eq + 1);
    } else if (type == kTypeBool) {
      value = "true";
    } else {
      KILN_LOG_WARN(core, "[cvar] option --{} needs a value (--{}=value)", name, name);
      continue;
    }
    SetFlagByName(name, value, kSourceCommandLine);
  }
  return positional;
}

int ApplyEnvironment() {
  char** env = g_envp ? g_envp : environ;
  if (!env) return 0;
  std::map<std::string, std::string, std::less<>> values;
  for (char** p = env; *p; ++p) {
    std::string_view entry = *p;
    if (entry.substr(0, 5) != "KILN_") continue;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    values.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  if (values.empty()) return 0;
  // Names first: change callbacks may declare or drop settings.
  std::vector<std::string> names;
  for (const auto& [name, entry] : GetRegistry()) names.push_back(name);
  int applied = 0;
  for (const auto& name : names) {
    auto it = values.find(EnvironmentName(name));
    if (it != values.end() && SetFlagByName(name, it->second, kSourceEnvironment)) ++applied;
  }
  return applied;
}

}  // namespace kiln::cvar
