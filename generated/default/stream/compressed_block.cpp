// Compressed package files: parsing the header and its tables out of the
// file's first bytes (reading further pieces through the file layer's read
// routine), copying a parsed header, and inflating one page.
#include "stream/compressed_block.h"

#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "stream/bu_stream.h"
#include "stream/stream_util.h"
#include "xdk/support.h"
#include "xdk/xdk_zlib.h"

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;
using namespace vel::stream;

KILN_IMAGE_STRING("zlib version", kZlibVersionString, "1.2.3");

namespace {

constexpr int kZOk = 0;
constexpr int kZSyncFlush = 2;
constexpr int kZStreamError = -2;

CompressedBlockReader* R(uint8_t* base, uint32_t reader) {
  return reinterpret_cast<CompressedBlockReader*>(kiln::memory::Translate(base, reader));
}

constexpr uint64_t kMaxTableBytes = 1u << 20;
// Deflate's largest expansion: a 258-byte match in two bits of code.
constexpr uint64_t kMaxInflateRatio = 1032;

uint32_t SeekCount(uint32_t total, uint32_t page_size) { return total / page_size + (total % page_size ? 1 : 0); }

// Header checks the format leaves to the reader: a page size of 0, a page
// count of 2^30 or more, tables that run into the first page, or no pages
// for a non-empty file make the file unreadable. The file layer sizes its
// decompression buffer from the largest share, so a share that no page can
// have is refused too: a share is part of the file (never above its total
// size) and comes out of one page's compressed bytes.
const char* HeaderProblem(const PkzHeader& h) {
  uint32_t page_size = h.pageSize, n = h.pageCount, total = h.totalSize;
  if (page_size == 0) return "page size 0";
  if (n >= (1u << 30)) return "page count too large";
  if (n == 0 && total != 0) return "no pages";
  if (h.largestShare > total) return "largest share above the total size";
  if (h.largestShare > kMaxInflateRatio * page_size) return "largest share above what one page inflates to";
  uint64_t tables_end = 28 + 4ull * n + 4ull * SeekCount(total, page_size);
  if (tables_end > h.firstPageOffset) return "tables run past the first page";
  // Tables come from the engine heap, whose exhaustion is fatal: a damaged
  // header must not ask for more than a 4 GiB file in 32 KiB pages needs.
  if (tables_end > 28 + kMaxTableBytes) return "tables too large";
  if (uint64_t(h.firstPageOffset) + uint64_t(n) * page_size > 0xFFFFFFFFull + uint64_t(page_size)) {
    return "pages lie past 4 GiB";
  }
  return nullptr;
}

// The share table must rise to the total size, no share above the largest
// share (the file layer sizes its buffer from it); seek entries name pages.
const char* TableProblem(uint8_t* base, const CompressedBlockReader* r) {
  uint32_t n = r->pageCount, prev = 0, largest = r->header.largestShare;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t end = Load<uint32_t>(base, r->shareTable + 4 * i);
    if (end < prev) return "share table falls";
    if (end - prev > largest) return "share above the largest share";
    prev = end;
  }
  if (n != 0 && prev != r->header.totalSize) return "share table does not end at the total size";
  uint32_t m = SeekCount(r->header.totalSize, r->header.pageSize);
  for (uint32_t k = 0; k < m; ++k) {
    if (Load<uint32_t>(base, r->seekTable + 4 * k) >= n) return "seek entry past the last page";
  }
  return nullptr;
}

// Sets up the reader's zlib stream for pages with a zlib header.
uint32_t InitInflate(PPCContext& ctx, uint8_t* base, uint32_t reader) {
  CompressedBlockReader* r = R(base, reader);
  r->zstream.nextIn = 0;
  r->zstream.zalloc = vel::guest::AddressOf(&CompressedBlock_ZAlloc);
  r->zstream.zfree = vel::guest::AddressOf(&CompressedBlock_ZFree);
  r->zstream.opaque = 0;
  return Call<uint32_t>(&xdk::inflateInit_, ctx, base, reader + uint32_t(offsetof(CompressedBlockReader, zstream)),
                        kZlibVersionString, uint32_t(sizeof(GuestZStream)));
}

