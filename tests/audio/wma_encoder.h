// WMA (version 2) made with libavcodec's own encoder from a sine: the packets
// it writes and the format a decoder of them needs.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstdint>
#include <vector>

#include "xdk/xaudio2/decoder.h"

namespace tavel::test {

struct EncodedWma {
  xdk::xaudio2::CodedFormat format;  // tag 0x161, extra bytes little-endian
  std::vector<std::vector<uint8_t>> packets;
  int frame_size = 0;  // samples per channel of one encoder frame
};

// `frames` encoder frames of a mono sine of `hz` at `amplitude`; empty
// packets when the encoder is missing.
inline EncodedWma EncodeWmaSine(double hz, float amplitude, int rate, int frames) {
  EncodedWma out;
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
  if (encoder == nullptr) return out;
  AVCodecContext* e = avcodec_alloc_context3(encoder);
  e->sample_fmt = AV_SAMPLE_FMT_FLTP;
  e->sample_rate = rate;
  av_channel_layout_default(&e->ch_layout, 1);
  e->bit_rate = 96000;
  if (avcodec_open2(e, encoder, nullptr) != 0) {
    avcodec_free_context(&e);
    return out;
  }
  AVFrame* frame = av_frame_alloc();
  frame->nb_samples = e->frame_size;
  frame->format = e->sample_fmt;
  av_channel_layout_copy(&frame->ch_layout, &e->ch_layout);
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  auto collect = [&] {
    while (avcodec_receive_packet(e, packet) == 0) {
      out.packets.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  int64_t t = 0;
  for (int f = 0; f < frames; ++f) {
    av_frame_make_writable(frame);
    auto* s = reinterpret_cast<float*>(frame->data[0]);
    for (int i = 0; i < frame->nb_samples; ++i, ++t) {
      s[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(t) / rate));
    }
    frame->pts = t;
    avcodec_send_frame(e, frame);
    collect();
  }
  avcodec_send_frame(e, nullptr);
  collect();
  out.format.tag = 0x0161;
  out.format.channels = 1;
  out.format.rate = static_cast<uint32_t>(rate);
  out.format.avg_bytes_per_sec = 96000 / 8;
  out.format.block_align = static_cast<uint16_t>(e->block_align);
  out.format.bits = 16;
  out.format.extra.assign(e->extradata, e->extradata + e->extradata_size);
  out.frame_size = e->frame_size;
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&e);
  return out;
}

}  // namespace tavel::test
