// The live services' per-frame step: event delivery, the delayed sign-in
// re-check, cancel, completion of the request in flight (routed by the
// pending flag) and the start of the next piece of work. The leaderboard
// work lies in live_scores.cpp, live_score_reads.cpp and live_friends.cpp.
#include <cstring>

#include "base/record.h"
#include "online/live.h"
#include "vel/guest_call.h"

namespace {

using vel::guest::CallByName;

constexpr uint32_t kLiveOneSecond = 0x82067AB4u, kLiveZero = 0x82067AC0u;
constexpr uint32_t kLiveCreateLimit = 14, kLiveCreateRefused = 0x8056F002u, kLiveAwardError = 1;
constexpr uint32_t kLiveGameTypeContext = 0x800A, kLiveStandardGame = 1;
constexpr uint32_t kLiveSessionFlags = 0x706, kLivePrivateSlots = 4;
// Next-link offsets of the queues.
constexpr uint32_t kWriteNext = 8, kReadNext = 16, kAchievementNext = 4, kProfileNext = 4, kPictureNext = 8;

void ClearFlag(uint8_t* base, uint32_t flag) { vel::online::Live(base)->flags = vel::online::Live(base)->flags & ~flag; }
void SetFlag(uint8_t* base, uint32_t flag) { vel::online::Live(base)->flags = vel::online::Live(base)->flags | flag; }

void PopQueue(PPCContext& ctx, uint8_t* base, size_t head_offset, uint32_t next) {
  vel::online::LivePopHead(ctx, base, vel::online::LiveField(head_offset), next);
}

// A cancelled read: its request goes, the friends accumulation starts over.
void DropRead(PPCContext& ctx, uint8_t* base) {
  PopQueue(ctx, base, offsetof(OLLive, readQueue), kReadNext);
  vel::guest::Call(&vel_OLLive_ResetFriendRows, ctx, base);
}

void CreateSession(PPCContext& ctx, uint8_t* base) {
  const uint32_t user = vel::online::Live(base)->activeUser;
  CallByName<uint32_t>("XUserSetContext", ctx, base, user, kLiveGameTypeContext, kLiveStandardGame);
  vel::online::LiveZeroOverlapped(base);
  const uint32_t result = CallByName<uint32_t>(
      "XSessionCreate", ctx, base, kLiveSessionFlags, user, 0u, kLivePrivateSlots, vel::online::LiveField(offsetof(OLLive, nonce)),
      vel::online::LiveField(offsetof(OLLive, sessionInfo)), vel::online::LiveField(offsetof(OLLive, overlapped)),
      vel::online::LiveField(offsetof(OLLive, session)));
  vel::guest::Call(&vel_OLLive_OnIssueResult, ctx, base, result, 1u, 2u);
}

void StartSession(PPCContext& ctx, uint8_t* base) {
  vel::online::LiveZeroOverlapped(base);
  const uint32_t result = CallByName<uint32_t>("XSessionStart", ctx, base, uint32_t(vel::online::Live(base)->session), 0u,
                                               vel::online::LiveField(offsetof(OLLive, overlapped)));
  vel::guest::Call(&vel_OLLive_OnIssueResult, ctx, base, result, 5u, 6u);
}

// Step 9: the first piece of work that applies.
void StartNextWork(PPCContext& ctx, uint8_t* base) {
  OLLive* live = vel::online::Live(base);
  if (live->profileQueue != 0) return vel::guest::Call(&vel_OLLive_ReadProfile, ctx, base);
  if (live->pictureQueue != 0) return vel::guest::Call(&vel_OLLive_AwardPicture, ctx, base);
  if (live->achievementQueue != 0) return vel::guest::Call(&vel_OLLive_WriteAchievement, ctx, base);
  const uint32_t flags = live->flags;
  if (live->connectionState != 4 || (flags & vel::online::kLiveCreateGivenUp) != 0) return;
  if ((flags & (vel::online::kLiveCreatePending | vel::online::kLiveCreated)) == 0) return CreateSession(ctx, base);
  if ((flags & vel::online::kLiveJoined) == 0) return vel::guest::Call(&vel_OLLive_JoinSession, ctx, base);
  if ((flags & (vel::online::kLiveStartPending | vel::online::kLiveStarted)) == 0) return StartSession(ctx, base);
  if (live->writeQueue != 0) return vel::guest::Call(&vel_OLLive_WriteScore, ctx, base, uint32_t(live->writeQueue));
  if (live->readQueue != 0) return vel::guest::Call(&vel_OLLive_ReadScores, ctx, base, uint32_t(live->readQueue));
}

}  // namespace

