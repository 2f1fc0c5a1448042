// Pipeline-state records: one host pipeline written down as a CSV row so a
// later run can build it before the game first draws with it. Row format,
// column-line layouts of older files, the folder walk, and the run's session
// stamp and tag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/pipeline/pipeline_state.h"
#include "gpu/pipeline/pso_dir.h"

namespace vel::gpu {

inline constexpr uint32_t kPsoCsvVersion = 4;
inline constexpr uint32_t kPsoColumnCount = 35;
inline constexpr uint32_t kPsoMaxDeclBytes = 384;
inline constexpr uint32_t kPsoMaxPackages = 8;

struct PsoRecord {
  PipelineState state;  // canonical; its host pointers always null
  uint32_t declCount;
  uint8_t declRaw[kPsoMaxDeclBytes];  // guest vertex elements as in guest memory
  uint64_t frame;
  uint16_t templateIndex;  // 0xFFFF: from no template
  uint16_t package[kPsoMaxPackages];
  uint32_t packageCount;
};

// All zero (padding included) except templateIndex 0xFFFF.
void InitPsoRecord(PsoRecord& record);

// Column layout of one file, from its column line.
struct PsoCsvLayout {
  int8_t column[kPsoColumnCount];  // index of each known column in the rows, -1 when absent
  uint32_t columnCount;
  uint32_t version;  // 1 to 4
};

extern const char* const kColumnNames[kPsoColumnCount];

// The trimming every record line gets: trailing spaces, carriage returns and
// line feeds, then leading spaces.
std::string_view PsoCsvTrim(std::string_view line);
std::string PsoCsvHeader();
std::string PsoRecordToCsv(const PsoRecord& record, std::string_view session);
bool PsoCsvParseHeader(std::string_view line, PsoCsvLayout& layout);
bool PsoRecordFromCsv(const PsoCsvLayout& layout, std::string_view line, PsoRecord& record);
// Appends every valid row of the folder's drawn and miss files; returns how many.
uint32_t LoadPsoCsvDir(const std::string& folder, std::vector<PsoRecord>& out);

// The target scale a depth bias follows for this target set: the render
// scale, or for depth-only targets the shadow-map size in units of 1024.
float PsoFollowScale(uint32_t rtCount, uint32_t dsFormat);

std::string PsoSessionStamp();
std::string PsoSessionTag();
// The tag rule on a given host name (null: unreadable).
std::string PsoSessionTagFrom(const char* hostName);

}  // namespace vel::gpu

namespace vel::gpu {

// Capture of drawn pipelines: off until configured; rows are queued and
// written at most once per 300 frames unless forced. A failed write switches
// capture off (queued rows stay and are retried by later due flushes).
void PsoCaptureConfigure();
void PsoCaptureAdd(const PsoRecord& record);
void PsoCaptureFlush(bool force, uint64_t frame);
// Writes a whole file in the record folder: header, then one row a line.
void PsoWriteSessionFile(const std::string& name, const std::string& header, const std::vector<std::string>& rows);
// Tests: forget the capture state.
void ResetPsoCaptureForTesting();

}  // namespace vel::gpu

namespace vel::gpu {

// One compiled-in pipeline template; the predictor fills shaders and layout in.
struct PsoTemplate {
  uint8_t technique;
  uint8_t pass;
  uint8_t biasKind;  // 0 to 2
  uint32_t materialClass;  // the "class" column: a bit set of material properties
  PipelineState state;
};

// The compiled-in tables (cache/vel_pipelines.inc, cache/vel_pso_templates.inc):
// null-terminated line lists, column line first. The product links empty
// ones; a build may link others in their place.
extern const char* const kCompiledInRows[];
extern const char* const kCompiledInTemplateRows[];

// Parsed once, on first use.
const std::vector<PsoRecord>& CompiledInPipelines();
const std::vector<PsoTemplate>& CompiledInTemplates();

}  // namespace vel::gpu
