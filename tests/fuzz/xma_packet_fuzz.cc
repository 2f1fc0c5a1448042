// libFuzzer target: arbitrary bytes as one XMA2 buffer of a source voice made
// with the engine's mono XMA2 format record. Whatever the bytes decode to
// (usually nothing: the buffer then plays as silence of its length), the
// buffer must end with its context within the passes its length allows.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "xdk/xaudio2/decoder.h"
#include "xdk/xaudio2/mixer.h"

namespace {

using namespace xdk::xaudio2;

class EndWatch final : public VoiceCallbacks {
 public:
  void OnPassStart(uint32_t) override {}
  void OnPassEnd() override {}
  void OnStreamEnd() override {}
  void OnBufferStart(uint32_t) override {}
  void OnBufferEnd(uint32_t context) override { ended = ended || context == kContext; }
  void OnLoopEnd(uint32_t) override {}
  void OnVoiceError(uint32_t, int32_t) override {}
  static constexpr uint32_t kContext = 0x20010005u;
  bool ended = false;
};

// The mono XMA2 record's extra block, big-endian as the guest holds it:
// one stream, no channel mask, 65536-byte blocks, encoder version 4, two blocks.
std::vector<uint8_t> MonoXma2Extra() {
  std::vector<uint8_t> guest(34, 0);
  guest[1] = 1;
  guest[10] = 0x00;
  guest[11] = 0x01;  // BytesPerBlock 0x00010000 (bytes 10..13)
  guest[31] = 4;
  guest[33] = 2;
  return ExtraToLittleEndian(0x0166, guest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size = std::min<size_t>(size, 64 * 1024);
  Format format;
  if (!DescribeFormat(0x0166, 0, 1, 48000, 2, 16, &format)) std::abort();
  format.avg_bytes_per_sec = 96000;
  format.extra = MonoXma2Extra();
  Mixer mixer;
  VoiceId master = 0, voice = 0;
  EndWatch watch;
  if (mixer.CreateMastering(2, &master) != kOk) std::abort();
  if (mixer.CreateSource(format, 2.0f, &watch, {}, &voice) != kOk) std::abort();
  Buffer buffer;
  buffer.audio = data;
  buffer.bytes = static_cast<uint32_t>(size);
  buffer.context = EndWatch::kContext;
  buffer.flags = kEndOfStream;
  if (size == 0 || mixer.SubmitSourceBuffer(voice, buffer) != kOk) return 0;
  mixer.Start(voice, 0);
  // A bound far beyond what 64 KiB of XMA2 can decode to (about 107 s).
  constexpr uint32_t passes = 20000;
  std::vector<float> out(kMixFrames * 2);
  for (uint32_t p = 0; p < passes && !watch.ended; ++p) mixer.RenderPass(out.data(), 2);
  if (!watch.ended) std::abort();
  return 0;
}
