// Streamed-track index files: loading an index into one heap block with a
// hash table per group, reading older-format track headers, and finding a
// track header by identifier in the mounted content's indexes and the main
// index.
//
// Sizes come from the file: the block size is computed in 64 bits and an
// index whose block would exceed what the file holds or 2^31 bytes is
// refused, and every allocation is checked (a failure closes the stream and
// returns 0).
#include "voices/streams/track_index.h"

#include <algorithm>
#include <cstring>

#include "base/record.h"
#include "files/files/file_records.h"
#include "files/files/files.h"
#include "files/packages/dlc_records.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"

namespace {

namespace ts = vel::voices::streams;
using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;

constexpr uint32_t kLargestIndexBlock = 0x80000000u;
constexpr uint32_t kListOutputs = 4;
// Position of the first list output in the open's arguments.
constexpr uint32_t kFirstListPosition = 8;
// Words of a content record's track description that hold the group table.
constexpr uint32_t kContentGroupTableWord = 6;

void CloseIndexStream(PPCContext& ctx, uint8_t* base, uint32_t stream) {
  vel::guest::CallVirtual(ctx, base, stream, 5);
  vel::guest::CallVirtual(ctx, base, stream, 0, 1u);
}

uint32_t IndexWord(PPCContext& ctx, uint8_t* base, uint32_t stream) {
  return vel::guest::Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
}

void PutOutput(uint8_t* base, uint32_t out, uint32_t value) {
  if (out != 0) Store32(base, out, value);
}

// Group `group`'s table of a group table pointer array, or 0.
uint32_t GroupTable(uint8_t* base, uint32_t tables, uint32_t group) {
  return tables != 0 ? Load32(base, tables + 4 * group) : 0;
}

}  // namespace

uint32_t vel::voices::streams::FindTrack(uint8_t* base, uint32_t table, uint32_t identifier) {
  if (table == 0) return 0;
  const auto* t = Rec<ADStreamTrackTable>(base, table);
  const uint32_t count = t->bucketCount;
  if (t->buckets == 0u || count == 0) return 0;
  for (uint32_t h = Load32(base, t->buckets + 4 * (identifier % count)); h != 0;
       h = Rec<ADStreamTrackHeader>(base, h)->chainLink) {
    if (Rec<ADStreamTrackHeader>(base, h)->id == identifier) return h;
  }
  return 0;
}

// (stream, header): clears the 120-byte record and reads one track header
// in the older order (identifier, 32-bit position, size, an ignored word,
// words 1 to 3, value, first length, words 4 and 5, second length, word 6,
// the wave format, the quarter word).
KILN_GUEST_FUNCTION(vel_ADStreamTrack_ReadHeader, 0) {
  const uint32_t stream = ctx.r3.u32, header = ctx.r4.u32;
  std::memset(Rec<ADStreamTrackHeader>(base, header), 0, sizeof(ADStreamTrackHeader));
  auto word = [&] { return IndexWord(ctx, base, stream); };
  const uint32_t id = word();
  const uint32_t position = word();
  const uint32_t size = word();
  word();
  uint32_t w[3];
  for (auto& x : w) x = word();
  const uint32_t value = word();
  const uint32_t first = word();
  const uint32_t w4 = word(), w5 = word();
  const uint32_t second = word();
  const uint32_t w6 = word();
  vel::guest::Call(&vel_BUStream_Read, ctx, base, stream, header + offsetof(ADStreamTrackHeader, waveFormat), 52u);
  const uint32_t quarter = word();
  auto* h = Rec<ADStreamTrackHeader>(base, header);
  h->id = id;
  h->position = position;
  h->payloadSize = size;
  for (int i = 0; i < 3; ++i) h->words1to3[i] = w[i];
  Store32(base, header + offsetof(ADStreamTrackHeader, value), value);  // bit for bit
  h->firstLength = first;
  h->words4and5[0] = w4;
  h->words4and5[1] = w5;
  h->secondLength = second;
  h->word6 = w6;
  h->quarterWord = quarter;
}

