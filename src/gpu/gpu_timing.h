// GPU timing (timestamp spans per timing category), live statistics for the
// FPS overlay and texture residency notes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/video.h"

namespace plume {
struct RenderCommandList;
}

namespace vel::gpu {

struct VideoState;
struct PerfCounters;

// Timing categories.
enum GpuCategory : uint32_t {
  kGpuOther = 0,
  kGpuShadow = 1,
  kGpuResolve = 2,
  kGpuPresent = 3,
  kGpuUpload = 4,
  kGpuResolveHw = 6,
  kGpuResolveDepth = 7,
  kGpuBroadcast = 8,
  kGpuTaa = 9,
};
constexpr uint32_t kGpuTimestampsPerFrame = 4096;

uint32_t GpuTargetCategory(bool full, bool depth, uint32_t colourTargets, uint32_t format, uint32_t samples,
                           bool additive);
void GpuTimingFrameBegin(VideoState& video, plume::RenderCommandList* list, uint32_t slot);
void GpuTimingMark(VideoState& video, plume::RenderCommandList* list, uint32_t category);
void GpuTimingCountDraw(VideoState& video);
void GpuTimingDiagMark(VideoState& video, plume::RenderCommandList* list, const std::string& label);
bool GpuTimingDiagActive(const VideoState& video);
bool DiagFrameNow(const VideoState& video);
void GpuTimingFrameEnd(plume::RenderCommandList* list);
void GpuTimingCollect(VideoState& video, uint32_t slot);
std::string GpuCategoryName(uint32_t category);
std::string GpuTimingSummary(const PerfCounters& counters);
// Adapter sensor readings for the hitch line; none on this system.
std::string AdapterSensorsSummary();
// Raised each time the performance report empties the category table.
void NotePerfReportCleared();
// Whether timing was turned off for the process.
bool GpuTimingDisabled();

// Live statistics: the report publishes, the overlay reads.
void PublishLiveStats(const LiveStats& stats);

// Texture residency notes (header addresses are guest addresses).
void NoteTextureResident(uint32_t header);
bool TakeTextureResidentAge(uint32_t header, double& ms);
bool UploadSeenBefore(uint64_t key);
void NoteTextureReleased(uint32_t header);
bool TakeAnnouncedHeader(uint32_t& header);
void TakeReleasedTextures(std::vector<uint32_t>& out);
void NoteUnannouncedUpload(uint32_t width, uint32_t height, uint32_t format, bool tiled);
std::string TakeUnannouncedShapes();
// Tests: the notes' clock (steady nanoseconds); null restores the steady clock.
void SetResidencyClockForTesting(int64_t (*clock_ns)());

}  // namespace vel::gpu
