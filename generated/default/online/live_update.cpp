// The live services' per-frame step: event delivery, the delayed sign-in
// re-check, cancel, completion of the request in flight (routed by the
// pending flag) and the start of the next piece of work. The leaderboard
// work goes to its functions by guest address.
#include <cstring>

#include "base/record.h"
#include "online/live.h"
#include "vel/guest_call.h"

namespace {

using vel::guest::CallAt;
using vel::guest::CallByName;
using vel::online::Live;
using vel::online::LiveField;
using namespace vel::online;

constexpr uint32_t kLiveOneSecond = 0x82067AB4u, kLiveZero = 0x82067AC0u;
constexpr uint32_t kLiveCreateLimit = 14, kLiveCreateRefused = 0x8056F002u, kLiveAwardError = 1;
constexpr uint32_t kLiveGameTypeContext = 0x800A, kLiveStandardGame = 1;
constexpr uint32_t kLiveSessionFlags = 0x706, kLivePrivateSlots = 4;
// The leaderboard work.
constexpr uint32_t kLiveWriteScore = 0x821CDDC8u, kLiveOnScoreWritten = 0x821CCCC8u, kLiveReadScores = 0x821CE5C0u,
                   kLiveOnScoresRead = 0x821CDF88u, kLiveOnScoresFailed = 0x821CD098u,
                   kLiveResetFriendRows = 0x821CEC28u, kLiveOnFriendsEnumerated = 0x821CE898u,
                   kLiveOnFriendsFailed = 0x821CCF88u;
// Next-link offsets of the queues.
constexpr uint32_t kWriteNext = 8, kReadNext = 16, kAchievementNext = 4, kProfileNext = 4, kPictureNext = 8;

void ClearFlag(uint8_t* base, uint32_t flag) { Live(base)->flags = Live(base)->flags & ~flag; }
void SetFlag(uint8_t* base, uint32_t flag) { Live(base)->flags = Live(base)->flags | flag; }

void PopQueue(PPCContext& ctx, uint8_t* base, size_t head_offset, uint32_t next) {
  vel::online::LivePopHead(ctx, base, LiveField(head_offset), next);
}

// A cancelled read: its request goes, the friends accumulation starts over.
void DropRead(PPCContext& ctx, uint8_t* base) {
  PopQueue(ctx, base, offsetof(OLLive, readQueue), kReadNext);
  CallAt(kLiveResetFriendRows, ctx, base);
}

void CreateSession(PPCContext& ctx, uint8_t* base) {
  const uint32_t user = Live(base)->activeUser;
  CallByName<uint32_t>("XUserSetContext", ctx, base, user, kLiveGameTypeContext, kLiveStandardGame);
  vel::online::LiveZeroOverlapped(base);
  const uint32_t result = CallByName<uint32_t>(
      "XSessionCreate", ctx, base, kLiveSessionFlags, user, 0u, kLivePrivateSlots, LiveField(offsetof(OLLive, nonce)),
      LiveField(offsetof(OLLive, sessionInfo)), LiveField(offsetof(OLLive, overlapped)),
      LiveField(offsetof(OLLive, session)));
  vel::guest::Call(&vel_OLLive_OnIssueResult, ctx, base, result, 1u, 2u);
}

void StartSession(PPCContext& ctx, uint8_t* base) {
  vel::online::LiveZeroOverlapped(base);
  const uint32_t result = CallByName<uint32_t>("XSessionStart", ctx, base, uint32_t(Live(base)->session), 0u,
                                               LiveField(offsetof(OLLive, overlapped)));
  vel::guest::Call(&vel_OLLive_OnIssueResult, ctx, base, result, 5u, 6u);
}

// Step 9: the first piece of work that applies.
void StartNextWork(PPCContext& ctx, uint8_t* base) {
  OLLive* live = Live(base);
  if (live->profileQueue != 0) return vel::guest::Call(&vel_OLLive_ReadProfile, ctx, base);
  if (live->pictureQueue != 0) return vel::guest::Call(&vel_OLLive_AwardPicture, ctx, base);
  if (live->achievementQueue != 0) return vel::guest::Call(&vel_OLLive_WriteAchievement, ctx, base);
  const uint32_t flags = live->flags;
  if (live->connectionState != 4 || (flags & kLiveCreateGivenUp) != 0) return;
  if ((flags & (kLiveCreatePending | kLiveCreated)) == 0) return CreateSession(ctx, base);
  if ((flags & kLiveJoined) == 0) return vel::guest::Call(&vel_OLLive_JoinSession, ctx, base);
  if ((flags & (kLiveStartPending | kLiveStarted)) == 0) return StartSession(ctx, base);
  if (live->writeQueue != 0) return CallAt(kLiveWriteScore, ctx, base, uint32_t(live->writeQueue));
  if (live->readQueue != 0) return CallAt(kLiveReadScores, ctx, base, uint32_t(live->readQueue));
}

}  // namespace

