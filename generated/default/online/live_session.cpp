// The live services' sign-in bookkeeping and statistics session: reading the
// four users' sign-in states, making the active user's status the
// connection state, joining, ending, and the bookkeeping after a session
// request was issued. The console calls go by name.
#include <cstring>

#include "base/record.h"
#include "online/live.h"
#include "vel/guest_call.h"

namespace {

using vel::guest::CallByName;

constexpr uint32_t kLiveJoinLimit = 15;
constexpr uint32_t kLiveNoHandle = 0xFFFFFFFFu;
// The save-game manager's current save (Part of the file layer): has-save
// byte, owner, device id, file name.
constexpr uint32_t kSaveHasSave = 0x8249C64Cu, kSaveOwner = 0x8249C794u, kSaveDevice = 0x8249C618u,
                   kSaveFileName = 0x8249C3C4u;
// XCONTENT_DATA: device id, content type, display name (128 wide chars),
// file name (42 bytes).
constexpr uint32_t kContentDataBytes = 304, kContentFileNameAt = 264, kContentFileNameBytes = 42;

uint32_t MapSigninState(uint32_t state) { return state == 2 ? 4u : state == 1 ? 3u : 1u; }

// When the current save belongs to user u, checks with the console that u
// created it; a save u did not create loses its owner.
void CheckSaveOwner(PPCContext& ctx, uint8_t* base, uint32_t u) {
  if (kiln::memory::Load<uint8_t>(base, kSaveHasSave) == 0 || vel::base::Load32(base, kSaveOwner) != u) return;
  vel::guest::StackFrame frame(ctx, base, kContentDataBytes + 16);
  const uint32_t data = frame.local(0), is_creator = frame.local(kContentDataBytes),
                 creator = frame.local(kContentDataBytes + 8);
  std::memset(kiln::memory::Translate(base, data), 0, kContentDataBytes + 16);
  vel::base::Store32(base, data, vel::base::Load32(base, kSaveDevice));
  vel::base::Store32(base, data + 4, 1);
  const char* name = reinterpret_cast<const char*>(kiln::memory::Translate(base, kSaveFileName));
  std::memcpy(kiln::memory::Translate(base, data + kContentFileNameAt), name,
              strnlen(name, kContentFileNameBytes - 1));
  CallByName<uint32_t>("XContentGetCreator", ctx, base, u, data, is_creator, creator, 0u);
  if (vel::base::Load32(base, is_creator) == 0) vel::base::Store32(base, kSaveOwner, kLiveNoHandle);
}

}  // namespace

// (force) reads the four users' sign-in states; event 68 for each change
// (every user when forced); then applies the active user's state.
KILN_GUEST_FUNCTION(vel_OLLive_RefreshSignIn, 0x821CC800) {
  const bool force = (ctx.r3.u32 & 0xFF) != 0;
  for (uint32_t u = 0; u < 4; ++u) {
    const uint32_t status = MapSigninState(CallByName<uint32_t>("XUserGetSigninState", ctx, base, u));
    OLLiveUser& user = vel::online::Live(base)->users[u];
    if (!force && status == user.status) continue;
    CallByName<uint32_t>("XUserGetSigninInfo", ctx, base, u, 1u,
                         vel::online::LiveField(offsetof(OLLive, users) + 64 * u + offsetof(OLLiveUser, xuid)));
    vel::online::Live(base)->users[u].status = status;
    vel::online::LivePost(ctx, base, vel::online::kLiveEvSigninChanged, {u, status});
    vel::online::Live(base)->users[u].valuesRead = 0;
  }
  vel::guest::Call(&vel_OLLive_ApplyUserState, ctx, base, uint32_t(vel::online::Live(base)->activeUser), uint32_t(force));
}

// (user, force) the user's status becomes the connection state; the session
// starts over.
KILN_GUEST_FUNCTION(vel_OLLive_ApplyUserState, 0x821CC8D8) {
  const uint32_t u = ctx.r3.u32;
  const bool force = (ctx.r4.u32 & 0xFF) != 0;
  OLLive* live = vel::online::Live(base);
  const uint32_t status = u < 4 ? uint32_t(live->users[u].status) : 1u;
  if (!force && live->connectionState == status) return;
  live->connectionState = status;
  if ((live->flags & vel::online::kLiveActive) == 0) return;
  CheckSaveOwner(ctx, base, u);
  vel::guest::Call(&vel_OLLive_EndSession, ctx, base, vel::online::kLive);
  vel::online::Live(base)->flags = vel::online::kLiveActive;
}

// () joins the active user to the session (synchronous); after 15 failed
// attempts the layer falls back to state 1.
KILN_GUEST_FUNCTION(vel_OLLive_JoinSession, 0x821CCAD8) {
  OLLive* live = vel::online::Live(base);
  live->joinAttempts = live->joinAttempts + 1;
  vel::online::LiveZeroOverlapped(base);
  vel::guest::StackFrame frame(ctx, base, 16);
  vel::base::Store32(base, frame.local(0), live->activeUser);
  vel::base::Store32(base, frame.local(4), 1);
  const uint32_t result = CallByName<uint32_t>("XSessionJoinLocal", ctx, base, uint32_t(live->session), 1u,
                                               frame.local(0), frame.local(4), 0u);
  live = vel::online::Live(base);
  if (result == 0) {
    live->flags = live->flags | vel::online::kLiveJoined;
    return;
  }
  if (live->joinAttempts < kLiveJoinLimit) return;
  live->joinAttempts = 0;
  live->connectionState = 1;
  vel::guest::Call(&vel_OLLive_EndSession, ctx, base, vel::online::kLive);
  vel::online::Live(base)->flags = vel::online::Live(base)->flags & ~uint32_t(vel::online::kLiveCreated);
  vel::online::LivePost(ctx, base, vel::online::kLiveEvSessionFailed);
}

// (record) ends and deletes the session, closes the enumerator.
KILN_GUEST_FUNCTION(vel_OLLive_EndSession, 0x821CDB50) {
  OLLive* live = vel::base::Rec<OLLive>(base, ctx.r3.u32);
  const uint32_t session = live->session;
  if (session != 0 && session != kLiveNoHandle) {
    CallByName<uint32_t>("XSessionEnd", ctx, base, session, 0u);
    CallByName<uint32_t>("XSessionDelete", ctx, base, session, 0u);
    vel::online::LiveCloseHandleWord(ctx, base, live->session);
  }
  if (live->enumerator != kLiveNoHandle) vel::online::LiveCloseHandleWord(ctx, base, live->enumerator);
}

// (result, pending bit, done bit): 997 sets the pending flag, 0 the done
// flag, anything else fails the session (state 0, event 60).
KILN_GUEST_FUNCTION(vel_OLLive_OnIssueResult, 0x821CDBD0) {
  const uint32_t result = ctx.r3.u32, pending = ctx.r4.u32, done = ctx.r5.u32;
  OLLive* live = vel::online::Live(base);
  if (result == vel::online::kLivePending) {
    live->flags = live->flags | (2u << pending);
  } else if (result == 0) {
    live->flags = live->flags | (2u << done);
  } else {
    live->connectionState = 0;
    vel::online::LivePost(ctx, base, vel::online::kLiveEvSessionFailed);
  }
}

KILN_GUEST_ALIAS(vel_OLLive_ScanSignins, vel_OLLive_RefreshSignIn);
KILN_GUEST_ALIAS(vel_OLUser_RefreshSignIn, vel_OLLive_ApplyUserState);
