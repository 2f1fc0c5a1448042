// GPU timing: timestamps bracket the render thread's GPU work per category;
// a slot's timestamps are read back when the slot comes round again.
#include "gpu/gpu_timing.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "gpu/settings.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"

namespace vel::gpu {
namespace {

struct SlotTiming {
  std::unique_ptr<plume::RenderQueryPool> pool;
  std::vector<uint32_t> categories;
  std::vector<std::string> labels;
  bool labelled = false;
  uint32_t count = 0;
  bool ready = false;
};

// Touched by the render thread only.
struct GpuTimingModule {
  SlotTiming slots[kFrameSlotCount];
  bool disabled = false;
  bool active = false;
  uint32_t slot = 0;
  uint32_t category = 0;
  std::string label;
  double average = 0;
  uint32_t armed = 0;
  uint64_t nextArmFrame = 0;
  // The category entry last counted into, for the next draw of that category.
  GpuCategoryTime* entry = nullptr;
  uint32_t entryCategory = 0;
  uint64_t entryGeneration = 0;
  uint64_t generation = 0;
};

GpuTimingModule& Timing() {
  static GpuTimingModule module;
  return module;
}

void WriteMark(SlotTiming& slot, plume::RenderCommandList* list, uint32_t category, const std::string& label) {
  if (slot.count >= kGpuTimestampsPerFrame) return;
  list->writeTimestamp(slot.pool.get(), slot.count);
  ++slot.count;
  slot.categories.push_back(category);
  if (slot.labelled) slot.labels.push_back(label);
}

const char* TimingFormatText(uint32_t format, std::string& scratch) {
  switch (format) {
    case 10:
      return "16f";
    case 11:
      return "16u";
    case 20:
      return "8";
    default:
      scratch = fmt::format("fmt{}", format);
      return scratch.c_str();
  }
}

const char* Saturated(const SlotTiming& slot) {
  return slot.count >= kGpuTimestampsPerFrame ? " (saturated)" : "";
}

void LogLabelledSlot(const VideoState& video, SlotTiming& slot, const std::vector<uint64_t>& ns, uint32_t m,
                     double frame_ms) {
  const uint32_t n = std::min<uint32_t>(m, static_cast<uint32_t>(slot.labels.size()));
  if (Settings::Record()) {
    struct Tally {
      double total = 0;
      uint32_t count = 0;
      double max = 0;
    };
    std::map<std::string, Tally> tallies;
    double sum_us = 0;
    uint32_t spans = 0;
    for (uint32_t i = 1; i < n; ++i) {
      if (slot.labels[i].empty()) continue;
      const double us = ns[i] > ns[i - 1] ? static_cast<double>(ns[i] - ns[i - 1]) * 0.001 : 0.0;
      Tally& t = tallies[slot.labels[i]];
      t.total += us;
      ++t.count;
      t.max = std::max(t.max, us);
      sum_us += us;
      ++spans;
    }
    std::vector<std::pair<std::string, Tally>> sorted(tallies.begin(), tallies.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second.total > b.second.total; });
    KILN_LOG_INFO(vel, "[record] frame {}: {:.3f} ms of items, {} items, {} tags{}", video.guestFrame, sum_us / 1000.0,
                  spans, sorted.size(), Saturated(slot));
    for (size_t i = 0; i < sorted.size() && i < 80; ++i) {
      KILN_LOG_INFO(vel, "[record]   {:.1f} us x{} max {:.1f}: {}", sorted[i].second.total, sorted[i].second.count,
                    sorted[i].second.max, sorted[i].first);
    }
  } else {
    double sum_us = 0;
    uint32_t spans = 0;
    for (uint32_t i = 1; i < n; ++i) {
      if (slot.labels[i].empty()) continue;
      const double us = ns[i] > ns[i - 1] ? static_cast<double>(ns[i] - ns[i - 1]) * 0.001 : 0.0;
      KILN_LOG_INFO(vel, "[diag-gpu] {} {:.1f} us", slot.labels[i], us);
      sum_us += us;
      ++spans;
    }
    KILN_LOG_INFO(vel, "[diag-gpu] frame {:.3f} ms, {} items {:.3f} ms, {} queries{}", frame_ms, spans,
                  sum_us / 1000.0, slot.count, Saturated(slot));
  }
  slot.labelled = false;
  slot.labels.clear();
}

void CheckGpuHitch(VideoState& video, const std::map<uint32_t, double>& frame_categories, double frame) {
  GpuTimingModule& t = Timing();
  const double average = t.average;
  if (!(average > 0 && frame > 1.4 * average && frame > average + 2.0)) return;
  std::vector<std::pair<uint32_t, double>> sorted(frame_categories.begin(), frame_categories.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string parts;
  for (size_t i = 0; i < sorted.size() && i < 8; ++i) {
    parts += fmt::format(" {} {:.2f}", GpuCategoryName(sorted[i].first), sorted[i].second);
  }
  KILN_LOG_WARN(vel, "[hitch-gpu] frame {} took {:.2f} ms on the GPU (average {:.2f}):{}{}", video.guestFrame, frame,
                average, parts, AdapterSensorsSummary());
  const int32_t hitch_from = Settings::DiagHitch();
  if (hitch_from <= 0 || t.armed >= 4) return;
  bool depth_work = false;
  for (size_t i = 0; i < sorted.size() && i < 2; ++i) {
    depth_work |= sorted[i].first == kGpuResolveDepth || sorted[i].first == kGpuBroadcast;
  }
  if (!Settings::DiagHitchAny() && !depth_work) return;
  const uint64_t frame_number = video.guestFrame;
  if (frame_number < static_cast<uint64_t>(hitch_from) || frame_number < t.nextArmFrame) return;
  if (static_cast<int64_t>(Settings::DiagFrame()) >= static_cast<int64_t>(frame_number)) return;
  Settings::ArmDiagFrame(static_cast<int32_t>(frame_number + 2));
  t.nextArmFrame = frame_number + 300;
  ++t.armed;
  KILN_LOG_INFO(vel, "[hitch-gpu] diagnostic frame armed for guest frame {} ({} of 4)", frame_number + 2, t.armed);
}

}  // namespace

uint32_t GpuTargetCategory(bool full, bool depth, uint32_t colourTargets, uint32_t format, uint32_t samples,
                           bool additive) {
  if (colourTargets == 0) return kGpuShadow;
  uint32_t category = 0x1000;
  if (full && additive) category += 0x2000;
  if (full) category += 0x800;
  if (depth) category += 0x400;
  if (samples > 1) category += 0x200;
  return category + (format & 0x1FF);
}

bool GpuTimingDisabled() { return Timing().disabled; }

void GpuTimingFrameBegin(VideoState& video, plume::RenderCommandList* list, uint32_t slot_index) {
  GpuTimingModule& t = Timing();
  if (t.disabled || !list || !video.device || slot_index >= kFrameSlotCount) return;
  if (!video.device->getCapabilities().timestampQuery) {
    t.disabled = true;
    return;
  }
  SlotTiming& slot = t.slots[slot_index];
  if (!slot.pool) {
    slot.pool = video.device->createQueryPool(kGpuTimestampsPerFrame);
    if (!slot.pool) {
      t.disabled = true;
      return;
    }
  }
  slot.ready = false;
  slot.count = 0;
  slot.categories.assign(1, kGpuOther);
  slot.labels.assign(1, std::string());
  slot.labelled = false;
  t.label.clear();
  list->resetQueryPool(slot.pool.get(), 0, kGpuTimestampsPerFrame);
  list->writeTimestamp(slot.pool.get(), 0);
  slot.count = 1;
  t.slot = slot_index;
  t.category = kGpuOther;
  t.active = true;
}

void GpuTimingMark(VideoState&, plume::RenderCommandList* list, uint32_t category) {
  GpuTimingModule& t = Timing();
  if (!t.active || !list || category == t.category) return;
  WriteMark(t.slots[t.slot], list, t.category, t.label);
  t.category = category;
}

void GpuTimingCountDraw(VideoState& video) {
  GpuTimingModule& t = Timing();
  if (!t.active) return;
  if (!t.entry || t.entryCategory != t.category || t.entryGeneration != t.generation) {
    t.entry = &video.perf.gpuByCategory[t.category];
    t.entryCategory = t.category;
    t.entryGeneration = t.generation;
  }
  ++t.entry->draws;
}

void NotePerfReportCleared() {
  GpuTimingModule& t = Timing();
  ++t.generation;
  t.entry = nullptr;
}

bool DiagFrameNow(const VideoState& video) {
  const int32_t frame = Settings::DiagFrame();
  return frame > 0 && static_cast<uint64_t>(frame) == video.guestFrame + 1;
}

bool GpuTimingDiagActive(const VideoState& video) {
  const GpuTimingModule& t = Timing();
  return t.active && (t.slots[t.slot].labelled || DiagFrameNow(video));
}

void GpuTimingDiagMark(VideoState& video, plume::RenderCommandList* list, const std::string& label) {
  GpuTimingModule& t = Timing();
  if (!t.active || !list) return;
  SlotTiming& slot = t.slots[t.slot];
  if (!slot.labelled) {
    if (!DiagFrameNow(video)) return;
    slot.labelled = true;
    slot.labels.assign(slot.count, std::string());
  }
  WriteMark(slot, list, t.category, t.label);
  t.label = label;
}

void GpuTimingFrameEnd(plume::RenderCommandList* list) {
  GpuTimingModule& t = Timing();
  if (!t.active || !list) return;
  SlotTiming& slot = t.slots[t.slot];
  WriteMark(slot, list, t.category, t.label);
  slot.ready = slot.count > 1;
  t.active = false;
}

void GpuTimingCollect(VideoState& video, uint32_t slot_index) {
  GpuTimingModule& t = Timing();
  if (t.disabled || slot_index >= kFrameSlotCount) return;
  SlotTiming& slot = t.slots[slot_index];
  if (!slot.ready || !slot.pool) return;
  slot.ready = false;
  const uint32_t n = slot.count;
  std::vector<uint64_t> ns(n, 0);
  if (!slot.pool->getResults(0, n, ns.data())) {
    KILN_LOG_WARN(vel, "[gpu-timing] vkGetQueryPoolResults failed ({:#x}) for slot {}; timing disabled",
                  static_cast<uint32_t>(slot.pool->getLastResult()), slot_index);
    t.disabled = true;
    return;
  }
  const double period = video.device ? video.device->getCapabilities().timestampPeriod : 1.0;
  for (uint64_t& v : ns) v = static_cast<uint64_t>(static_cast<double>(v) * period);
  const uint32_t m = std::min<uint32_t>(n, static_cast<uint32_t>(slot.categories.size()));
  if (m <= 1 || ns[0] >= ns[m - 1]) {
    if (slot.labelled) {
      slot.labelled = false;
      slot.labels.clear();
    }
    return;
  }
  std::map<uint32_t, double> frame_categories;
  for (uint32_t i = 1; i < m; ++i) {
    if (ns[i] <= ns[i - 1]) continue;
    const double ms = static_cast<double>(ns[i] - ns[i - 1]) * 1e-6;
    video.perf.gpuByCategory[slot.categories[i]].ms += ms;
    frame_categories[slot.categories[i]] += ms;
  }
  const double frame = static_cast<double>(ns[m - 1] - ns[0]) * 1e-6;
  video.perf.gpuMs += frame;
  ++video.perf.gpuFramesCollected;
  CheckGpuHitch(video, frame_categories, frame);
  t.average = t.average == 0 ? frame : t.average * 0.98 + frame * 0.02;
  if (slot.labelled) LogLabelledSlot(video, slot, ns, m, frame);
}

std::string GpuCategoryName(uint32_t category) {
  switch (category) {
    case kGpuOther:
      return "other";
    case kGpuShadow:
      return "shadow";
    case kGpuResolve:
      return "resolve";
    case kGpuPresent:
      return "present";
    case kGpuUpload:
      return "upload";
    case kGpuResolveHw:
      return "resolve-hw";
    case kGpuResolveDepth:
      return "resolve-depth";
    case kGpuBroadcast:
      return "broadcast";
    case kGpuTaa:
      return "taa";
    default:
      break;
  }
  const bool full = category & 0x800;
  std::string scratch;
  return fmt::format("{} {}{}{}{}", full ? "full" : "small", TimingFormatText(category & 0x1FF, scratch),
                     (category & 0x400) ? "+z" : "", (category & 0x2000) ? "+add" : "",
                     full && !(category & 0x200) ? "@1x" : "");
}

std::string GpuTimingSummary(const PerfCounters& counters) {
  if (Timing().disabled) return "n/a";
  if (counters.gpuFramesCollected == 0) return "0";
  const double frames = counters.gpuFramesCollected;
  std::string text = fmt::format("{:.2f} ms/frame:", counters.gpuMs / frames);
  std::vector<std::pair<uint32_t, GpuCategoryTime>> sorted(counters.gpuByCategory.begin(),
                                                           counters.gpuByCategory.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.ms > b.second.ms; });
  const uint32_t report_frames = counters.frames < 1 ? 1 : counters.frames;
  for (size_t i = 0; i < sorted.size() && i < 10; ++i) {
    const double per_frame = sorted[i].second.ms / frames;
    if (i >= 4 && per_frame < 0.02) break;
    text += fmt::format(" {} {:.2f}", GpuCategoryName(sorted[i].first), per_frame);
    if (sorted[i].second.draws) text += fmt::format(" ({} draws)", sorted[i].second.draws / report_frames);
  }
  return text;
}

std::string AdapterSensorsSummary() { return std::string(); }

}  // namespace vel::gpu
