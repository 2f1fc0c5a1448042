// The package contents walk (vel_PKPackage_ReadChunks): a root header, then
// top-level chunks handed to their readers by id until the end-of-package
// chunk, the end of the data, a stream failure or the abort switch. In
// memory mode each payload is read whole into a block and parsed from a
// memory stream over it. Also the reader of chunk 61.
#include <cstring>

#include "base/record.h"
#include "files/files/files.h"
#include "files/packages/packages.h"
#include "files/resources/request_queue.h"
#include "kiln/logging.h"
#include "memory/linear_alloc.h"
#include "memory/memory_manager.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::Call;
using vel::guest::CallAt;

namespace vel::packages {
namespace {

constexpr uint32_t kPkgHeaderBytes = 12;
constexpr uint32_t kPkgIdentityBytes = 264;
constexpr uint32_t kPkgTextsBytes = 672;
constexpr uint32_t kPkgTextField = 32;
constexpr uint32_t kPkgPieceBytes = 0x8000;

uint64_t PkgStreamPos(uint8_t* base, uint32_t stream) {
  auto* s = Rec<BUStream>(base, stream);
  return static_cast<uint64_t>(s->windowPos) + static_cast<uint32_t>(s->pos);
}

bool PkgFailed(PPCContext& ctx, uint8_t* base, uint32_t stream) {
  return vel::guest::CallVirtual<bool>(ctx, base, stream, 1);
}

bool PkgAborted(uint8_t* base) { return vel::base::AtomicLoad8(kiln::memory::Translate(base, kAbortSwitch)) != 0; }

// Chunk 17: index, an unused word, name, second name.
void PkgReadIdentity(PPCContext& ctx, uint8_t* base, uint32_t package, uint32_t stream) {
  vel::guest::StackFrame frame(ctx, base, kPkgIdentityBytes);
  uint32_t buffer = frame.local(0);
  std::memset(kiln::memory::Translate(base, buffer), 0, kPkgIdentityBytes);
  Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, buffer, kPkgIdentityBytes);
  auto* p = Rec<PKPackage>(base, package);
  if (p->index == -1) {
    uint32_t index = vel::base::Load32(base, buffer);
    p->index = static_cast<int32_t>(index);
    if (index < kMaxPackages) vel::base::Store32(base, kPackageTable + 4 * index, package);
  }
  std::memcpy(p->name, kiln::memory::Translate(base, buffer + 8), sizeof(p->name));
  std::memcpy(p->secondName, kiln::memory::Translate(base, buffer + 136), sizeof(p->secondName));
}

// Chunk 26: three zero-terminated strings into the engine's three 32-byte
// text fields. At most 672 bytes are read; the rest of a longer payload is
// skipped, and each field keeps at most 31 characters and its zero.
void PkgReadTexts(PPCContext& ctx, uint8_t* base, uint32_t chunk, uint32_t stream) {
  uint32_t size = Rec<LDChunk>(base, chunk)->header.size;
  uint32_t n = size < kPkgTextsBytes ? size : kPkgTextsBytes;
  vel::guest::StackFrame frame(ctx, base, kPkgTextsBytes + 16);
  uint32_t buffer = frame.local(0);
  char* text = reinterpret_cast<char*>(kiln::memory::Translate(base, buffer));
  std::memset(text, 0, kPkgTextsBytes + 1);
  Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, buffer, n);
  if (size > n) Call<uint32_t>(&vel_LDChunk_Skip, ctx, base, chunk, stream);
  uint32_t at = 0;
  for (uint32_t field : {kBuildText0, kBuildText1, kBuildText2}) {
    char* dest = reinterpret_cast<char*>(kiln::memory::Translate(base, field));
    size_t len = at < n ? strnlen(text + at, n - at) : 0;
    size_t copy = len < kPkgTextField - 1 ? len : kPkgTextField - 1;
    std::memset(dest, 0, kPkgTextField);
    if (copy != 0) std::memcpy(dest, text + at, copy);
    at += static_cast<uint32_t>(len) + 1;
  }
}