// (path, version out, tracks-per-group out, group count out, block size out
// or 0, block out, block copy out, group table out, the list reader's four
// outputs) -> 1 when the index was read.
namespace {
uint32_t ReadTrackIndex(PPCContext& ctx, uint8_t* base) {
  const uint32_t path = ctx.r3.u32, version_out = ctx.r4.u32, per_group_out = ctx.r5.u32,
                 groups_out = ctx.r6.u32, size_out = ctx.r7.u32, block_out = ctx.r8.u32, copy_out = ctx.r9.u32,
                 table_out = ctx.r10.u32;
  uint32_t lists[kListOutputs];
  for (uint32_t i = 0; i < kListOutputs; ++i) {
    lists[i] = Load32(base, vel::guest::detail::StackSlot(ctx, kFirstListPosition + i) + 4);
  }
  const uint32_t stream = vel::memory::Alloc(ctx, base, sizeof(STIOStream), 16);
  if (stream == 0) return 0;
  vel::guest::Call(&vel_STIOStream_SetWindow, ctx, base, stream, 0u, 2u);
  const bool opened =
      (vel::guest::Call<uint32_t>(&vel_Stream_Open, ctx, base, stream, path, ts::kIndexOpenFlags, 1u, 0xFFFFFFFFu) &
       0xFF) != 0;
  const uint64_t file_size = Rec<BUStream>(base, stream)->size;
  if (!opened || file_size == 0 || file_size == ~0ull) {
    CloseIndexStream(ctx, base, stream);
    return 0;
  }

  IndexWord(ctx, base, stream);  // reserved
  const uint32_t version = IndexWord(ctx, base, stream);
  const uint32_t per_group = IndexWord(ctx, base, stream);
  const uint32_t groups = IndexWord(ctx, base, stream);
  PutOutput(base, version_out, version);
  PutOutput(base, per_group_out, per_group);
  PutOutput(base, groups_out, groups);

  const uint64_t block_bytes = ts::IndexBlockBytes(per_group, groups);
  const bool in_memory_layout = version >= ts::kInMemoryHeaderVersion;
  const uint64_t headers_bytes = sizeof(ADStreamTrackHeader) * uint64_t(per_group) * groups;
  const uint64_t file_headers_bytes =
      (in_memory_layout ? sizeof(ADStreamTrackHeader) : ts::kOlderHeaderBytes) * uint64_t(per_group) * groups;
  if (block_bytes >= kLargestIndexBlock || file_headers_bytes > file_size) {
    KILN_LOG_WARN(vel, "[audio] streamed-track index of {} x {} tracks does not fit its {}-byte file: not read",
                  per_group, groups, file_size);
    CloseIndexStream(ctx, base, stream);
    return 0;
  }
  PutOutput(base, size_out, uint32_t(block_bytes));
  const uint32_t block = vel::memory::Alloc(ctx, base, uint32_t(block_bytes), 16);
  if (block == 0) {
    CloseIndexStream(ctx, base, stream);
    return 0;
  }
  PutOutput(base, block_out, block);
  PutOutput(base, copy_out, block);

  if (groups != 0) vel::guest::Call(&vel_BUStream_Read, ctx, base, stream, block, 4 * groups);
  vel::guest::CallByName("vel_ADAudioMgrBC_ReadIdTable", ctx, base, stream, lists[0], lists[1], lists[2], lists[3]);

  const uint32_t tables = block + 4 * groups;
  PutOutput(base, table_out, tables);
  const uint32_t first_table = tables + 4 * groups;
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t table = first_table + sizeof(ADStreamTrackTable) * g;
    const uint32_t buckets = vel::memory::Alloc(ctx, base, 4 * ts::kTrackBuckets, 16);
    if (buckets == 0) {
      CloseIndexStream(ctx, base, stream);
      return 0;
    }
    std::memset(Rec<uint8_t>(base, buckets), 0, 4 * ts::kTrackBuckets);
    auto* t = Rec<ADStreamTrackTable>(base, table);
    t->buckets = buckets;
    t->bucketCount = ts::kTrackBuckets;
    t->entryCount = 0;
    Store32(base, tables + 4 * g, table);
  }

