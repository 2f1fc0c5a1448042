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

const FlagEntry* Find(std::string_view name) {
  const FlagMap& flags = GetRegistry();
  auto it = flags.find(name);
  return it != flags.end() ? &it->second : nullptr;
}

bool IsBoolWord(std::string_view text) {
  for (const char* word : {"1", "0", "true", "false", "yes", "no"}) {
    if (text == word) return true;
  }
  return false;
}

// Whether the text is a value of the type as a whole. The setters are
// lenient (any text is a bool, a number may be followed by anything); an
// option typed by a user is taken only when it means what it says.
bool IsWholeValue(int32_t type, std::string_view text) {
  switch (type) {
    case kTypeBool:
      return IsBoolWord(text);
    case kTypeInt32: {
      std::string_view digits = text.substr(!text.empty() && text[0] == '-' ? 1 : 0);
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
      return ParseInt32(text).has_value();
    }
    case kTypeDouble:
      return ParseDouble(text).has_value();
    default:
      return true;
  }
}

}  // namespace

const char* TypeName(int32_t type) {
  switch (type) {
    case kTypeBool:
      return "bool";
    case kTypeInt32:
      return "int32";
    case kTypeDouble:
      return "double";
    case kTypeString:
      return "string";
    case kTypeCommand:
      return "command";
    default:
      return "unknown";
  }
}

CommandLine ParseCommandLine(int argc, char** argv, char** envp) {
  g_envp = envp;
  CommandLine result;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    if (!argv || !argv[i]) continue;
    std::string_view arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && (arg == "--help" || arg == "-h")) {
      result.help = true;
      continue;
    }
    if (options_done || arg.size() <= 2 || arg.substr(0, 2) != "--") {
      result.positional.emplace_back(arg);
      continue;
    }
    std::string_view body = arg.substr(2);
    size_t eq = body.find('=');
    std::string name(body.substr(0, eq));
    const FlagEntry* entry = Find(name);
    if (!entry) {
      result.errors.push_back("unknown option --" + name);
      continue;
    }
    const int32_t type = entry->type;
    if (type == kTypeCommand) {
      result.errors.push_back("--" + name + " is a command, not an option");
      continue;
    }
    std::string value;
    if (eq != std::string_view::npos) {
      value = body.substr(eq + 1);
    } else if (type == kTypeBool) {
      value = "true";
    } else {
      result.errors.push_back("option --" + name + " needs a value (--" + name + "=<" + TypeName(type) + ">)");
      continue;
    }
    if (!IsWholeValue(type, value) || !SetFlagByName(name, value, kSourceCommandLine)) {
      result.errors.push_back("option --" + name + ": '" + value + "' is not an accepted " + TypeName(type) +
                              " value");
    }
  }
  return result;
}

std::vector<std::string> Init(int argc, char** argv, char** envp) {
  CommandLine command_line = ParseCommandLine(argc, argv, envp);
  for (const auto& error : command_line.errors) KILN_LOG_WARN(core, "[cvar] {}", error);
  return std::move(command_line.positional);
}

std::string DescribeOptions() {
  std::string out;
  for (const auto& [category, names] : ListFlagsByCategory()) {
    std::string lines;
    for (const auto& name : names) {
      const FlagEntry* entry = Find(name);
      if (!entry || entry->type == kTypeCommand) continue;
      lines += "  --" + name + "=<" + TypeName(entry->type) + ">  (default: " +
               (entry->type == kTypeString ? "\"" + entry->default_value + "\"" : entry->default_value) + ")\n";
      if (!entry->description.empty()) lines += "      " + entry->description + "\n";
    }
    if (lines.empty()) continue;
    if (!out.empty()) out += '\n';
    out += (category.empty() ? std::string("(no category)") : category) + ":\n" + lines;
  }
  return out;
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