// () carries out a requested cancel: the request in flight is dropped
// without an event.
KILN_GUEST_FUNCTION(vel_OLLive_ProcessCancel, 0x821CD178) {
  if (vel::online::Live(base)->cancelRequested == 0) return;
  CallByName<uint32_t>("XCancelOverlapped", ctx, base, vel::online::LiveField(offsetof(OLLive, overlapped)));
  vel::online::LiveZeroOverlapped(base);
  const uint32_t flags = vel::online::Live(base)->flags;
  if (flags & vel::online::kLiveCreatePending) {
    ClearFlag(base, vel::online::kLiveCreatePending);
  } else if (flags & vel::online::kLiveStartPending) {
    ClearFlag(base, vel::online::kLiveStartPending);
  } else if (flags & vel::online::kLiveWritePending) {
    ClearFlag(base, vel::online::kLiveWritePending);
    PopQueue(ctx, base, offsetof(OLLive, writeQueue), kWriteNext);
  } else if (flags & vel::online::kLiveResultsPending) {
    ClearFlag(base, vel::online::kLiveResultsPending);
    DropRead(ctx, base);
  } else if (flags & vel::online::kLiveFlushPending) {
    ClearFlag(base, vel::online::kLiveFlushPending);
  } else if (flags & vel::online::kLiveProfilePending) {
    ClearFlag(base, vel::online::kLiveProfilePending);
    PopQueue(ctx, base, offsetof(OLLive, profileQueue), kProfileNext);
  } else if (flags & vel::online::kLiveFriendsPending) {
    ClearFlag(base, vel::online::kLiveFriendsPending);
    DropRead(ctx, base);
  } else if (flags & vel::online::kLivePicturePending) {
    ClearFlag(base, vel::online::kLivePicturePending);
    PopQueue(ctx, base, offsetof(OLLive, pictureQueue), kPictureNext);
  } else if (flags & vel::online::kLiveAchievementPending) {
    ClearFlag(base, vel::online::kLiveAchievementPending);
    PopQueue(ctx, base, offsetof(OLLive, achievementQueue), kAchievementNext);
  }
  vel::online::Live(base)->cancelRequested = 0;
}

// (extended error) the request in flight failed.
KILN_GUEST_FUNCTION(vel_OLLive_OnRequestFailed, 0x821CD448) {
  const uint32_t error = ctx.r3.u32;
  const uint32_t flags = vel::online::Live(base)->flags;
  if (flags & vel::online::kLiveProfilePending) {
    vel::guest::Call(&vel_OLLive_OnProfileReadFailed, ctx, base);
  } else if (flags & vel::online::kLiveFriendsPending) {
    vel::guest::Call(&vel_OLLive_OnFriendsFailed, ctx, base);
  } else if (flags & vel::online::kLiveResultsPending) {
    vel::guest::Call(&vel_OLLive_OnScoresFailed, ctx, base, error);
  } else if (flags & vel::online::kLiveCreatePending) {
    OLLive* live = vel::online::Live(base);
    live->createFailures = live->createFailures + 1;
    vel::guest::Call(&vel_OLLive_EndSession, ctx, base, vel::online::kLive);
    ClearFlag(base, vel::online::kLiveCreatePending);
    vel::online::LivePost(ctx, base, vel::online::kLiveEvSessionFailed);
    if (vel::online::Live(base)->createFailures > kLiveCreateLimit || error == kLiveCreateRefused) SetFlag(base, vel::online::kLiveCreateGivenUp);
  } else if (flags & vel::online::kLiveStartPending) {
    vel::guest::Call(&vel_OLLive_EndSession, ctx, base, vel::online::kLive);
    ClearFlag(base, vel::online::kLiveCreated | vel::online::kLiveStartPending);
    vel::online::LivePost(ctx, base, vel::online::kLiveEvSessionFailed);
  } else if (flags & vel::online::kLiveWritePending) {
    PopQueue(ctx, base, offsetof(OLLive, writeQueue), kWriteNext);
    ClearFlag(base, vel::online::kLiveWritePending);
    vel::online::LivePost(ctx, base, vel::online::kLiveEvWriteFailed);
  } else if (flags & vel::online::kLiveFlushPending) {
    ClearFlag(base, vel::online::kLiveFlushPending);
    vel::online::LivePost(ctx, base, vel::online::kLiveEvWriteFailed);
  } else if (flags & vel::online::kLivePicturePending) {
    PopQueue(ctx, base, offsetof(OLLive, pictureQueue), kPictureNext);
    ClearFlag(base, vel::online::kLivePicturePending);
    vel::online::LivePost(ctx, base, vel::online::kLiveEvPictureFailed);
  } else if (flags & vel::online::kLiveAchievementPending) {
    PopQueue(ctx, base, offsetof(OLLive, achievementQueue), kAchievementNext);
    ClearFlag(base, vel::online::kLiveAchievementPending);
    vel::online::LivePost(ctx, base, error == kLiveAwardError ? vel::online::kLiveEvAchievementFailed1 : vel::online::kLiveEvAchievementFailed);
  }
}

