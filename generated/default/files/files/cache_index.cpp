// Loading the utility-drive cache index: the index file (version, entry
// count, entries of name, 8-byte signature and bitmap position) and the
// bitmap file (version, then per entry a block count and its bitmap words).
#include <vector>

#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/support.h"
#include "xdk/xdk_file_io.h"
#include "xdk/xdk_strings.h"

KILN_IMAGE_STRING("cache index file name", vel::files::kIndexNameFormat, "%c:\\cache.idx");
KILN_IMAGE_STRING("cache bitmap file name", vel::files::kBitmapNameFormat, "%c:\\cache.bmp");

namespace {

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;
using vel::guest::CallVirtual;

constexpr uint32_t kIndexEntryBytes = 260 + vel::files::kCacheSignatureBytes + 4;  // 272

// Writes count bytes of the buffer at offset 0 through the file's raw write.
void CacheWrite(PPCContext& ctx, uint8_t* base, uint32_t file, uint32_t buffer, uint32_t count) {
  vel::guest::StackFrame frame(ctx, base, 16);
  Store<uint32_t>(base, frame.local(0), count);
  CallVirtual<uint32_t>(ctx, base, file, vel::files::slot::kRawWrite, buffer, uint64_t(0), frame.local(0));
}

// Writes the empty index {1, 0} or bitmap {1}.
void CacheWriteEmpty(PPCContext& ctx, uint8_t* base, uint32_t file, uint32_t words) {
  vel::guest::StackFrame frame(ctx, base, 16);
  Store<uint32_t>(base, frame.local(0), 1);
  Store<uint32_t>(base, frame.local(4), 0);
  CacheWrite(ctx, base, file, frame.local(0), 4 * words);
}

// The file's whole contents, or nothing when the read fails.
bool CacheReadAll(PPCContext& ctx, uint8_t* base, uint32_t file, std::vector<uint8_t>& out) {
  uint64_t size = vel::mem::at<STFile>(file)->size;
  if (size > 0x10000000u) return false;
  uint32_t block = vel::memory::Alloc(ctx, base, uint32_t(size) + 16, 16);
  if (block == 0) return false;
  vel::guest::StackFrame frame(ctx, base, 16);
  Store<uint32_t>(base, frame.local(0), uint32_t(size));
  uint32_t r = CallVirtual<uint32_t>(ctx, base, file, vel::files::slot::kRawRead, block, uint64_t(0), frame.local(0));
  bool ok = r == 0 && Load<uint32_t>(base, frame.local(0)) == uint32_t(size);
  out.resize(size_t(size));
  for (uint32_t i = 0; ok && i < size; ++i) out[i] = Load<uint8_t>(base, block + i);
  vel::memory::FreeUser(ctx, base, block);
  return ok;
}

uint32_t CacheWord(const std::vector<uint8_t>& b, uint64_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Opens (or creates) a catalogue file named by the image's format with 'Z'.
uint32_t CacheOpen(PPCContext& ctx, uint8_t* base, uint32_t format, uint32_t buffer, bool& existed) {
  std::string name = xdk::FormatGuest(base, format, [n = 0]() mutable -> uint64_t { return n++ == 0 ? 90 : 0; });
  vel::guest::StackFrame frame(ctx, base, 272);
  uint32_t path = frame.local(0), flag = frame.local(264);
  uint32_t i = 0;
  for (; i < name.size() && i + 1 < vel::files::kPathBytes; ++i) Store<uint8_t>(base, path + i, uint8_t(name[i]));
  Store<uint8_t>(base, path + i, 0);
  Store<uint8_t>(base, flag, 0);
  uint32_t file = Call<uint32_t>(&vel_STFile_OpenStream, ctx, base, path, buffer, flag);
  existed = Load<uint8_t>(base, flag) != 0;
  return file;
}

}  // namespace

// (file manager, index path buffer, bitmap path buffer) -> 0 loaded, 1 a
// file cannot be opened or read, 2 the files do not match (the index must be
// deleted). The index length 8 + n x 272 is computed in 64 bits, and an entry
// whose bitmap record runs past the bitmap file is a mismatch.
KILN_GUEST_FUNCTION(vel_STCache_LoadCatalogue, 0x821BB5B0) {
  uint32_t mgr = ctx.r3.u32, index_buffer = ctx.r4.u32, bitmap_buffer = ctx.r5.u32;
  bool index_existed = false, bitmap_existed = false;
  uint32_t index = CacheOpen(ctx, base, vel::files::kIndexNameFormat, index_buffer, index_existed);
  uint32_t bitmap = index ? CacheOpen(ctx, base, vel::files::kBitmapNameFormat, bitmap_buffer, bitmap_existed) : 0;
  auto close_both = [&] {
    if (index) Call(&vel_STFile_Release, ctx, base, index);
    if (bitmap) Call(&vel_STFile_Release, ctx, base, bitmap);
  };
  if (index == 0 || bitmap == 0) {
    close_both();
    ctx.r3.u64 = 1;
    return;
  }
  if (!index_existed || vel::mem::at<STFile>(index)->size < 8) CacheWriteEmpty(ctx, base, index, 2);
  if (!bitmap_existed || vel::mem::at<STFile>(bitmap)->size < 4) CacheWriteEmpty(ctx, base, bitmap, 1);
  std::vector<uint8_t> idx, bmp;
  if (!CacheReadAll(ctx, base, index, idx) || !CacheReadAll(ctx, base, bitmap, bmp)) {
    close_both();
    ctx.r3.u64 = 1;
    return;
  }
  close_both();
  bool usable = idx.size() >= 8 && bmp.size() >= 4 && CacheWord(idx, 0) == 1 && CacheWord(bmp, 0) == 1;
  uint64_t n = usable ? CacheWord(idx, 4) : 0;
  usable = usable && n <= vel::files::kCacheIndexSlots && uint64_t(idx.size()) == 8 + n * kIndexEntryBytes;
  // Every entry's bitmap record must lie inside the bitmap file.
  for (uint64_t k = 0; usable && k < n; ++k) {
    uint64_t at = 8 + k * kIndexEntryBytes;
    uint64_t record = uint64_t(CacheWord(idx, at + 268)) + 4;
    if (record + 4 > bmp.size()) {
      usable = false;
      break;
    }
    uint64_t words = (uint64_t(CacheWord(bmp, record)) + 31) / 32;
    usable = record + 4 + 4 * words <= bmp.size();
  }
  if (!usable) {
    ctx.r3.u64 = 2;
    return;
  }
  auto* m = vel::mem::at<STFileMgr>(mgr);
  uint32_t table = vel::memory::Alloc(ctx, base, 4 * vel::files::kCacheIndexSlots, 16);
  xdk::FillGuest(base, table, 0, 4 * vel::files::kCacheIndexSlots);
  m->cacheIndex = table;
  m->cacheIndexCount = 0;
  for (uint64_t k = 0; k < n; ++k) {
    uint64_t at = 8 + k * kIndexEntryBytes;
    uint32_t entry = vel::memory::Alloc(ctx, base, vel::files::kCacheEntrySize, 16);
    xdk::FillGuest(base, entry, 0, vel::files::kCacheEntrySize);
    for (uint32_t i = 0; i < 259; ++i) Store<uint8_t>(base, entry + i, idx[at + i]);
    uint64_t record = uint64_t(CacheWord(idx, at + 268)) + 4;
    uint32_t blocks = CacheWord(bmp, record);
    uint32_t words = uint32_t((uint64_t(blocks) + 31) / 32);
    uint32_t bits = vel::memory::Alloc(ctx, base, 4 * words + 4, 16);
    for (uint32_t w = 0; w < words; ++w) Store<uint32_t>(base, bits + 4 * w, CacheWord(bmp, record + 4 + 4 * w));
    uint32_t signature = vel::memory::Alloc(ctx, base, vel::files::kCacheSignatureBytes, 16);
    for (uint32_t i = 0; i < vel::files::kCacheSignatureBytes; ++i) Store<uint8_t>(base, signature + i, idx[at + 260 + i]);
    Store<uint32_t>(base, entry + 260, blocks);
    Store<uint32_t>(base, entry + 264, bits);
    Store<uint32_t>(base, entry + 268, signature);
    Store<uint32_t>(base, table + 4 * uint32_t(k), entry);
    m->cacheIndexCount = uint32_t(k + 1);
  }
  m->signatureLength = vel::files::kCacheSignatureBytes;
  ctx.r3.u64 = 0;
}

namespace {

void CachePut32(std::vector<uint8_t>& b, uint32_t v) {
  for (int k = 24; k >= 0; k -= 8) b.push_back(uint8_t(v >> k));
}

// Writes a host image whole from offset 0 and returns the file to write
// through. A file longer than the image is deleted and created again first:
// bytes left behind the image would make the next load refuse the index.
uint32_t CacheWriteImage(PPCContext& ctx, uint8_t* base, uint32_t file, uint32_t format, uint32_t buffer,
                         const std::vector<uint8_t>& image) {
  if (vel::mem::at<STFile>(file)->size > image.size()) {
    Call(&vel_STFile_Release, ctx, base, file);
    Call<uint32_t>(&xdk::DeleteFileA, ctx, base, buffer);
    bool existed = false;
    file = CacheOpen(ctx, base, format, buffer, existed);
    if (file == 0) return 0;
  }
  uint32_t block = vel::memory::Alloc(ctx, base, uint32_t(image.size()) + 16, 16);
  if (block != 0) {
    for (uint32_t i = 0; i < image.size(); ++i) Store<uint8_t>(base, block + i, image[i]);
    CacheWrite(ctx, base, file, block, uint32_t(image.size()));
    vel::memory::FreeUser(ctx, base, block);
  }
  return file;
}

}  // namespace

// (): writes the index and bitmap files when the index is dirty. Both images
// are built under the cache-index lock: the index holds the non-empty slots
// in slot order (name, signature, bitmap record position minus 4), the
// bitmap file one record per entry (block count, then its words). The images
// are sized to the records they hold, so no entry's bitmap is cut or written
// past its area, and a file that was longer is made again at the image's
// length. When either file cannot be opened nothing is written and
// the index stays dirty.
KILN_GUEST_FUNCTION(vel_STFileMgr_SaveCacheIndex, 0) {
  auto* m = vel::mem::at<STFileMgr>(vel::files::kFileMgr);
  if (m->cacheIndexDirty == 0) return;
  bool existed = false;
  vel::guest::StackFrame frame(ctx, base, 528);
  uint32_t index = CacheOpen(ctx, base, vel::files::kIndexNameFormat, frame.local(0), existed);
  uint32_t bitmap = index ? CacheOpen(ctx, base, vel::files::kBitmapNameFormat, frame.local(264), existed) : 0;
  if (index == 0 || bitmap == 0) {
    if (index) Call(&vel_STFile_Release, ctx, base, index);
    return;
  }
  uint32_t lock = vel::files::kFileMgr + uint32_t(offsetof(STFileMgr, cacheIndexLock));
  vel::base::Lock(ctx, base, lock);
  uint32_t s = m->signatureLength, table = m->cacheIndex, slots = m->cacheIndexCount;
  std::vector<uint8_t> idx, bmp;
  CachePut32(idx, 1);
  CachePut32(idx, 0);
  CachePut32(bmp, 1);
  uint32_t entries = 0;
  for (uint32_t k = 0; table != 0 && k < slots; ++k) {
    uint32_t entry = Load<uint32_t>(base, table + 4 * k);
    if (entry == 0) continue;
    ++entries;
    for (uint32_t i = 0; i < 260; ++i) idx.push_back(Load<uint8_t>(base, entry + i));
    uint32_t signature = Load<uint32_t>(base, entry + 268);
    for (uint32_t i = 0; i < s; ++i) idx.push_back(signature ? Load<uint8_t>(base, signature + i) : 0);
    CachePut32(idx, uint32_t(bmp.size()) - 4);
    uint32_t blocks = Load<uint32_t>(base, entry + 260), bits = Load<uint32_t>(base, entry + 264);
    CachePut32(bmp, blocks);
    uint32_t words = uint32_t((uint64_t(blocks) + 31) / 32);
    for (uint32_t w = 0; w < words; ++w) CachePut32(bmp, bits ? Load<uint32_t>(base, bits + 4 * w) : 0);
  }
  for (int k = 0; k < 4; ++k) idx[4 + k] = uint8_t(entries >> (24 - 8 * k));
  m->cacheIndexDirty = 0;
  vel::base::Unlock(ctx, base, lock);
  index = CacheWriteImage(ctx, base, index, vel::files::kIndexNameFormat, frame.local(0), idx);
  bitmap = CacheWriteImage(ctx, base, bitmap, vel::files::kBitmapNameFormat, frame.local(264), bmp);
  if (index) Call(&vel_STFile_Release, ctx, base, index);
  if (bitmap) Call(&vel_STFile_Release, ctx, base, bitmap);
}
