// The engine voice record (ADVoice, 576 bytes), its stream state and the
// voice manager record, with the offsets every user of them relies on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vel/be.h"
#include "voices/voice_formats.h"

struct ADVoiceSource {
  vel::be<uint32_t> kind;  // 0 audio data entry, 1 resource, 2 explicit wave format
  vel::be<uint32_t> address;
};
static_assert(sizeof(ADVoiceSource) == 8);

struct ADVoice {
  vel::be<uint32_t> classTable;
  uint8_t pad04[4];
  vel::be<uint32_t> state;  // one bit at a time
  vel::be<uint32_t> savedState;
  vel::be<uint32_t> flags;
  ADVoiceSource currentSource;
  ADVoiceSource nextSource;
  ADVoiceSource thirdSource;
  vel::be<uint16_t> changeKeys[11];
  uint8_t pad42[2];
  vel::be<float> dryGain;       // computed volume
  vel::be<float> reverbGain;    // computed reverb send volume
  vel::be<float> targetFrequency;  // computed playback rate
  vel::be<uint32_t> owningCue;
  vel::be<uint32_t> soundEntry;
  vel::be<uint32_t> stealRank;  // the creator word
  vel::be<int32_t> activeSlot;
  vel::be<uint32_t> loopCount;
  vel::be<uint32_t> playParameter;
  uint8_t pad68[8];
  vel::be<uint64_t> playedSamples;      // 0x070
  vel::be<uint64_t> segmentBase;        // 0x078: played count where the first queued segment began
  vel::be<uint32_t> segmentLengths[4];  // 0x080: samples of up to four queued segments
  vel::be<uint32_t> sampleRate;         // 0x090
  vel::be<int32_t> segmentOffset;       // 0x094: position in the first segment
  vel::be<float> creationValue;
  vel::be<float> secondValue;
  vel::be<uint32_t> retireFrame;
  vel::be<uint32_t> subtitleLineCounter;
  vel::be<uint32_t> holdsActiveSlot;
  vel::be<uint32_t> streamBlockBuffer;
  vel::be<uint32_t> localizedSequence;
  vel::be<uint32_t> sequenceEntry;
  vel::be<uint32_t> cueHandle;
  vel::be<uint16_t> volumeSerial;
  uint8_t padBE[2];
  vel::be<float> volumeFactors[5];  // 0x0C0
  vel::be<int32_t> linkWord;        // 0x0D4 reservation word
  vel::be<int32_t> pendingSubtitle; // 0x0D8 text slot index
  vel::be<uint16_t> pitchSerial;
  uint8_t padDE[2];
  vel::be<float> pitchOffsets[3];  // 0x0E0
  uint8_t padEC[4];
  vel::be<uint32_t> platformVoice;  // 0x0F0
  uint8_t sourceBuffers[2][36];     // 0x0F4: two XAUDIO2_BUFFER records, used alternately
  uint8_t waveFormat[52];  // 0x13C
  vel::be<float> dryLevel;     // 0x170 output gain
  vel::be<float> reverbLevel;  // 0x174 reverb send gain
  vel::be<uint32_t> halfSize;  // 0x178 (0x10000)
  vel::be<uint32_t> operationSet;  // 0x17C
  vel::be<int32_t> reverbSlot;     // 0x180
  vel::be<uint32_t> sendDescriptors[4];  // 0x184: (flags, voice) x 2
  vel::be<uint32_t> sendCount;           // 0x194
  vel::be<uint32_t> sendArray;           // 0x198
  vel::be<uint32_t> decodedSizeTable;
  vel::be<uint32_t> packetIndex;
  vel::be<uint32_t> platformWords2[2];  // 0x1A4
  vel::be<uint32_t> wmaBuffers[2][2];   // 0x1AC: one XAUDIO2_BUFFER_WMA per source buffer
  uint8_t pad1BC[4];
  vel::be<uint64_t> samplesAccounted;   // 0x1C0
  vel::be<uint64_t> platformSamplesAtStart;
  uint8_t bufferEnded;    // 0x1D0: set by the in-memory buffer end; the feed's source-change byte
  uint8_t pad1D1[3];
  vel::be<uint32_t> bufferInUse;  // 0x1D4: source buffer (0 or 1) of the current sound
  uint8_t pad1D8[8];
  vel::be<uint32_t> pendingBufferEnds;  // 0x1E0: in-memory buffers ended, added atomically
  vel::be<uint32_t> streamState;        // 0x1E4 ADVoiceStream
  vel::be<int32_t> hardwareIndex;       // 0x1E8
  vel::be<uint32_t> generation;         // 0x1EC hardware voice serial
  uint8_t sourceChange;   // 0x1F0: the next source changed (pending-change byte)
  uint8_t restart;        // 0x1F1: a stop segment replaces the sound at once (pending-flag byte)
  uint8_t pad1F2[2];
  vel::be<float> virtualTime;          // 0x1F4: accumulated virtual time
  vel::be<float> virtualTimeInSource;  // 0x1F8: virtual time in the current source
  uint8_t started;  // 0x1FC: 1 once playback was started or resumed
  uint8_t pad1FD[3];
  vel::be<uint32_t> layerWords[2];  // 0x200
  vel::be<uint64_t> layerCounters[2];  // 0x208
  vel::be<int32_t> layerIndex;         // 0x218
  uint8_t pad21C[4];
  vel::be<uint64_t> layerCounter;  // 0x220
  vel::be<uint32_t> feedWord;      // 0x228
  vel::be<uint32_t> submittedChunks;  // 0x22C
  vel::be<uint32_t> finishedChunks;   // 0x230, added atomically by the buffer end
  vel::be<uint32_t> chunkLength;      // 0x234
  vel::be<uint32_t> previousInList;   // 0x238
  vel::be<uint32_t> nextInList;       // 0x23C
};
static_assert(offsetof(ADVoice, state) == 0x008);
static_assert(offsetof(ADVoice, flags) == 0x010);
static_assert(offsetof(ADVoice, changeKeys) == 0x02C);
static_assert(offsetof(ADVoice, dryGain) == 0x044);
static_assert(offsetof(ADVoice, owningCue) == 0x050);
static_assert(offsetof(ADVoice, stealRank) == 0x058);
static_assert(offsetof(ADVoice, loopCount) == 0x060);
static_assert(offsetof(ADVoice, playedSamples) == 0x070);
static_assert(offsetof(ADVoice, segmentLengths) == 0x080);
static_assert(offsetof(ADVoice, segmentOffset) == 0x094);
static_assert(offsetof(ADVoice, sampleRate) == 0x090);
static_assert(offsetof(ADVoice, cueHandle) == 0x0B8);
static_assert(offsetof(ADVoice, volumeFactors) == 0x0C0);
static_assert(offsetof(ADVoice, linkWord) == 0x0D4);
static_assert(offsetof(ADVoice, pendingSubtitle) == 0x0D8);
static_assert(offsetof(ADVoice, pitchOffsets) == 0x0E0);
static_assert(offsetof(ADVoice, platformVoice) == 0x0F0);
static_assert(offsetof(ADVoice, sourceBuffers) == 0x0F4);
static_assert(offsetof(ADVoice, wmaBuffers) == 0x1AC);
static_assert(offsetof(ADVoice, bufferInUse) == 0x1D4);
static_assert(offsetof(ADVoice, creationValue) == 0x098);
static_assert(offsetof(ADVoice, waveFormat) == 0x13C);
static_assert(offsetof(ADVoice, dryLevel) == 0x170);
static_assert(offsetof(ADVoice, operationSet) == 0x17C);
static_assert(offsetof(ADVoice, reverbSlot) == 0x180);
static_assert(offsetof(ADVoice, sendDescriptors) == 0x184);
static_assert(offsetof(ADVoice, sendCount) == 0x194);
static_assert(offsetof(ADVoice, platformWords2) == 0x1A4);
static_assert(offsetof(ADVoice, samplesAccounted) == 0x1C0);
static_assert(offsetof(ADVoice, bufferEnded) == 0x1D0);
static_assert(offsetof(ADVoice, pendingBufferEnds) == 0x1E0);
static_assert(offsetof(ADVoice, streamState) == 0x1E4);
static_assert(offsetof(ADVoice, hardwareIndex) == 0x1E8);
static_assert(offsetof(ADVoice, generation) == 0x1EC);
static_assert(offsetof(ADVoice, sourceChange) == 0x1F0);
static_assert(offsetof(ADVoice, virtualTime) == 0x1F4);
static_assert(offsetof(ADVoice, started) == 0x1FC);
static_assert(offsetof(ADVoice, layerCounters) == 0x208);
static_assert(offsetof(ADVoice, layerIndex) == 0x218);
static_assert(offsetof(ADVoice, layerCounter) == 0x220);
static_assert(offsetof(ADVoice, submittedChunks) == 0x22C);
static_assert(offsetof(ADVoice, finishedChunks) == 0x230);
static_assert(offsetof(ADVoice, previousInList) == 0x238);
static_assert(sizeof(ADVoice) == 0x240);

