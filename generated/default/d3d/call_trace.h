// Recording mode for tests: while switched on, every Direct3D, XGraphics and
// D3DX call of this layer is recorded with its name, r3..r10, f1..f3 and its
// results (r3 and f1). Switched off, a call costs one relaxed load.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kiln/ppc_context.h"

namespace xdk::d3d {

struct TracedCall {
  std::string name;
  uint64_t r[8];    // r3..r10 on entry
  double f[3];      // f1..f3 on entry
  uint64_t result;  // r3 on return
  double fresult;   // f1 on return
};

class CallTrace {
 public:
  static void SetEnabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
  static bool Enabled() { return enabled_.load(std::memory_order_relaxed); }
  // The calls recorded since the last Take, in order; clears the record.
  static std::vector<TracedCall> Take();
  static void Record(TracedCall call);

 private:
  static std::atomic<bool> enabled_;
};

// Records one call when the trace is on: arguments at construction, results
// when it goes out of scope.
class CallTraceScope {
 public:
  CallTraceScope(const char* name, PPCContext& ctx) : ctx_(ctx), name_(CallTrace::Enabled() ? name : nullptr) {
    if (name_) Capture();
  }
  ~CallTraceScope() {
    if (name_) Finish();
  }
  CallTraceScope(const CallTraceScope&) = delete;
  CallTraceScope& operator=(const CallTraceScope&) = delete;

 private:
  void Capture();
  void Finish();

  PPCContext& ctx_;
  const char* name_;
  TracedCall call_{};
};

}  // namespace xdk::d3d

// Opens the trace scope of the enclosing guest function under its name.
#define XDK_D3D_TRACE(name) ::xdk::d3d::CallTraceScope xdk_d3d_trace_scope_(name, ctx)
