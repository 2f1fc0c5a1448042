// The process-wide pipeline cache: key hash -> host graphics pipeline (null
// when creation failed; never retried), a per-thread memo in front of it on
// the draw path, capture of drawn pipelines for the session records, and the
// precache workers' builder from a record.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace plume {
struct RenderPipeline;
}

namespace vel::gpu {

struct VideoState;
struct PipelineState;
struct PsoRecord;

enum class PsoSource : uint8_t { kDraw = 0, kCompiledIn = 1, kLocalCsv = 2, kPredicted = 3 };
// "draw", "compiled-in", "local csv", "predicted".
std::string_view PsoSourceName(PsoSource source);

inline constexpr uint16_t kNoTemplate = 0xFFFF;

// The draw path calls it with (false, kDraw, kNoTemplate) on a canonical key;
// the workers through BuildPipelineFromRecord.
plume::RenderPipeline* GetOrCreatePipeline(VideoState& video, const PipelineState& key, bool fromPrecache,
                                           PsoSource source, uint16_t templateIndex);

enum PsoBuildResult : uint32_t { kPsoBuilt = 0, kPsoExisting = 1, kPsoSkipped = 2, kPsoFailed = 3 };
uint32_t BuildPipelineFromRecord(VideoState& video, const PsoRecord& record, PsoSource source);

// Entries holding a pipeline, and how many of those a draw has used.
void PipelineCacheCounts(uint32_t* built, uint32_t* drawUsed);
// Entries holding a pipeline per source, and of those used by a draw.
void PipelineCacheCountsBySource(uint32_t built[4], uint32_t used[4]);
// Per compiled-in template index below templateCount: pipelines built from
// it, and how many of those a draw used.
void PipelineCacheTemplateCounts(uint32_t templateCount, std::vector<uint32_t>& predicted,
                                 std::vector<uint32_t>& used);

// Capture of drawn pipelines: off until the boot precache switches it on.
void PipelineCacheSetCapture(bool on);
// Render-thread builds since the last call (gaps: keys no precache knew;
// races: keys a worker had been given), and drawn captures in total.
void PipelineCacheTakeBuildCounts(uint32_t* gaps, uint32_t* races);
uint32_t PipelineCacheDrawnCaptures();
uint32_t PipelineCacheFailures();

// Tests: destroy every pipeline and forget all counts (the device must
// still exist), and empty this thread's memo.
void ResetPipelineCacheForTesting();

}  // namespace vel::gpu
