// The console audio library's mixer against real time: 88 16-bit PCM source
// voices (mono and stereo, rates and ratios that need resampling) through 8
// reverb submixes and the mastering voice to stereo, 10 s of audio per
// iteration. The counter core_share is the share of one core the mix needs
// to keep up with playback; the baseline is the same voices mixed straight to
// the mastering voice without reverb, in the same run.
//
// Decoding: 10 s of WMA (version 2, mono, 48 kHz, made with libavcodec's
// encoder before timing) decoded packet by packet, against the baseline of
// reading 10 s of big-endian 16-bit PCM into float, in the same run; the
// counter core_share again is the share of one core per second of audio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "wma_encoder.h"
#include "xdk/xaudio2/decoder.h"
#include "xdk/xaudio2/mixer.h"

namespace {

using namespace xdk::xaudio2;

constexpr uint32_t kVoices = 88;
constexpr uint32_t kSubmixes = 8;
constexpr uint32_t kSeconds = 10;
constexpr uint32_t kPasses = kSeconds * kMixRate / kMixFrames;

std::vector<uint8_t> SinePcm16(uint32_t channels, uint32_t rate, double hz, uint32_t frames) {
  std::vector<uint8_t> out(size_t{frames} * channels * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(8000.0 * std::sin(6.283185307179586 * hz * i / rate));
    for (uint32_t c = 0; c < channels; ++c) {
      out[(size_t{i} * channels + c) * 2] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
      out[(size_t{i} * channels + c) * 2 + 1] = static_cast<uint8_t>(v);
    }
  }
  return out;
}

void MixTenSeconds(benchmark::State& state, bool reverb) {
  Mixer mixer;
  VoiceId master = 0;
  mixer.CreateMastering(2, &master);
  std::vector<VoiceId> submixes(kSubmixes);
  for (auto& s : submixes) {
    mixer.CreateSubmix(1, 0, {}, &s);
    ReverbParameters p;
    p.decay_time = 2.0f;
    mixer.SetReverb(s, p, 0);
  }
  std::vector<std::vector<uint8_t>> data;
  std::vector<VoiceId> voices;
  for (uint32_t i = 0; i < kVoices; ++i) {
    const uint32_t channels = i % 3 == 0 ? 2 : 1;
    const uint32_t rate = i % 2 ? 44100 : 22050;
    data.push_back(SinePcm16(channels, rate, 220.0 + i, rate));  // one second, looped
    Format f;
    DescribeFormat(1, 0, static_cast<uint16_t>(channels), rate, static_cast<uint16_t>(2 * channels), 16, &f);
    std::vector<Send> sends;
    if (reverb) sends = {{master}, {submixes[i % kSubmixes]}};
    VoiceId v = 0;
    mixer.CreateSource(f, 2.0f, nullptr, sends, &v);
    Buffer b;
    b.audio = data.back().data();
    b.bytes = static_cast<uint32_t>(data.back().size());
    b.loop_count = kLoopInfinite;
    mixer.SubmitSourceBuffer(v, b);
    mixer.SetFrequencyRatio(v, 1.0f + 0.01f * static_cast<float>(i % 7), 0);
    mixer.Start(v, 0);
    voices.push_back(v);
  }
  std::vector<float> out(kMixFrames * 2);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t p = 0; p < kPasses; ++p) mixer.RenderPass(out.data(), 2);
    benchmark::DoNotOptimize(out.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["core_share"] = seconds / state.iterations() / kSeconds;
}

void BM_MixBaselineNoReverb(benchmark::State& state) { MixTenSeconds(state, false); }
void BM_Mix88VoicesThrough8Reverbs(benchmark::State& state) { MixTenSeconds(state, true); }
void BM_DecodeBaselinePcm16(benchmark::State& state) {
  const std::vector<uint8_t> pcm = SinePcm16(1, kMixRate, 440.0, kSeconds * kMixRate);
  std::vector<float> out(pcm.size() / 2);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < out.size(); ++i) {
      const auto v = static_cast<int16_t>((pcm[2 * i] << 8) | pcm[2 * i + 1]);
      out[i] = static_cast<float>(v) / 32768.0f;
    }
    benchmark::DoNotOptimize(out.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["core_share"] = seconds / state.iterations() / kSeconds;
}

void BM_DecodeWmaTenSeconds(benchmark::State& state) {
  const tavel::test::EncodedWma wma =
      tavel::test::EncodeWmaSine(440.0, 0.5f, kMixRate, static_cast<int>(kSeconds * kMixRate / 2048 + 1));
  if (wma.packets.empty()) {
    state.SkipWithError("no WMA encoder in this libavcodec");
    return;
  }
  std::vector<float> out;
  double seconds = 0;
  for (auto _ : state) {
    auto decoder = Decoder::Create(wma.format);
    out.clear();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& packet : wma.packets) decoder->DecodePacket(packet, &out);
    benchmark::DoNotOptimize(out.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["core_share"] = seconds / state.iterations() / kSeconds;
}

BENCHMARK(BM_MixBaselineNoReverb)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Mix88VoicesThrough8Reverbs)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DecodeBaselinePcm16)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DecodeWmaTenSeconds)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
