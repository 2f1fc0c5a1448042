// Capture of drawn pipelines into the session's record file, and whole
// session files in the record folder.
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "gpu/pipeline/pso_records.h"
#include "kiln/logging.h"

namespace vel::gpu {

namespace {

constexpr uint64_t kCaptureFlushFrames = 300;

struct Capture {
  std::mutex mutex;
  std::string dir;  // empty: capture off
  std::string tag;
  std::string path;
  std::vector<std::string> rows;
  bool headerWritten = false;
  uint64_t lastFlushFrame = 0;
  uint32_t sessionTotal = 0;
};

Capture& capture() {
  static Capture c;
  return c;
}

void CaptureMakeFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
}

}  // namespace

void PsoCaptureConfigure() {
  Capture& c = capture();
  std::lock_guard lock(c.mutex);
  c.dir = PsoDir();
  CaptureMakeFolder(c.dir);
  c.tag = PsoSessionTag();
  c.path.clear();
  c.headerWritten = false;
}

void PsoCaptureAdd(const PsoRecord& record) {
  Capture& c = capture();
  std::lock_guard lock(c.mutex);
  if (c.dir.empty()) return;
  if (c.path.empty()) {
    CaptureMakeFolder(c.dir);
    c.path = (std::filesystem::path(c.dir) / ("pso_drawn_" + c.tag + "_" + PsoSessionStamp() + ".csv")).string();
  }
  c.rows.push_back(PsoRecordToCsv(record, c.tag));
}

void PsoCaptureFlush(bool force, uint64_t frame) {
  Capture& c = capture();
  std::lock_guard lock(c.mutex);
  if (c.rows.empty() || c.path.empty()) return;
  if (!force && frame < c.lastFlushFrame + kCaptureFlushFrames) return;
  c.lastFlushFrame = frame;
  FILE* f = std::fopen(c.path.c_str(), c.headerWritten ? "ab" : "wb");
  if (!f) {
    KILN_LOG_WARN(vel, "[pso] cannot write {}; capture disabled", c.path);
    c.dir.clear();
    return;
  }
  if (!c.headerWritten) {
    std::string header = PsoCsvHeader() + "\n";
    std::fwrite(header.data(), 1, header.size(), f);
    c.headerWritten = true;
  }
  for (const std::string& row : c.rows) {
    std::fwrite(row.data(), 1, row.size(), f);
    std::fputc('\n', f);
  }
  std::fclose(f);
  c.sessionTotal += uint32_t(c.rows.size());
  KILN_LOG_DEBUG(vel, "[pso] {} pipeline(s) drawn -> {} ({} this session)", c.rows.size(), c.path, c.sessionTotal);
  c.rows.clear();
}

void PsoWriteSessionFile(const std::string& name, const std::string& header, const std::vector<std::string>& rows) {
  const std::string dir = PsoDir();
  CaptureMakeFolder(dir);
  const std::string path = (std::filesystem::path(dir) / name).string();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    KILN_LOG_WARN(vel, "[pso] cannot write {}", path);
    return;
  }
  std::fputs(header.c_str(), f);
  std::fputc('\n', f);
  for (const std::string& row : rows) {
    std::fwrite(row.data(), 1, row.size(), f);
    std::fputc('\n', f);
  }
  std::fclose(f);
  KILN_LOG_DEBUG(vel, "[pso] wrote {} ({} rows)", path, rows.size());
}

void ResetPsoCaptureForTesting() {
  Capture& c = capture();
  std::lock_guard lock(c.mutex);
  c.dir.clear();
  c.tag.clear();
  c.path.clear();
  c.rows.clear();
  c.headerWritten = false;
  c.lastFlushFrame = 0;
  c.sessionTotal = 0;
}

}  // namespace vel::gpu
