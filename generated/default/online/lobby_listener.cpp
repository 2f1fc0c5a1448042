// The lobby listener's account steps, one command at a time from the
// per-frame online update: begin, service and result steps, the connect to a
// lobby server (found through the title-server list) and the social-network
// account registration and query. The kit and the console calls go by
// name.
#include <cstring>

#include "base/record.h"
#include "netsdk/lobby.h"
#include "netsdk/netsdk.h"
#include "online/lobby_listener.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::CallByName;

constexpr uint32_t kLobbyRegisterText = 0x82069DB8u, kLobbyRegisterText2 = 0x82069DB0u;
constexpr uint32_t kLobbyServerInfoText = 0x820610E3u;
constexpr uint32_t kLobbyTitle = 5311, kLobbyPort = 9999, kLobbyServiceId = 0x01234ABCu;
constexpr uint32_t kLobbyNotifyArea = 2, kLobbyConnectionChanged = 0x02000001u, kLobbyConnected = 0x001510F0u;
constexpr uint32_t kLobbySignedInOnline = 2, kLobbyWaitMs = 50;
constexpr uint32_t kLobbyServerEntry = 208, kLobbyMaxServers = 50, kLobbyServerBuffer = 10400;
constexpr uint32_t kLobbyCallerTitle = 1, kLobbyInvalidHandle = 0xFFFFFFFFu;
enum LobbyStatus : uint32_t { kLobbyIdle = 0, kLobbyRunning = 1, kLobbyDone = 2, kLobbyFailed = 3 };

// The command after a command whose step ended done or failed.
struct LobbyNext {
  uint32_t done, failed;
};
constexpr LobbyNext kLobbyNext[7] = {{0, 0}, {2, 1}, {4, 2}, {1, 3}, {5, 4}, {6, 5}, {0, 0}};

OLLobbyListener* LobbyAt(uint8_t* base, uint32_t l) { return Rec<OLLobbyListener>(base, l); }

uint32_t StatusOfTask(PPCContext& ctx, uint8_t* base, uint32_t task) {
  vel::netsdk::AddRef(base, task);
  return vel::guest::Call<uint32_t>(&vel_OLLobbyListener_TaskStatus, ctx, base, task);
}

// Commands 5 and 6: a task of the account service, when there is one.
void BeginAccountTask(PPCContext& ctx, uint8_t* base, uint32_t l, bool query) {
  const uint32_t service = LobbyAt(base, l)->service;
  const uint32_t account =
      service == 0 ? 0 : CallByName<uint32_t>("NetSdkLobbyService_getSocialAccount", ctx, base, service);
  if (account == 0) return;
  const uint32_t task =
      query ? CallByName<uint32_t>("NetSdkSocialAccount_isRegistered", ctx, base, account,
                                   l + uint32_t(offsetof(OLLobbyListener, queryResult)))
            : CallByName<uint32_t>("NetSdkSocialAccount_registerAccount", ctx, base, account, kLobbyRegisterText,
                                   kLobbyRegisterText2, 0u);
  const uint32_t old = LobbyAt(base, l)->task;
  LobbyAt(base, l)->task = task;
  vel::netsdk::ReleaseRef(ctx, base, old);
  LobbyAt(base, l)->status = StatusOfTask(ctx, base, task);
}

void CloseLobbyHandle(PPCContext& ctx, uint8_t* base, uint32_t handle) {
  if (handle != 0 && handle != kLobbyInvalidHandle) CallByName<uint32_t>("CloseHandle", ctx, base, handle);
}

// Waits (a bounded number of rounds) for user 0's online sign-in; false when
// it does not come or the connection changed to anything but established.
bool WaitForOnlineSignIn(PPCContext& ctx, uint8_t* base, uint32_t listener_handle, uint32_t id_out, uint32_t param_out) {
  if (CallByName<uint32_t>("XUserGetSigninState", ctx, base, 0u) == kLobbySignedInOnline) return true;
  for (uint32_t round = 0;; ++round) {
    if (CallByName<bool>("XNotifyGetNext", ctx, base, listener_handle, kLobbyConnectionChanged, id_out, param_out))
      return Load32(base, param_out) == kLobbyConnected;
    if (round >= vel::online::kLobbySigninWaitRounds) return false;
    CallByName("Sleep", ctx, base, kLobbyWaitMs);
    if (CallByName<uint32_t>("XUserGetSigninState", ctx, base, 0u) == kLobbySignedInOnline) return true;
  }
}

}  // namespace

// (task, taken by value) -> 1 running, 2 done, 3 failed or no task
KILN_GUEST_FUNCTION(vel_OLLobbyListener_TaskStatus, 0x821CBB88) {
  const uint32_t task = ctx.r3.u32;
  if (task == 0) {
    ctx.r3.u64 = kLobbyFailed;
    return;
  }
  const uint32_t s = CallByName<uint32_t>("NetSdkRemoteTask_getStatus", ctx, base, task);
  vel::netsdk::ReleaseRef(ctx, base, task);
  ctx.r3.u64 = s == kLobbyRunning ? kLobbyRunning : s == kLobbyDone ? kLobbyDone : kLobbyFailed;
}

