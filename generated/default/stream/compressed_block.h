// Reader of compressed package files (".pkz"): a header with a share table
// and a seek table, then fixed-size pages that each hold one sync-flushed,
// unfinished zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"
#include "xdk/xdk_zlib.h"

struct PkzHeader {
  vel::be<uint32_t> magic;
  vel::be<uint32_t> pageSize;
  vel::be<uint32_t> firstPageOffset;
  vel::be<uint32_t> largestShare;
  vel::be<uint32_t> pageCount;
  vel::be<uint32_t> compressedSize;
  vel::be<uint32_t> totalSize;
};
static_assert(sizeof(PkzHeader) == 28);

struct CompressedBlockReader {
  PkzHeader header;
  vel::be<uint32_t> pageCount;
  vel::be<uint32_t> shareTable;
  vel::be<uint32_t> seekTable;
  vel::be<uint32_t> output;     // set by the file layer before each page
  vel::be<uint32_t> lastShare;  // share of the page inflated last
  vel::be<uint32_t> unused48;
  GuestZStream zstream;
};
static_assert(offsetof(CompressedBlockReader, pageCount) == 28);
static_assert(offsetof(CompressedBlockReader, shareTable) == 32);
static_assert(offsetof(CompressedBlockReader, seekTable) == 36);
static_assert(offsetof(CompressedBlockReader, output) == 40);
static_assert(offsetof(CompressedBlockReader, lastShare) == 44);
static_assert(offsetof(CompressedBlockReader, zstream) == 52);
static_assert(sizeof(CompressedBlockReader) == 108);

namespace vel::stream {
inline constexpr uint32_t kPkzMagic = 0xBABEB1B0u;
inline constexpr uint32_t kZlibVersionString = 0x8202C5C8u;
}  // namespace vel::stream

KILN_GUEST_DECLARE(CompressedBlock_ParseHeader);  // (reader, buffer, size, context, read routine) -> bytes or 0
KILN_GUEST_DECLARE(CompressedBlock_CopyHeader);   // (dest, src) -> zlib result
KILN_GUEST_DECLARE(CompressedBlock_InflatePage);  // (page, data, count, reader) -> 1/0
KILN_GUEST_DECLARE(CompressedBlock_EndInflate);   // (reader)
KILN_GUEST_DECLARE(CompressedBlock_ZAlloc);       // (opaque, items, size) -> block
KILN_GUEST_DECLARE(CompressedBlock_ZFree);        // (opaque, block)
