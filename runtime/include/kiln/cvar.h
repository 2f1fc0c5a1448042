// The settings registry: named, typed settings declared once per source file,
// read from the settings file, the environment and the command line.
//
// Declaring a setting (at namespace scope of one .cpp file):
//
//   KILN_DEFINE_bool(vel_background_input, false, "Controller works in background", "HollowClock/Input");
//   KILN_DEFINE_string(vel_language, "auto", "Language the game uses", "HollowClock/Config", 2);
//   KILN_DEFINE_command(vel_save_settings, SaveFn, "Save settings to profile", "HollowClock/Config");
//
// Each makes an accessor FLAGS_<name>_storage_() that returns the address of
// the setting's storage (uint8_t for bool, int32_t, double, std::string, or
// the CommandFn of a command), initialised with the default on first use, so
// other files may use it during their own static initialisation. Other files
// declare the accessor with KILN_DECLARE_<type>(name). The storage is plain:
// settings are set on the UI thread and read from any thread without locks.
//
// Sources of a value (GetFlagSource), in rising precedence:
//   0 default (or set by the program itself through SetFlagByName),
//   1 settings file (LoadConfig),
//   3 environment (ApplyEnvironment),
//   2 command line (Init).
// A value from a lower-precedence outside source never replaces one from a
// higher source, whatever the order they are applied in; the program's own
// sets (source 0) always apply.
//
// Command line: options are "--name=value"; "--name" alone sets a bool to
// true; "--" ends the options; "--help" and "-h" ask for the option list
// (DescribeOptions). Everything else is a positional argument. Unknown
// names, missing values and values that are not of the setting's type are
// reported (CommandLine::errors), never applied.
// Environment: KILN_<NAME in upper case>=value (KILN_LOG_LEVEL=debug sets
// log_level).
//
// Lifecycle codes say when a change takes effect; the registry stores, saves
// and reports changes the same way for all three, and settings screens use the
// code to tell the user:
//   0 launch:  chosen when the program starts (command line, environment or
//              settings file) and fixed for the run; shown read-only;
//   1 live:    may change while the program runs (change callbacks apply it);
//   2 restart: may change while the program runs, takes effect at next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiln::cvar {

enum FlagType : int32_t {
  kTypeBool = 0,
  kTypeInt32 = 1,
  kTypeDouble = 5,
  kTypeString = 6,
  kTypeCommand = 7,
};

enum Lifecycle : int32_t {
  kLifecycleLaunch = 0,
  kLifecycleLive = 1,
  kLifecycleRestart = 2,
};

enum FlagSource : uint8_t {
  kSourceDefault = 0,
  kSourceFile = 1,
  kSourceCommandLine = 2,
  kSourceEnvironment = 3,
};

using CommandFn = std::function<void(const std::string& args)>;

// Further options checked before a value is stored: numeric bounds (int32 and
// double settings), a list of allowed texts (when not empty) and a validator.
struct Constraints {
  std::optional<double> minimum;
  std::optional<double> maximum;
  std::vector<std::string> allowed;
  std::function<bool(const std::string&)> validator;
};

struct FlagEntry {
  std::string name;
  int32_t type = kTypeBool;
  std::string category;
  std::string description;
  std::function<bool(const std::string&)> setter;  // parses and stores; false: rejected
  std::function<std::string()> getter;             // the current value as text
  CommandFn invoker;                               // commands only
  int32_t lifecycle = kLifecycleLive;
  Constraints constraints;
  std::string default_value;  // in the getter's form
  uint8_t source = kSourceDefault;
  int32_t extra = 0;  // unused by the registry
};

using FlagMap = std::map<std::string, FlagEntry, std::less<>>;

// Registers a setting. False (and nothing registered) for an empty name, a
// name already registered, or a missing setter or getter.
bool RegisterFlag(FlagEntry entry);
bool UnregisterFlag(std::string_view name);
// The registry itself, constructed on first use. Callers that walk or edit it
// run on the UI thread, like every other change of settings.
FlagMap& GetRegistry();

