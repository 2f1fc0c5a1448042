// The nine fixed wave-format records of the voice pools, the six tables of
// pre-created compressed-audio source voices, and the hardware voice
// records' teardown at shutdown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

// XMA2WAVEFORMATEX (52 bytes).
struct Xma2WaveFormat {
  vel::be<uint16_t> formatTag;
  vel::be<uint16_t> channels;
  vel::be<uint32_t> samplesPerSec;
  vel::be<uint32_t> avgBytesPerSec;
  vel::be<uint16_t> blockAlign;
  vel::be<uint16_t> bitsPerSample;
  vel::be<uint16_t> extraSize;
  vel::be<uint16_t> numStreams;
  vel::be<uint32_t> channelMask;
  vel::be<uint32_t> samplesEncoded;
  vel::be<uint32_t> bytesPerBlock;
  vel::be<uint32_t> playBegin;
  vel::be<uint32_t> playLength;
  vel::be<uint32_t> loopBegin;
  vel::be<uint32_t> loopLength;
  uint8_t loopCount;
  uint8_t encoderVersion;
  vel::be<uint16_t> blockCount;
};
static_assert(offsetof(Xma2WaveFormat, numStreams) == 18);
static_assert(offsetof(Xma2WaveFormat, bytesPerBlock) == 28);
static_assert(offsetof(Xma2WaveFormat, encoderVersion) == 49);
static_assert(sizeof(Xma2WaveFormat) == 52);

// One entry of a pre-created voice table.
struct PooledVoiceEntry {
  uint8_t available;
  uint8_t pad[3];
  vel::be<uint32_t> voice;
};
static_assert(sizeof(PooledVoiceEntry) == 8);

// A hardware voice record of the voice manager's two groups.
struct HardwareVoice {
  uint8_t kind;
  uint8_t state;
  vel::be<uint16_t> channels;
  vel::be<uint32_t> poolEntry;  // the pre-created table entry it holds, 0 none
  vel::be<uint32_t> platformVoice;
  vel::be<uint32_t> generation;
  BURecursiveLock recordLock;
  vel::be<uint32_t> owner;
};
static_assert(offsetof(HardwareVoice, platformVoice) == 8);
static_assert(offsetof(HardwareVoice, recordLock) == 16);
static_assert(offsetof(HardwareVoice, owner) == 36);
static_assert(sizeof(HardwareVoice) == 40);

namespace vel::voices {
inline constexpr uint32_t kFormatTable = 0x824E61FCu;  // nine record addresses
inline constexpr uint32_t kFormatCount = 9;
// The shared one-send list new pooled voices are created with: {count, the
// descriptor's address}, then its descriptor {flags, the mastering voice}.
inline constexpr uint32_t kSendList = 0x824C348Cu;
inline constexpr uint32_t kSendDescriptor = 0x824C3494u;
// Sub-format identifiers of the image (16 bytes each).
inline constexpr uint32_t kFloatSubFormat = 0x82061324u;
inline constexpr uint32_t kPcmSubFormat = 0x820614F0u;
inline constexpr uint32_t kPlainSubFormat = 0x820014C4u;
inline constexpr uint32_t kGroupA = 0x824C26CCu, kGroupACount = 70;
inline constexpr uint32_t kGroupB = 0x824C31BCu, kGroupBCount = 18;

struct PooledTable {
  uint32_t address;
  uint32_t entries;
  uint32_t format;  // index into the format table
  uint32_t flags;
};
// The six tables in creation order. The six-channel music voices use the
// six-channel XMA2 record (the Part leaves their record open).
inline constexpr PooledTable kPooledTables[6] = {
    {0x824C349Cu, 88, 0, 0},    {0x824C375Cu, 88, 1, 0},    {0x824C3A1Cu, 32, 2, 0},
    {0x824C3B1Cu, 10, 0, 0x10}, {0x824C3B6Cu, 10, 1, 0x10}, {0x824C3BBCu, 7, 2, 0x10},
};
}  // namespace vel::voices

KILN_GUEST_DECLARE(vel_ADAudioMgrImp_CreateVoiceFormats);     // ()
KILN_GUEST_DECLARE(vel_ADAudioMgrImp_CreatePcmVoiceFormats);  // () records 3-8
KILN_GUEST_DECLARE(vel_ADAudioMgrImp_CreateVoicePools);       // () -> 1, or 0 when a voice could not be made
KILN_GUEST_DECLARE(vel_ADAudioMgrImp_ShutdownVoices);         // ()
