// The record folder walk and the run's session stamp and tag.
#include <fmt/format.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "gpu/pipeline/pso_records.h"
#include "kiln/logging.h"

namespace vel::gpu {

namespace {

// "# vel-pso v" and a non-zero decimal, nothing else; 0 when the line is not one.
uint32_t DeclaredVersion(std::string_view line) {
  line = PsoCsvTrim(line);
  constexpr std::string_view kPrefix = "# vel-pso v";
  if (line.substr(0, kPrefix.size()) != kPrefix) return 0;
  line.remove_prefix(kPrefix.size());
  if (line.empty() || line.size() > 9) return 0;
  uint32_t v = 0;
  for (char c : line) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + uint32_t(c - '0');
  }
  return v;
}

bool IsRecordFile(const std::filesystem::directory_entry& e) {
  std::error_code ec;
  if (!e.is_regular_file(ec) || e.path().extension() != ".csv") return false;
  const std::string name = e.path().filename().string();
  return name.rfind("pso_drawn_", 0) == 0 || name.rfind("pso_misses_", 0) == 0;
}

}  // namespace

uint32_t LoadPsoCsvDir(const std::string& folder, std::vector<PsoRecord>& out) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return 0;
  uint32_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!IsRecordFile(entry)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) continue;
    std::string data;
    char piece[65536];
    while (in.read(piece, sizeof(piece)) || in.gcount() > 0) data.append(piece, size_t(in.gcount()));
    PsoCsvLayout layout{};
    bool haveLayout = false;
    uint32_t declared = 0, rows = 0, unparsable = 0;
    std::string_view rest = data;
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (!haveLayout) {
        if (PsoCsvParseHeader(line, layout))
          haveLayout = true;
        else if (uint32_t v = DeclaredVersion(line))
          declared = v;
        continue;
      }
      PsoRecord record;
      if (PsoRecordFromCsv(layout, line, record)) {
        out.push_back(record);
        ++rows;
        continue;
      }
      const std::string_view trimmed = PsoCsvTrim(line);
      if (!trimmed.empty() && trimmed.front() != '#') ++unparsable;
    }
    KILN_LOG_DEBUG(vel, "[pso] {}: {} rows (v{}){}", entry.path().filename().string(), rows,
                   declared ? declared : (haveLayout ? layout.version : 0),
                   unparsable ? fmt::format(" ({} unparsable)", unparsable) : std::string());
    total += rows;
  }
  return total;
}

std::string PsoSessionStamp() {
  static const std::string stamp = [] {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y%m%d-%H%M%S", &local);
    return std::string(buf);
  }();
  return stamp;
}

std::string PsoSessionTagFrom(const char* host) {
  std::string tag;
  for (const char* p = host; p && *p && tag.size() < 24; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (std::isalnum(c)) tag += char(std::tolower(c));
  }
  return tag.empty() ? "session" : tag;
}

std::string PsoSessionTag() {
  static const std::string tag = [] {
    char host[256] = {};
    if (gethostname(host, 255) != 0) return PsoSessionTagFrom(nullptr);
    return PsoSessionTagFrom(host);
  }();
  return tag;
}

}  // namespace vel::gpu
