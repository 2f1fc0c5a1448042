#pragma once
// The mixing core of our console audio library: engine, mastering, submix
// and source voices, buffer queues with play regions and loops, operation
// sets, and one pass of 256 frames at 48 kHz at a time. Host code; the guest
// objects of the library call it (sample data is read from host pointers the
// caller translated). All methods are safe from any thread: one engine lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xdk/xaudio2/reverb.h"

namespace kiln::audio {
class Output;
}

namespace xdk::xaudio2 {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057);
inline constexpr int32_t kInvalidCall = static_cast<int32_t>(0x88960001);
inline constexpr int32_t kDeviceInvalidated = static_cast<int32_t>(0x88960004);
inline constexpr uint32_t kEndOfStream = 0x40;       // buffer flag
inline constexpr uint32_t kLoopInfinite = 255;       // loop count
inline constexpr uint32_t kNoSamplesPlayed = 0x100;  // GetState flag
inline constexpr uint32_t kCommitAll = 0;
inline constexpr uint32_t kMixRate = 48000;
inline constexpr uint32_t kMixFrames = 256;
inline constexpr uint32_t kMaxVoiceChannels = 8;

// How a voice's samples are stored (big-endian, as in guest memory).
// kDecoded: a compressed format the voice decodes buffer by buffer.
enum class SampleForm : uint8_t { kU8, kS16, kS24, kS32, kF32, kDecoded, kSilence };

struct Format {
  uint16_t tag = 0;  // format tag as given (the sub-format's tag for 0xFFFE)
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t block_align = 0;
  uint16_t bits = 0;
  SampleForm form = SampleForm::kSilence;
  // Decoded formats: the average byte rate and the format's extra bytes in
  // the little-endian form the decoder reads (ExtraToLittleEndian).
  uint32_t avg_bytes_per_sec = 0;
  std::vector<uint8_t> extra;
};
// Classifies a format: PCM of 8/16/24/32 bits (tag 1), float of 32 bits
// (tag 3) mix natively, the tags a decoder exists for are decoded (kDecoded); `sub_tag` is the leading tag word of an extensible
// format's sub-format (0xFFFE). False for an invalid format (no channels,
// more than 8, rate 0, PCM without a usable block size).
bool DescribeFormat(uint16_t tag, uint16_t sub_tag, uint16_t channels, uint32_t rate, uint16_t block_align,
                    uint16_t bits, Format* out);

struct Buffer {
  uint32_t flags = 0;
  const uint8_t* audio = nullptr;
  uint32_t bytes = 0;
  uint32_t play_begin = 0;
  uint32_t play_length = 0;  // 0: to the end of the data
  uint32_t loop_begin = 0;
  uint32_t loop_length = 0;  // 0: to the end of the play region
  uint32_t loop_count = 0;   // 0 no loop, kLoopInfinite for ever
  uint32_t context = 0;
  // WMA: the cumulative decoded bytes (16-bit samples) after each packet of
  // the buffer, from the buffer's WMA record; one packet is block_align bytes.
  std::vector<uint32_t> wma_decoded_bytes;
  // Decoded formats, filled by the mixer at submission: the buffer's length
  // in frames and its decoded frames (none for a buffer that plays as silence).
  uint32_t decoded_frames = 0;
  std::shared_ptr<const std::vector<float>> decoded;
};

struct VoiceState {
  uint32_t context = 0;  // of the buffer playing or next, 0 when none
  uint32_t buffers_queued = 0;
  uint64_t samples_played = 0;
};

// A source voice's callbacks, called on the processing thread without the
// engine lock held (they may call the engine).
class VoiceCallbacks {
 public:
  virtual ~VoiceCallbacks() = default;
  virtual void OnPassStart(uint32_t bytes_required) = 0;
  virtual void OnPassEnd() = 0;
  virtual void OnStreamEnd() = 0;
  virtual void OnBufferStart(uint32_t context) = 0;
  virtual void OnBufferEnd(uint32_t context) = 0;
  virtual void OnLoopEnd(uint32_t context) = 0;
  virtual void OnVoiceError(uint32_t context, int32_t error) = 0;
};

