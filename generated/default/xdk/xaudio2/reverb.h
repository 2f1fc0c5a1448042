#pragma once
// The library's reverb effect: a plain reverb of ours (pre-delay, four
// parallel feedback combs whose gains make the tail fall 60 dB in DecayTime,
// two allpass diffusers), driven by the documented reverb parameter block.
// Fields it has no use for are kept as given.
#include <cstdint>
#include <vector>

namespace xdk::xaudio2 {

struct ReverbParameters {
  float wet_dry_mix = 100.0f;  // percent wet
  uint32_t reflections_delay = 5;  // ms
  uint8_t reverb_delay = 5;        // ms
  uint8_t rear_delay = 5;
  uint8_t position_left = 6;
  uint8_t position_right = 6;
  uint8_t position_matrix_left = 27;
  uint8_t position_matrix_right = 27;
  uint8_t early_diffusion = 8;
  uint8_t late_diffusion = 8;
  uint8_t low_eq_gain = 8;
  uint8_t low_eq_cutoff = 4;
  uint8_t high_eq_gain = 8;
  uint8_t high_eq_cutoff = 4;
  float room_filter_freq = 5000.0f;  // Hz
  float room_filter_main = 0.0f;     // dB
  float room_filter_hf = 0.0f;       // dB at room_filter_freq
  float reflections_gain = 0.0f;     // dB
  float reverb_gain = 0.0f;          // dB
  float decay_time = 1.0f;           // seconds to -60 dB
  float density = 100.0f;            // percent
  float room_size = 100.0f;          // feet
};

class Reverb {
 public:
  explicit Reverb(uint32_t channels);
  void SetParameters(const ReverbParameters& parameters);
  const ReverbParameters& parameters() const { return parameters_; }
  // Processes `frames` interleaved frames in place at 48 kHz.
  void Process(float* samples, uint32_t frames);

 private:
  struct Line {
    std::vector<float> buffer;
    uint32_t at = 0;
    float gain = 0.0f;
  };
  void Rebuild();

  uint32_t channels_;
  ReverbParameters parameters_;
  Line predelay_;
  Line combs_[4];
  Line allpasses_[2];
  float lowpass_state_ = 0.0f;
  float lowpass_coeff_ = 0.0f;
  float wet_gain_ = 1.0f;
  float input_gain_ = 1.0f;
};

}  // namespace xdk::xaudio2