// Voice flags the hardware voices read.
namespace vel::voices::voice_flag {
inline constexpr uint32_t kStreamed = 0x1;
inline constexpr uint32_t kMusic = 0x20;
inline constexpr uint32_t kStreamedTrack = 0x800;
inline constexpr uint32_t kChunkFed = 0x40000;
inline constexpr uint32_t kMonoOnly = 0x2, kQueueFollowOn = 0x8, kLoopKept = 0x10, kStreamKinds = 0x801,
                          kNotOwned = 0x10000, kVirtualPending = 0x20000, kInMemoryMask = 0x40801,
                          kNoOutput = 0x300000, kVolumeApplied = 0x400000;
}  // namespace vel::voices::voice_flag

// The data record of a resident sound (the resource's data pointer, its
// word at 0x60): sample count, the audio data and its byte count, then the
// wave format, whose words at 40 and 44 are the play begin and length.
struct ADSoundData {
  vel::be<uint32_t> sampleCount;
  vel::be<uint32_t> audioData;
  vel::be<uint32_t> audioBytes;
  uint8_t pad0C[4];
  uint8_t waveFormat[40];       // 0x10
  vel::be<uint32_t> playBegin;  // 0x38
  vel::be<uint32_t> playLength;
};
static_assert(offsetof(ADSoundData, waveFormat) == 0x10);
static_assert(offsetof(ADSoundData, playBegin) == 0x38);
static_assert(sizeof(ADSoundData) == 0x40);

