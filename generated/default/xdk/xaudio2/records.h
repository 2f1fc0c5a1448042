#pragma once
// The console audio library's guest records (big-endian, as the game lays
// them out) and their conversion to and from the mixing core's host types.
#include <cstddef>
#include <cstdint>

#include "kiln/audio/output.h"
#include "vel/be.h"
#include "xdk/xaudio2/mixer.h"

namespace xdk::xaudio2 {

// WAVEFORMATEX, then the extensible part (tag 0xFFFE).
struct GuestWaveFormat {
  vel::be<uint16_t> formatTag;
  vel::be<uint16_t> channels;
  vel::be<uint32_t> samplesPerSec;
  vel::be<uint32_t> avgBytesPerSec;
  vel::be<uint16_t> blockAlign;
  vel::be<uint16_t> bitsPerSample;
  vel::be<uint16_t> extraSize;
  vel::be<uint16_t> validBitsPerSample;
  vel::be<uint32_t> channelMask;
  vel::be<uint32_t> subFormatData1;  // leading word of the sub-format identifier: its format tag
  uint8_t subFormatRest[12];
};
static_assert(offsetof(GuestWaveFormat, extraSize) == 16);
static_assert(offsetof(GuestWaveFormat, subFormatData1) == 24);
static_assert(sizeof(GuestWaveFormat) == 40);

struct GuestBuffer {
  vel::be<uint32_t> flags;
  vel::be<uint32_t> audioBytes;
  vel::be<uint32_t> audioData;
  vel::be<uint32_t> playBegin;
  vel::be<uint32_t> playLength;
  vel::be<uint32_t> loopBegin;
  vel::be<uint32_t> loopLength;
  vel::be<uint32_t> loopCount;
  vel::be<uint32_t> context;
};
static_assert(sizeof(GuestBuffer) == 36);

struct GuestBufferWma {
  vel::be<uint32_t> decodedPacketCumulativeBytes;
  vel::be<uint32_t> packetCount;
};
static_assert(sizeof(GuestBufferWma) == 8);

struct GuestVoiceState {
  vel::be<uint32_t> currentBufferContext;
  vel::be<uint32_t> buffersQueued;
  vel::be<uint64_t> samplesPlayed;
};
static_assert(sizeof(GuestVoiceState) == 16);

struct GuestSendDescriptor {
  vel::be<uint32_t> flags;
  vel::be<uint32_t> outputVoice;
};
static_assert(sizeof(GuestSendDescriptor) == 8);

struct GuestVoiceSends {
  vel::be<uint32_t> sendCount;
  vel::be<uint32_t> sends;  // GuestSendDescriptor[sendCount]
};
static_assert(sizeof(GuestVoiceSends) == 8);

struct GuestDeviceDetails {
  vel::be<uint16_t> deviceId[256];
  vel::be<uint16_t> displayName[256];
  vel::be<uint32_t> role;
  GuestWaveFormat outputFormat;
};
static_assert(offsetof(GuestDeviceDetails, role) == 1024);
static_assert(offsetof(GuestDeviceDetails, outputFormat) + offsetof(GuestWaveFormat, channels) == 1030);
static_assert(offsetof(GuestDeviceDetails, outputFormat) + offsetof(GuestWaveFormat, channelMask) == 1048);
static_assert(sizeof(GuestDeviceDetails) == 1068);

// The documented reverb parameter block (52 bytes used).
struct GuestReverbParameters {
  vel::be<float> wetDryMix;
  vel::be<uint32_t> reflectionsDelay;
  uint8_t reverbDelay, rearDelay, positionLeft, positionRight;
  uint8_t positionMatrixLeft, positionMatrixRight, earlyDiffusion, lateDiffusion;
  uint8_t lowEQGain, lowEQCutoff, highEQGain, highEQCutoff;
  vel::be<float> roomFilterFreq;
  vel::be<float> roomFilterMain;
  vel::be<float> roomFilterHF;
  vel::be<float> reflectionsGain;
  vel::be<float> reverbGain;
  vel::be<float> decayTime;
  vel::be<float> density;
  vel::be<float> roomSize;
};
static_assert(offsetof(GuestReverbParameters, roomFilterFreq) == 20);
static_assert(offsetof(GuestReverbParameters, decayTime) == 40);
static_assert(sizeof(GuestReverbParameters) == 52);

ReverbParameters ReadReverbParameters(const GuestReverbParameters& guest);

// The mixing core's view of a guest format; false for an invalid one. A
// decoded format takes its extra bytes (read from guest memory after the
// record) byte-swapped into the decoder's little-endian form.
bool ReadFormat(const GuestWaveFormat& guest, Format* out);
// A guest buffer with its sample data translated to host memory; false when
// the data does not lie in guest memory.
bool ReadBuffer(uint8_t* base, const GuestBuffer& guest, Buffer* out);
// The buffer's WMA record: its cumulative decoded byte counts, one per packet;
// false when the array does not lie in guest memory.
bool ReadWmaBuffer(uint8_t* base, const GuestBufferWma& guest, Buffer* out);
void WriteVoiceState(const VoiceState& state, GuestVoiceState* guest);
// Device details of one output device: identifier and name (UTF-16, cut to
// 255 units and terminated), role, and a 48 kHz float output format of the
// device's channel count with the usual speaker mask for it.
void WriteDeviceDetails(const kiln::audio::DeviceInfo& device, GuestDeviceDetails* guest);

}  // namespace xdk::xaudio2
