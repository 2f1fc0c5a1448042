// Delivering a block record's data: a plain file's bytes as they are, a
// compressed package's page inflated.
#include <algorithm>

#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "stream/compressed_block.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/support.h"

// (file, record, destination, size in/out) -> 0, or 3 when a page does not
// inflate (its size becomes 0 and the file's name is reported).
KILN_GUEST_FUNCTION(vel_STFile_DeliverWindow, 0x821B76F0) {
  uint32_t file = ctx.r3.u32, record = ctx.r4.u32, dest = ctx.r5.u32, size_ptr = ctx.r6.u32;
  auto* f = vel::mem::at<STFile>(file);
  const auto* w = vel::mem::at<STRequest>(record);
  if (!f->compressed) {
    uint32_t n = std::min<uint32_t>(w->valid, kiln::memory::Load<uint32_t>(base, size_ptr));
    xdk::CopyGuest(base, dest, w->buffer, n);
    kiln::memory::Store<uint32_t>(base, size_ptr, n);
    ctx.r3.u64 = 0;
    return;
  }
  auto& r = f->reader;
  uint32_t page_size = r.header.pageSize, pages = r.header.pageCount;
  uint32_t page = page_size ? uint32_t((uint64_t(w->offset) - uint32_t(r.header.firstPageOffset)) / page_size) : 0;
  if (page >= pages) page = pages ? pages - 1 : 0;
  uint32_t count = page + 1 == pages ? uint32_t(r.header.compressedSize) - (pages - 1) * page_size : page_size;
  r.output = dest;
  uint32_t reader = file + uint32_t(offsetof(STFile, reader));
  bool ok = (vel::guest::Call<uint32_t>(&CompressedBlock_InflatePage, ctx, base, page, uint32_t(w->buffer), count,
                                        reader) & 0xFF) != 0;
  r.output = 0;
  if (!ok) {
    kiln::memory::Store<uint32_t>(base, size_ptr, 0);
    vel::guest::CallAt(vel::files::kReportReadError, ctx, base, file + 8);
    ctx.r3.u64 = vel::files::status::kIoError;
    return;
  }
  uint32_t end = kiln::memory::Load<uint32_t>(base, uint32_t(r.shareTable) + 4 * page);
  uint32_t start = page ? kiln::memory::Load<uint32_t>(base, uint32_t(r.shareTable) + 4 * (page - 1)) : 0;
  kiln::memory::Store<uint32_t>(base, size_ptr, end - start);
  ctx.r3.u64 = 0;
}