void FreeTables(PPCContext& ctx, uint8_t* base, uint32_t reader) {
  CompressedBlockReader* r = R(base, reader);
  uint32_t share = r->shareTable, seek = r->seekTable;
  if (share) Call(&vel_MMMemoryMgr_FreeArray, ctx, base, share);
  if (seek) Call(&vel_MMMemoryMgr_FreeArray, ctx, base, seek);
  r = R(base, reader);
  r->shareTable = 0;
  r->seekTable = 0;
}

}  // namespace

// (reader, buffer, buffer size, context, read routine) -> bytes of header and
// tables, or 0 when the file is not a (readable) compressed package.
KILN_GUEST_FUNCTION(CompressedBlock_ParseHeader, 0x8230AC60) {
  uint32_t reader = ctx.r3.u32, buffer = ctx.r4.u32, size = ctx.r5.u32, context = ctx.r6.u32, read = ctx.r7.u32;
  if (size < sizeof(PkzHeader) || (size & 3) != 0) {
    KILN_LOG_WARN(vel, "[pkz] header buffer of {} bytes cannot hold the header", size);
    ctx.r3.u64 = 0;
    return;
  }
  xdk::CopyGuest(base, reader, buffer, sizeof(PkzHeader));
  CompressedBlockReader* r = R(base, reader);
  if (r->header.magic != kPkzMagic) {
    ctx.r3.u64 = 0;
    return;
  }
  if (const char* problem = HeaderProblem(r->header)) {
    KILN_LOG_ERROR(vel, "[pkz] damaged header: {}", problem);
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t n = r->header.pageCount;
  uint32_t m = SeekCount(r->header.totalSize, r->header.pageSize);
  r->pageCount = n;
  r->shareTable = 0;
  r->seekTable = 0;
  uint32_t share = GlobalAlloc(ctx, base, 4 * n);
  R(base, reader)->shareTable = share;
  uint32_t seek = GlobalAlloc(ctx, base, 4 * m);
  R(base, reader)->seekTable = seek;
  if ((n && !share) || (m && !seek)) {
    KILN_LOG_ERROR(vel, "[pkz] no memory for the tables ({} and {} entries)", n, m);
    FreeTables(ctx, base, reader);
    ctx.r3.u64 = 0;
    return;
  }
  // Both tables follow the header; further buffer-sized pieces of the file
  // are read into the same buffer as the copy reaches its end.
  uint32_t cursor = sizeof(PkzHeader), file_offset = 0;
  auto fill = [&](uint32_t table, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      if (cursor == size) {
        file_offset += size;
        vel::guest::CallAt(read, ctx, base, context, buffer, size, file_offset);
        cursor = 0;
      }
      Store<uint32_t>(base, table + 4 * i, Load<uint32_t>(base, buffer + cursor));
      cursor += 4;
    }
  };
  fill(share, n);
  fill(seek, m);
  if (const char* problem = TableProblem(base, R(base, reader))) {
    KILN_LOG_ERROR(vel, "[pkz] damaged tables: {}", problem);
    FreeTables(ctx, base, reader);
    ctx.r3.u64 = 0;
    return;
  }
  InitInflate(ctx, base, reader);
  ctx.r3.u64 = 28 + 4 * n + 4 * m;
}