  const uint32_t headers = first_table + sizeof(ADStreamTrackTable) * groups;
  if (in_memory_layout && headers_bytes != 0) {
    vel::guest::Call(&vel_BUStream_Read, ctx, base, stream, headers, uint32_t(headers_bytes));
  }
  Store32(base, vel::files::kIoGate, Load32(base, vel::files::kIoGate) | ts::kTrackIndexRead);

  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t table = Load32(base, tables + 4 * g);
    for (uint32_t k = 0; k < per_group; ++k) {
      const uint32_t header = headers + sizeof(ADStreamTrackHeader) * (g * per_group + k);
      if (!in_memory_layout) vel::guest::Call(&vel_ADStreamTrack_ReadHeader, ctx, base, stream, header);
      auto* h = Rec<ADStreamTrackHeader>(base, header);
      const uint32_t id = h->id;
      if (id == ts::kEmptyTrack) continue;
      h->quarterWord = uint32_t(h->quarterWord) >> 2;
      h->payloadSize = uint32_t(h->payloadSize) - uint32_t(h->firstLength) - uint32_t(h->secondLength);
      auto* t = Rec<ADStreamTrackTable>(base, table);
      const uint32_t bucket = t->buckets + 4 * (id % ts::kTrackBuckets);
      h->chainLink = Load32(base, bucket);
      Store32(base, bucket, header);
      t->entryCount = uint32_t(t->entryCount) + 1;
    }
  }

  // The list section's table (its address in the fourth list output):
  // every entry is checked against the group tables.
  if (const uint32_t list_table = lists[3] != 0 ? Load32(base, lists[3]) : 0u; list_table != 0) {
    const auto* lt = Rec<ADStreamTrackTable>(base, list_table);
    if (lt->buckets != 0u && lt->bucketCount != 0u && lt->entryCount != 0u) {
      for (uint32_t e = vel::guest::Call<uint32_t>(&vel_ADStreamTrack_NextEntry, ctx, base, list_table, 0u); e != 0;
           e = vel::guest::Call<uint32_t>(&vel_ADStreamTrack_NextEntry, ctx, base, list_table, e)) {
        vel::guest::Call<uint32_t>(&vel_ADStreamTrack_ValidateEntries, ctx, base, e, groups, tables);
      }
    }
  }

  CloseIndexStream(ctx, base, stream);
  return 1;
}
}  // namespace

KILN_GUEST_FUNCTION(vel_ADStreamTrack_Open, 0) { ctx.r3.u64 = ReadTrackIndex(ctx, base); }

// (identifier, group) -> the track header: the mounted content's indexes
// first, in the content manager's order, then the main index.
KILN_GUEST_FUNCTION(vel_ADAudioBank_FindEntryById, 0) {
  const uint32_t id = ctx.r3.u32, group = ctx.r4.u32;
  const auto* mgr = Rec<DLCContentMgr>(base, vel::dlc::kMgr);
  const uint32_t count = std::min<uint32_t>(mgr->contentCount, vel::dlc::kMaxRecords);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t record = Rec<DLCContentMgr>(base, vel::dlc::kMgr)->content[i];
    if (record == 0) continue;
    const auto* r = Rec<DLCContentRecord>(base, record);
    if ((r->flags & vel::dlc::flag::kMounted) == 0u) continue;
    if (const uint32_t found = ts::FindTrack(base, GroupTable(base, r->track[kContentGroupTableWord], group), id)) {
      ctx.r3.u64 = found;
      return;
    }
  }
  ctx.r3.u64 = ts::FindTrack(base, GroupTable(base, Load32(base, ts::kMainGroupTable), group), id);
}

// (table, header or 0) -> the next header in bucket order: the current
// header's chain first, then the head of the next non-empty bucket.
KILN_GUEST_FUNCTION(vel_ADStreamTrack_NextEntry, 0) {
  const uint32_t table = ctx.r3.u32, current = ctx.r4.u32;
  ctx.r3.u64 = 0;
  if (current != 0) {
    if (const uint32_t link = Rec<ADStreamTrackHeader>(base, current)->chainLink) {
      ctx.r3.u64 = link;
      return;
    }
  }
  const auto* t = Rec<ADStreamTrackTable>(base, table);
  const uint32_t count = t->bucketCount;
  if (t->buckets == 0u || count == 0) return;
  const uint32_t start = current != 0 ? Rec<ADStreamTrackHeader>(base, current)->id % count + 1 : 0;
  for (uint32_t b = start; b < count; ++b) {
    if (const uint32_t head = Load32(base, t->buckets + 4 * b)) {
      ctx.r3.u64 = head;
      return;
    }
  }
}
