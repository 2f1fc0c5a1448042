// The null output: mixes at real-time pace and discards what it is given, so
// voices play out and end on time without a sound card.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kiln/audio/output.h"

namespace kiln::audio {
namespace {

class SteadyPaceClock final : public PaceClock {
 public:
  int64_t NowNs() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepUntilNs(int64_t deadline) override {
    std::unique_lock lock(mutex_);
    auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
    cv_.wait_until(lock, until, [&] { return woken_; });
    woken_ = false;
  }
  void Wake() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

class NullOutput final : public Output {
 public:
  NullOutput(uint32_t channels, std::unique_ptr<PaceClock> clock, uint32_t lead)
      : channels_(channels), lead_(lead), clock_(std::move(clock)) {}

  uint32_t channels() const override { return channels_; }
  uint32_t latency_passes() const override { return lead_; }

  PassWait WaitForPass() override {
    if (start_ns_ < 0) start_ns_ = clock_->NowNs();
    for (;;) {
      if (stopped_.load(std::memory_order_acquire)) return PassWait::kStop;
      // Pass n may be rendered once the pass `lead_` before it is due to play.
      const uint64_t due_pass = submitted_ > lead_ ? submitted_ - lead_ : 0;
      const int64_t due = start_ns_ + static_cast<int64_t>(due_pass * kPassFrames * 1000000000ull / kSampleRate);
      if (clock_->NowNs() >= due) return PassWait::kRender;
      clock_->SleepUntilNs(due);
    }
  }

  void Submit(const float*) override { ++submitted_; }

  void Stop() override {
    stopped_.store(true, std::memory_order_release);
    clock_->Wake();
  }

 private:
  const uint32_t channels_;
  const uint32_t lead_;
  std::unique_ptr<PaceClock> clock_;
  std::atomic<bool> stopped_{false};
  int64_t start_ns_ = -1;    // processing thread only
  uint64_t submitted_ = 0;   // processing thread only
};

}  // namespace

std::unique_ptr<PaceClock> MakeSteadyPaceClock() { return std::make_unique<SteadyPaceClock>(); }

std::unique_ptr<Output> MakeNullOutput(uint32_t channels, std::unique_ptr<PaceClock> clock,
                                       uint32_t lead_passes) {
  return std::make_unique<NullOutput>(channels, std::move(clock), lead_passes);
}

}  // namespace kiln::audio
