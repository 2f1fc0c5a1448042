#include "xdk/xaudio2/reverb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "xdk/xaudio2/mixer.h"

namespace xdk::xaudio2 {
namespace {
// Comb and allpass lengths in samples at 48 kHz for the largest room (100
// feet); mutually prime so their echoes do not line up.
constexpr uint32_t kCombFrames[4] = {1687, 1601, 2053, 2251};
constexpr uint32_t kAllpassFrames[2] = {347, 113};

float DbToGain(float db) { return std::pow(10.0f, db / 20.0f); }
}  // namespace

Reverb::Reverb(uint32_t channels) : channels_(channels) { Rebuild(); }

void Reverb::SetParameters(const ReverbParameters& parameters) {
  parameters_ = parameters;
  Rebuild();
}

void Reverb::Rebuild() {
  const ReverbParameters& p = parameters_;
  const float size = std::clamp(p.room_size, 1.0f, 100.0f) / 100.0f;
  const float decay = std::max(p.decay_time, 0.1f);
  const uint32_t predelay_frames =
      1 + static_cast<uint32_t>((std::min<uint32_t>(p.reflections_delay, 300) + p.reverb_delay) * kMixRate / 1000);
  predelay_.buffer.assign(predelay_frames, 0.0f);
  predelay_.at = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t frames = std::max<uint32_t>(64, static_cast<uint32_t>(kCombFrames[i] * (0.3f + 0.7f * size)));
    combs_[i].buffer.assign(frames, 0.0f);
    combs_[i].at = 0;
    // g^(DecayTime * rate / frames) = 10^-3: the comb falls 60 dB in DecayTime.
    combs_[i].gain = std::pow(10.0f, -3.0f * static_cast<float>(frames) / (decay * kMixRate));
  }
  const float diffusion = 0.3f + 0.4f * std::clamp(p.density, 0.0f, 100.0f) / 100.0f;
  for (int i = 0; i < 2; ++i) {
    allpasses_[i].buffer.assign(kAllpassFrames[i], 0.0f);
    allpasses_[i].at = 0;
    allpasses_[i].gain = diffusion;
  }
  // The room filter: a one-pole low pass whose gain at RoomFilterFreq is
  // RoomFilterHF, on the signal entering the reverb, and RoomFilterMain on all.
  const float hf = std::clamp(DbToGain(std::min(p.room_filter_hf, 0.0f)), 0.001f, 1.0f);
  const float w = 2.0f * std::numbers::pi_v<float> * std::clamp(p.room_filter_freq, 20.0f, 20000.0f) / kMixRate;
  // |H(w)| of y += a (x - y) is a / sqrt(1 - 2(1-a)cos w + (1-a)^2); solve for a by bisection.
  float lo = 0.0f, hi = 1.0f;
  for (int i = 0; i < 40; ++i) {
    const float a = 0.5f * (lo + hi);
    const float b = 1.0f - a;
    const float gain = a / std::sqrt(1.0f - 2.0f * b * std::cos(w) + b * b);
    (gain < hf ? lo : hi) = a;
  }
  lowpass_coeff_ = hf >= 1.0f ? 1.0f : hi;
  lowpass_state_ = 0.0f;
  input_gain_ = DbToGain(std::min(p.room_filter_main, 0.0f));
  // The combs add up to about four times their input; the late level follows ReverbGain.
  wet_gain_ = 0.25f * DbToGain(std::clamp(p.reverb_gain, -100.0f, 20.0f));
}

void Reverb::Process(float* samples, uint32_t frames) {
  const float wet_share = std::clamp(parameters_.wet_dry_mix, 0.0f, 100.0f) / 100.0f;
  for (uint32_t f = 0; f < frames; ++f) {
    float* frame = samples + size_t{f} * channels_;
    float in = 0.0f;
    for (uint32_t c = 0; c < channels_; ++c) in += frame[c];
    in = in / static_cast<float>(channels_) * input_gain_;
    lowpass_state_ += lowpass_coeff_ * (in - lowpass_state_);
    // Pre-delay.
    float delayed = predelay_.buffer[predelay_.at];
    predelay_.buffer[predelay_.at] = lowpass_state_;
    predelay_.at = (predelay_.at + 1) % predelay_.buffer.size();
    float wet = 0.0f;
    for (Line& comb : combs_) {
      const float out = comb.buffer[comb.at];
      comb.buffer[comb.at] = delayed + out * comb.gain;
      comb.at = (comb.at + 1) % comb.buffer.size();
      wet += out;
    }
    for (Line& ap : allpasses_) {
      const float held = ap.buffer[ap.at];
      const float out = held - ap.gain * wet;
      ap.buffer[ap.at] = wet + ap.gain * out;
      ap.at = (ap.at + 1) % ap.buffer.size();
      wet = out;
    }
    wet *= wet_gain_;
    for (uint32_t c = 0; c < channels_; ++c) frame[c] = frame[c] * (1.0f - wet_share) + wet * wet_share;
  }
}

}  // namespace xdk::xaudio2
