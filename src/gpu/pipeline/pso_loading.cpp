// Boot precache, package loads, loading screens and the pipeline statistics.
// The Loading state's mutex guards its tables and counters; the package
// marks are atomics (pso_loading.h).
#include "gpu/pipeline/pso_loading.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "gpu/pipeline/pipeline_cache.h"
#include "gpu/pipeline/pso_precache.h"
#include "gpu/pipeline/pso_predictor.h"
#include "gpu/pipeline/pso_records.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"

namespace vel::gpu {

namespace {

struct PackageHold {
  CompileTokenRef token;
  double startMs = 0;
  bool reported = false;
};

struct Loading {
  std::mutex mutex;
  std::unordered_map<uint16_t, std::vector<PsoRecord>> recordsByPackage;
  std::unordered_map<uint32_t, PackageHold> holds;
  std::atomic<bool> levelKnown{false};
  uint64_t screenStartFrame = 0;
  uint32_t screens = 0;
  uint32_t holdCount = 0;
  uint32_t packageSets = 0;
  double heldMs = 0;
  std::atomic<uint64_t> lastStatsFrame{0};
};

std::unique_ptr<Loading>& loadingHolder() {
  static std::unique_ptr<Loading> holder = std::make_unique<Loading>();
  return holder;
}

Loading& loading() { return *loadingHolder(); }

std::atomic<PsoLoadingClock> g_loadingClock{nullptr};

double LoadingNowMs() {
  if (PsoLoadingClock clock = g_loadingClock.load(std::memory_order_acquire)) return clock();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The render thread advances the frame number; other threads only read it.
uint64_t LoadingFrame(VideoState& video) {
  return std::atomic_ref<uint64_t>(video.guestFrame).load(std::memory_order_relaxed);
}

uint32_t Pending(const CompileTokenRef& token) {
  return token ? token->pending.load(std::memory_order_acquire) : 0;
}

// A row naming packages waits for them (and goes to the background lane);
// any other row goes to the recorded lane at once.
void RouteOne(const PsoRecord& record, PsoSource source, uint32_t& queued, uint32_t& held) {
  if (record.packageCount > 0) {
    Loading& l = loading();
    {
      std::lock_guard lock(l.mutex);
      for (uint32_t i = 0; i < record.packageCount && i < kPsoMaxPackages; ++i)
        l.recordsByPackage[record.package[i]].push_back(record);
    }
    ++held;
    PsoPrecacheEnqueue(record, source, PsoLane::kBg, nullptr);
    return;
  }
  if (PsoPrecacheEnqueue(record, source, PsoLane::kRecorded, nullptr)) ++queued;
}

// A single-sample row goes first as a copy with the configured sample count.
void RouteWithSamples(const PsoRecord& record, PsoSource source, uint32_t samples, uint32_t& queued,
                      uint32_t& held) {
  if (samples > 1 && record.state.sampleCount == 1) {
    auto copy = std::make_unique<PsoRecord>();
    std::memcpy(copy.get(), &record, sizeof(PsoRecord));
    copy->state.sampleCount = samples;
    RouteOne(*copy, source, queued, held);
  }
  RouteOne(record, source, queued, held);
}

void WriteTemplateUsage(const std::vector<PsoTemplate>& templates, const std::vector<uint32_t>& predicted,
                        const std::vector<uint32_t>& used) {
  const std::string columns = PsoCsvHeader();
  const size_t lf = columns.find('\n');
  const std::string header = fmt::format("# vel-pso-templates-used v{}\ntechnique,pass,class,biasKind,predicted,used,{}",
                                         kPsoCsvVersion, lf == std::string::npos ? columns : columns.substr(lf + 1));
  std::vector<std::string> rows;
  rows.reserve(templates.size());
  auto record = std::make_unique<PsoRecord>();
  uint32_t usedTemplates = 0;
  for (size_t i = 0; i < templates.size(); ++i) {
    const PsoTemplate& t = templates[i];
    InitPsoRecord(*record);
    std::memcpy(&record->state, &t.state, sizeof(PipelineState));
    rows.push_back(fmt::format("{},{},{:x},{},{},{},{}", t.technique, t.pass, t.materialClass, t.biasKind,
                               predicted[i], used[i], PsoRecordToCsv(*record, "template")));
    usedTemplates += used[i] > 0 ? 1 : 0;
  }
  PsoWriteSessionFile("pso_templates_" + PsoSessionTag() + "_" + PsoSessionStamp() + ".csv", header, rows);
  KILN_LOG_DEBUG(vel, "[pso] templates: {} of {} produced a pipeline a draw used", usedTemplates, templates.size());
}

}  // namespace

PsoLoadingMarks& psoLoadingMarks() {
  static PsoLoadingMarks marks;
  return marks;
}

void PsoCachePrecache() {
  VideoState& video = state();
  if (!video.ready.load(std::memory_order_acquire) || !video.device) return;
  PsoCaptureConfigure();
  PipelineCacheSetCapture(true);
  PsoPrecacheStart();

  const uint32_t samples = video.msaaSamples;
  uint32_t queued = 0, held = 0;
  const std::vector<PsoRecord>& compiled = CompiledInPipelines();
  std::vector<const PsoRecord*> order;
  order.reserve(compiled.size());
  for (const PsoRecord& r : compiled) order.push_back(&r);
  std::stable_sort(order.begin(), order.end(),
                   [](const PsoRecord* a, const PsoRecord* b) { return a->frame < b->frame; });
  for (const PsoRecord* r : order) RouteWithSamples(*r, PsoSource::kCompiledIn, samples, queued, held);

  const std::string dir = PsoDir();
  std::vector<PsoRecord> local;
  const uint32_t localRows = LoadPsoCsvDir(dir, local);
  for (const PsoRecord& r : local) RouteWithSamples(r, PsoSource::kLocalCsv, samples, queued, held);

  size_t packages = 0;
  {
    Loading& l = loading();
    std::lock_guard lock(l.mutex);
    packages = l.recordsByPackage.size();
  }
  const int64_t offered = int64_t(compiled.size() + localRows) * (samples > 1 ? 2 : 1);
  const int64_t duplicates = std::max<int64_t>(0, offered - queued - held);
  KILN_LOG_INFO(vel,
                "[pso] boot: {} compiled-in + {} local rows -> {} queued on the recorded lane, {} held for {} level "
                "package(s) ({} duplicate); templates: {}; capturing every pipeline drawn to {}/ as '{}'",
                compiled.size(), localRows, queued, held, packages, duplicates, CompiledInTemplates().size(), dir,
                PsoSessionTag());
}

void PsoCacheOnPackageLoad(uint32_t package, bool isLevel) {
  if (package < 1 || package > 4095) return;
  Loading& l = loading();
  PsoLoadingMarks& marks = psoLoadingMarks();
  marks.lastPackage.store(package, std::memory_order_relaxed);
  std::vector<PsoRecord> rows;
  {
    std::lock_guard lock(l.mutex);
    auto it = l.recordsByPackage.find(uint16_t(package));
    if (it != l.recordsByPackage.end()) rows = it->second;
  }
  if (isLevel) {
    marks.levelPackage.store(package, std::memory_order_relaxed);
    l.levelKnown.store(rows.size() >= kLevelKnownRows, std::memory_order_relaxed);
  }
  auto token = std::make_shared<CompileToken>();
  uint32_t queued = 0;
  for (const PsoRecord& row : rows)
    if (PsoPrecacheEnqueue(row, PsoSource::kCompiledIn, PsoLane::kRecorded, token)) ++queued;
  {
    std::lock_guard lock(l.mutex);
    if (!rows.empty()) ++l.packageSets;
    l.holds[package] = PackageHold{token, LoadingNowMs(), false};
  }
  if (isLevel || !rows.empty())
    KILN_LOG_DEBUG(vel, "[pso] package {:#x}{}: {} of {} recorded pipelines queued on the recorded lane{}", package,
                   isLevel ? " (level)" : "", queued, rows.size(),
                   marks.inScreen.load(std::memory_order_relaxed) ? " (loading screen)" : "");
}

bool PsoCacheHoldPackage(uint32_t package) {
  if (!psoLoadingMarks().inScreen.load(std::memory_order_acquire)) return false;
  Loading& l = loading();
  std::lock_guard lock(l.mutex);
  auto it = l.holds.find(package);
  if (it == l.holds.end()) return false;
  PackageHold& hold = it->second;
  const double elapsed = LoadingNowMs() - hold.startMs;
  const uint32_t own = Pending(hold.token);
  const uint32_t total = own + Pending(PsoPrecacheScreenToken());
  if (elapsed >= kPackageHoldLimitMs || total == 0) {
    if (hold.reported) {
      l.heldMs += elapsed;
      KILN_LOG_INFO(vel, "[pso] package {:#x} released after {:.0f} ms{}", package, elapsed,
                    total ? fmt::format(" (bounded, {} still building)", total) : std::string());
    }
    l.holds.erase(it);
    return false;
  }
  if (!hold.reported) {
    hold.reported = true;
    ++l.holdCount;
    KILN_LOG_INFO(vel, "[pso] package {:#x} reported loading: holding the screen for {} pipelines ({} its own)",
                  package, total, own);
  }
  return true;
}

void PsoCacheSetLoadingScreen(bool up) {
  if (psoLoadingMarks().inScreen.exchange(up, std::memory_order_acq_rel) == up) return;
  PsoPrecacheSetLoading(up);
  const PsoPrecacheStats stats = PsoPrecacheGetStats();
  Loading& l = loading();
  const uint64_t frame = LoadingFrame(state());
  if (up) {
    {
      std::lock_guard lock(l.mutex);
      l.screenStartFrame = frame;
      ++l.screens;
    }
    KILN_LOG_INFO(vel, "[pso] loading screen up at frame {} (pool pending recorded {} prio {} bg {})", frame,
                  stats.pendingRecorded, stats.pendingPrio, stats.pendingBg);
    return;
  }
  uint64_t building = 0, start = 0;
  {
    std::lock_guard lock(l.mutex);
    for (const auto& [package, hold] : l.holds) building += Pending(hold.token);
    l.holds.clear();
    start = l.screenStartFrame;
  }
  KILN_LOG_INFO(vel,
                "[pso] loading screen down at frame {} after {} frames (pool pending recorded {} prio {} bg {}, {} "
                "package pipelines still building)",
                frame, frame - start, stats.pendingRecorded, stats.pendingPrio, stats.pendingBg, building);
}

bool PsoCacheInLoadingScreen() { return psoLoadingMarks().inScreen.load(std::memory_order_acquire); }
bool PsoCacheWaitsAllowed() { return PsoCacheInLoadingScreen(); }
bool PsoCacheLevelKnown() { return loading().levelKnown.load(std::memory_order_relaxed); }

void PsoCacheFlushIfDirty(bool final) {
  VideoState& video = state();
  const uint64_t frame = LoadingFrame(video);
  PsoCaptureFlush(final, frame);
  Loading& l = loading();
  const uint64_t last = l.lastStatsFrame.load(std::memory_order_relaxed);
  if (!final && frame < last + kPsoStatsFrames) return;
  l.lastStatsFrame.store(frame, std::memory_order_relaxed);

  uint32_t built[4], used[4];
  PipelineCacheCountsBySource(built, used);
  const uint32_t total = built[0] + built[1] + built[2] + built[3];
  const std::vector<PsoTemplate>& templates = CompiledInTemplates();
  std::vector<uint32_t> predicted, templateUsed;
  if (final) PipelineCacheTemplateCounts(uint32_t(templates.size()), predicted, templateUsed);
  uint32_t gaps = 0, races = 0;
  PipelineCacheTakeBuildCounts(&gaps, &races);
  const PsoPrecacheStats pool = PsoPrecacheGetStats();
  const PsoPredictorStats predictor = PsoPredictorGetStats();
  if (total == 0 && pool.queuedTotal == 0) return;

  uint32_t screens, holds, sets;
  double heldMs;
  {
    std::lock_guard lock(l.mutex);
    screens = l.screens;
    holds = l.holdCount;
    sets = l.packageSets;
    heldMs = l.heldMs;
  }
  KILN_LOG_DEBUG(vel,
                 "[pso] {} pipelines: draw {} | compiled-in {} ({} used) | local {} ({} used) | predicted {} ({} used) "
                 "| render-thread builds since last: {} gaps, {} races | pool: {} queued, {} built, {} existing, {} "
                 "skipped, {} failed, pending recorded {} prio {} bg {} | predictor: {} models, {} materials, {} "
                 "slots, {} queued, {} without template, {} shadow biases | loading: {} screens, {} package sets, {} "
                 "holds {:.0f} ms | {} drawn captured",
                 total, built[0], built[1], used[1], built[2], used[2], built[3], used[3], gaps, races,
                 pool.queuedTotal, pool.built, pool.existing, pool.skipped, pool.failed, pool.pendingRecorded,
                 pool.pendingPrio, pool.pendingBg, predictor.models, predictor.materials, predictor.slots,
                 predictor.queued, predictor.withoutTemplate, predictor.shadowPairs, screens, sets, holds, heldMs,
                 PipelineCacheDrawnCaptures());
  if (final && !templates.empty()) WriteTemplateUsage(templates, predicted, templateUsed);
}

void SetPsoLoadingClockForTesting(PsoLoadingClock clock) { g_loadingClock.store(clock, std::memory_order_release); }

void ResetPsoLoadingForTesting() {
  loadingHolder() = std::make_unique<Loading>();
  PsoLoadingMarks& marks = psoLoadingMarks();
  marks.lastPackage = 0;
  marks.levelPackage = 0;
  marks.inScreen = false;
}

}  // namespace vel::gpu
