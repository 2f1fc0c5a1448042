// The Direct3D call trace: for a chosen run of frames each hooked call adds a
// line, dumped to the log when the frame ends; for a chosen number of first
// frames a one-line summary of how many calls of each kind were made; and a
// marker line per present. Hooks test the fast flags first:
//
//   if (!trace::g_trace_ready.load(relaxed) ? trace::EnabledSlow() : trace::g_trace_on.load(relaxed))
//     trace::Line(...);
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace vel::gpu::trace {

enum class Counter : uint32_t {
  kDraw,
  kDrawIdx,
  kDropped,
  kClear,
  kResolve,
  kSetRT,
  kSetDS,
  kSetTex,
  kSetVS,
  kSetPS,
  kSetVB,
  kSetIB,
  kSetVP,
  kBeginVerts,
  kShaderMiss,
};
constexpr uint32_t kCounterCount = 15;
// The most lines one frame keeps.
constexpr uint32_t kMaxTraceLines = 20000;

extern std::atomic<bool> g_trace_ready;
extern std::atomic<bool> g_trace_on;
extern std::atomic<bool> g_summary_on;

// First-use set-up; returns whether tracing is on.
bool EnabledSlow();
void Line(std::string_view text);
// Counts one call of that kind while summaries are on.
void BumpSlow(Counter counter);
// Ends a frame (the guest frame number plus one): dumps its lines while
// tracing, logs its summary in the summary window.
void EndFrame(uint64_t frame);
// Logs the time of a present when vel_present_log is on.
void PresentMarker(uint64_t framesPresented);

// Tests: back to the state before first use.
void ResetForTesting();

}  // namespace vel::gpu::trace
