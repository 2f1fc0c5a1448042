#include "xdk/xaudio2/records.h"

#include "kiln/guest_memory.h"
#include "xdk/xaudio2/decoder.h"

namespace xdk::xaudio2 {

bool ReadFormat(const GuestWaveFormat& guest, Format* out) {
  const uint16_t tag = guest.formatTag;
  uint16_t sub_tag = 0;
  if (tag == 0xFFFE) {
    const uint32_t data1 = guest.subFormatData1;
    sub_tag = data1 <= 0xFFFF ? static_cast<uint16_t>(data1) : 0;
  }
  if (!DescribeFormat(tag, sub_tag, guest.channels, guest.samplesPerSec, guest.blockAlign, guest.bitsPerSample,
                      out)) {
    return false;
  }
  if (out->form == SampleForm::kDecoded) {
    // The extra bytes follow the 18-byte head, or the extensible part's 22
    // bytes; they lie in guest memory right after the record.
    const uint32_t extensible = tag == 0xFFFE ? 22 : 0;
    const uint32_t size = guest.extraSize;
    const auto* extra = reinterpret_cast<const uint8_t*>(&guest) + 18 + extensible;
    out->avg_bytes_per_sec = guest.avgBytesPerSec;
    out->extra = size > extensible ? ExtraToLittleEndian(out->tag, {extra, size - extensible})
                                   : std::vector<uint8_t>{};
  }
  return true;
}

bool ReadWmaBuffer(uint8_t* base, const GuestBufferWma& guest, Buffer* out) {
  const uint32_t address = guest.decodedPacketCumulativeBytes;
  const uint32_t count = guest.packetCount;
  out->wma_decoded_bytes.clear();
  if (count == 0) return true;
  if (address == 0 || uint64_t{address} + uint64_t{count} * 4 > 0x100000000ull) return false;
  const auto* words = reinterpret_cast<const vel::be<uint32_t>*>(kiln::memory::Translate(base, address));
  out->wma_decoded_bytes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) out->wma_decoded_bytes.push_back(words[i]);
  return true;
}

bool ReadBuffer(uint8_t* base, const GuestBuffer& guest, Buffer* out) {
  const uint32_t address = guest.audioData;
  const uint32_t bytes = guest.audioBytes;
  if (address == 0 || bytes == 0 || uint64_t{address} + bytes > 0x100000000ull) return false;
  out->flags = guest.flags;
  out->audio = reinterpret_cast<const uint8_t*>(kiln::memory::Translate(base, address));
  out->bytes = bytes;
  out->play_begin = guest.playBegin;
  out->play_length = guest.playLength;
  out->loop_begin = guest.loopBegin;
  out->loop_length = guest.loopLength;
  out->loop_count = guest.loopCount;
  out->context = guest.context;
  return true;
}

ReverbParameters ReadReverbParameters(const GuestReverbParameters& g) {
  ReverbParameters p;
  p.wet_dry_mix = g.wetDryMix;
  p.reflections_delay = g.reflectionsDelay;
  p.reverb_delay = g.reverbDelay;
  p.rear_delay = g.rearDelay;
  p.position_left = g.positionLeft;
  p.position_right = g.positionRight;
  p.position_matrix_left = g.positionMatrixLeft;
  p.position_matrix_right = g.positionMatrixRight;
  p.early_diffusion = g.earlyDiffusion;
  p.late_diffusion = g.lateDiffusion;
  p.low_eq_gain = g.lowEQGain;
  p.low_eq_cutoff = g.lowEQCutoff;
  p.high_eq_gain = g.highEQGain;
  p.high_eq_cutoff = g.highEQCutoff;
  p.room_filter_freq = g.roomFilterFreq;
  p.room_filter_main = g.roomFilterMain;
  p.room_filter_hf = g.roomFilterHF;
  p.reflections_gain = g.reflectionsGain;
  p.reverb_gain = g.reverbGain;
  p.decay_time = g.decayTime;
  p.density = g.density;
  p.room_size = g.roomSize;
  return p;
}

void WriteVoiceState(const VoiceState& state, GuestVoiceState* guest) {
  guest->currentBufferContext = state.context;
  guest->buffersQueued = state.buffers_queued;
  guest->samplesPlayed = state.samples_played;
}

namespace {
// Speaker masks for 1..8 channels (front left/right, centre, LFE, back, side).
constexpr uint32_t kSpeakerMasks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};

void WriteUtf16(const std::u16string& text, vel::be<uint16_t>* out) {
  size_t i = 0;
  for (; i < text.size() && i < 255; ++i) out[i] = static_cast<uint16_t>(text[i]);
  for (; i < 256; ++i) out[i] = 0;
}
}  // namespace

void WriteDeviceDetails(const kiln::audio::DeviceInfo& device, GuestDeviceDetails* guest) {
  WriteUtf16(device.identifier, guest->deviceId);
  WriteUtf16(device.identifier, guest->displayName);
  guest->role = device.role;
  const uint32_t channels = device.channels >= 1 && device.channels <= 8 ? device.channels : 2;
  GuestWaveFormat& f = guest->outputFormat;
  f.formatTag = 0xFFFE;
  f.channels = static_cast<uint16_t>(channels);
  f.samplesPerSec = kMixRate;
  f.blockAlign = static_cast<uint16_t>(channels * 4);
  f.avgBytesPerSec = kMixRate * channels * 4;
  f.bitsPerSample = 32;
  f.extraSize = 22;
  f.validBitsPerSample = 32;
  f.channelMask = kSpeakerMasks[channels];
  f.subFormatData1 = 3;  // IEEE float
  static constexpr uint8_t kRest[12] = {0x00, 0x00, 0x00, 0x10, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  for (int i = 0; i < 12; ++i) f.subFormatRest[i] = kRest[i];
}

}  // namespace xdk::xaudio2