// Hands one chunk to its reader. Returns false when the walk is to stop
// after it (the end-of-package chunk).
bool PkgDispatch(PPCContext& ctx, uint8_t* base, uint32_t package, uint32_t chunk, uint32_t stream,
                 uint64_t header_offset) {
  auto* p = Rec<PKPackage>(base, package);
  uint32_t id = Rec<LDChunk>(base, chunk)->header.id;
  uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(p->index));
  switch (id) {
    case 0:
    case 35:
    case 60:
      Call<uint32_t>(&vel_LDChunk_Skip, ctx, base, chunk, stream);
      return true;
    case 17:
      PkgReadIdentity(ctx, base, package, stream);
      return true;
    case 18:
      p->stringLibraryOffset = header_offset;
      CallAt(kExtLoadStringLibrary, ctx, base, package, chunk, stream);
      return true;
    case 19:
      CallAt(kExtLoadHudLibrary, ctx, base, package, chunk, stream);
      return true;
    case 24:
      CallAt(kExtReadClipData, ctx, base, kEnvMeshMgr, chunk, stream, index);
      return true;
    case 25:
      CallAt(kExtSelectLanguage, ctx, base, package, chunk, stream);
      return true;
    case 26:
      PkgReadTexts(ctx, base, chunk, stream);
      return true;
    case 37:
      Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, package + offsetof(PKPackage, header), 16u);
      Call<uint32_t>(&vel_LDChunk_End, ctx, base, chunk, stream);
      return true;
    case 38:
      CallAt(kExtEndOfPackage, ctx, base, index);
      return false;
    case 46:
      CallAt(kExtLoadEntityLinks, ctx, base, package, chunk, stream);
      return true;
    case 48:
      CallAt(kExtLoadEntityTable, ctx, base, package, chunk, stream);
      return true;
    case 59:
      return true;
    case 61:
      Call(&vel_PAK_DiscardChunk, ctx, base, chunk, stream);
      return true;
    case 63:
      Call<uint32_t>(&vel_LDChunk_End, ctx, base, chunk, stream);
      return true;
    default:
      break;
  }
  if (id >= 64) {
    // The table has 64 slots: data naming another id is skipped, not trusted.
    KILN_LOG_ERROR(vel, "[package] chunk id {} in package {} is not a package chunk: skipped", id, index);
    Call<uint32_t>(&vel_LDChunk_Skip, ctx, base, chunk, stream);
    return true;
  }
  uint32_t reader = vel::base::Load32(base, kChunkReaders + 4 * id);
  if (reader == 0) {
    Call<uint32_t>(&vel_LDChunk_Skip, ctx, base, chunk, stream);
  } else {
    vel::guest::CallVirtual(ctx, base, reader, 1, chunk, stream, package);
  }
  return true;
}

}  // namespace
}  // namespace vel::packages

