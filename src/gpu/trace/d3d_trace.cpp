// The Direct3D call trace's state, frame dump and summaries.
#include "gpu/trace/d3d_trace.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/settings.h"
#include "kiln/logging.h"

namespace vel::gpu::trace {

std::atomic<bool> g_trace_ready{false};
std::atomic<bool> g_trace_on{false};
std::atomic<bool> g_summary_on{false};

namespace {

constexpr const char* kCounterNames[kCounterCount] = {"draw",  "drawIdx", "dropped", "clear", "resolve",
                                                      "setRT", "setDS",   "setTex",  "setVS", "setPS",
                                                      "setVB", "setIB",   "setVP",   "beginVerts", "shaderMiss"};

struct TraceState {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::atomic<uint32_t> counters[kCounterCount] = {};
  std::atomic<int32_t> remaining{-1};
  std::atomic<int64_t> framesEnded{0};
  std::atomic<bool> traceOn{false};
  std::atomic<bool> summaryOn{false};
};

TraceState& State() {
  static TraceState s;
  return s;
}

void RecomputeFlags(TraceState& s) {
  const int64_t ended = s.framesEnded.load();
  const bool on = s.remaining.load() >= 1 && ended >= Settings::TraceStartFrame();
  const int32_t summaries = Settings::SummaryFrames();
  const bool summary = summaries > 0 && ended < summaries;
  s.traceOn.store(on);
  s.summaryOn.store(summary);
  g_trace_on.store(on, std::memory_order_relaxed);
  g_summary_on.store(summary, std::memory_order_relaxed);
}

TraceState& SetUp() {
  TraceState& s = State();
  int32_t unread = -1;
  s.remaining.compare_exchange_strong(unread, Settings::TraceFrames());
  RecomputeFlags(s);
  g_trace_ready.store(true, std::memory_order_release);
  return s;
}

}  // namespace

bool EnabledSlow() { return SetUp().traceOn.load(); }

void Line(std::string_view text) {
  TraceState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.lines.size() < kMaxTraceLines) s.lines.emplace_back(text);
}

void BumpSlow(Counter counter) {
  TraceState& s = SetUp();
  if (s.summaryOn.load()) s.counters[static_cast<uint32_t>(counter)].fetch_add(1, std::memory_order_relaxed);
}

void EndFrame(uint64_t frame) {
  TraceState& s = SetUp();
  std::lock_guard<std::mutex> lock(s.mutex);
  const int64_t old = s.framesEnded.fetch_add(1);
  if (s.remaining.load() > 0 && old >= Settings::TraceStartFrame()) {
    KILN_LOG_INFO(vel, "[d3d-trace] ---- frame {} begin ({} calls) ----", frame, s.lines.size());
    for (size_t i = 0; i < s.lines.size(); ++i) KILN_LOG_INFO(vel, "[d3d-trace] {:5} {}", i, s.lines[i]);
    KILN_LOG_INFO(vel, "[d3d-trace] ---- frame {} end ----", frame);
    s.remaining.fetch_sub(1);
  }
  s.lines.clear();
  RecomputeFlags(s);
  std::string text;
  for (uint32_t i = 0; i < kCounterCount; ++i) {
    const uint32_t n = s.counters[i].exchange(0);
    if (n != 0) text += " " + std::string(kCounterNames[i]) + "=" + std::to_string(n);
  }
  if (old < Settings::SummaryFrames()) KILN_LOG_INFO(vel, "[d3d-frame] {}:{}", frame, text);
}

void PresentMarker(uint64_t framesPresented) {
  if (!Settings::PresentFrameLog()) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  KILN_LOG_INFO(vel, "[present] frame {} t={}", framesPresented, ms);
}

void ResetForTesting() {
  TraceState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.lines.clear();
  for (auto& c : s.counters) c.store(0);
  s.remaining.store(-1);
  s.framesEnded.store(0);
  s.traceOn.store(false);
  s.summaryOn.store(false);
  g_trace_ready.store(false);
  g_trace_on.store(false);
  g_summary_on.store(false);
}

}  // namespace vel::gpu::trace