class EngineCallbacks {
 public:
  virtual ~EngineCallbacks() = default;
  virtual void OnPassStart() = 0;
  virtual void OnPassEnd() = 0;
  virtual void OnCriticalError(int32_t error) = 0;
};

using VoiceId = uint32_t;  // 0 is no voice

struct Send {
  VoiceId voice = 0;
};

class Mixer {
 public:
  Mixer();
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  int32_t CreateMastering(uint32_t channels, VoiceId* out);
  // Submix voices run in rising `stage` order after the sources.
  int32_t CreateSubmix(uint32_t channels, uint32_t stage, const std::vector<Send>& sends, VoiceId* out);
  int32_t CreateSource(const Format& format, float max_ratio, VoiceCallbacks* callbacks,
                       const std::vector<Send>& sends, VoiceId* out);
  int32_t DestroyVoice(VoiceId voice);

  int32_t SetOutputVoices(VoiceId voice, const std::vector<Send>& sends);
  int32_t SetVolume(VoiceId voice, float volume, uint32_t operation_set);
  int32_t GetVolume(VoiceId voice, float* volume);
  // levels[dst * source_channels + src]; dest 0: the voice's only send.
  int32_t SetOutputMatrix(VoiceId voice, VoiceId dest, uint32_t source_channels, uint32_t dest_channels,
                          const float* levels, uint32_t operation_set);
  int32_t GetOutputMatrix(VoiceId voice, VoiceId dest, uint32_t source_channels, uint32_t dest_channels,
                          float* levels);
  int32_t Start(VoiceId voice, uint32_t operation_set);
  int32_t Stop(VoiceId voice, uint32_t operation_set);
  int32_t SubmitSourceBuffer(VoiceId voice, const Buffer& buffer);
  int32_t FlushSourceBuffers(VoiceId voice);
  int32_t GetState(VoiceId voice, uint32_t flags, VoiceState* state);
  int32_t SetFrequencyRatio(VoiceId voice, float ratio, uint32_t operation_set);
  int32_t GetFrequencyRatio(VoiceId voice, float* ratio);
  int32_t SetSourceSampleRate(VoiceId voice, uint32_t rate);
  int32_t CommitChanges(uint32_t operation_set);
  // The reverb effect of a submix voice: made at the first call, its
  // parameters changed by later ones (with the operation set's timing).
  int32_t SetReverb(VoiceId submix, const ReverbParameters& parameters, uint32_t operation_set);
  int32_t GetReverb(VoiceId submix, ReverbParameters* parameters);
  uint32_t VoiceChannels(VoiceId voice);

  void SetEngineCallbacks(EngineCallbacks* callbacks);
  // Renders one pass into `out` (kMixFrames frames of the mastering voice's
  // channels, interleaved), then runs the callbacks the pass raised. Silence
  // without a mastering voice.
  void RenderPass(float* out, uint32_t out_channels);
  // Reports a lost output device to the engine callbacks.
  void ReportCriticalError(int32_t error);

 private:
  struct Voice;
  struct Event;
  Voice* Find(VoiceId id);
  int32_t Defer(uint32_t operation_set, std::function<void()> change);
  int32_t SetStarted(VoiceId id, bool started, uint32_t operation_set);
  bool SendsValid(const std::vector<Send>& sends, VoiceId self);
  void MixSource(Voice& v, std::vector<Event>& events);
  void DecodeBuffer(Voice& v, Buffer& buffer);
  void Route(Voice& v, const float* input);

  std::recursive_mutex lock_;
  std::vector<std::unique_ptr<Voice>> voices_;
  VoiceId next_id_ = 1;
  VoiceId mastering_ = 0;
  EngineCallbacks* engine_callbacks_ = nullptr;
  std::vector<std::pair<uint32_t, std::function<void()>>> pending_;
};

// The processing loop: renders a pass whenever the output wants one and hands
// it over, until the output stops (kOk) or loses its device (the engine
// callbacks' critical error, then kDeviceInvalidated).
int32_t RunOutputLoop(Mixer& mixer, kiln::audio::Output& output);

}  // namespace xdk::xaudio2
