// The live services' friends leaderboard: the active user's friends are
// read in pages of 100, their statistics (and the user's own) read per
// page, the ranked rows gathered, then sorted by rank and cut to the
// requested window.
#include <algorithm>
#include <cstring>

#include "base/record.h"
#include "online/live.h"
#include "vel/guest_call.h"

namespace {

constexpr uint32_t kFriendsPage = 100, kFriendRecordBytes = 196, kFriendRowBytes = 80, kFriendConsoleRowBytes = 48;
constexpr uint32_t kFriendsTooSmall = 122, kFriendsReadNext = 16;
enum : uint32_t { kFriendsEventFailed = 64, kFriendsEventRows = 65 };

OLLive* FriendsLive(uint8_t* base) { return vel::online::Live(base); }
uint32_t OverlappedAddr() { return vel::online::LiveField(offsetof(OLLive, overlapped)); }

uint32_t NewRows(PPCContext& ctx, uint8_t* base, uint32_t n) {
  const uint32_t rows = vel::online::LiveAlloc(ctx, base, kFriendRowBytes * n);
  std::memset(kiln::memory::Translate(base, rows), 0, kFriendRowBytes * n);
  for (uint32_t i = 0; i < n; ++i) vel::base::Store32(base, rows + kFriendRowBytes * i + 72, 1);
  return rows;
}

int32_t RankOf(uint8_t* base, uint32_t rows, uint32_t i) {
  return int32_t(vel::base::Load32(base, rows + kFriendRowBytes * i + 64));
}

void SwapRows(uint8_t* base, uint32_t rows, uint32_t a, uint32_t b) {
  if (a == b) return;
  uint8_t tmp[kFriendRowBytes];
  uint8_t* pa = kiln::memory::Translate(base, rows + kFriendRowBytes * a);
  uint8_t* pb = kiln::memory::Translate(base, rows + kFriendRowBytes * b);
  std::memcpy(tmp, pa, kFriendRowBytes);
  std::memcpy(pa, pb, kFriendRowBytes);
  std::memcpy(pb, tmp, kFriendRowBytes);
}

// Ends the head request with what `record` holds (event 65).
void FinishFriendsRequest(PPCContext& ctx, uint8_t* base, uint32_t record) {
  vel::guest::Call(&vel_OLLive_PushRequest, ctx, base, uint32_t(kFriendsEventRows),
                   vel::guest::AddressOf(&vel_OLLive_FreeRows), record);
  vel::online::LivePopHead(ctx, base, vel::online::LiveField(offsetof(OLLive, readQueue)), kFriendsReadNext);
  vel::online::LiveFreeWord(ctx, base, FriendsLive(base)->statsResults);
  vel::online::LiveCloseHandleWord(ctx, base, FriendsLive(base)->enumerator);
}

}  // namespace

// () starts reading the next page of friends.
KILN_GUEST_FUNCTION(vel_OLLive_EnumerateFriends, 0x821CE7D0) {
  vel::guest::StackFrame frame(ctx, base, 16);
  const uint32_t size = frame.local(0);
  vel::base::Store32(base, size, 0);
  const uint32_t result = vel::guest::CallByName<uint32_t>(
      "XFriendsCreateEnumerator", ctx, base, uint32_t(FriendsLive(base)->activeUser),
      uint32_t(FriendsLive(base)->friendsStart), kFriendsPage, size, vel::online::LiveField(offsetof(OLLive, enumerator)));
  const uint32_t bytes = vel::base::Load32(base, size);
  if (result != 0 || bytes == 0) return vel::guest::Call(&vel_OLLive_OnFriendsFailed, ctx, base);
  vel::online::LiveFreeWord(ctx, base, FriendsLive(base)->friendsBuffer);
  const uint32_t buffer = vel::online::LiveAlloc(ctx, base, bytes);
  std::memset(kiln::memory::Translate(base, buffer), 0, bytes);
  FriendsLive(base)->friendsBuffer = buffer;
  vel::online::LiveZeroOverlapped(base);
  const uint32_t enumerated = vel::guest::CallByName<uint32_t>(
      "XEnumerate", ctx, base, uint32_t(FriendsLive(base)->enumerator), buffer, bytes, 0u, OverlappedAddr());
  if (enumerated == vel::online::kLivePending)
    FriendsLive(base)->flags = FriendsLive(base)->flags | vel::online::kLiveFriendsPending;
  else
    vel::guest::Call(&vel_OLLive_OnFriendsFailed, ctx, base);
}

