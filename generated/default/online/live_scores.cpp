// The live services' leaderboard writes: one score per request through the
// statistics session, then a flush after the last queued write; and the
// queueing of leaderboard reads.
#include "base/record.h"
#include "online/live.h"
#include "vel/guest_call.h"

namespace {

constexpr uint32_t kScoreWriteNext = 8, kScoreReadNext = 16;
constexpr uint8_t kScoreTypeInt64 = 2;

void AppendScoreRequest(PPCContext& ctx, uint8_t* base, uint32_t head, uint32_t node, uint32_t next_offset) {
  vel::online::LiveAppend(ctx, base, vel::online::LiveField(offsetof(OLLive, workLock)), head, node, next_offset);
}

void DropScoreWrite(PPCContext& ctx, uint8_t* base) {
  vel::online::LivePopHead(ctx, base, vel::online::LiveField(offsetof(OLLive, writeQueue)), kScoreWriteNext);
}

// The property id of a view: the first of entries 0 .. 2·count − 1 of the
// view table with that view id, 0 when none.
uint32_t ScoreProperty(uint8_t* base, uint32_t view) {
  const OLLive* live = vel::online::Live(base);
  const uint32_t table = live->viewTable, count = live->viewCount;
  if (table == 0) return 0;
  for (uint32_t i = 0; i < 2 * count; ++i)
    if (vel::base::Load32(base, table + 8 * i) == view) return vel::base::Load32(base, table + 8 * i + 4);
  return 0;
}

}  // namespace

// (read request) appends a read request.
KILN_GUEST_FUNCTION(vel_OLLive_QueueScoreRead, 0x821CBFD8) {
  const uint32_t node = ctx.r3.u32;
  vel::base::Store32(base, node + kScoreReadNext, 0);
  AppendScoreRequest(ctx, base, vel::online::LiveField(offsetof(OLLive, readQueue)), node, kScoreReadNext);
}

// (view id, value) queues a write, only while signed in online; else 62.
KILN_GUEST_FUNCTION(vel_OLLive_QueueScoreWrite, 0x821CC1F8) {
  const uint32_t view = ctx.r3.u32, value = ctx.r4.u32;
  if (vel::online::Live(base)->connectionState != 4)
    return vel::online::LivePost(ctx, base, vel::online::kLiveEvWriteFailed);
  const uint32_t node = vel::online::LiveAlloc(ctx, base, 12);
  vel::base::Store32(base, node, view);
  vel::base::Store32(base, node + 4, value);
  vel::base::Store32(base, node + kScoreWriteNext, 0);
  AppendScoreRequest(ctx, base, vel::online::LiveField(offsetof(OLLive, writeQueue)), node, kScoreWriteNext);
}

// (head write request) writes its score. A write that succeeds at once is
// retired as a completed one is (the flush follows the last), so it is not
// written again on the next frame.
KILN_GUEST_FUNCTION(vel_OLLive_WriteScore, 0x821CDDC8) {
  const uint32_t request = ctx.r3.u32;
  vel::guest::StackFrame frame(ctx, base, 16);
  const uint32_t xuid = frame.local(0);
  if (vel::guest::CallByName<uint32_t>("XUserGetXUID", ctx, base, uint32_t(vel::online::Live(base)->activeUser),
                                       xuid) != 0) {
    DropScoreWrite(ctx, base);
    return vel::online::LivePost(ctx, base, vel::online::kLiveEvWriteFailed);
  }
  const uint32_t view = vel::base::Load32(base, request), value = vel::base::Load32(base, request + 4);
  OLLive* live = vel::online::Live(base);
  live->statsView[0] = view;
  const uint32_t property = vel::online::LiveField(offsetof(OLLive, statsProperty));
  vel::base::Store32(base, property, ScoreProperty(base, view));
  kiln::memory::Store<uint8_t>(base, property + 8, kScoreTypeInt64);
  kiln::memory::Store<uint64_t>(base, property + 16, value);
  vel::online::LiveZeroOverlapped(base);
  const uint32_t result = vel::guest::CallByName<uint32_t>(
      "XSessionWriteStats", ctx, base, uint32_t(live->session), kiln::memory::Load<uint64_t>(base, xuid), 1u,
      vel::online::LiveField(offsetof(OLLive, statsView)), vel::online::LiveField(offsetof(OLLive, overlapped)));
  if (result == vel::online::kLivePending) {
    live->flags = live->flags | vel::online::kLiveWritePending;
  } else if (result == 0) {
    vel::guest::Call(&vel_OLLive_OnScoreWritten, ctx, base);
  } else {
    DropScoreWrite(ctx, base);
    vel::online::LivePost(ctx, base, vel::online::kLiveEvWriteFailed);
  }
}

// () the head write finished: dropped; after the last, the flush.
KILN_GUEST_FUNCTION(vel_OLLive_OnScoreWritten, 0x821CCCC8) {
  OLLive* live = vel::online::Live(base);
  live->flags = live->flags & ~uint32_t(vel::online::kLiveWritePending);
  DropScoreWrite(ctx, base);
  if (vel::online::Live(base)->writeQueue != 0) return;
  vel::online::LiveZeroOverlapped(base);
  const uint32_t result =
      vel::guest::CallByName<uint32_t>("XSessionFlushStats", ctx, base, uint32_t(vel::online::Live(base)->session),
                                       vel::online::LiveField(offsetof(OLLive, overlapped)));
  if (result == vel::online::kLivePending) {
    live = vel::online::Live(base);
    live->flags = live->flags | vel::online::kLiveFlushPending;
  } else {
    vel::online::LivePost(ctx, base, result == 0 ? vel::online::kLiveEvFlushed : vel::online::kLiveEvWriteFailed);
  }
}

KILN_GUEST_ALIAS(vel_OLLive_QueueHighScore, vel_OLLive_QueueScoreWrite);
KILN_GUEST_ALIAS(vel_OLLive_QueueHighScoreRequest, vel_OLLive_QueueScoreRead);
