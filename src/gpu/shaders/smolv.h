// Our compact encoding of SPIR-V modules for the embedded shader cache (the
// byte format is written down in docs/formats/smolv.md). Decoding bounds every
// read and caps the decoded size, so a corrupt stream fails instead of
// overrunning; only streams made by our encoder can be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vel::gpu {

inline constexpr uint32_t kSmolvMagic = 0x4C4F4D53;   // the bytes "SMOL"
inline constexpr uint32_t kSmolvVersion = 1;
inline constexpr uint32_t kSmolvHeaderBytes = 12;
inline constexpr uint32_t kSmolvMaxDecoded = 64u << 20;  // 64 MiB

// Decoded size in bytes named by the stream's header, or 0 when the header is
// invalid (magic, version, size not a multiple of 4, under 20 bytes, over the
// cap, or more than the stream could ever produce from its own length).
uint32_t SmolvDecodedSize(const uint8_t* data, size_t size);

// Decodes into out, which must be exactly SmolvDecodedSize bytes. False on any
// malformed varint, truncation, or a stream that does not end exactly where
// the decoded module ends.
bool SmolvDecode(const uint8_t* data, size_t size, uint8_t* out, size_t outSize);

// Encodes any sequence of at least 5 words (a SPIR-V module; invalid
// instruction streams round-trip too). Used by the cache generator and tests.
std::vector<uint8_t> SmolvEncode(std::span<const uint32_t> words);

}  // namespace vel::gpu
