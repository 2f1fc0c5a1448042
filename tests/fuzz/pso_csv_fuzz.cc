// libFuzzer target: pipeline-record rows and column lines from arbitrary
// text, and the folder loader over a file of that text. Every accepted row
// must carry finite floats and bounded counts, and must write back to a row
// the same layout accepts.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/pipeline/pso_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vel::gpu;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t nl = text.find('\n');
  PsoCsvLayout layout{};
  std::string header = PsoCsvHeader();
  PsoCsvParseHeader(header.substr(header.find('\n') + 1), layout);
  if (nl != std::string_view::npos) PsoCsvParseHeader(text.substr(0, nl), layout);
  PsoRecord r;
  if (PsoRecordFromCsv(layout, nl == std::string_view::npos ? text : text.substr(nl + 1), r)) {
    if (!std::isfinite(r.state.slopeScaledDepthBias.get()) || !std::isfinite(r.state.targetScale.get()) ||
        r.declCount > 32 || r.packageCount > 8)
      std::abort();
    PsoCsvLayout v4{};
    PsoCsvParseHeader(header.substr(header.find('\n') + 1), v4);
    PsoRecord back;
    if (!PsoRecordFromCsv(v4, PsoRecordToCsv(r, "fuzz"), back)) std::abort();
  }
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pso_csv_fuzz_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream f(dir / "pso_drawn_fuzz.csv", std::ios::binary | std::ios::trunc);
    f.write(text.data(), std::streamsize(text.size()));
  }
  std::vector<PsoRecord> out;
  if (LoadPsoCsvDir(dir.string(), out) != out.size()) std::abort();
  return 0;
}
