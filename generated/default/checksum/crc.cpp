// CRC-32 (ISO-HDLC: zlib's and PNG's, reflected polynomial 0xEDB88320) and
// the CRC-64 table of ECMA-182 (reflected 0xC96C5795D7870F42), table driven,
// one lookup per byte; and the 16-bit comparison used with the engine's sort.
#include "checksum/checksum.h"

using kiln::memory::Load;
using kiln::memory::Store;
using namespace vel::checksum;

KILN_IMAGE_ZERO("CRC-32 table", kCrc32Table, 256 * 4);
KILN_IMAGE_ZERO("CRC-64 table", kCrc64Table, 256 * 8);

namespace {

uint32_t Reverse32(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}
uint64_t Reverse64(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1ull) << (63 - i);
  return r;
}

uint32_t Update(uint8_t* base, uint32_t c, uint8_t b) {
  return (c >> 8) ^ Load<uint32_t>(base, kCrc32Table + 4 * ((c ^ b) & 0xFF));
}

}  // namespace

// Entry i: the byte i bit-reversed into the top byte, eight shifts with the
// polynomial 0x04C11DB7, the whole word bit-reversed (the reflected table).
KILN_GUEST_FUNCTION(Crc32_BuildTable, 0x82308C60) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = Reverse32(i);  // the reversed byte lands in the top byte
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    Store<uint32_t>(base, kCrc32Table + 4 * i, Reverse32(c));
  }
}

KILN_GUEST_FUNCTION(Crc32_Init, 0x82308F00) { Crc32_BuildTable(ctx, base); }

// (string) -> CRC-32 of its bytes before the NUL; 0 for "".
KILN_GUEST_FUNCTION(Crc32_String, 0x82308E68) {
  uint32_t s = ctx.r3.u32, c = 0xFFFFFFFFu;
  for (uint32_t i = 0;; ++i) {
    uint8_t b = Load<uint8_t>(base, s + i);
    if (b == 0) break;
    c = Update(base, c, b);
  }
  ctx.r3.u64 = c ^ 0xFFFFFFFFu;
}

// (address, count) -> CRC-32; 0 for a count of 0.
KILN_GUEST_FUNCTION(Crc32_Buffer, 0x82308EB8) {
  uint32_t a = ctx.r3.u32, n = ctx.r4.u32, c = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < n; ++i) c = Update(base, c, Load<uint8_t>(base, a + i));
  ctx.r3.u64 = c ^ 0xFFFFFFFFu;
}

// (table): the same construction in 64 bits with 0x42F0E1EBA9EA3693.
KILN_GUEST_FUNCTION(Crc64_BuildTable, 0x823104B8) {
  uint32_t table = ctx.r3.u32;
  for (uint64_t i = 0; i < 256; ++i) {
    uint64_t c = Reverse64(i);
    for (int k = 0; k < 8; ++k) c = (c & 0x8000000000000000ull) ? (c << 1) ^ 0x42F0E1EBA9EA3693ull : c << 1;
    Store<uint64_t>(base, table + 8 * static_cast<uint32_t>(i), Reverse64(c));
  }
}

// (a, b) -> unsigned 16-bit at a minus the one at b.
KILN_GUEST_FUNCTION(vel_CompareU16, 0x82310708) {
  int32_t a = Load<uint16_t>(base, ctx.r3.u32), b = Load<uint16_t>(base, ctx.r4.u32);
  ctx.r3.s64 = a - b;
}