// () the request in flight (if any) finished without error; 1 when a
// follow-up request was issued.
KILN_GUEST_FUNCTION(vel_OLLive_OnRequestDone, 0x821CD700) {
  const uint32_t flags = vel::online::Live(base)->flags;
  uint32_t result = 0;
  if (flags & vel::online::kLiveCreatePending) {
    ClearFlag(base, vel::online::kLiveCreatePending);
    SetFlag(base, vel::online::kLiveCreated);
  } else if (flags & vel::online::kLiveStartPending) {
    ClearFlag(base, vel::online::kLiveStartPending);
    SetFlag(base, vel::online::kLiveStarted);
  } else if (flags & vel::online::kLiveWritePending) {
    vel::guest::Call(&vel_OLLive_OnScoreWritten, ctx, base);
    result = 1;
  } else if (flags & vel::online::kLiveFlushPending) {
    ClearFlag(base, vel::online::kLiveFlushPending);
    vel::online::LivePost(ctx, base, vel::online::kLiveEvFlushed);
  } else if (flags & vel::online::kLiveProfilePending) {
    ClearFlag(base, vel::online::kLiveProfilePending);
    vel::guest::Call(&vel_OLLive_OnProfileRead, ctx, base);
  } else if (flags & vel::online::kLiveFriendsPending) {
    ClearFlag(base, vel::online::kLiveFriendsPending);
    vel::guest::Call(&vel_OLLive_OnFriendsEnumerated, ctx, base, uint32_t(vel::online::Live(base)->readQueue));
    result = 1;
  } else if (flags & vel::online::kLiveResultsPending) {
    ClearFlag(base, vel::online::kLiveResultsPending);
    vel::guest::Call(&vel_OLLive_OnScoresRead, ctx, base);
  } else if (flags & vel::online::kLivePicturePending) {
    ClearFlag(base, vel::online::kLivePicturePending);
    vel::online::LivePost(ctx, base, vel::online::kLiveEvPicture);
    PopQueue(ctx, base, offsetof(OLLive, pictureQueue), kPictureNext);
  } else if (flags & vel::online::kLiveAchievementPending) {
    ClearFlag(base, vel::online::kLiveAchievementPending);
    vel::online::LivePost(ctx, base, vel::online::kLiveEvAchievement);
    PopQueue(ctx, base, offsetof(OLLive, achievementQueue), kAchievementNext);
  }
  ctx.r3.u64 = result;
}

// (running time in f1) the per-frame step.
KILN_GUEST_FUNCTION(vel_OLLive_Update, 0x821CD8E0) {
  const double now = ctx.f1;
  if ((vel::online::Live(base)->flags & vel::online::kLiveActive) == 0) return;
  vel::guest::Call(&vel_OLLive_FlushEvents, ctx, base);
  const float zero = kiln::memory::Load<float>(base, kLiveZero);
  const float recheck = vel::online::Live(base)->recheckTime;
  if (recheck != zero && float(float(now) - kiln::memory::Load<float>(base, kLiveOneSecond)) > recheck) {
    vel::guest::Call(&vel_OLLive_RefreshSignIn, ctx, base, 0u);
    vel::online::Live(base)->recheckTime = zero;
  }
  if (vel::online::Live(base)->connectionState == 1) return;
  vel::guest::Call(&vel_OLLive_ProcessCancel, ctx, base);
  if (vel::online::Live(base)->overlapped.status == vel::online::kLivePending) return;
  const uint32_t error =
      CallByName<uint32_t>("XGetOverlappedExtendedError", ctx, base, vel::online::LiveField(offsetof(OLLive, overlapped)));
  if (error != 0) {
    vel::guest::Call(&vel_OLLive_OnRequestFailed, ctx, base, error);
    vel::online::LiveZeroOverlapped(base);
    return;
  }
  if (vel::guest::Call<uint32_t>(&vel_OLLive_OnRequestDone, ctx, base) & 0xFF) return;
  const uint32_t state = vel::online::Live(base)->connectionState;
  if (state != 3 && state != 4) return;
  StartNextWork(ctx, base);
}
