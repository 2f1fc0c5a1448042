// Block arithmetic of file objects: where the 32 KiB block (plain file) or
// page (compressed package) holding a position starts and how long it is,
// which of a file's two block records holds an offset, and the path of a
// file's copy on the utility drive.
#include <string>

#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

namespace {

using kiln::memory::Load;
using kiln::memory::Store;

// Share table entry i (cumulative uncompressed end of page i).
uint32_t FileBlockEnd(uint8_t* base, const CompressedBlockReader& r, uint32_t i) {
  return Load<uint32_t>(base, uint32_t(r.shareTable) + 4 * i);
}

// Page index of the page holding an uncompressed offset.
uint32_t FileBlockPage(uint8_t* base, const CompressedBlockReader& r, uint64_t offset) {
  uint32_t stride = r.header.pageSize, total = r.header.totalSize;
  if (stride == 0) return 0;  // not a usable map: everything in page 0
  uint64_t buckets = (uint64_t(total) + stride - 1) / stride;
  uint64_t bucket = offset / stride;
  if (buckets != 0 && bucket > buckets - 1) bucket = buckets - 1;
  uint32_t k = Load<uint32_t>(base, uint32_t(r.seekTable) + 4 * uint32_t(bucket));
  if (k > 0 && offset < FileBlockEnd(base, r, k - 1)) --k;
  return k;
}

STFile* FileBlockRec(uint32_t file) { return vel::mem::at<STFile>(file); }

}  // namespace

// (reader, uncompressed offset u64) -> the file offset of the page holding it.
KILN_GUEST_FUNCTION(vel_STFile_MapPackagePos, 0x821B6D98) {
  const auto& r = *vel::mem::at<CompressedBlockReader>(ctx.r3.u32);
  uint64_t page = FileBlockPage(base, r, ctx.r4.u64);
  ctx.r3.u64 = uint64_t(r.header.firstPageOffset) + page * uint32_t(r.header.pageSize);
}

// (file, position u64) -> the position where its block's data starts: the
// position rounded down to 32 KiB, or for a compressed package the
// uncompressed start of the page holding it.
KILN_GUEST_FUNCTION(vel_STFile_GetBlockStart, 0x821B96A8) {
  const STFile& f = *FileBlockRec(ctx.r3.u32);
  uint64_t position = ctx.r4.u64;
  if (!f.compressed) {
    ctx.r3.u64 = position & ~uint64_t(vel::files::kBlockBytes - 1);
    return;
  }
  uint32_t page = FileBlockPage(base, f.reader, position);
  ctx.r3.u64 = page == 0 ? 0 : FileBlockEnd(base, f.reader, page - 1);
}

// (file, offset u64) -> the bytes of its block: a page's share for a
// compressed package; 32768 for a plain file, size - offset for the last block.
KILN_GUEST_FUNCTION(vel_STFile_GetBlockLength, 0x821B78A0) {
  const STFile& f = *FileBlockRec(ctx.r3.u32);
  uint64_t offset = ctx.r4.u64;
  if (f.compressed) {
    uint32_t page = FileBlockPage(base, f.reader, offset);
    uint32_t end = FileBlockEnd(base, f.reader, page);
    ctx.r3.u64 = page == 0 ? end : end - FileBlockEnd(base, f.reader, page - 1);
    return;
  }
  uint64_t size = f.size;
  ctx.r3.u64 = offset + vel::files::kBlockBytes >= size ? uint32_t(size > offset ? size - offset : 0)
                                                        : vel::files::kBlockBytes;
}

// (file, record out, offset u64) -> 1 with the first of the two block
// records whose [offset, offset + valid) holds the offset; else 0 with the
// least recently used one (smallest sequence, the first on a tie). An offset
// of -1 matches nothing.
KILN_GUEST_FUNCTION(vel_STFile_FindReadAheadWindow, 0x821B7800) {
  uint32_t file = ctx.r3.u32, out = ctx.r4.u32;
  uint64_t offset = ctx.r5.u64;
  const STFile& f = *FileBlockRec(file);
  for (uint32_t i = 0; i < 2; ++i) {
    const STRequest& r = f.requests[i];
    uint64_t start = RecordOffset(r);
    if (offset != ~0ull && offset >= start && offset < start + RecordValid(r)) {
      Store<uint32_t>(base, out, file + uint32_t(offsetof(STFile, requests)) + 40 * i);
      ctx.r3.u64 = 1;
      return;
    }
  }
  uint32_t pick = uint32_t(f.requests[1].sequence) < uint32_t(f.requests[0].sequence) ? 1 : 0;
  Store<uint32_t>(base, out, file + uint32_t(offsetof(STFile, requests)) + 40 * pick);
  ctx.r3.u64 = 0;
}

// (name, out path): the file's copy on the utility drive, "Z:" followed by
// the name's base name from its last separator on ("Z:\" + name when it has
// none).
KILN_GUEST_FUNCTION(vel_STFile_GetCachePath, 0x821B6528) {
  uint32_t name = ctx.r3.u32, out = ctx.r4.u32;
  std::string text;
  for (uint32_t i = 0; i < vel::files::kPathBytes; ++i) {
    char c = static_cast<char>(Load<uint8_t>(base, name + i));
    if (!c) break;
    text.push_back(c);
  }
  size_t cut = text.find_last_of("\\/");
  std::string path = "Z:" + (cut == std::string::npos ? "\\" + text : text.substr(cut));
  if (path.size() >= vel::files::kPathBytes) path.resize(vel::files::kPathBytes - 1);
  for (size_t i = 0; i < path.size(); ++i) Store<uint8_t>(base, out + uint32_t(i), uint8_t(path[i]));
  Store<uint8_t>(base, out + uint32_t(path.size()), 0);
}

KILN_GUEST_ALIAS(vel_STFile_BlockStart, vel_STFile_GetBlockStart);
