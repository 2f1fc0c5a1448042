// Text parsers and printers of the setting types, and the entries the
// declaration macros build over a storage accessor.
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "kiln/cvar.h"

namespace kiln::cvar {

bool ParseBool(std::string_view text) { return text == "1" || text == "yes" || text == "true"; }

std::optional<int32_t> ParseInt32(std::string_view text) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && text[pos] == '-') {
    negative = true;
    ++pos;
  }
  size_t digits_start = pos;
  int64_t value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
    ++pos;
  }
  if (pos == digits_start) return std::nullopt;
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<double> ParseDouble(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string copy(text);  // strtod needs a terminated string
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

std::string FormatDouble(double value) { return std::to_string(value); }

namespace {

FlagEntry Entry(const char* name, int32_t type, const char* description, const char* category, int32_t lifecycle,
                std::function<bool(const std::string&)> setter, std::function<std::string()> getter,
                std::string default_value) {
  FlagEntry e;
  e.name = name;
  e.type = type;
  e.category = category;
  e.description = description;
  e.setter = std::move(setter);
  e.getter = std::move(getter);
  e.lifecycle = lifecycle;
  e.default_value = std::move(default_value);
  return e;
}

// Setter of a number type: a rejected text leaves the value unchanged.
template <typename T, typename Parse>
std::function<bool(const std::string&)> NumberSetter(T* (*storage)(), Parse parse) {
  return [storage, parse](const std::string& text) {
    auto value = parse(text);
    if (value) *storage() = *value;
    return value.has_value();
  };
}

}  // namespace

FlagEntry MakeBoolFlag(const char* name, uint8_t* (*storage)(), bool def, const char* description,
                       const char* category, int32_t lifecycle) {
  return Entry(
      name, kTypeBool, description, category, lifecycle,
      [storage](const std::string& text) {
        *storage() = ParseBool(text) ? 1 : 0;
        return true;
      },
      [storage]() -> std::string { return *storage() ? "true" : "false"; }, def ? "true" : "false");
}

FlagEntry MakeInt32Flag(const char* name, int32_t* (*storage)(), int32_t def, const char* description,
                        const char* category, int32_t lifecycle) {
  return Entry(name, kTypeInt32, description, category, lifecycle, NumberSetter(storage, ParseInt32),
               [storage]() { return std::to_string(*storage()); }, std::to_string(def));
}

FlagEntry MakeDoubleFlag(const char* name, double* (*storage)(), double def, const char* description,
                         const char* category, int32_t lifecycle) {
  return Entry(name, kTypeDouble, description, category, lifecycle, NumberSetter(storage, ParseDouble),
               [storage]() { return FormatDouble(*storage()); }, FormatDouble(def));
}

FlagEntry MakeStringFlag(const char* name, std::string* (*storage)(), const char* def, const char* description,
                         const char* category, int32_t lifecycle) {
  return Entry(
      name, kTypeString, description, category, lifecycle,
      [storage](const std::string& text) {
        *storage() = text;
        return true;
      },
      [storage]() { return *storage(); }, def ? def : "");
}

FlagEntry MakeCommandFlag(const char* name, CommandFn* (*storage)(), const char* description, const char* category,
                          int32_t lifecycle) {
  FlagEntry e = Entry(
      name, kTypeCommand, description, category, lifecycle, [](const std::string&) { return false; },
      []() -> std::string { return "<command>"; }, "<command>");
  e.invoker = [storage](const std::string& args) {
    if (*storage()) (*storage())(args);
  };
  return e;
}

}  // namespace kiln::cvar
