// The kit's lobby side over a network with no lobby server: the connect
// never starts, the connection state stays 0, there is no account service,
// and account tasks end at once in failure.
#include <atomic>
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "netsdk/lobby.h"
#include "netsdk/netsdk.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Rec;

// The random source: a 32-bit linear congruential generator (the kit's
// numbers only pick among title servers).
std::atomic<uint32_t> g_kit_random{1};
constexpr uint32_t kRandomMultiplier = 1664525u, kRandomIncrement = 1013904223u;

uint32_t FailedTask(PPCContext& ctx, uint8_t* base) {
  const uint32_t t = vel::netsdk::Allocate(ctx, base, sizeof(NetSdkRemoteTask));
  NetSdkRemoteTask* task = Rec<NetSdkRemoteTask>(base, t);
  task->classTable = vel::netsdk::kRemoteTaskClass;
  task->refCount = 1;
  task->status = vel::netsdk::kTaskFailed;
  task->resultCode = vel::netsdk::kTaskNoService;
  return t;
}

}  // namespace

KILN_GUEST_FUNCTION(NetSdkLobbyService_connect, 0) {
  KILN_LOG_INFO(vel, "[netsdk] no lobby server to connect to");
  ctx.r3.u64 = 0;
}
KILN_GUEST_FUNCTION(NetSdkLobbyService_pump, 0) {}
KILN_GUEST_FUNCTION(NetSdkLobbyService_getConnectionState, 0) { ctx.r3.u64 = 0; }
KILN_GUEST_FUNCTION(NetSdkLobbyService_getSocialAccount, 0) { ctx.r3.u64 = 0; }
KILN_GUEST_FUNCTION(NetSdkSocialAccount_registerAccount, 0) { ctx.r3.u64 = FailedTask(ctx, base); }
KILN_GUEST_FUNCTION(NetSdkSocialAccount_isRegistered, 0) { ctx.r3.u64 = FailedTask(ctx, base); }
KILN_GUEST_FUNCTION(NetSdkRemoteTask_getStatus, 0) { ctx.r3.u64 = uint32_t(Rec<NetSdkRemoteTask>(base, ctx.r3.u32)->status); }
KILN_GUEST_FUNCTION(NetSdkRemoteTask_getResultCode, 0) {
  ctx.r3.u64 = uint32_t(Rec<NetSdkRemoteTask>(base, ctx.r3.u32)->resultCode);
}

KILN_GUEST_FUNCTION(NetSdkRandom_setSeed, 0) { g_kit_random.store(ctx.r3.u32, std::memory_order_relaxed); }
KILN_GUEST_FUNCTION(NetSdkRandom_next, 0) {
  uint32_t old = g_kit_random.load(std::memory_order_relaxed), next;
  do {
    next = old * kRandomMultiplier + kRandomIncrement;
  } while (!g_kit_random.compare_exchange_weak(old, next, std::memory_order_relaxed));
  ctx.r3.u64 = next >> 1;
}

KILN_GUEST_FUNCTION(NetSdkAuthRecord_Construct, 0) {
  std::memset(Rec<uint8_t>(base, ctx.r3.u32), 0, sizeof(NetSdkAuthRecord));
}
// (record, out): title, XUID and name, zero-padded to 128 bytes.
KILN_GUEST_FUNCTION(NetSdkAuthRecord_write, 0) {
  const NetSdkAuthRecord* r = Rec<NetSdkAuthRecord>(base, ctx.r3.u32);
  uint8_t* out = Rec<uint8_t>(base, ctx.r4.u32);
  std::memset(out, 0, vel::netsdk::kAuthDataBytes);
  std::memcpy(out, &r->title, 4);
  std::memcpy(out + 4, &r->xuid, 8);
  std::memcpy(out + 12, r->name, sizeof(r->name));
  out[12 + sizeof(r->name) - 1] = 0;
}
KILN_GUEST_FUNCTION(NetSdkAuthRecord_Destruct, 0) {}

KILN_GUEST_FUNCTION(NetSdkAddr_Construct, 0) { std::memset(Rec<uint8_t>(base, ctx.r3.u32), 0, sizeof(NetSdkAddr)); }
KILN_GUEST_FUNCTION(NetSdkAddr_set, 0) {
  NetSdkAddr* a = Rec<NetSdkAddr>(base, ctx.r3.u32);
  a->ipv4 = ctx.r4.u32;
  a->port = uint16_t(ctx.r5.u32);
  a->set = 1;
}
KILN_GUEST_FUNCTION(NetSdkAddr_copy, 0) {
  std::memmove(Rec<uint8_t>(base, ctx.r3.u32), Rec<uint8_t>(base, ctx.r4.u32), sizeof(NetSdkAddr));
}
KILN_GUEST_FUNCTION(NetSdkAddr_Destruct, 0) { Rec<NetSdkAddr>(base, ctx.r3.u32)->set = 0; }

namespace {
const kiln::ImageClassSlot kRemoteTaskSlots[] = {{&NetSdkObject_DeletingDtor, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("NetSdkRemoteTask", vel::netsdk::kRemoteTaskClass, kRemoteTaskSlots);
