// The settings file: reading a TOML file into the registry and writing the
// registry as TOML.
#include <toml++/toml.h>

#include <charconv>

#include "kiln/cvar.h"
#include "kiln/logging.h"

namespace kiln::cvar {

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
size_t Utf8Length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// A TOML basic string. TOML files are UTF-8: a byte that is not part of a
// valid sequence becomes U+FFFD rather than making the whole file unreadable.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
      ++i;
      continue;
    }
    size_t n = Utf8Length(s, i);
    if (n == 0) {
      out += "\\uFFFD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

bool IsBareKey(std::string_view key) {
  if (key.empty()) return false;
  for (char ch : key) {
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// A TOML integer or float literal in decimal (the forms the getters print).
bool IsTomlNumber(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s == "inf" || s == "nan") return true;
  size_t e = s.find_first_of("eE");
  std::string_view exponent = e == std::string_view::npos ? std::string_view() : s.substr(e + 1);
  std::string_view mantissa = s.substr(0, e);
  size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  if (!AllDigits(whole) || (whole.size() > 1 && whole[0] == '0')) return false;
  if (dot != std::string_view::npos && !AllDigits(mantissa.substr(dot + 1))) return false;
  if (e != std::string_view::npos) {
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.remove_prefix(1);
    if (!AllDigits(exponent)) return false;
  }
  return true;
}

// The value as TOML: typed literals where the text is one, else a string
// (which LoadConfig hands back to the setter as text all the same).
std::string TomlValue(const FlagEntry& entry) {
  std::string text = entry.getter();
  switch (entry.type) {
    case kTypeBool:
      return ParseBool(text) ? "true" : "false";
    case kTypeInt32:
      if (ParseInt32(text) && IsTomlNumber(text) && text.find_first_of(".eE") == std::string::npos) return text;
      break;
    case kTypeDouble:
      if (IsTomlNumber(text)) return text;
      break;
    default:
      break;
  }
  return Quote(text);
}

std::string TomlKey(std::string_view name) { return IsBareKey(name) ? std::string(name) : Quote(name); }

std::optional<std::string> NodeText(const toml::node& node) {
  if (auto s = node.as_string()) return s->get();
  if (auto b = node.as_boolean()) return std::string(b->get() ? "true" : "false");
  if (auto i = node.as_integer()) return std::to_string(i->get());
  if (auto f = node.as_floating_point()) {
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, f->get());
    return std::string(buf, result.ptr);
  }
  return std::nullopt;
}

void CollectValues(const toml::table& table, std::vector<std::pair<std::string, std::string>>& out) {
  for (const auto& [key, node] : table) {
    if (const toml::table* sub = node.as_table()) {
      CollectValues(*sub, out);
    } else if (auto text = NodeText(node)) {
      out.emplace_back(std::string(key.str()), std::move(*text));
    } else {
      KILN_LOG_WARN(core, "[cvar] settings file: {} is not a single value, ignored", key.str());
    }
  }
}

}  // namespace

bool LoadConfig(const std::filesystem::path& path, std::string* error) {
  toml::table table;
  try {
    table = toml::parse_file(path.string());
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    std::string reason = fmt::format("{} (line {}, column {})", e.description(), at.line, at.column);
    if (error) {
      *error = std::move(reason);
    } else {
      KILN_LOG_WARN(core, "[cvar] cannot read settings file {}: {}", path.string(), reason);
    }
    return false;
  }
  std::vector<std::pair<std::string, std::string>> values;
  CollectValues(table, values);
  for (const auto& [name, text] : values) {
    if (GetFlagSource(name) < 0) {
      KILN_LOG_DEBUG(core, "[cvar] settings file: no setting {}", name);
      continue;
    }
    SetFlagByName(name, text, kSourceFile);
  }
  return true;
}

std::string SerializeToTOML() {
  const FlagMap& flags = GetRegistry();
  std::map<std::string, std::vector<const FlagEntry*>> by_category;
  for (const auto& [name, entry] : flags) {
    if (entry.type != kTypeCommand) by_category[entry.category].push_back(&entry);
  }
  std::string out;
  // Settings without a category go first: TOML keys before the first section
  // line belong to the root table.
  for (const auto& [category, entries] : by_category) {
    if (!out.empty()) out += '\n';
    if (!category.empty()) out += "[" + Quote(category) + "]\n";
    for (const FlagEntry* entry : entries) out += TomlKey(entry->name) + " = " + TomlValue(*entry) + "\n";
  }
  return out;
}

}  // namespace kiln::cvar