// (listener)
KILN_GUEST_FUNCTION(vel_OLLobbyListener_BeginStep, 0x821CB7B8) {
  const uint32_t l = ctx.r3.u32;
  switch (uint32_t(LobbyAt(base, l)->command)) {
    case 0: LobbyAt(base, l)->status = kLobbyIdle; break;
    case 1:
    case 2:
    case 3: LobbyAt(base, l)->status = kLobbyDone; break;
    case 4: vel::guest::Call(&vel_OLLobbyListener_Connect, ctx, base, l); break;
    case 5: BeginAccountTask(ctx, base, l, false); break;
    case 6: BeginAccountTask(ctx, base, l, true); break;
    default: break;
  }
}

// (listener)
KILN_GUEST_FUNCTION(vel_OLLobbyListener_ServiceStep, 0x821CB950) {
  const uint32_t l = ctx.r3.u32;
  switch (uint32_t(LobbyAt(base, l)->command)) {
    case 3: LobbyAt(base, l)->status = kLobbyDone; break;
    case 4: {
      LobbyAt(base, l)->status = kLobbyFailed;
      const uint32_t service = LobbyAt(base, l)->service;
      if (service == 0) break;
      CallByName("NetSdkLobbyService_pump", ctx, base, service);
      const uint32_t state = CallByName<uint32_t>("NetSdkLobbyService_getConnectionState", ctx, base, service);
      LobbyAt(base, l)->status = state == 1 ? kLobbyRunning : state == 2 ? kLobbyDone : kLobbyFailed;
      break;
    }
    case 5:
    case 6: LobbyAt(base, l)->status = StatusOfTask(ctx, base, LobbyAt(base, l)->task); break;
    default: break;
  }
}

// (listener)
KILN_GUEST_FUNCTION(vel_OLLobbyListener_ResultStep, 0x821CBA88) {
  const uint32_t l = ctx.r3.u32;
  const uint32_t command = LobbyAt(base, l)->command;
  if ((command == 5 || command == 6) && LobbyAt(base, l)->task != 0)
    LobbyAt(base, l)->resultCode =
        CallByName<uint32_t>("NetSdkRemoteTask_getResultCode", ctx, base, uint32_t(LobbyAt(base, l)->task));
  // Command 6 without a task repeats: its failure column is 6 then.
  const uint32_t status = LobbyAt(base, l)->status;
  if (command < 7 && status == kLobbyDone) {
    LobbyAt(base, l)->command = kLobbyNext[command].done;
  } else if (command < 7 && status == kLobbyFailed) {
    LobbyAt(base, l)->command = command == 6 && LobbyAt(base, l)->task == 0 ? 6u : kLobbyNext[command].failed;
  }
  LobbyAt(base, l)->status = kLobbyIdle;
}

