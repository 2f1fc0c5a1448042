// The audio cue resource RZAudioCue (factory type 12, type code 13): the
// fields the resource manager's language relink reads. The cue's own
// loader extends this header with the rest of its format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/resources/resource.h"
#include "vel/be.h"

struct RZAudioCueHeader {
  vel::be<uint32_t> categoryCrc;
  vel::be<uint32_t> word4;
  vel::be<float> value8;
  uint8_t byte12;
  uint8_t trackCount;
  uint8_t soundEventCount;
  uint8_t entryCount;
  uint8_t weightedRefCount;
  uint8_t keyCount;
  uint8_t byte18;
  uint8_t byte19;
};
static_assert(sizeof(RZAudioCueHeader) == 20);
static_assert(offsetof(RZAudioCueHeader, trackCount) == 13);

struct RZAudioCue {
  RZResource resource;
  vel::be<uint16_t> headerVersion;
  vel::be<uint16_t> zero78;
  RZAudioCueHeader header;
  vel::be<uint32_t> tracks;  // T track records at the data block's start
  vel::be<uint32_t> category;
  vel::be<uint32_t> soundEvents;
  vel::be<uint32_t> dataBlock;
  vel::be<uint16_t> weightedRefTotal;
  vel::be<uint16_t> blockFlags;
};
static_assert(offsetof(RZAudioCue, headerVersion) == 76);
static_assert(offsetof(RZAudioCue, header) == 80);
static_assert(offsetof(RZAudioCue, tracks) == 100);
static_assert(offsetof(RZAudioCue, dataBlock) == 112);
static_assert(offsetof(RZAudioCue, weightedRefTotal) == 116);
static_assert(offsetof(RZAudioCue, blockFlags) == 118);
static_assert(sizeof(RZAudioCue) == 120);

struct RZAudioCueTrack {
  uint8_t head[4];
  vel::be<uint32_t> entryCount;
  uint8_t rest[12];
  vel::be<uint32_t> entries;  // 72-byte entries
  vel::be<uint32_t> word24;
  vel::be<uint32_t> word28;
};
static_assert(offsetof(RZAudioCueTrack, entryCount) == 4);
static_assert(offsetof(RZAudioCueTrack, entries) == 20);
static_assert(sizeof(RZAudioCueTrack) == 32);

struct RZAudioCueEntry {
  vel::be<uint32_t> kind;   // 1 weighted references, 2, 4, 8, 16
  vel::be<uint32_t> flags;  // kind 1: 0x80000000 references name audio data entries of the loaded banks
  uint8_t payload8[16];
  vel::be<uint32_t> keyCount;  // kinds 4 and 8
  uint8_t payload28[16];
  vel::be<uint32_t> refCount;  // kind 1: weighted references
  uint8_t payload48[8];
  vel::be<uint32_t> weights;
  vel::be<uint32_t> refs;  // refCount references {kind u32, target u32}
  vel::be<uint32_t> keysA;
  vel::be<uint32_t> keysB;
};
static_assert(offsetof(RZAudioCueEntry, flags) == 4);
static_assert(offsetof(RZAudioCueEntry, keyCount) == 24);
static_assert(offsetof(RZAudioCueEntry, refCount) == 44);
static_assert(offsetof(RZAudioCueEntry, weights) == 56);
static_assert(offsetof(RZAudioCueEntry, refs) == 60);
static_assert(sizeof(RZAudioCueEntry) == 72);

namespace vel::resource_types {
inline constexpr uint32_t kCueEntryWeighted = 1;
inline constexpr uint32_t kCueEntryBankRefs = 0x80000000u;
inline constexpr uint32_t kCueRefBankEntry = 2;  // a reference's kind once it names a bank entry
}  // namespace vel::resource_types