// (package, stream, in-memory mode): reads and dispatches every chunk.
KILN_GUEST_FUNCTION(vel_PKPackage_ReadChunks, 0x821ABBB0) {
  using namespace vel::packages;
  uint32_t package = ctx.r3.u32, stream = ctx.r4.u32;
  bool memory = (ctx.r5.u32 & 0xFF) != 0;
  vel::guest::StackFrame frame(ctx, base, sizeof(LDChunk) + sizeof(BUMemStream));
  uint32_t chunk = frame.local(0), mem = frame.local(sizeof(LDChunk));
  std::memset(kiln::memory::Translate(base, chunk), 0, sizeof(LDChunk));
  // The root header is read and not examined.
  Call<uint32_t>(&vel_LDChunk_Read, ctx, base, chunk, stream);
  if (PkgFailed(ctx, base, stream)) return;
  bool ended = false;
  while (!ended && !PkgAborted(base)) {
    uint64_t header_offset = PkgStreamPos(base, stream);
    auto* c = Rec<LDChunk>(base, chunk);
    if (Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, chunk, kPkgHeaderBytes) < kPkgHeaderBytes) break;
    c = Rec<LDChunk>(base, chunk);
    uint32_t size = c->header.size;
    uint64_t start = header_offset + kPkgHeaderBytes;
    c->next = start;
    c->end = start + size;
    c->finished = 0;
    if (PkgFailed(ctx, base, stream)) break;
    if (size == 0) continue;
    uint32_t id = c->header.id;
    if (!memory || id == 59) {
      // A container's payload is read as top-level chunks in both modes.
      ended = !PkgDispatch(ctx, base, package, chunk, stream, header_offset);
      continue;
    }
    // Memory mode: one block of header room plus payload. A payload whose
    // size overflows that sum, or runs past the stream's known size, is
    // never allocated (the engine heap stops the program when it cannot give
    // a block): the walk ends there.
    uint64_t known = Rec<BUStream>(base, stream)->size;
    bool fits = size <= 0xFFFFFFFFu - kPkgHeaderBytes && (known == ~0ull || start + size <= known);
    uint32_t bytes = size + kPkgHeaderBytes;
    uint32_t block = fits ? vel::memory::Alloc(ctx, base, bytes, 16) : 0u;
    if (block == 0) {
      KILN_LOG_ERROR(vel, "[package] chunk {} of {} bytes cannot be held in memory: package {} read no further", id, size,
                     static_cast<int32_t>(Rec<PKPackage>(base, package)->index));
      break;
    }
    Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, block + kPkgHeaderBytes, size);
    if (PkgFailed(ctx, base, stream)) {
      vel::memory::FreeUser(ctx, base, block);
      break;
    }
    auto* m = Rec<BUMemStream>(base, mem);
    std::memset(static_cast<void*>(m), 0, sizeof(BUMemStream));
    m->base.vtable = vel::stream::kMemStreamTable;
    m->base.window = block;
    m->base.end = bytes;
    m->base.size = bytes;
    m->base.pos = kPkgHeaderBytes;
    m->base.mode = 1;
    c = Rec<LDChunk>(base, chunk);
    c->next = kPkgHeaderBytes;
    c->end = bytes;
    ended = !PkgDispatch(ctx, base, package, chunk, mem, header_offset);
    vel::memory::FreeUser(ctx, base, block);
    c = Rec<LDChunk>(base, chunk);
    c->next = start;
    c->end = start + size;
    Call(&vel_BUMemStream_FreeChunks, ctx, base, mem);
    Call(&vel_BUStream_BUStream_dtor, ctx, base, mem);
  }
  if (PkgAborted(base)) return;
  uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(Rec<PKPackage>(base, package)->index));
  if (!ended) CallAt(kExtEndOfPackage, ctx, base, index);
  OrFlags(base, package, flag::kContentsRead);
  CallAt(kExtOnPackageRead, ctx, base, stream, index);
}

// (chunk, stream): passes over chunk 61. With the file cache on, the payload
// is read through the stream in 32 KiB pieces into one scratch block;
// otherwise it is skipped by seeking.
KILN_GUEST_FUNCTION(vel_PAK_DiscardChunk, 0x821AC5D8) {
  using namespace vel::packages;
  uint32_t chunk = ctx.r3.u32, stream = ctx.r4.u32;
  if (vel::base::AtomicLoad8(kiln::memory::Translate(base, vel::files::kFileMgr)) == 0) {
    Call<uint32_t>(&vel_LDChunk_Skip, ctx, base, chunk, stream);
    return;
  }
  vel::guest::StackFrame frame(ctx, base, sizeof(MMScratchPiece));
  uint32_t piece = frame.local(0);
  Call(&vel_MMScratchStack_Alloc32K, ctx, base, piece);
  uint32_t block = Rec<MMScratchPiece>(base, piece)->address;
  uint64_t end = Rec<LDChunk>(base, chunk)->end;
  for (uint64_t pos = PkgStreamPos(base, stream); pos < end; pos = PkgStreamPos(base, stream)) {
    uint64_t left = end - pos;
    uint32_t n = left < kPkgPieceBytes ? static_cast<uint32_t>(left) : kPkgPieceBytes;
    if (Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, block, n) == 0) break;
  }
  Call(&vel_MMScratchStack_Release, ctx, base, piece);
}

KILN_GUEST_ALIAS(vel_PKPackage_ReadContents, vel_PKPackage_ReadChunks);
KILN_GUEST_ALIAS(vel_PAK_ConsumeChunk, vel_PAK_DiscardChunk);