// (head read request) a page of friends was read.
KILN_GUEST_FUNCTION(vel_OLLive_OnFriendsEnumerated, 0x821CE898) {
  const uint32_t request = ctx.r3.u32;
  vel::guest::StackFrame frame(ctx, base, 16);
  const uint32_t count_out = frame.local(0), xuid = frame.local(8);
  vel::base::Store32(base, count_out, 0);
  uint32_t k = 0;
  if (vel::guest::CallByName<uint32_t>("XGetOverlappedResult", ctx, base, OverlappedAddr(), count_out, 0u) == 0)
    k = vel::base::Load32(base, count_out);
  const uint32_t friends = FriendsLive(base)->friendsBuffer;
  if (k > kFriendsPage || friends == 0) k = friends == 0 ? 0 : kFriendsPage;  // never past the page's buffer
  if (k == 0) {
    const uint32_t record = vel::online::LiveAlloc(ctx, base, 16);
    std::memset(kiln::memory::Translate(base, record), 0, 16);
    vel::base::Store32(base, record + 8, vel::base::Load32(base, request + 4));
    vel::guest::Call(&vel_OLLive_FinishFriendRows, ctx, base, record);
    return FinishFriendsRequest(ctx, base, record);
  }
  FriendsLive(base)->friendsStart = FriendsLive(base)->friendsStart + k;
  const bool first = FriendsLive(base)->firstFriendsPage != 0;
  if (first) {
    const uint32_t error = vel::guest::CallByName<uint32_t>("XUserGetXUID", ctx, base,
                                                            uint32_t(FriendsLive(base)->activeUser), xuid);
    if (error != 0) return vel::guest::Call(&vel_OLLive_OnScoresFailed, ctx, base, error);
  }
  const uint32_t ids = k + (first ? 1 : 0);
  vel::online::LiveFreeWord(ctx, base, FriendsLive(base)->userIds);
  const uint32_t array = vel::online::LiveAlloc(ctx, base, 8 * ids);
  for (uint32_t i = 0; i < k; ++i)
    kiln::memory::Store<uint64_t>(base, array + 8 * i,
                                  kiln::memory::Load<uint64_t>(base, friends + kFriendRecordBytes * i));
  if (first) kiln::memory::Store<uint64_t>(base, array + 8 * k, kiln::memory::Load<uint64_t>(base, xuid));
  FriendsLive(base)->userIds = array;
  FriendsLive(base)->firstFriendsPage = 0;
  vel::online::LiveFreeWord(ctx, base, FriendsLive(base)->friendsBuffer);
  vel::online::LiveCloseHandleWord(ctx, base, FriendsLive(base)->enumerator);
  vel::online::LiveZeroOverlapped(base);
  const uint32_t spec = vel::online::LiveField(offsetof(OLLive, statsSpec));
  std::memset(kiln::memory::Translate(base, spec), 0, sizeof(OLLive::statsSpec));
  vel::base::Store32(base, spec, vel::base::Load32(base, request + 4));
  const uint32_t size = frame.local(4);
  vel::base::Store32(base, size, 0);
  const uint32_t query = vel::guest::CallByName<uint32_t>("XUserReadStats", ctx, base, 0u, ids, array, 1u, spec, size,
                                                          0u, 0u);
  const uint32_t bytes = vel::base::Load32(base, size);
  if (query != kFriendsTooSmall || bytes == 0) return vel::guest::Call(&vel_OLLive_OnScoresFailed, ctx, base, query);
  vel::online::LiveFreeWord(ctx, base, FriendsLive(base)->statsResults);
  const uint32_t buffer = vel::online::LiveAlloc(ctx, base, bytes);
  std::memset(kiln::memory::Translate(base, buffer), 0, bytes);
  FriendsLive(base)->statsResults = buffer;
  vel::online::LiveZeroOverlapped(base);
  const uint32_t result = vel::guest::CallByName<uint32_t>("XUserReadStats", ctx, base, 0u, ids, array, 1u, spec,
                                                           size, buffer, OverlappedAddr());
  if (result == vel::online::kLivePending)
    FriendsLive(base)->flags = FriendsLive(base)->flags | vel::online::kLiveResultsPending;
  else if (result == 0)
    vel::guest::Call(&vel_OLLive_OnScoresRead, ctx, base);
  else
    vel::guest::Call(&vel_OLLive_OnScoresFailed, ctx, base, result);
}

// () a page of friends failed: the end of the list when friends were read.
KILN_GUEST_FUNCTION(vel_OLLive_OnFriendsFailed, 0x821CCF88) {
  vel::online::LiveFreeWord(ctx, base, FriendsLive(base)->friendsBuffer);
  FriendsLive(base)->flags = FriendsLive(base)->flags & ~uint32_t(vel::online::kLiveFriendsPending);
  if (FriendsLive(base)->friendsStart != 0)
    return vel::guest::Call(&vel_OLLive_OnFriendsEnumerated, ctx, base, uint32_t(FriendsLive(base)->readQueue));
  vel::online::LiveCloseHandleWord(ctx, base, FriendsLive(base)->enumerator);
  vel::online::LivePopHead(ctx, base, vel::online::LiveField(offsetof(OLLive, readQueue)), kFriendsReadNext);
  vel::online::LivePost(ctx, base, kFriendsEventFailed);
}