// Stores a value through the setting's setter after its constraints; then
// runs the change callbacks. False: unknown name, a command, a rejected value,
// or an outside source of lower precedence than the current value's.
bool SetFlagByName(std::string_view name, std::string_view value, FlagSource source = kSourceDefault);
// The current value as text; empty when there is no such setting.
std::string GetFlagByName(std::string_view name);
// Sets the default value again (source 0) and runs the change callbacks.
bool ResetToDefault(std::string_view name);
// Source code of the current value; -1 when there is no such setting.
int GetFlagSource(std::string_view name);
// Category → names of its settings, both in name order.
std::map<std::string, std::vector<std::string>> ListFlagsByCategory();
// fn(new value text) runs after each stored change of the setting. The name
// need not be registered yet.
void RegisterChangeCallback(std::string name, std::function<void(const std::string&)> fn);
// Runs a command setting; false when name is not a command.
bool InvokeCommand(std::string_view name, const std::string& args);

// Typed reading of a setting's current value; empty when the setting does not
// exist or its text is not of that type. T: bool, int32_t, double, std::string.
template <typename T>
std::optional<T> Query(std::string_view name);
template <>
std::optional<bool> Query<bool>(std::string_view name);
template <>
std::optional<int32_t> Query<int32_t>(std::string_view name);
template <>
std::optional<double> Query<double>(std::string_view name);
template <>
std::optional<std::string> Query<std::string>(std::string_view name);

// The command line as ParseCommandLine leaves it.
struct CommandLine {
  std::vector<std::string> positional;  // without the program name
  // One message per option that was not taken: an unknown name, a missing
  // value, a value the setting refuses or that is not of its type.
  std::vector<std::string> errors;
  bool help = false;  // "--help" or "-h" was given
};
// Sets the settings given as options (source 2) and keeps envp for
// ApplyEnvironment. On the command line a bool takes 1, 0, true, false, yes
// or no, and a number must be one to its end ("12abc" is an error).
CommandLine ParseCommandLine(int argc, char** argv, char** envp);
// ParseCommandLine, with each error logged as a warning; returns the
// positional arguments.
std::vector<std::string> Init(int argc, char** argv, char** envp);
// Every setting that can be given as an option, by category in name order:
// "--name=<type>", its default and its description.
std::string DescribeOptions();
// "bool", "int32", "double", "string" or "command".
const char* TypeName(int32_t type);
// Applies KILN_<NAME> variables (source 3) from Init's envp, else the process
// environment. Returns how many settings were set.
int ApplyEnvironment();
// Reads a TOML settings file (source 1); keys are setting names in any table.
// False when the file cannot be read or parsed (nothing is applied then):
// the reason goes into *error when given, else into the log.
bool LoadConfig(const std::filesystem::path& path, std::string* error = nullptr);
// The settings as TOML: one ["category"] section line per category in name
// order, then "name = value" lines; strings quoted and escaped. Commands are
// left out.
std::string SerializeToTOML();

// The value parsers every setting of a type uses.
// bool: true for exactly "1", "yes" and "true"; every other text false.
bool ParseBool(std::string_view text);
// An optional minus and at least one digit at the start (no plus, no blanks);
// what follows is ignored; must fit in 32 bits.
std::optional<int32_t> ParseInt32(std::string_view text);
// Text that strtod reads to its very end; the empty text is rejected.
std::optional<double> ParseDouble(std::string_view text);
// Fixed notation with six decimals (the standard conversion of a double).
std::string FormatDouble(double value);

// One static object per setting: registers the entry and unregisters it at exit.
// The builder operations modify the registered entry, in the order written.
class FlagRegistrar {
 public:
  explicit FlagRegistrar(FlagEntry entry);
  ~FlagRegistrar();
  FlagRegistrar(const FlagRegistrar&) = delete;
  FlagRegistrar& operator=(const FlagRegistrar&) = delete;

  FlagRegistrar& range(double minimum, double maximum);
  FlagRegistrar& allowed(std::vector<std::string> values);
  FlagRegistrar& validator(std::function<bool(const std::string&)> fn);
  FlagRegistrar& lifecycle(int32_t value);

