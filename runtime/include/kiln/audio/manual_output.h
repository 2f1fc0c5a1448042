#pragma once
// An output for tests: the processing thread renders only the passes a test
// asks for, and every mixed sample is kept.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kiln/audio/output.h"

namespace kiln::audio {

class ManualOutput final : public Output {
 public:
  explicit ManualOutput(uint32_t channels);

  uint32_t channels() const override { return channels_; }
  uint32_t latency_passes() const override { return 0; }
  PassWait WaitForPass() override;
  void Submit(const float* samples) override;
  void Stop() override;

  // Asks for `count` more passes and waits until they are submitted; false
  // when the output stopped first.
  bool RenderPasses(uint32_t count);
  // Makes the next WaitForPass answer kLost once (a device that went away).
  void LoseDevice();
  // Every sample submitted so far, interleaved.
  std::vector<float> Samples() const;
  uint64_t passes_rendered() const;
  void ClearSamples();

 private:
  const uint32_t channels_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t requested_ = 0;
  uint64_t rendered_ = 0;
  bool stopped_ = false;
  bool lose_ = false;
  std::vector<float> samples_;
};

}  // namespace kiln::audio