// (destination reader, source reader) -> zlib's result of initialising the
// destination's stream.
KILN_GUEST_FUNCTION(CompressedBlock_CopyHeader, 0x8230AB48) {
  uint32_t dest = ctx.r3.u32, src = ctx.r4.u32;
  xdk::CopyGuest(base, dest, src, sizeof(PkzHeader));
  CompressedBlockReader* d = R(base, dest);
  const CompressedBlockReader* s = R(base, src);
  if (d->header.magic != kPkzMagic) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t n = d->header.pageCount;
  uint32_t m = d->header.pageSize ? SeekCount(d->header.totalSize, d->header.pageSize) : 0;
  if (HeaderProblem(d->header) || (n && !s->shareTable) || (m && !s->seekTable)) {
    KILN_LOG_ERROR(vel, "[pkz] copying a header that was not parsed");
    d->shareTable = 0;
    d->seekTable = 0;
    ctx.r3.s64 = kZStreamError;
    return;
  }
  d->pageCount = n;
  uint32_t src_share = s->shareTable, src_seek = s->seekTable;
  uint32_t share = GlobalAlloc(ctx, base, 4 * n);
  R(base, dest)->shareTable = share;
  uint32_t seek = GlobalAlloc(ctx, base, 4 * m);
  R(base, dest)->seekTable = seek;
  if (share) xdk::CopyGuest(base, share, src_share, 4 * n);
  if (seek) xdk::CopyGuest(base, seek, src_seek, 4 * m);
  ctx.r3.u64 = InitInflate(ctx, base, dest);
}

// (page index, compressed bytes, their count, reader) -> 1 when the page
// inflated to its whole share, else 0. The stream is reset in every case.
KILN_GUEST_FUNCTION(CompressedBlock_InflatePage, 0x8230AAB0) {
  uint32_t page = ctx.r3.u32, data = ctx.r4.u32, count = ctx.r5.u32, reader = ctx.r6.u32;
  CompressedBlockReader* r = R(base, reader);
  if (page >= r->pageCount || r->shareTable == 0) {
    KILN_LOG_ERROR(vel, "[pkz] page {} of {} does not exist", page, static_cast<uint32_t>(r->pageCount));
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t end = Load<uint32_t>(base, r->shareTable + 4 * page);
  uint32_t start = page == 0 ? 0 : Load<uint32_t>(base, r->shareTable + 4 * (page - 1));
  uint32_t share = end - start;
  r->zstream.nextIn = data;
  r->zstream.availIn = count;
  r->zstream.nextOut = static_cast<uint32_t>(r->output);
  r->lastShare = share;
  r->zstream.availOut = share;
  uint32_t z = reader + uint32_t(offsetof(CompressedBlockReader, zstream));
  int32_t result = Call<int32_t>(&xdk::inflate, ctx, base, z, kZSyncFlush);
  uint32_t missing = R(base, reader)->zstream.availOut;
  Call(&xdk::inflateReset, ctx, base, z);
  // A sound page fills its share exactly; a page that ends short is damaged.
  bool ok = result == kZOk && missing == 0;
  if (!ok) KILN_LOG_ERROR(vel, "[pkz] page {} does not inflate (zlib {}, {} bytes short)", page, result, missing);
  ctx.r3.u64 = ok ? 1 : 0;
}

KILN_GUEST_FUNCTION(CompressedBlock_EndInflate, 0x8230AAA8) {
  uint32_t reader = ctx.r3.u32;
  Call(&xdk::inflateEnd, ctx, base, reader + uint32_t(offsetof(CompressedBlockReader, zstream)));
}

// zlib's allocation callback: (opaque, items, size) -> block or 0.
KILN_GUEST_FUNCTION(CompressedBlock_ZAlloc, 0x8230AA98) {
  uint64_t bytes = uint64_t(ctx.r4.u32) * ctx.r5.u32;
  ctx.r3.u64 = bytes > 0xFFFFFFFFull ? 0 : GlobalAlloc(ctx, base, static_cast<uint32_t>(bytes));
}

KILN_GUEST_FUNCTION(CompressedBlock_ZFree, 0x8230AAA0) {
  uint32_t block = ctx.r4.u32;
  Call(&vel_MMMemoryMgr_FreeArray, ctx, base, block);
}