  // Empty when the registry refused the entry.
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Entries over a storage accessor, used by the declaration macros.
FlagEntry MakeBoolFlag(const char* name, uint8_t* (*storage)(), bool def, const char* description,
                       const char* category, int32_t lifecycle = kLifecycleLive);
FlagEntry MakeInt32Flag(const char* name, int32_t* (*storage)(), int32_t def, const char* description,
                        const char* category, int32_t lifecycle = kLifecycleLive);
FlagEntry MakeDoubleFlag(const char* name, double* (*storage)(), double def, const char* description,
                         const char* category, int32_t lifecycle = kLifecycleLive);
FlagEntry MakeStringFlag(const char* name, std::string* (*storage)(), const char* def,
                         const char* description, const char* category, int32_t lifecycle = kLifecycleLive);
FlagEntry MakeCommandFlag(const char* name, CommandFn* (*storage)(), const char* description,
                          const char* category, int32_t lifecycle = kLifecycleLive);

}  // namespace kiln::cvar

#define KILN_DECLARE_bool(name) uint8_t* FLAGS_##name##_storage_()
#define KILN_DECLARE_int32(name) int32_t* FLAGS_##name##_storage_()
#define KILN_DECLARE_double(name) double* FLAGS_##name##_storage_()
#define KILN_DECLARE_string(name) std::string* FLAGS_##name##_storage_()
#define KILN_DECLARE_command(name) ::kiln::cvar::CommandFn* FLAGS_##name##_storage_()

#define KILN_CVAR_REGISTRAR_(name) kiln_cvar_registrar_##name##_

#define KILN_DEFINE_bool(name, def, description, category, ...)                                   \
  uint8_t* FLAGS_##name##_storage_() {                                                            \
    static uint8_t value = (def) ? 1 : 0;                                                         \
    return &value;                                                                                \
  }                                                                                               \
  static ::kiln::cvar::FlagRegistrar KILN_CVAR_REGISTRAR_(name)(::kiln::cvar::MakeBoolFlag(       \
      #name, &FLAGS_##name##_storage_, (def), description, category __VA_OPT__(, ) __VA_ARGS__))

#define KILN_DEFINE_int32(name, def, description, category, ...)                                  \
  int32_t* FLAGS_##name##_storage_() {                                                            \
    static int32_t value = (def);                                                                 \
    return &value;                                                                                \
  }                                                                                               \
  static ::kiln::cvar::FlagRegistrar KILN_CVAR_REGISTRAR_(name)(::kiln::cvar::MakeInt32Flag(      \
      #name, &FLAGS_##name##_storage_, (def), description, category __VA_OPT__(, ) __VA_ARGS__))

#define KILN_DEFINE_double(name, def, description, category, ...)                                 \
  double* FLAGS_##name##_storage_() {                                                             \
    static double value = (def);                                                                  \
    return &value;                                                                                \
  }                                                                                               \
  static ::kiln::cvar::FlagRegistrar KILN_CVAR_REGISTRAR_(name)(::kiln::cvar::MakeDoubleFlag(     \
      #name, &FLAGS_##name##_storage_, (def), description, category __VA_OPT__(, ) __VA_ARGS__))

#define KILN_DEFINE_string(name, def, description, category, ...)                                 \
  std::string* FLAGS_##name##_storage_() {                                                        \
    static std::string value = (def);                                                             \
    return &value;                                                                                \
  }                                                                                               \
  static ::kiln::cvar::FlagRegistrar KILN_CVAR_REGISTRAR_(name)(::kiln::cvar::MakeStringFlag(     \
      #name, &FLAGS_##name##_storage_, (def), description, category __VA_OPT__(, ) __VA_ARGS__))

#define KILN_DEFINE_command(name, fn, description, category, ...)                                 \
  ::kiln::cvar::CommandFn* FLAGS_##name##_storage_() {                                            \
    static ::kiln::cvar::CommandFn value = (fn);                                                  \
    return &value;                                                                                \
  }                                                                                               \
  static ::kiln::cvar::FlagRegistrar KILN_CVAR_REGISTRAR_(name)(::kiln::cvar::MakeCommandFlag(    \
      #name, &FLAGS_##name##_storage_, description, category __VA_OPT__(, ) __VA_ARGS__))
