// The user and online-service calls of the development kit: a signed-in
// user's id and name, and the online-service calls, which fail at once (no
// online service exists here) with one log line.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "kiln/logging.h"
#include "kiln/runtime.h"
#include "xdk/overlapped.h"
#include "xdk/support.h"
#include "xdk/xdk_system.h"

namespace xdk {
namespace {

constexpr uint32_t kUserSlots = 4;
constexpr uint32_t kErrorNoSuchUser = 1317;
constexpr uint32_t kErrorServiceNotActive = 1062;
// Local ids: the same for a slot on every run.
constexpr uint64_t kLocalXuidBase = 0xE000000000000001ull;
constexpr uint32_t kSigninInfoBytes = 40, kSigninNameBytes = 16, kOnlineIdOnly = 2;

std::atomic<bool> g_online_unavailable_logged{false};

uint32_t OnlineUnavailable() {
  if (!g_online_unavailable_logged.exchange(true))
    KILN_LOG_INFO(vel, "[online] online services are not available");
  return kErrorServiceNotActive;
}

bool SignedIn(PPCContext& ctx, uint8_t* base, uint32_t user) {
  if (user >= kUserSlots) return false;
  PPCContext probe = ctx;
  probe.r3.u64 = user;
  XUserGetSigninState(probe, base);
  return probe.r3.u32 != 0;
}

// The profile's name: the folder that holds the run's settings file.
std::string ProfileName() {
  const kiln::Runtime* runtime = kiln::Runtime::instance();
  std::string name = runtime == nullptr ? std::string() : runtime->paths().config_path.parent_path().filename().string();
  return name.empty() ? std::string("Player") : name;
}

}  // namespace

// DWORD XUserGetXUID(DWORD user, XUID* out)
KILN_GUEST_FUNCTION(XUserGetXUID, 0) {
  const uint32_t user = ctx.r3.u32, out = ctx.r4.u32;
  if (!SignedIn(ctx, base, user)) {
    ctx.r3.u64 = kErrorNoSuchUser;
    return;
  }
  if (out >= 0x1000) kiln::memory::Store<uint64_t>(base, out, kLocalXuidBase + user);
  ctx.r3.u64 = 0;
}

// DWORD XUserGetName(DWORD user, char* buffer, DWORD size): terminated,
// cut to the buffer.
KILN_GUEST_FUNCTION(XUserGetName, 0) {
  const uint32_t user = ctx.r3.u32, out = ctx.r4.u32, size = ctx.r5.u32;
  if (!SignedIn(ctx, base, user)) {
    ctx.r3.u64 = kErrorNoSuchUser;
    return;
  }
  if (out >= 0x1000 && size != 0) {
    const std::string name = ProfileName();
    const uint32_t n = std::min<uint32_t>(uint32_t(name.size()), size - 1);
    std::memcpy(kiln::memory::Translate(base, out), name.data(), n);
    kiln::memory::Store<uint8_t>(base, out + n, 0);
  }
  ctx.r3.u64 = 0;
}

// DWORD XUserGetSigninInfo(DWORD user, DWORD flags, XUSER_SIGNIN_INFO* out):
// the 40-byte record (id, flags 0, state, guest number 0, sponsor 0, name);
// asked for online ids only, the id is 0, as no user is signed in online.
KILN_GUEST_FUNCTION(XUserGetSigninInfo, 0) {
  const uint32_t user = ctx.r3.u32, flags = ctx.r4.u32, out = ctx.r5.u32;
  if (!SignedIn(ctx, base, user)) {
    ctx.r3.u64 = kErrorNoSuchUser;
    return;
  }
  if (out >= 0x1000) {
    std::memset(kiln::memory::Translate(base, out), 0, kSigninInfoBytes);
    PPCContext probe = ctx;
    probe.r3.u64 = user;
    XUserGetSigninState(probe, base);
    kiln::memory::Store<uint64_t>(base, out, (flags & kOnlineIdOnly) != 0 ? 0 : kLocalXuidBase + user);
    kiln::memory::Store<uint32_t>(base, out + 12, probe.r3.u32);
    const std::string name = ProfileName();
    std::memcpy(kiln::memory::Translate(base, out + 24), name.data(), std::min<size_t>(name.size(), kSigninNameBytes - 1));
  }
  ctx.r3.u64 = 0;
}

// DWORD XUserSetContext(DWORD user, DWORD context, DWORD value): rich
// presence has nowhere to go; success.
KILN_GUEST_FUNCTION(XUserSetContext, 0) { ctx.r3.u64 = 0; }

// DWORD XCancelOverlapped(XOVERLAPPED*): every request completes before its
// call returns, so nothing is ever pending.
KILN_GUEST_FUNCTION(XCancelOverlapped, 0) { ctx.r3.u64 = 0; }

// DWORD XUserAwardGamerPicture(DWORD user, DWORD picture, DWORD reserved,
// XOVERLAPPED*): there are no gamer pictures here; success, logged.
KILN_GUEST_FUNCTION(XUserAwardGamerPicture, 0) {
  KILN_LOG_INFO(vel, "[online] gamer picture {} awarded to user {} (not stored)", ctx.r4.u32, ctx.r3.u32);
  const uint32_t overlapped = ctx.r6.u32;
  ctx.r3.u64 = overlapped >= 0x1000 ? CompleteOverlapped(overlapped, 0, 0) : 0u;
}

// The online-service calls: no online service exists here.
KILN_GUEST_FUNCTION(XOnlineGetServiceInfo, 0) { ctx.r3.u64 = OnlineUnavailable(); }
KILN_GUEST_FUNCTION(XTitleServerCreateEnumerator, 0) {
  if (ctx.r6.u32 >= 0x1000) kiln::memory::Store<uint32_t>(base, ctx.r6.u32, 0xFFFFFFFFu);
  ctx.r3.u64 = OnlineUnavailable();
}
KILN_GUEST_FUNCTION(NetDll_XNetServerToInAddr, 0) { ctx.r3.u64 = OnlineUnavailable(); }
// The statistics session, leaderboards and friends are online services too;
// the handle outputs are left alone (the callers hold -1 there).
KILN_GUEST_FUNCTION(XSessionCreate, 0) { ctx.r3.u64 = OnlineUnavailable(); }
KILN_GUEST_FUNCTION(XSessionJoinLocal, 0) { ctx.r3.u64 = OnlineUnavailable(); }
KILN_GUEST_FUNCTION(XSessionStart, 0) { ctx.r3.u64 = OnlineUnavailable(); }
KILN_GUEST_FUNCTION(XSessionEnd, 0) { ctx.r3.u64 = OnlineUnavailable(); }
KILN_GUEST_FUNCTION(XSessionDelete, 0) { ctx.r3.u64 = OnlineUnavailable(); }
KILN_GUEST_FUNCTION(XSessionWriteStats, 0) { ctx.r3.u64 = OnlineUnavailable(); }
KILN_GUEST_FUNCTION(XSessionFlushStats, 0) { ctx.r3.u64 = OnlineUnavailable(); }
KILN_GUEST_FUNCTION(XUserCreateStatsEnumeratorByRank, 0) { ctx.r3.u64 = OnlineUnavailable(); }
KILN_GUEST_FUNCTION(XUserCreateStatsEnumeratorByXuid, 0) { ctx.r3.u64 = OnlineUnavailable(); }
KILN_GUEST_FUNCTION(XUserReadStats, 0) { ctx.r3.u64 = OnlineUnavailable(); }
KILN_GUEST_FUNCTION(XFriendsCreateEnumerator, 0) { ctx.r3.u64 = OnlineUnavailable(); }

}  // namespace xdk