// (address out) -> a lobby server was found
KILN_GUEST_FUNCTION(vel_OLLobbyListener_FindServer, 0x821CC4D8) {
  const uint32_t out = ctx.r3.u32;
  vel::guest::StackFrame frame(ctx, base, kLobbyServerBuffer + 96);
  const uint32_t info = frame.local(0), size_at = frame.local(64), handle_at = frame.local(68);
  const uint32_t count_at = frame.local(72), secure_at = frame.local(76), buffer = frame.local(96);
  ctx.r3.u64 = 0;
  if (CallByName<uint32_t>("XOnlineGetServiceInfo", ctx, base, kLobbyServiceId, info) != 0) {
    ctx.r3.u64 = 0;
    return;
  }
  std::memset(Rec<uint8_t>(base, buffer), 0, kLobbyServerBuffer);
  Store32(base, handle_at, kLobbyInvalidHandle);
  Store32(base, size_at, 0);
  const uint32_t created = CallByName<uint32_t>("XTitleServerCreateEnumerator", ctx, base, kLobbyServerInfoText,
                                                kLobbyMaxServers, size_at, handle_at);
  const uint32_t handle = Load32(base, handle_at);
  if (created != 0 || Load32(base, size_at) > kLobbyServerBuffer) {
    CloseLobbyHandle(ctx, base, handle);
    ctx.r3.u64 = 0;
    return;
  }
  Store32(base, count_at, 0);
  const uint32_t listed = CallByName<uint32_t>("XEnumerate", ctx, base, handle, buffer, kLobbyServerBuffer, count_at, 0u);
  CloseLobbyHandle(ctx, base, handle);
  // A list longer than the buffer holds is read no further than the buffer.
  const uint32_t count = std::min(Load32(base, count_at), kLobbyMaxServers);
  if (listed != 0 || count == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  CallByName("NetSdkRandom_setSeed", ctx, base, CallByName<uint32_t>("GetTickCount", ctx, base));
  const uint32_t pick = CallByName<uint32_t>("NetSdkRandom_next", ctx, base) % count;
  const uint32_t server = Load32(base, buffer + pick * kLobbyServerEntry);
  if (CallByName<uint32_t>("NetDll_XNetServerToInAddr", ctx, base, kLobbyCallerTitle, server, kLobbyServiceId,
                           secure_at) != 0) {
    ctx.r3.u64 = 0;
    return;
  }
  CallByName("NetSdkAddr_set", ctx, base, out, Load32(base, secure_at), kLobbyPort);
  ctx.r3.u64 = 1;
}

// (listener): command 4
KILN_GUEST_FUNCTION(vel_OLLobbyListener_Connect, 0x821CC2D8) {
  const uint32_t l = ctx.r3.u32;
  LobbyAt(base, l)->status = kLobbyFailed;
  const uint32_t service = LobbyAt(base, l)->service;
  if (service == 0) return;
  vel::guest::StackFrame frame(ctx, base, sizeof(OLLobbySignIn) + sizeof(NetSdkAuthRecord) + 32);
  const uint32_t block = frame.local(0), auth = frame.local(sizeof(OLLobbySignIn));
  const uint32_t server = auth + sizeof(NetSdkAuthRecord), copy = server + 8, id_out = copy + 8, param_out = id_out + 4;
  const uint32_t notify = CallByName<uint32_t>("XNotifyCreateListener", ctx, base, kLobbyNotifyArea);
  const bool online = WaitForOnlineSignIn(ctx, base, notify, id_out, param_out);
  // The listener is made anew on every try, so each try closes its own.
  CloseLobbyHandle(ctx, base, notify);
  if (!online) return;
  CallByName("NetSdkAddr_Construct", ctx, base, server);
  if (!vel::guest::Call<bool>(&vel_OLLobbyListener_FindServer, ctx, base, server)) {
    CallByName("NetSdkAddr_Destruct", ctx, base, server);
    return;
  }
  CallByName<uint32_t>("XUserGetXUID", ctx, base, 0u, l + uint32_t(offsetof(OLLobbyListener, xuid)));
  std::memset(Rec<uint8_t>(base, block), 0, sizeof(OLLobbySignIn));
  CallByName<uint32_t>("XUserGetName", ctx, base, 0u, block + uint32_t(offsetof(OLLobbySignIn, name)), 64u);
  CallByName("NetSdkAuthRecord_Construct", ctx, base, auth);
  Rec<NetSdkAuthRecord>(base, auth)->title = kLobbyTitle;
  Rec<NetSdkAuthRecord>(base, auth)->xuid = uint64_t(LobbyAt(base, l)->xuid);
  CallByName<uint32_t>("XUserGetName", ctx, base, 0u, auth + uint32_t(offsetof(NetSdkAuthRecord, name)), 64u);
  Rec<OLLobbySignIn>(base, block)->title = kLobbyTitle;
  Rec<OLLobbySignIn>(base, block)->zero4 = 0;
  CallByName("NetSdkAuthRecord_write", ctx, base, auth, block + uint32_t(offsetof(OLLobbySignIn, auth)));
  CallByName("NetSdkAddr_Construct", ctx, base, copy);
  CallByName("NetSdkAddr_copy", ctx, base, copy, server);
  if (CallByName<bool>("NetSdkLobbyService_connect", ctx, base, service, copy, block))
    LobbyAt(base, l)->status = kLobbyRunning;
  CallByName("NetSdkAuthRecord_Destruct", ctx, base, auth);
  CallByName("NetSdkAddr_Destruct", ctx, base, copy);
  CallByName("NetSdkAddr_Destruct", ctx, base, server);
}

// (listener, flags)
KILN_GUEST_FUNCTION(vel_OLLobbyListener_Delete, 0x821CB738) {
  const uint32_t l = ctx.r3.u32, flags = ctx.r4.u32;
  LobbyAt(base, l)->classTable = vel::online::kLobbyListenerClass;
  const uint32_t result = l + uint32_t(offsetof(OLLobbyListener, queryResult));
  if (Load32(base, result) != 0) vel::guest::CallVirtual(ctx, base, result, 0, 0u);
  const uint32_t task = LobbyAt(base, l)->task;
  LobbyAt(base, l)->task = 0;
  vel::netsdk::ReleaseRef(ctx, base, task);
  CallByName("NetSdkAddr_Destruct", ctx, base, l + uint32_t(offsetof(OLLobbyListener, addressB)));
  CallByName("NetSdkAddr_Destruct", ctx, base, l + uint32_t(offsetof(OLLobbyListener, addressA)));
  LobbyAt(base, l)->classTable = vel::online::kKitLobbyListenerClass;
  if (flags & 1) vel::netsdk::Deallocate(ctx, base, l);
}

namespace {
const kiln::ImageClassSlot kLobbyListenerSlots[] = {{&vel_OLLobbyListener_Delete, 0}};
const kiln::ImageClassSlot kKitLobbyListenerSlots[] = {{&NetSdkObject_DeletingDtor, 0}};
const kiln::ImageClassSlot kKitResultSlots[] = {{&NetSdkObject_DeletingDtor, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("OLLobbyListener", vel::online::kLobbyListenerClass, kLobbyListenerSlots);
KILN_IMAGE_CLASS_TABLE("NetSdkLobbyListener", vel::online::kKitLobbyListenerClass, kKitLobbyListenerSlots);
KILN_IMAGE_CLASS_TABLE("NetSdkResult", vel::online::kKitResultClass, kKitResultSlots);
