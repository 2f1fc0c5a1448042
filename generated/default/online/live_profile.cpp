// The live services' profile values, achievement awards and gamer-picture
// awards: the requests the script API queues and the console calls that
// serve them, one at a time, for a user signed in locally or online.
#include <cstring>

#include "base/record.h"
#include "online/live.h"
#include "vel/guest_call.h"

namespace {

using vel::guest::CallByName;

// The three profile setting ids (first gives B, second A, third C).
constexpr uint32_t kProfileSettingIds = 0x82066ED8u, kProfileSettingCount = 3;
constexpr uint32_t kProfileTooSmall = 122;
// A setting of the console's result: 40 bytes, its value's first word at +32.
constexpr uint32_t kProfileSettingBytes = 40, kProfileValueAt = 32;
// The save-game manager's current user.
constexpr uint32_t kSaveCurrentUser = 0x8249C61Cu;

uint32_t ProfileHeadUser(uint8_t* base) {
  const uint32_t head = vel::online::Live(base)->profileQueue;
  return head == 0 ? 0 : uint32_t(vel::base::Rec<OLLiveProfileRequest>(base, head)->user);
}

uint32_t ProfileSettingValue(uint8_t* base, uint32_t results, uint32_t i) {
  if (results == 0 || vel::base::Load32(base, results) <= i) return 0;
  return vel::base::Load32(base, vel::base::Load32(base, results + 4) + kProfileSettingBytes * i + kProfileValueAt);
}

}  // namespace

// (user) event 70 for a user not signed in, 71 from values already read,
// else a queued profile read.
KILN_GUEST_FUNCTION(vel_OLLive_RequestProfile, 0x821CDC40) {
  const uint32_t u = ctx.r3.u32;
  const uint32_t status = u <= 3 ? uint32_t(vel::online::Live(base)->users[u].status) : 0u;
  if (status != 3 && status != 4) return vel::online::LivePost(ctx, base, vel::online::kLiveEvNoProfile, {u, 0u, 0u, 0u});
  const OLLiveUser& user = vel::online::Live(base)->users[u];
  if (user.valuesRead != 0)
    return vel::online::LivePost(ctx, base, vel::online::kLiveEvProfile, {u, uint32_t(user.valueA), uint32_t(user.valueB), uint32_t(user.valueC)});
  const uint32_t node = vel::online::LiveAlloc(ctx, base, sizeof(OLLiveProfileRequest));
  vel::base::Rec<OLLiveProfileRequest>(base, node)->user = u;
  vel::base::Rec<OLLiveProfileRequest>(base, node)->next = 0;
  vel::online::LiveAppend(ctx, base, vel::online::LiveField(offsetof(OLLive, workLock)),
                          vel::online::LiveField(offsetof(OLLive, profileQueue)), node, 4);
}

// () the head request's profile settings: size query, then the read.
KILN_GUEST_FUNCTION(vel_OLLive_ReadProfile, 0x821CCBB8) {
  const uint32_t u = ProfileHeadUser(base);
  vel::guest::StackFrame frame(ctx, base, 16);
  const uint32_t size_out = frame.local(0);
  vel::base::Store32(base, size_out, 0);
  const uint32_t query = CallByName<uint32_t>("XUserReadProfileSettings", ctx, base, 0u, u, kProfileSettingCount,
                                              kProfileSettingIds, size_out, 0u, 0u);
  const uint32_t size = vel::base::Load32(base, size_out);
  if (query != kProfileTooSmall || size == 0) return;  // tried again next step
  if (const uint32_t old = vel::online::Live(base)->profileResults) vel::online::LiveFree(ctx, base, old);
  const uint32_t buffer = vel::online::LiveAlloc(ctx, base, size);
  std::memset(kiln::memory::Translate(base, buffer), 0, size);
  vel::online::Live(base)->profileResults = buffer;
  vel::online::LiveZeroOverlapped(base);
  const uint32_t result = CallByName<uint32_t>("XUserReadProfileSettings", ctx, base, 0u, u, kProfileSettingCount,
                                               kProfileSettingIds, size_out, buffer,
                                               vel::online::LiveField(offsetof(OLLive, overlapped)));
  if (result == vel::online::kLivePending) {
    vel::online::Live(base)->flags = vel::online::Live(base)->flags | vel::online::kLiveProfilePending;
  } else if (result == 0) {
    vel::guest::Call(&vel_OLLive_OnProfileRead, ctx, base);
  } else {
    vel::guest::Call(&vel_OLLive_OnProfileReadFailed, ctx, base);
  }
}

