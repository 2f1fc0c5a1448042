// The live services' leaderboard reads by rank and around the active user:
// the statistics enumerator, the rows handed to the game logic with event
// 65 and their release, the failure ends (64, 89), and the reset of the
// friends accumulation. The friends pages themselves go by guest address.
#include <cstring>

#include "base/record.h"
#include "online/live.h"
#include "vel/guest_call.h"

namespace {

constexpr uint32_t kReadsNext = 16;
constexpr uint32_t kReadsRowBytes = 80, kReadsConsoleRowBytes = 48, kReadsNameBytes = 64, kReadsConsoleNameBytes = 16;
constexpr uint32_t kReadsUnreachableA = 0x8007065Bu, kReadsUnreachableB = 0x800704CDu;
enum : uint32_t { kReadsEventFailed = 64, kReadsEventRows = 65, kReadsEventUnreachable = 89 };

OLLive* ReadsLive(uint8_t* base) { return vel::online::Live(base); }

// Frees the user-id blocks of rows [first, last) of a row array.
void FreeRowIds(PPCContext& ctx, uint8_t* base, uint32_t rows, uint32_t first, uint32_t last) {
  for (uint32_t i = first; i < last; ++i)
    if (const uint32_t id = vel::base::Load32(base, rows + kReadsRowBytes * i + 76)) vel::online::LiveFree(ctx, base, id);
}

void ReadsFail(PPCContext& ctx, uint8_t* base, uint32_t error) {
  vel::guest::Call(&vel_OLLive_OnScoresFailed, ctx, base, error);
}

}  // namespace

namespace vel::online {
// Converts console row `from` (48 bytes) into row record `to` (80 bytes).
void LiveConvertRow(PPCContext& ctx, uint8_t* base, uint32_t from, uint32_t to) {
  const char* name = reinterpret_cast<const char*>(kiln::memory::Translate(base, from + 24));
  const size_t n = strnlen(name, kReadsConsoleNameBytes - 1);
  std::memcpy(kiln::memory::Translate(base, to), name, n);
  kiln::memory::Store<uint8_t>(base, to + uint32_t(n), 0);
  vel::base::Store32(base, to + 64, vel::base::Load32(base, from + 8));
  vel::base::Store32(base, to + 68, uint32_t(kiln::memory::Load<uint64_t>(base, from + 16)));
  vel::base::Store32(base, to + 72, 1);
  const uint32_t id = LiveAlloc(ctx, base, 8);
  kiln::memory::Store<uint64_t>(base, id, kiln::memory::Load<uint64_t>(base, from));
  vel::base::Store32(base, to + 76, id);
}
}  // namespace vel::online

// (head read request) starts it by kind.
KILN_GUEST_FUNCTION(vel_OLLive_ReadScores, 0x821CE5C0) {
  const uint32_t request = ctx.r3.u32;
  const uint32_t kind = vel::base::Load32(base, request), view = vel::base::Load32(base, request + 4);
  const uint32_t first = vel::base::Load32(base, request + 8), rows = vel::base::Load32(base, request + 12);
  if (kind == 2) return vel::guest::Call(&vel_OLLive_EnumerateFriends, ctx, base);
  if (kind > 1) return ReadsFail(ctx, base, 0);
  vel::guest::StackFrame frame(ctx, base, 16);
  const uint32_t xuid = frame.local(0), size = frame.local(8);
  vel::base::Store32(base, size, 0);
  if (kind == 1 && vel::guest::CallByName<uint32_t>("XUserGetXUID", ctx, base,
                                                    uint32_t(ReadsLive(base)->activeUser), xuid) != 0)
    return ReadsFail(ctx, base, 0);
  const uint32_t spec = vel::online::LiveField(offsetof(OLLive, statsSpec));
  std::memset(kiln::memory::Translate(base, spec), 0, sizeof(OLLive::statsSpec));
  vel::base::Store32(base, spec, view);
  const uint32_t handle = vel::online::LiveField(offsetof(OLLive, enumerator));
  if (kind == 0)
    vel::guest::CallByName<uint32_t>("XUserCreateStatsEnumeratorByRank", ctx, base, 0u, first, rows, 1u, spec, size,
                                     handle);
  else
    vel::guest::CallByName<uint32_t>("XUserCreateStatsEnumeratorByXuid", ctx, base, 0u,
                                     kiln::memory::Load<uint64_t>(base, xuid), rows, 1u, spec, size, handle);
  const uint32_t bytes = vel::base::Load32(base, size);
  if (bytes == 0) return ReadsFail(ctx, base, 0);
  vel::online::LiveFreeWord(ctx, base, ReadsLive(base)->statsResults);
  const uint32_t buffer = vel::online::LiveAlloc(ctx, base, bytes);
  std::memset(kiln::memory::Translate(base, buffer), 0, bytes);
  ReadsLive(base)->statsResults = buffer;
  vel::online::LiveZeroOverlapped(base);
  const uint32_t result =
      vel::guest::CallByName<uint32_t>("XEnumerate", ctx, base, uint32_t(ReadsLive(base)->enumerator), buffer, bytes,
                                       0u, vel::online::LiveField(offsetof(OLLive, overlapped)));
  if (result == vel::online::kLivePending)
    ReadsLive(base)->flags = ReadsLive(base)->flags | vel::online::kLiveResultsPending;
  else
    ReadsFail(ctx, base, result);
}

