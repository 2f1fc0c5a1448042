#include "xdk/xaudio2/decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <cstring>

#include "kiln/logging.h"

namespace xdk::xaudio2 {
namespace {

AVCodecID CodecOf(uint16_t tag) {
  switch (tag) {
    case 0x0002: return AV_CODEC_ID_ADPCM_MS;
    case 0x0011: return AV_CODEC_ID_ADPCM_IMA_WAV;
    case 0x0160: return AV_CODEC_ID_WMAV1;
    case 0x0161: return AV_CODEC_ID_WMAV2;
    case 0x0162: return AV_CODEC_ID_WMAPRO;
    case 0x0165: return AV_CODEC_ID_XMA1;
    case 0x0166: return AV_CODEC_ID_XMA2;
    default: return AV_CODEC_ID_NONE;
  }
}

void SwapField(const uint8_t* in, uint8_t* out, size_t width) {
  for (size_t i = 0; i < width; ++i) out[i] = in[width - 1 - i];
}

float SampleAt(const AVFrame* f, int channel, int index) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  const int channels = f->ch_layout.nb_channels;
  const uint8_t* plane = f->extended_data[planar ? channel : 0];
  const int at = planar ? index : index * channels + channel;
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: return (static_cast<float>(plane[at]) - 128.0f) / 128.0f;
    case AV_SAMPLE_FMT_S16: return static_cast<float>(reinterpret_cast<const int16_t*>(plane)[at]) / 32768.0f;
    case AV_SAMPLE_FMT_S32:
      return static_cast<float>(static_cast<double>(reinterpret_cast<const int32_t*>(plane)[at]) / 2147483648.0);
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(plane)[at];
    case AV_SAMPLE_FMT_DBL: return static_cast<float>(reinterpret_cast<const double*>(plane)[at]);
    default: return 0.0f;
  }
}

}  // namespace

bool IsDecodedTag(uint16_t tag) { return CodecOf(tag) != AV_CODEC_ID_NONE; }

std::vector<uint8_t> ExtraToLittleEndian(uint16_t tag, std::span<const uint8_t> guest) {
  std::vector<uint8_t> out(guest.begin(), guest.end());
  if (tag == 0x0002 || tag == 0x0011) {
    for (size_t i = 0; i + 1 < guest.size(); i += 2) SwapField(&guest[i], &out[i], 2);
  } else if (tag == 0x0160 || tag == 0x0161 || tag == 0x0166) {
    static constexpr size_t kWma[] = {4, 2, 4};
    // XMA2: streams, channel mask, samples encoded, bytes per block, play
    // begin and length, loop begin and length, loop count, encoder version,
    // block count.
    static constexpr size_t kXma2[] = {2, 4, 4, 4, 4, 4, 4, 4, 1, 1, 2};
    const std::span<const size_t> widths = tag == 0x0166 ? std::span<const size_t>(kXma2) : std::span<const size_t>(kWma);
    size_t at = 0;
    for (size_t w : widths) {
      if (at + w > guest.size()) break;
      SwapField(&guest[at], &out[at], w);
      at += w;
    }
  }
  return out;
}

std::unique_ptr<Decoder> Decoder::Create(const CodedFormat& format) {
  const AVCodecID id = CodecOf(format.tag);
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
  if (codec == nullptr) {
    KILN_LOG_WARN(core, "audio: no decoder for format tag {:#06x}", format.tag);
    return nullptr;
  }
  std::unique_ptr<Decoder> d(new Decoder());
  d->context_ = avcodec_alloc_context3(codec);
  d->packet_ = av_packet_alloc();
  d->frame_ = av_frame_alloc();
  if (!d->context_ || !d->packet_ || !d->frame_) return nullptr;
  AVCodecContext* c = d->context_;
  av_channel_layout_default(&c->ch_layout, format.channels);
  c->sample_rate = static_cast<int>(format.rate);
  c->block_align = format.block_align;
  c->bits_per_coded_sample = format.bits;
  c->bit_rate = int64_t{format.avg_bytes_per_sec} * 8;
  if (!format.extra.empty()) {
    c->extradata = static_cast<uint8_t*>(av_mallocz(format.extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (c->extradata == nullptr) return nullptr;
    std::memcpy(c->extradata, format.extra.data(), format.extra.size());
    c->extradata_size = static_cast<int>(format.extra.size());
  }
  if (avcodec_open2(c, codec, nullptr) < 0) {
    KILN_LOG_WARN(core, "audio: the decoder refuses format tag {:#06x} ({} channels, {} Hz)", format.tag,
                  format.channels, format.rate);
    return nullptr;
  }
  d->channels_ = format.channels;
  return d;
}

Decoder::~Decoder() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&context_);
}

bool Decoder::Drain(std::vector<float>* out) {
  for (;;) {
    const int r = avcodec_receive_frame(context_, frame_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    const int channels = frame_->ch_layout.nb_channels;
    for (int i = 0; i < frame_->nb_samples; ++i) {
      for (uint32_t c = 0; c < channels_; ++c) {
        out->push_back(static_cast<int>(c) < channels ? SampleAt(frame_, static_cast<int>(c), i) : 0.0f);
      }
    }
    av_frame_unref(frame_);
  }
}

bool Decoder::DecodePacket(std::span<const uint8_t> packet, std::vector<float>* out) {
  if (packet.empty()) return true;
  padded_.assign(packet.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(padded_.data(), packet.data(), packet.size());
  packet_->data = padded_.data();
  packet_->size = static_cast<int>(packet.size());
  const int sent = avcodec_send_packet(context_, packet_);
  packet_->data = nullptr;
  packet_->size = 0;
  if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
  return Drain(out);
}

void Decoder::Reset() { avcodec_flush_buffers(context_); }

}  // namespace xdk::xaudio2
