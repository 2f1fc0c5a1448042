#include "kiln/audio/manual_output.h"

namespace kiln::audio {

ManualOutput::ManualOutput(uint32_t channels) : channels_(channels) {}

PassWait ManualOutput::WaitForPass() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return stopped_ || lose_ || requested_ > rendered_; });
  if (stopped_) return PassWait::kStop;
  if (lose_) {
    lose_ = false;
    return PassWait::kLost;
  }
  return PassWait::kRender;
}

void ManualOutput::Submit(const float* samples) {
  std::lock_guard lock(mutex_);
  samples_.insert(samples_.end(), samples, samples + size_t{kPassFrames} * channels_);
  ++rendered_;
  cv_.notify_all();
}

void ManualOutput::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  cv_.notify_all();
}

bool ManualOutput::RenderPasses(uint32_t count) {
  std::unique_lock lock(mutex_);
  requested_ = rendered_ + count;
  cv_.notify_all();
  cv_.wait(lock, [&] { return stopped_ || rendered_ >= requested_; });
  return rendered_ >= requested_;
}

void ManualOutput::LoseDevice() {
  std::lock_guard lock(mutex_);
  lose_ = true;
  cv_.notify_all();
}

std::vector<float> ManualOutput::Samples() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

uint64_t ManualOutput::passes_rendered() const {
  std::lock_guard lock(mutex_);
  return rendered_;
}

void ManualOutput::ClearSamples() {
  std::lock_guard lock(mutex_);
  samples_.clear();
}

}  // namespace kiln::audio
