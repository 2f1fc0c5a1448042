// Streamed-track index: the 120-byte track header (the "stream header" the
// streamed voices read), the per-group hash table and the loaded index
// block, and the audio manager's words that hold the main index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

// One track of a group (120 bytes, in memory and in files of version 11 on).
struct ADStreamTrackHeader {
  vel::be<uint32_t> id;           // 0xFFFFFFFF: empty record
  vel::be<uint32_t> payloadSize;  // stored size less firstLength and secondLength
  vel::be<uint64_t> position;
  vel::be<uint32_t> chainLink;    // next header of the same bucket (written by the loader)
  vel::be<uint32_t> reserved14;
  vel::be<uint32_t> words1to3[3];  // copied into the voice's stream state
  vel::be<float> value;
  vel::be<uint32_t> firstLength;
  vel::be<uint32_t> words4and5[2];  // +0x2C: the sequence switch word
  vel::be<uint32_t> secondLength;
  vel::be<uint32_t> word6;          // +0x38: sample count
  uint8_t waveFormat[52];           // +0x3C: the console's compressed-audio wave format
  vel::be<uint32_t> quarterWord;    // divided by 4 after loading
  vel::be<uint32_t> reserved74;
};
static_assert(offsetof(ADStreamTrackHeader, position) == 8);
static_assert(offsetof(ADStreamTrackHeader, chainLink) == 0x10);
static_assert(offsetof(ADStreamTrackHeader, words1to3) == 0x18);
static_assert(offsetof(ADStreamTrackHeader, value) == 0x24);
static_assert(offsetof(ADStreamTrackHeader, firstLength) == 0x28);
static_assert(offsetof(ADStreamTrackHeader, words4and5) == 0x2C);
static_assert(offsetof(ADStreamTrackHeader, secondLength) == 0x34);
static_assert(offsetof(ADStreamTrackHeader, word6) == 0x38);
static_assert(offsetof(ADStreamTrackHeader, waveFormat) == 0x3C);
static_assert(offsetof(ADStreamTrackHeader, quarterWord) == 0x70);
static_assert(sizeof(ADStreamTrackHeader) == 120);

// A group's hash table (12 bytes): chain heads in a separate block.
struct ADStreamTrackTable {
  vel::be<uint32_t> buckets;  // bucketCount chain heads
  vel::be<uint32_t> bucketCount;
  vel::be<uint32_t> entryCount;
};
static_assert(sizeof(ADStreamTrackTable) == 12);

namespace vel::voices::streams {

inline constexpr uint32_t kTrackBuckets = 3001;
inline constexpr uint32_t kEmptyTrack = 0xFFFFFFFFu;
// Version from which track headers are stored in their in-memory layout.
inline constexpr uint32_t kInMemoryHeaderVersion = 11;
inline constexpr uint32_t kOlderHeaderBytes = 108;

// Bytes of the loaded index block for A tracks per group and B groups: the
// B keys, the B table pointers, the B tables and the A x B headers.
inline constexpr uint64_t IndexBlockBytes(uint64_t tracks_per_group, uint64_t groups) {
  return sizeof(ADStreamTrackHeader) * tracks_per_group * groups + 20 * groups;
}

// The audio manager's words of the main index.
inline constexpr uint32_t kMainVersion = 0x824C3D40u;
inline constexpr uint32_t kMainGroupCount = 0x824C4510u;
inline constexpr uint32_t kMainBlockCopy = 0x824C4514u;
inline constexpr uint32_t kMainGroupTable = 0x824C455Cu;
inline constexpr uint32_t kMainBlock = 0x824C4568u;
inline constexpr uint32_t kMainTracksPerGroup = 0x824C456Cu;

// Bit of the file manager's I/O gate word (vel::files::kIoGate) that tells a
// streamed-track index was read; bits 0x1 and 0x4 belong to start-up and the
// audio load thread.
inline constexpr uint32_t kTrackIndexRead = 0x2;

// Options of the index file's stream open.
inline constexpr uint32_t kIndexOpenFlags = 0x11;

// The header of `identifier` in one group hash table, or 0 (a table without
// buckets holds none).
uint32_t FindTrack(uint8_t* base, uint32_t table, uint32_t identifier);

}  // namespace vel::voices::streams

KILN_GUEST_DECLARE(vel_ADStreamTrack_Open);         // (path, version*, A*, B*, size* or 0, block*, copy*, table*, 4 list outputs) -> 1/0
KILN_GUEST_DECLARE(vel_ADStreamTrack_ReadHeader);   // (stream, header): one older-format header
KILN_GUEST_DECLARE(vel_ADAudioBank_FindEntryById);  // (identifier, group) -> header or 0
KILN_GUEST_DECLARE(vel_ADStreamTrack_ValidateEntries);  // (track entry, group count, group table) -> bool
KILN_GUEST_DECLARE(vel_ADStreamTrack_NextEntry);    // (table, header or 0) -> next header or 0