// () carries out a requested cancel: the request in flight is dropped
// without an event.
KILN_GUEST_FUNCTION(vel_OLLive_ProcessCancel, 0x821CD178) {
  if (Live(base)->cancelRequested == 0) return;
  CallByName<uint32_t>("XCancelOverlapped", ctx, base, LiveField(offsetof(OLLive, overlapped)));
  vel::online::LiveZeroOverlapped(base);
  const uint32_t flags = Live(base)->flags;
  if (flags & kLiveCreatePending) {
    ClearFlag(base, kLiveCreatePending);
  } else if (flags & kLiveStartPending) {
    ClearFlag(base, kLiveStartPending);
  } else if (flags & kLiveWritePending) {
    ClearFlag(base, kLiveWritePending);
    PopQueue(ctx, base, offsetof(OLLive, writeQueue), kWriteNext);
  } else if (flags & kLiveResultsPending) {
    ClearFlag(base, kLiveResultsPending);
    DropRead(ctx, base);
  } else if (flags & kLiveFlushPending) {
    ClearFlag(base, kLiveFlushPending);
  } else if (flags & kLiveProfilePending) {
    ClearFlag(base, kLiveProfilePending);
    PopQueue(ctx, base, offsetof(OLLive, profileQueue), kProfileNext);
  } else if (flags & kLiveFriendsPending) {
    ClearFlag(base, kLiveFriendsPending);
    DropRead(ctx, base);
  } else if (flags & kLivePicturePending) {
    ClearFlag(base, kLivePicturePending);
    PopQueue(ctx, base, offsetof(OLLive, pictureQueue), kPictureNext);
  } else if (flags & kLiveAchievementPending) {
    ClearFlag(base, kLiveAchievementPending);
    PopQueue(ctx, base, offsetof(OLLive, achievementQueue), kAchievementNext);
  }
  Live(base)->cancelRequested = 0;
}

// (extended error) the request in flight failed.
KILN_GUEST_FUNCTION(vel_OLLive_OnRequestFailed, 0x821CD448) {
  const uint32_t error = ctx.r3.u32;
  const uint32_t flags = Live(base)->flags;
  if (flags & kLiveProfilePending) {
    vel::guest::Call(&vel_OLLive_OnProfileReadFailed, ctx, base);
  } else if (flags & kLiveFriendsPending) {
    CallAt(kLiveOnFriendsFailed, ctx, base);
  } else if (flags & kLiveResultsPending) {
    CallAt(kLiveOnScoresFailed, ctx, base, error);
  } else if (flags & kLiveCreatePending) {
    OLLive* live = Live(base);
    live->createFailures = live->createFailures + 1;
    vel::guest::Call(&vel_OLLive_EndSession, ctx, base, vel::online::kLive);
    ClearFlag(base, kLiveCreatePending);
    LivePost(ctx, base, kLiveEvSessionFailed);
    if (Live(base)->createFailures > kLiveCreateLimit || error == kLiveCreateRefused) SetFlag(base, kLiveCreateGivenUp);
  } else if (flags & kLiveStartPending) {
    vel::guest::Call(&vel_OLLive_EndSession, ctx, base, vel::online::kLive);
    ClearFlag(base, kLiveCreated | kLiveStartPending);
    LivePost(ctx, base, kLiveEvSessionFailed);
  } else if (flags & kLiveWritePending) {
    PopQueue(ctx, base, offsetof(OLLive, writeQueue), kWriteNext);
    ClearFlag(base, kLiveWritePending);
    LivePost(ctx, base, kLiveEvWriteFailed);
  } else if (flags & kLiveFlushPending) {
    ClearFlag(base, kLiveFlushPending);
    LivePost(ctx, base, kLiveEvWriteFailed);
  } else if (flags & kLivePicturePending) {
    PopQueue(ctx, base, offsetof(OLLive, pictureQueue), kPictureNext);
    ClearFlag(base, kLivePicturePending);
    LivePost(ctx, base, kLiveEvPictureFailed);
  } else if (flags & kLiveAchievementPending) {
    PopQueue(ctx, base, offsetof(OLLive, achievementQueue), kAchievementNext);
    ClearFlag(base, kLiveAchievementPending);
    LivePost(ctx, base, error == kLiveAwardError ? kLiveEvAchievementFailed1 : kLiveEvAchievementFailed);
  }
}

