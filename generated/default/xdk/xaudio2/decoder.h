#pragma once
// Decoders of the compressed formats the console audio library plays, over
// libavcodec: ADPCM (tag 2), IMA ADPCM (0x11), WMA (0x160, 0x161), WMA Pro
// (0x162), XMA (0x165) and XMA2 (0x166). Each packet (an ADPCM block, a WMA
// or XMA packet) decodes to interleaved float frames.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace xdk::xaudio2 {

// True for the format tags a decoder exists for.
bool IsDecodedTag(uint16_t tag);

struct CodedFormat {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint32_t avg_bytes_per_sec = 0;
  uint16_t block_align = 0;
  uint16_t bits = 0;
  std::vector<uint8_t> extra;  // the format's extra bytes, little-endian as libavcodec reads them
};

// The guest's big-endian extra bytes in little-endian form, field by field:
// ADPCM's are 16-bit words; WMA's are {u32 samples per block, u16 encode
// options, u32 super block align}; XMA2's the fields of its 34-byte extra
// block. Other tags are returned as they are.
std::vector<uint8_t> ExtraToLittleEndian(uint16_t tag, std::span<const uint8_t> guest);

class Decoder {
 public:
  // Null, with a log line, when the tag has no decoder or libavcodec refuses
  // the format.
  static std::unique_ptr<Decoder> Create(const CodedFormat& format);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes one packet and appends its frames; false when the packet does not
  // decode (what was decoded before stays).
  bool DecodePacket(std::span<const uint8_t> packet, std::vector<float>* out);
  // Forgets the decoder's state between sounds.
  void Reset();
  uint32_t channels() const { return channels_; }

 private:
  Decoder() = default;
  bool Drain(std::vector<float>* out);

  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  uint32_t channels_ = 0;
  std::vector<uint8_t> padded_;
};

}  // namespace xdk::xaudio2
