// Package string tables: the string-table library (chunk 18), one table's
// store, the lookups, and the string-id registrations. A table's character
// pool is kept behind a 16-byte prefix that records its byte size, with a
// zero unit after it, so a lookup can refuse an offset outside the pool and
// every text ends inside its block.
#include <cstring>

#include "base/record.h"
#include "base/thread_data.h"
#include "files/packages/packages.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "resource_types/chunk.h"
#include "resource_types/entry_header.h"
#include "stream/bu_stream.h"
#include "text/string_table.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;

namespace vel::packages {

namespace {

constexpr uint32_t kPkgPoolPrefix = 16;
constexpr uint32_t kPkgLocalIds = 1024;
constexpr uint32_t kPkgMaxTables = 0x0AAAAAAAu;  // 24 x count must fit 32 bits

// Pushes heap tag 0 when the thread's stack has room; true when pushed.
bool PkgPushTagZero(PPCContext& ctx, uint8_t* base) {
  uint32_t data = vel::base::ThreadData(ctx, base);
  if (Rec<MTStaticThreadData>(base, data)->tagCount >= vel::base::kMaxHeapTags) return false;
  Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  return true;
}

void PkgFreeTable(PPCContext& ctx, uint8_t* base, PKStringTable* t) {
  if (uint32_t chars = t->characters) vel::memory::FreeUser(ctx, base, chars - kPkgPoolPrefix);
  if (uint32_t lines = t->lines) vel::memory::FreeUser(ctx, base, lines);
  t->lines = 0;
  t->variants = 0;
  t->characters = 0;
  t->lineCount = 0;
  t->variantCount = 0;
}

void PkgZeroChunk(uint8_t* base, uint32_t chunk) { std::memset(kiln::memory::Translate(base, chunk), 0, sizeof(LDChunk)); }

// The variant a lookup names, or 0 when an index is out of range.
uint32_t PkgFindVariant(uint8_t* base, uint32_t package, uint32_t table, uint32_t string, uint32_t variant,
                        uint32_t* table_record) {
  auto* p = Rec<PKPackage>(base, package);
  if (table >= p->stringTableCount || p->stringTables == 0) return 0;
  uint32_t record = p->stringTables + 24 * table;
  auto* t = Rec<PKStringTable>(base, record);
  if (string >= t->lineCount) return 0;
  auto* line = Rec<PKStringLine>(base, t->lines + 12 * string);
  if (variant >= line->subStringCount) return 0;
  *table_record = record;
  return line->firstVariant + 12 * variant;
}

}  // namespace

void FreeStringTables(PPCContext& ctx, uint8_t* base, uint32_t package) {
  auto* p = Rec<PKPackage>(base, package);
  uint32_t array = p->stringTables, count = p->stringTableCount;
  for (uint32_t i = 0; i < count && array != 0; ++i) PkgFreeTable(ctx, base, Rec<PKStringTable>(base, array + 24 * i));
  if (array != 0) vel::memory::FreeUser(ctx, base, array);
  p = Rec<PKPackage>(base, package);
  p->stringTables = 0;
  p->stringTableCount = 0;
}

}  // namespace vel::packages

// (package, table, string, variant) -> the variant's UTF-16 text, or the
// shared empty string when an index or the text's offset is out of range.
KILN_GUEST_FUNCTION(vel_PKPackage_FindString, 0x821AADD0) {
  using namespace vel::packages;
  uint32_t record = 0;
  uint32_t v = PkgFindVariant(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, &record);
  ctx.r3.u64 = kEmptyWideString;
  if (v == 0) return;
  uint32_t chars = Rec<PKStringTable>(base, record)->characters;
  if (chars == 0) return;
  uint32_t offset = Rec<PKStringVariant>(base, v)->textOffset;
  if (offset >= Load32(base, chars - kPkgPoolPrefix) / 2) return;
  ctx.r3.u64 = chars + 2 * offset;
}

// (package, table, string, variant, word out, float out) -> 1 when in range.
KILN_GUEST_FUNCTION(vel_PKPackage_FindSubStringTime, 0x821AAE50) {
  using namespace vel::packages;
  uint32_t word_out = ctx.r7.u32, float_out = ctx.r8.u32;
  uint32_t k = Load32(base, kDefaultFloatWord);
  Store32(base, word_out, k);
  Store32(base, float_out, k);
  uint32_t record = 0;
  uint32_t v = PkgFindVariant(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, &record);
  ctx.r3.u64 = 0;
  if (v == 0) return;
  Store32(base, word_out, Rec<PKStringVariant>(base, v)->timeA);
  Store32(base, float_out, Rec<PKStringVariant>(base, v)->timeB);
  ctx.r3.u64 = 1;
}