// () stores the three values of the head request's user; event 71.
KILN_GUEST_FUNCTION(vel_OLLive_OnProfileRead, 0x821CCDB8) {
  const uint32_t u = vel::online::LivePopHead(ctx, base, vel::online::LiveField(offsetof(OLLive, profileQueue)), 4);
  const uint32_t results = vel::online::Live(base)->profileResults;
  OLLiveUser& user = vel::online::Live(base)->users[u & 3];
  user.valueB = ProfileSettingValue(base, results, 0);
  user.valueA = ProfileSettingValue(base, results, 1);
  user.valueC = ProfileSettingValue(base, results, 2);
  user.valuesRead = 1;
  vel::online::LivePost(ctx, base, vel::online::kLiveEvProfile, {u, uint32_t(user.valueA), uint32_t(user.valueB), uint32_t(user.valueC)});
}

// () event 72 for the head request's user.
KILN_GUEST_FUNCTION(vel_OLLive_OnProfileReadFailed, 0x821CCEE8) {
  const uint32_t u = vel::online::LivePopHead(ctx, base, vel::online::LiveField(offsetof(OLLive, profileQueue)), 4);
  vel::online::Live(base)->flags = vel::online::Live(base)->flags & ~uint32_t(vel::online::kLiveProfilePending);
  vel::online::LivePost(ctx, base, vel::online::kLiveEvProfileFailed, {u});
}

// () awards the head picture request.
KILN_GUEST_FUNCTION(vel_OLLive_AwardPicture, 0x821CF048) {
  const uint32_t head = vel::online::Live(base)->pictureQueue;
  const OLLivePictureRequest* request = vel::base::Rec<OLLivePictureRequest>(base, head);
  vel::online::LiveZeroOverlapped(base);
  const uint32_t result = CallByName<uint32_t>("XUserAwardGamerPicture", ctx, base, uint32_t(request->user),
                                               uint32_t(request->picture), 0u, vel::online::LiveField(offsetof(OLLive, overlapped)));
  if (result == vel::online::kLivePending) {
    vel::online::Live(base)->flags = vel::online::Live(base)->flags | vel::online::kLivePicturePending;
    return;
  }
  if (result == 0) vel::online::LivePost(ctx, base, vel::online::kLiveEvPicture);
  vel::online::LivePopHead(ctx, base, vel::online::LiveField(offsetof(OLLive, pictureQueue)), 8);
  if (result != 0) vel::online::LivePost(ctx, base, vel::online::kLiveEvPictureFailed);
}

// () awards the head achievement request, only for the save-game
// manager's current user.
KILN_GUEST_FUNCTION(vel_OLLive_WriteAchievement, 0x821CF160) {
  const uint32_t user = vel::online::Live(base)->activeUser;
  if (user != vel::base::Load32(base, kSaveCurrentUser)) {
    vel::online::LivePost(ctx, base, vel::online::kLiveEvAchievementFailed);
    vel::online::LivePopHead(ctx, base, vel::online::LiveField(offsetof(OLLive, achievementQueue)), 4);
    return;
  }
  const uint32_t head = vel::online::Live(base)->achievementQueue;
  vel::online::Live(base)->award[0] = user;
  vel::online::Live(base)->award[1] = vel::base::Rec<OLLiveAchievementRequest>(base, head)->id;
  vel::online::LiveZeroOverlapped(base);
  const uint32_t result = CallByName<uint32_t>("XUserWriteAchievements", ctx, base, 1u,
                                               vel::online::LiveField(offsetof(OLLive, award)),
                                               vel::online::LiveField(offsetof(OLLive, overlapped)));
  if (result == vel::online::kLivePending) {
    vel::online::Live(base)->flags = vel::online::Live(base)->flags | vel::online::kLiveAchievementPending;
    return;
  }
  vel::online::LivePopHead(ctx, base, vel::online::LiveField(offsetof(OLLive, achievementQueue)), 4);
  vel::online::LivePost(ctx, base, result == 0 ? vel::online::kLiveEvAchievement : vel::online::kLiveEvAchievementFailed);
}

KILN_GUEST_ALIAS(vel_OLUser_RequestUpdate, vel_OLLive_RequestProfile);