// () the request in flight (if any) finished without error; 1 when a
// follow-up request was issued.
KILN_GUEST_FUNCTION(vel_OLLive_OnRequestDone, 0x821CD700) {
  const uint32_t flags = Live(base)->flags;
  uint32_t result = 0;
  if (flags & kLiveCreatePending) {
    ClearFlag(base, kLiveCreatePending);
    SetFlag(base, kLiveCreated);
  } else if (flags & kLiveStartPending) {
    ClearFlag(base, kLiveStartPending);
    SetFlag(base, kLiveStarted);
  } else if (flags & kLiveWritePending) {
    CallAt(kLiveOnScoreWritten, ctx, base);
    result = 1;
  } else if (flags & kLiveFlushPending) {
    ClearFlag(base, kLiveFlushPending);
    LivePost(ctx, base, kLiveEvFlushed);
  } else if (flags & kLiveProfilePending) {
    ClearFlag(base, kLiveProfilePending);
    vel::guest::Call(&vel_OLLive_OnProfileRead, ctx, base);
  } else if (flags & kLiveFriendsPending) {
    ClearFlag(base, kLiveFriendsPending);
    CallAt(kLiveOnFriendsEnumerated, ctx, base, uint32_t(Live(base)->readQueue));
    result = 1;
  } else if (flags & kLiveResultsPending) {
    ClearFlag(base, kLiveResultsPending);
    CallAt(kLiveOnScoresRead, ctx, base);
  } else if (flags & kLivePicturePending) {
    ClearFlag(base, kLivePicturePending);
    LivePost(ctx, base, kLiveEvPicture);
    PopQueue(ctx, base, offsetof(OLLive, pictureQueue), kPictureNext);
  } else if (flags & kLiveAchievementPending) {
    ClearFlag(base, kLiveAchievementPending);
    LivePost(ctx, base, kLiveEvAchievement);
    PopQueue(ctx, base, offsetof(OLLive, achievementQueue), kAchievementNext);
  }
  ctx.r3.u64 = result;
}

// (running time in f1) the per-frame step.
KILN_GUEST_FUNCTION(vel_OLLive_Update, 0x821CD8E0) {
  const double now = ctx.f1;
  if ((Live(base)->flags & kLiveActive) == 0) return;
  vel::guest::Call(&vel_OLLive_FlushEvents, ctx, base);
  const float zero = kiln::memory::Load<float>(base, kLiveZero);
  const float recheck = Live(base)->recheckTime;
  if (recheck != zero && float(float(now) - kiln::memory::Load<float>(base, kLiveOneSecond)) > recheck) {
    vel::guest::Call(&vel_OLLive_RefreshSignIn, ctx, base, 0u);
    Live(base)->recheckTime = zero;
  }
  if (Live(base)->connectionState == 1) return;
  vel::guest::Call(&vel_OLLive_ProcessCancel, ctx, base);
  if (Live(base)->overlapped.status == kLivePending) return;
  const uint32_t error =
      CallByName<uint32_t>("XGetOverlappedExtendedError", ctx, base, LiveField(offsetof(OLLive, overlapped)));
  if (error != 0) {
    vel::guest::Call(&vel_OLLive_OnRequestFailed, ctx, base, error);
    vel::online::LiveZeroOverlapped(base);
    return;
  }
  if (vel::guest::Call<uint32_t>(&vel_OLLive_OnRequestDone, ctx, base) & 0xFF) return;
  const uint32_t state = Live(base)->connectionState;
  if (state != 3 && state != 4) return;
  StartNextWork(ctx, base);
}