// (package, table index, table chunk, stream, name CRC): stores one table.
KILN_GUEST_FUNCTION(vel_PAK_StoreStringTable, 0x821AB378) {
  using namespace vel::packages;
  uint32_t package = ctx.r3.u32, table = ctx.r4.u32, chunk = ctx.r5.u32, stream = ctx.r6.u32, crc = ctx.r7.u32;
  vel::guest::StackFrame frame(ctx, base, sizeof(LDChunk) + 16 + 4 * kPkgLocalIds);
  uint32_t sub = frame.local(0), pair = frame.local(sizeof(LDChunk)), local_ids = frame.local(sizeof(LDChunk) + 16);
  PkgZeroChunk(base, sub);
  if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, sub, stream) == 0) return;
  uint32_t record = Rec<PKPackage>(base, package)->stringTables + 24 * table;
  PkgFreeTable(ctx, base, Rec<PKStringTable>(base, record));
  Rec<PKStringTable>(base, record)->nameCrc = crc;
  bool pushed = PkgPushTagZero(ctx, base);
  uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(Rec<PKPackage>(base, package)->index));
  auto reject = [&](const char* why) {
    KILN_LOG_ERROR(vel, "[package] string table {} of package {}: {}; the table is left empty", table, index, why);
    PkgFreeTable(ctx, base, Rec<PKStringTable>(base, record));
  };
  if (Rec<LDChunk>(base, chunk)->header.Version() == 4) {
    uint32_t d = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
    uint32_t ids = local_ids;
    bool heap_ids = d > kPkgLocalIds;
    if (heap_ids) ids = d < (1u << 30) ? vel::memory::Alloc(ctx, base, 4 * d, 16) : 0u;
    if (ids == 0) {
      reject("no room for its string ids");
    } else {
      Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, ids, 4 * d);
      uint32_t v = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
      uint64_t records = uint64_t(d) + v;
      uint32_t block = records * 12 <= 0xFFFFFFF0ull && records != 0
                           ? vel::memory::Alloc(ctx, base, static_cast<uint32_t>(records * 12), 16)
                           : 0u;
      bool ok = records == 0 || block != 0;
      if (!ok) reject("no room for its entries");
      auto* t = Rec<PKStringTable>(base, record);
      t->lines = block;
      t->variants = block != 0 ? block + 12 * d : 0u;
      t->lineCount = d;
      t->variantCount = v;
      for (uint32_t i = 0, k = 0; ok && i < d; ++i) {
        uint32_t n = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
        if (n > v - k) {
          reject("its strings hold more variants than it counts");
          ok = false;
          break;
        }
        auto* line = Rec<PKStringLine>(base, block + 12 * i);
        line->stringId = Load32(base, ids + 4 * i);
        line->subStringCount = n;
        line->firstVariant = block + 12 * d + 12 * k;
        Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, block + 12 * d + 12 * k, 12 * n);
        k += n;
      }
      if (ok) {
        // Every string id now names this table's entry (the latest wins).
        for (uint32_t i = 0; i < d; ++i) {
          Store32(base, pair, Load32(base, ids + 4 * i));
          Store32(base, pair + 4, ((index * 16 + table) << 16) | i);
          Call(&vel_StringIdMap_Insert, ctx, base, kStringIdMap, pair, pair + 4);
        }
        if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, sub, stream) != 0) {
          uint32_t bytes = Rec<LDChunk>(base, sub)->header.size & ~1u;
          uint32_t pool = bytes <= 0xFFFFFFFFu - kPkgPoolPrefix - 2
                              ? vel::memory::Alloc(ctx, base, kPkgPoolPrefix + bytes + 2, 16)
                              : 0u;
          if (pool != 0) {
            std::memset(kiln::memory::Translate(base, pool), 0, kPkgPoolPrefix);
            Store32(base, pool, bytes);
            Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, pool + kPkgPoolPrefix, bytes);
            kiln::memory::Store<uint16_t>(base, pool + kPkgPoolPrefix + bytes, 0);
            Rec<PKStringTable>(base, record)->characters = pool + kPkgPoolPrefix;
          } else {
            KILN_LOG_ERROR(vel, "[package] string table {} of package {}: no room for its text", table, index);
          }
        }
      }
      if (heap_ids) vel::memory::FreeUser(ctx, base, ids);
    }
  }
  if (pushed) Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
}

// (package, chunk, stream): reads chunk 18, storing the tables of the
// package's selected language.
KILN_GUEST_FUNCTION(vel_PAK_LoadStringTableLibrary, 0x821AAEF0) {
  using namespace vel::packages;
  uint32_t package = ctx.r3.u32, chunk = ctx.r4.u32, stream = ctx.r5.u32;
  uint16_t version = Rec<LDChunk>(base, chunk)->header.Version();
  if (version >= 3) {
    vel::guest::StackFrame frame(ctx, base, 3 * sizeof(LDChunk) + sizeof(PAKEntryHeader) + 4);
    uint32_t entry = frame.local(0), header = frame.local(32), data = frame.local(64), record = frame.local(96);
    PkgZeroChunk(base, entry);
    uint32_t count = 0;
    if (version == 4 && Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, entry, stream) != 0) {
      count = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
    }
    FreeStringTables(ctx, base, package);
    bool pushed = PkgPushTagZero(ctx, base);
    uint32_t array = 0;
    if (count > kPkgMaxTables) {
      KILN_LOG_ERROR(vel, "[package] {} string tables cannot be held: package {} keeps none", count,
                     static_cast<int32_t>(Rec<PKPackage>(base, package)->index));
      count = 0;
    } else if (count != 0) {
      array = vel::memory::Alloc(ctx, base, 24 * count, 16);
      if (array == 0) count = 0;
    }
    if (array != 0) std::memset(kiln::memory::Translate(base, array), 0, 24 * count);
    Rec<PKPackage>(base, package)->stringTables = array;
    Rec<PKPackage>(base, package)->stringTableCount = count;
    uint32_t stored = 0;
    while (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, entry, stream) != 0) {
      PkgZeroChunk(base, header);
      PkgZeroChunk(base, data);
      if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, entry, header, stream) == 0) continue;
      std::memset(kiln::memory::Translate(base, record), 0, sizeof(PAKEntryHeader));
      bool match = Call<uint32_t>(&vel_PAK_ReadEntryHeader, ctx, base, record, header, stream, package) != 0;
      if (!match || stored >= count) continue;  // the next entry passes over the rest
      if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, entry, data, stream) == 0) continue;
      Call(&vel_PAK_StoreStringTable, ctx, base, package, stored, data, stream,
           static_cast<uint32_t>(Rec<PAKEntryHeader>(base, record)->nameCrc));
      ++stored;
    }
    if (pushed) Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  }
  Call<uint32_t>(&vel_LDChunk_End, ctx, base, chunk, stream);
}
