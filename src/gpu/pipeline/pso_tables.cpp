// Parsing of the compiled-in pipeline and template tables.
#include <fmt/format.h>

#include "gpu/pipeline/pso_records.h"
#include "kiln/logging.h"

namespace vel::gpu {

namespace {

bool TableDec(std::string_view s, uint32_t& v) {
  if (s.empty() || s.size() > 9) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
  }
  return true;
}

bool TableHex(std::string_view s, uint32_t& v) {
  if (s.empty() || s.size() > 8) return false;
  v = 0;
  for (char c : s) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
    else return false;
    v = v << 4 | d;
  }
  return true;
}

}  // namespace

const std::vector<PsoRecord>& CompiledInPipelines() {
  static const std::vector<PsoRecord> rows = [] {
    std::vector<PsoRecord> out;
    PsoCsvLayout layout{};
    bool haveLayout = false;
    uint32_t failed = 0;
    for (const char* const* p = kCompiledInRows; *p; ++p) {
      const std::string_view line = *p;
      if (!haveLayout) {
        haveLayout = PsoCsvParseHeader(line, layout);
        continue;
      }
      PsoRecord r;
      if (PsoRecordFromCsv(layout, line, r))
        out.push_back(r);
      else if (!PsoCsvTrim(line).empty() && PsoCsvTrim(line).front() != '#')
        ++failed;
    }
    const bool any = kCompiledInRows[0] != nullptr;
    if (failed || (any && !haveLayout))
      KILN_LOG_WARN(vel,
                    "[pso] {} compiled-in rows did not parse (schema v{}); regenerate cache/vel_pipelines.inc with "
                    "tools/pso/pso_merge.py",
                    failed, kPsoCsvVersion);
    return out;
  }();
  return rows;
}

const std::vector<PsoTemplate>& CompiledInTemplates() {
  static const std::vector<PsoTemplate> templates = [] {
    std::vector<PsoTemplate> out;
    PsoCsvLayout layout{};
    bool haveLayout = false;
    uint32_t failed = 0;
    for (const char* const* p = kCompiledInTemplateRows; *p; ++p) {
      const std::string_view line = PsoCsvTrim(*p);
      if (line.empty() || line.front() == '#') continue;
      std::string_view f[4];
      std::string_view rest = line;
      bool enough = true;
      for (auto& field : f) {
        const size_t comma = rest.find(',');
        if (comma == std::string_view::npos) {
          enough = false;
          break;
        }
        field = rest.substr(0, comma);
        rest = rest.substr(comma + 1);
      }
      if (!enough) {
        ++failed;
        continue;
      }
      if (!haveLayout) {
        if (f[0] == "technique" && PsoCsvParseHeader(rest, layout))
          haveLayout = true;
        else
          ++failed;
        continue;
      }
      uint32_t technique, pass, cls, bias;
      PsoRecord r;
      if (!TableDec(f[0], technique) || !TableDec(f[1], pass) || !TableHex(f[2], cls) || !TableDec(f[3], bias) ||
          !PsoRecordFromCsv(layout, rest, r) || technique > 255 || pass > 255 || bias > 2) {
        ++failed;
        continue;
      }
      out.push_back({uint8_t(technique), uint8_t(pass), uint8_t(bias), cls, r.state});
    }
    if (failed)
      KILN_LOG_WARN(vel,
                    "[pso] {} compiled-in template rows did not parse; regenerate cache/vel_pso_templates.inc with "
                    "tools/pso/pso_gen_templates.py",
                    failed);
    return out;
  }();
  return templates;
}

}  // namespace vel::gpu
