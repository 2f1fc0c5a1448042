#include "d3d/call_trace.h"

#include <mutex>

namespace xdk::d3d {

std::atomic<bool> CallTrace::enabled_{false};

namespace {
std::mutex& TraceMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<TracedCall>& TraceCalls() {
  static std::vector<TracedCall> calls;
  return calls;
}
}  // namespace

std::vector<TracedCall> CallTrace::Take() {
  std::lock_guard lock(TraceMutex());
  std::vector<TracedCall> out;
  out.swap(TraceCalls());
  return out;
}

void CallTrace::Record(TracedCall call) {
  std::lock_guard lock(TraceMutex());
  TraceCalls().push_back(std::move(call));
}

void CallTraceScope::Capture() {
  call_.name = name_;
  const uint64_t r[8] = {ctx_.r3.u64, ctx_.r4.u64, ctx_.r5.u64, ctx_.r6.u64,
                         ctx_.r7.u64, ctx_.r8.u64, ctx_.r9.u64, ctx_.r10.u64};
  for (int i = 0; i < 8; ++i) call_.r[i] = r[i];
  call_.f[0] = ctx_.f1;
  call_.f[1] = ctx_.f2;
  call_.f[2] = ctx_.f3;
}

void CallTraceScope::Finish() {
  call_.result = ctx_.r3.u64;
  call_.fresult = ctx_.f1;
  CallTrace::Record(std::move(call_));
}

}  // namespace xdk::d3d