namespace vel::voices {
inline constexpr uint32_t kResourceDataWord = 0x60;  // a resource's data pointer
}  // namespace vel::voices

// One entry of a streamed voice's ring: the halves a stream spans and those
// played, then the header's words 0x18..0x24 (text data size, text slot
// (s32, -1 none: taken over from the voice), word 0x20, length in seconds).
struct ADVoiceStreamSlot {
  vel::be<uint32_t> blocks;    // chunk count
  vel::be<uint32_t> finished;  // chunks played
  vel::be<uint32_t> descriptor[4];
};
static_assert(sizeof(ADVoiceStreamSlot) == 24);

// A streamed voice's feed state (168 bytes, the voice's word 0x1E4).
struct ADVoiceStream {
  vel::be<uint64_t> position;    // file offset of the next read
  vel::be<int32_t> remaining;    // data bytes still to read (negative after a short last read)
  vel::be<uint32_t> readLength;  // length of the read in flight
  uint8_t submitIndex;           // buffer half submitted next
  uint8_t readHalf;              // buffer half read next
  uint8_t pad12[6];
  uint8_t readPending;
  uint8_t pad19[3];
  vel::be<uint32_t> fileStream;  // STIOStream
  ADVoiceStreamSlot slots[5];
  vel::be<uint32_t> writeIndex;  // fill index of the ring
  vel::be<uint32_t> readIndex;   // played index of the ring
  ADVoiceSource handedOver;      // the in-memory intro that preceded the stream
};
static_assert(offsetof(ADVoiceStream, remaining) == 0x08);
static_assert(offsetof(ADVoiceStream, readLength) == 0x0C);
static_assert(offsetof(ADVoiceStream, submitIndex) == 0x10);
static_assert(offsetof(ADVoiceStream, readHalf) == 0x11);
static_assert(offsetof(ADVoiceStream, readPending) == 0x18);
static_assert(offsetof(ADVoiceStream, fileStream) == 0x1C);
static_assert(offsetof(ADVoiceStream, slots) == 0x20);
static_assert(offsetof(ADVoiceStream, writeIndex) == 0x98);
static_assert(offsetof(ADVoiceStream, readIndex) == 0x9C);
static_assert(offsetof(ADVoiceStream, handedOver) == 0xA0);
static_assert(sizeof(ADVoiceStream) == 168);

// The voice manager record at 0x824C2548.
struct ADVoiceMgr {
  vel::be<uint32_t> slots[88];
  vel::be<uint32_t> freeGroupA;  // 0x824C26A8
  vel::be<uint32_t> freeGroupB;
  vel::be<uint32_t> freeSlots;
  vel::be<uint32_t> idleHead, idleTail, idleCount;           // 0x824C26B4
  vel::be<uint32_t> releaseHead, releaseTail, releaseCount;  // 0x824C26C0
  HardwareVoice groupA[70];                                  // 0x824C26CC
  HardwareVoice groupB[18];                                  // 0x824C31BC
  vel::be<uint32_t> sendCount;                               // 0x824C348C
  vel::be<uint32_t> sendDescriptor;
  vel::be<uint32_t> sendFlags;
  vel::be<uint32_t> sendVoice;
  PooledVoiceEntry pools[88 + 88 + 32 + 10 + 10 + 7];  // 0x824C349C
};
static_assert(offsetof(ADVoiceMgr, freeGroupA) == 0x824C26A8u - 0x824C2548u);
static_assert(offsetof(ADVoiceMgr, idleHead) == 0x824C26B4u - 0x824C2548u);
static_assert(offsetof(ADVoiceMgr, releaseHead) == 0x824C26C0u - 0x824C2548u);
static_assert(offsetof(ADVoiceMgr, groupA) == 0x824C26CCu - 0x824C2548u);
static_assert(offsetof(ADVoiceMgr, groupB) == 0x824C31BCu - 0x824C2548u);
static_assert(offsetof(ADVoiceMgr, sendCount) == 0x824C348Cu - 0x824C2548u);
static_assert(offsetof(ADVoiceMgr, pools) == 0x824C349Cu - 0x824C2548u);
static_assert(offsetof(ADVoiceMgr, pools) + sizeof(PooledVoiceEntry) * 235 == 0x824C3BF4u - 0x824C2548u);

namespace vel::voices {
inline constexpr uint32_t kVoiceMgr = 0x824C2548u;
// Guest address of a voice's source buffer i (0 or 1, 36 bytes each).
inline uint32_t SourceBufferAt(uint32_t voice, uint32_t i) {
  return voice + static_cast<uint32_t>(offsetof(ADVoice, sourceBuffers)) + 36 * (i & 1);
}
}  // namespace vel::voices