// () the results of the head read request are in.
KILN_GUEST_FUNCTION(vel_OLLive_OnScoresRead, 0x821CDF88) {
  const uint32_t request = ReadsLive(base)->readQueue, results = ReadsLive(base)->statsResults;
  const uint32_t view = results == 0 ? 0 : vel::base::Load32(base, results + 4);
  const uint32_t record = vel::online::LiveAlloc(ctx, base, 16);
  std::memset(kiln::memory::Translate(base, record), 0, 16);
  const uint32_t n = view == 0 ? 0 : vel::base::Load32(base, view + 8);
  vel::base::Store32(base, record + 8, request == 0 ? 0 : vel::base::Load32(base, request + 4));
  vel::base::Store32(base, record, n);
  vel::base::Store32(base, record + 4, view == 0 ? 0 : vel::base::Load32(base, view + 4));
  const uint32_t kind = request == 0 ? 0 : vel::base::Load32(base, request);
  if (n > 0 && kind == 2) {
    vel::guest::Call(&vel_OLLive_AppendFriendRows, ctx, base, view);
    vel::online::LiveFreeWord(ctx, base, ReadsLive(base)->statsResults);
    vel::online::LiveFree(ctx, base, record);
    return;
  }
  if (n > 0) {
    const uint32_t rows = vel::online::LiveAlloc(ctx, base, kReadsRowBytes * n);
    std::memset(kiln::memory::Translate(base, rows), 0, kReadsRowBytes * n);
    const uint32_t console_rows = vel::base::Load32(base, view + 12);
    for (uint32_t i = 0; i < n; ++i)
      vel::online::LiveConvertRow(ctx, base, console_rows + kReadsConsoleRowBytes * i, rows + kReadsRowBytes * i);
    vel::base::Store32(base, record + 12, rows);
  } else if (kind == 2) {
    vel::guest::Call(&vel_OLLive_ResetFriendRows, ctx, base);
  }
  vel::guest::Call(&vel_OLLive_PushRequest, ctx, base, uint32_t(kReadsEventRows),
                   vel::guest::AddressOf(&vel_OLLive_FreeRows), record);
  vel::online::LivePopHead(ctx, base, vel::online::LiveField(offsetof(OLLive, readQueue)), kReadsNext);
  vel::online::LiveFreeWord(ctx, base, ReadsLive(base)->statsResults);
  vel::online::LiveCloseHandleWord(ctx, base, ReadsLive(base)->enumerator);
}

// (error) the head read failed: 89 when the service was unreachable, else 64.
KILN_GUEST_FUNCTION(vel_OLLive_OnScoresFailed, 0x821CD098) {
  const uint32_t error = ctx.r3.u32;
  vel::guest::Call(&vel_OLLive_ResetFriendRows, ctx, base);
  vel::online::LiveFreeWord(ctx, base, ReadsLive(base)->statsResults);
  vel::online::LiveCloseHandleWord(ctx, base, ReadsLive(base)->enumerator);
  ReadsLive(base)->flags = ReadsLive(base)->flags & ~uint32_t(vel::online::kLiveResultsPending);
  vel::online::LivePopHead(ctx, base, vel::online::LiveField(offsetof(OLLive, readQueue)), kReadsNext);
  vel::online::LivePost(ctx, base,
                        error == kReadsUnreachableA || error == kReadsUnreachableB ? kReadsEventUnreachable
                                                                                   : kReadsEventFailed);
}

// () frees the friends accumulation and starts it over.
KILN_GUEST_FUNCTION(vel_OLLive_ResetFriendRows, 0x821CEC28) {
  OLLive* live = ReadsLive(base);
  vel::online::LiveFreeWord(ctx, base, live->userIds);
  vel::online::LiveFreeWord(ctx, base, ReadsLive(base)->friendsBuffer);
  live = ReadsLive(base);
  if (const uint32_t rows = live->friendRows) {
    FreeRowIds(ctx, base, rows, 0, live->friendRowCount);
    vel::online::LiveFree(ctx, base, rows);
  }
  live = ReadsLive(base);
  live->friendRows = 0;
  live->friendRowCount = 0;
  live->friendsStart = 0;
  live->firstFriendsPage = 1;
}

// (result record) the release function of event 65.
KILN_GUEST_FUNCTION(vel_OLLive_FreeRows, 0x821CE748) {
  const uint32_t record = ctx.r3.u32;
  const uint32_t n = vel::base::Load32(base, record), rows = vel::base::Load32(base, record + 12);
  if (rows != 0) {
    FreeRowIds(ctx, base, rows, 0, n);
    vel::online::LiveFree(ctx, base, rows);
  }
  vel::online::LiveFree(ctx, base, record);
}