// (view of a statistics result) appends the page's ranked rows.
KILN_GUEST_FUNCTION(vel_OLLive_AppendFriendRows, 0x821CE1C8) {
  const uint32_t view = ctx.r3.u32;
  const uint32_t n = vel::base::Load32(base, view + 8), console = vel::base::Load32(base, view + 12);
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (vel::base::Load32(base, console + kFriendConsoleRowBytes * i + 8) != 0) ++m;
  if (m == 0) return;
  const uint32_t old = FriendsLive(base)->friendRows, count = FriendsLive(base)->friendRowCount;
  const uint32_t rows = NewRows(ctx, base, count + m);
  if (old != 0) std::memcpy(kiln::memory::Translate(base, rows), kiln::memory::Translate(base, old), kFriendRowBytes * count);
  uint32_t at = count;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t row = console + kFriendConsoleRowBytes * i;
    if (vel::base::Load32(base, row + 8) == 0) continue;
    vel::online::LiveConvertRow(ctx, base, row, rows + kFriendRowBytes * at++);
  }
  FriendsLive(base)->friendRowCount = count + m;
  if (old != 0) vel::online::LiveFree(ctx, base, old);
  vel::online::LiveFreeWord(ctx, base, FriendsLive(base)->userIds);
  FriendsLive(base)->friendRows = rows;
}

// (result record) sorts the gathered rows and cuts the requested window.
KILN_GUEST_FUNCTION(vel_OLLive_FinishFriendRows, 0x821CE410) {
  const uint32_t record = ctx.r3.u32;
  const uint32_t request = FriendsLive(base)->readQueue;
  const uint32_t total = FriendsLive(base)->friendRowCount, rows = FriendsLive(base)->friendRows;
  const uint32_t s = request == 0 ? 0 : vel::base::Load32(base, request + 8);
  const uint32_t c = request == 0 ? 0 : vel::base::Load32(base, request + 12);
  if (total > s && rows != 0) {
    const uint32_t n = std::min(c, total - s);
    vel::guest::Call(&vel_OLLive_SortRows, ctx, base, vel::online::kLive, rows, 0u, total - 1);
    const uint32_t window = n == 0 ? 0 : NewRows(ctx, base, n);
    if (n != 0)
      std::memcpy(kiln::memory::Translate(base, window), kiln::memory::Translate(base, rows + kFriendRowBytes * s),
                  kFriendRowBytes * n);
    vel::base::Store32(base, record, n);
    vel::base::Store32(base, record + 4, total);
    vel::base::Store32(base, record + 12, window);
    for (uint32_t i = 0; i < total; ++i) {
      if (i >= s && i < s + n) continue;
      if (const uint32_t id = vel::base::Load32(base, rows + kFriendRowBytes * i + 76)) vel::online::LiveFree(ctx, base, id);
    }
    vel::online::LiveFree(ctx, base, rows);
  }
  OLLive* live = FriendsLive(base);
  live->friendRows = 0;
  live->friendRowCount = 0;
  live->friendsStart = 0;
  live->firstFriendsPage = 1;
}

// (record, rows, first, last) quicksort by rank, ascending, signed.
KILN_GUEST_FUNCTION(vel_OLLive_SortRows, 0x821CF300) {
  const uint32_t rows = ctx.r4.u32;
  int32_t first = int32_t(ctx.r5.u32), last = int32_t(ctx.r6.u32);
  while (first < last) {
    const int32_t p = int32_t(vel::guest::Call<uint32_t>(&vel_OLLive_PartitionRows, ctx, base, rows, uint32_t(first),
                                                         uint32_t(last)));
    vel::guest::Call(&vel_OLLive_SortRows, ctx, base, vel::online::kLive, rows, uint32_t(first), uint32_t(p - 1));
    first = p + 1;
  }
}

// (rows, first, last) -> the pivot's final index.
KILN_GUEST_FUNCTION(vel_OLLive_PartitionRows, 0x821CF360) {
  const uint32_t rows = ctx.r3.u32, first = ctx.r4.u32, last = ctx.r5.u32;
  vel::guest::Call(&vel_OLLive_ChoosePivot, ctx, base, rows, first, last);
  SwapRows(base, rows, first, last);
  const int32_t pivot = RankOf(base, rows, last);
  uint32_t store = first;
  for (uint32_t i = first; i < last; ++i)
    if (RankOf(base, rows, i) < pivot) SwapRows(base, rows, i, store++);
  SwapRows(base, rows, store, last);
  ctx.r3.u64 = store;
}

// (rows, first, last) the middle row becomes the pivot at the first index.
KILN_GUEST_FUNCTION(vel_OLLive_ChoosePivot, 0x821CF480) {
  const uint32_t rows = ctx.r3.u32, first = ctx.r4.u32, last = ctx.r5.u32;
  SwapRows(base, rows, first, first + (last - first) / 2);
}
