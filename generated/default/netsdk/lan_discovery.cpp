// LAN discovery over UDP (datagram format in lan_discovery.h). Every
// datagram is untrusted: its size, magic, version, kind, payload length and
// bit count are checked against the bytes received before anything is read.
#include "netsdk/lan_discovery.h"

#include <array>
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "netsdk/kit_network.h"
#include "netsdk/kit_sockets.h"
#include "netsdk/netsdk.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Rec;
namespace sk = vel::netsdk::sockets;

constexpr uint8_t kMagic[4] = {'T', 'V', 'L', 'D'};
constexpr uint8_t kVersion = 1, kKindSearch = 1, kKindAnswer = 2;
constexpr uint32_t kSearchHeader = 8, kAnswerHeader = 12;
constexpr uint32_t kResendMs = 1000;
constexpr uint32_t kGameInfoSerializeSlot = 1, kGameInfoDeserializeSlot = 2, kListenerGameFoundSlot = 1;
enum : uint32_t { kIdle = 0, kSearching = 1, kEnded = 2, kFailed = 3 };

NetSdkLANDiscoveryClient* ClientAt(uint8_t* base, uint32_t c) { return Rec<NetSdkLANDiscoveryClient>(base, c); }
NetSdkLANDiscoveryServer* ServerAt(uint8_t* base, uint32_t s) { return Rec<NetSdkLANDiscoveryServer>(base, s); }

void PutWord(uint8_t* at, uint32_t v) {
  at[0] = uint8_t(v >> 24), at[1] = uint8_t(v >> 16), at[2] = uint8_t(v >> 8), at[3] = uint8_t(v);
}
uint32_t GetWord(const uint8_t* at) { return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3]; }

void PutHeader(uint8_t* d, uint8_t kind, uint32_t payload) {
  std::memcpy(d, kMagic, 4);
  d[4] = kVersion;
  d[5] = kind;
  d[6] = uint8_t(payload >> 8);
  d[7] = uint8_t(payload);
}

uint64_t Deadline(const vel::be<uint32_t>* w) { return uint64_t(uint32_t(w[0])) << 32 | uint32_t(w[1]); }
void SetDeadline(vel::be<uint32_t>* w, uint64_t ms) {
  w[0] = uint32_t(ms >> 32);
  w[1] = uint32_t(ms);
}

void EndSearch(uint8_t* base, uint32_t client, uint32_t state) {
  sk::Close(ClientAt(base, client)->socket);
  ClientAt(base, client)->socket = -1;
  ClientAt(base, client)->state = state;
}

bool SendSearch(uint8_t* base, uint32_t client) {
  uint8_t d[kSearchHeader];
  PutHeader(d, kKindSearch, 0);
  const auto* c = ClientAt(base, client);
  return sk::SendTo(c->socket, sk::BroadcastAddress(), uint16_t(uint32_t(c->port)), d, sizeof(d));
}

// One answer: a game info made through the game's factory, read from the
// payload, its host address the datagram's source, handed to the listener.
void TakeAnswer(PPCContext& ctx, uint8_t* base, uint32_t client, const uint8_t* payload, uint32_t bytes, uint32_t bits,
                uint32_t source, uint16_t source_port) {
  const uint32_t holder = Rec<NetSdkStatics>(base, vel::netsdk::kStatics)->gameInfoFactory;
  const uint32_t factory = holder == 0 ? 0 : vel::base::Load32(base, holder);
  if (factory == 0) return;
  const uint32_t info = vel::guest::CallVirtual<uint32_t>(ctx, base, factory, 1);
  if (info == 0) return;
  vel::netsdk::AddRef(base, info);
  const uint32_t block = vel::netsdk::Allocate(ctx, base, bytes == 0 ? 1 : bytes);
  std::memcpy(Rec<uint8_t>(base, block), payload, bytes);
  const uint32_t buffer = vel::netsdk::Allocate(ctx, base, sizeof(NetSdkBitBuffer));
  vel::netsdk::bits::InitFromBits(ctx, base, buffer, block, bits);
  vel::netsdk::Deallocate(ctx, base, block);
  vel::netsdk::AddRef(base, buffer);  // handed to deserialize, which gives it back
  const bool ok = vel::guest::CallVirtual<bool>(ctx, base, info, kGameInfoDeserializeSlot, buffer);
  if (!ok) {
    vel::netsdk::ReleaseRef(ctx, base, info);
    return;
  }
  const uint32_t address = vel::netsdk::InternAddress(ctx, base, source, source_port);
  const uint32_t old = Rec<NetSdkGameInfo>(base, info)->hostAddr;
  Rec<NetSdkGameInfo>(base, info)->hostAddr = address;
  vel::netsdk::ReleaseRef(ctx, base, old);
  ClientAt(base, client)->answers = ClientAt(base, client)->answers + 1;
  const uint32_t listener = ClientAt(base, client)->listener;
  if (listener != 0) {
    vel::guest::CallVirtual(ctx, base, listener, kListenerGameFoundSlot, info);  // the reference goes with it
  } else {
    vel::netsdk::ReleaseRef(ctx, base, info);
  }
}

}  // namespace

namespace vel::netsdk {

bool ParseDiscoveryDatagram(const uint8_t* d, int32_t size, DiscoveryDatagram& out) {
  if (d == nullptr || size < int32_t(kSearchHeader) || std::memcmp(d, kMagic, 4) != 0 || d[4] != kVersion) return false;
  const uint8_t kind = d[5];
  if (kind != kKindSearch && kind != kKindAnswer) return false;
  const uint32_t header = kind == kKindAnswer ? kAnswerHeader : kSearchHeader;
  const uint32_t bytes = uint32_t(d[6]) << 8 | d[7];
  if (uint32_t(size) < header || bytes > uint32_t(size) - header || bytes > kMaxDiscoveryPayload) return false;
  const uint32_t bits = kind == kKindAnswer ? GetWord(d + 8) : 0u;
  if (bits > bytes * 8) return false;
  out = DiscoveryDatagram{kind, d + header, bytes, bits};
  return true;
}

}  // namespace vel::netsdk

KILN_GUEST_FUNCTION(NetSdkLANDiscoveryClient_Construct, 0) {
  auto* c = ClientAt(base, ctx.r3.u32);
  std::memset(reinterpret_cast<uint8_t*>(c), 0, sizeof(*c));
  c->classTable = vel::netsdk::kDiscoveryClientClass;
  c->socket = -1;
  ctx.r3.u64 = ctx.r3.u32;
}

KILN_GUEST_FUNCTION(NetSdkLANDiscoveryClient_DeletingDtor, 0) {
  const uint32_t client = ctx.r3.u32, flags = ctx.r4.u32;
  sk::Close(ClientAt(base, client)->socket);
  ClientAt(base, client)->socket = -1;
  if (flags & 1) vel::netsdk::Deallocate(ctx, base, client);
}

KILN_GUEST_FUNCTION(NetSdkLANDiscoveryClient_addListener, 0) { ClientAt(base, ctx.r3.u32)->listener = ctx.r4.u32; }

KILN_GUEST_FUNCTION(NetSdkLANDiscoveryClient_removeListener, 0) {
  if (ClientAt(base, ctx.r3.u32)->listener == ctx.r4.u32) ClientAt(base, ctx.r3.u32)->listener = 0;
}

// (client, port, duration ms) -> true when the search went out.
KILN_GUEST_FUNCTION(NetSdkLANDiscoveryClient_discover, 0) {
  const uint32_t client = ctx.r3.u32, port = ctx.r4.u32 & 0xFFFFu, duration = ctx.r5.u32;
  EndSearch(base, client, kIdle);
  auto* c = ClientAt(base, client);
  c->socket = sk::OpenUdp(0);
  sk::EnableBroadcast(c->socket);
  c->port = port;
  c->answers = 0;
  const uint64_t now = sk::NowMs();
  SetDeadline(c->deadline, now + duration);
  SetDeadline(c->resend, now + kResendMs);
  if (c->socket < 0 || !SendSearch(base, client)) {
    KILN_LOG_WARN(vel, "[netsdk] LAN discovery: the search could not be sent");
    EndSearch(base, client, kFailed);
    ctx.r3.u64 = 0;
    return;
  }
  ClientAt(base, client)->state = kSearching;
  ctx.r3.u64 = 1;
}

KILN_GUEST_FUNCTION(NetSdkLANDiscoveryClient_update, 0) {
  const uint32_t client = ctx.r3.u32;
  if (ClientAt(base, client)->state != kSearching) return;
  std::array<uint8_t, vel::netsdk::kMaxDiscoveryPayload + kAnswerHeader + 64> d;
  uint32_t source = 0;
  uint16_t source_port = 0;
  for (;;) {
    const int32_t size = sk::ReceiveFrom(ClientAt(base, client)->socket, d.data(), uint32_t(d.size()), source, source_port);
    if (size < 0) break;
    vel::netsdk::DiscoveryDatagram got;
    if (!vel::netsdk::ParseDiscoveryDatagram(d.data(), size, got) || got.kind != kKindAnswer) continue;
    if (ClientAt(base, client)->answers >= vel::netsdk::kMaxDiscoveryAnswers) continue;
    TakeAnswer(ctx, base, client, got.payload, got.bytes, got.bits, source, source_port);
    if (ClientAt(base, client)->state != kSearching) return;  // the listener ended it
  }
  const uint64_t now = sk::NowMs();
  auto* c = ClientAt(base, client);
  if (now >= Deadline(c->deadline)) {
    EndSearch(base, client, kEnded);
  } else if (now >= Deadline(c->resend)) {
    SetDeadline(c->resend, now + kResendMs);
    SendSearch(base, client);
  }
}

// (server, game info, port) -> true when it listens.
KILN_GUEST_FUNCTION(NetSdkLANDiscoveryServer_Construct, 0) {
  const uint32_t server = ctx.r3.u32, info = ctx.r4.u32, port = ctx.r5.u32 & 0xFFFFu;
  auto* s = ServerAt(base, server);
  std::memset(reinterpret_cast<uint8_t*>(s), 0, sizeof(*s));
  vel::netsdk::AddRef(base, info);
  s->gameInfo = info;
  s->socket = sk::OpenUdp(uint16_t(port));
  s->port = sk::BoundPort(s->socket);
  ctx.r3.u64 = s->socket >= 0;
}

KILN_GUEST_FUNCTION(NetSdkLANDiscoveryServer_Destruct, 0) {
  const uint32_t server = ctx.r3.u32;
  sk::Close(ServerAt(base, server)->socket);
  ServerAt(base, server)->socket = -1;
  const uint32_t info = ServerAt(base, server)->gameInfo;
  ServerAt(base, server)->gameInfo = 0;
  vel::netsdk::ReleaseRef(ctx, base, info);
}

// Answers every waiting search with the game info, written fresh each time.
KILN_GUEST_FUNCTION(NetSdkLANDiscoveryServer_update, 0) {
  const uint32_t server = ctx.r3.u32;
  uint8_t in[64];
  uint32_t source = 0;
  uint16_t source_port = 0;
  for (;;) {
    const int32_t size = sk::ReceiveFrom(ServerAt(base, server)->socket, in, sizeof(in), source, source_port);
    if (size < 0) break;
    vel::netsdk::DiscoveryDatagram got;
    const uint32_t info = ServerAt(base, server)->gameInfo;
    if (!vel::netsdk::ParseDiscoveryDatagram(in, size, got) || got.kind != kKindSearch || info == 0) continue;
    const uint32_t buffer = vel::netsdk::Allocate(ctx, base, sizeof(NetSdkBitBuffer));
    vel::netsdk::bits::Init(ctx, base, buffer, false);
    vel::guest::CallVirtual(ctx, base, info, kGameInfoSerializeSlot, buffer);
    const auto* b = Rec<NetSdkBitBuffer>(base, buffer);
    const uint32_t bits = b->bitCount, bytes = (bits + 7) / 8;
    if (bytes <= vel::netsdk::kMaxDiscoveryPayload) {
      std::array<uint8_t, vel::netsdk::kMaxDiscoveryPayload + kAnswerHeader> d;
      PutHeader(d.data(), kKindAnswer, bytes);
      PutWord(d.data() + 8, bits);
      std::memcpy(d.data() + kAnswerHeader, Rec<uint8_t>(base, b->data), bytes);
      if (sk::SendTo(ServerAt(base, server)->socket, source, source_port, d.data(), kAnswerHeader + bytes))
        ServerAt(base, server)->answered = ServerAt(base, server)->answered + 1;
    } else {
      KILN_LOG_WARN(vel, "[netsdk] LAN discovery: a game info of {} bytes does not fit an answer", bytes);
    }
    vel::netsdk::bits::Release(ctx, base, buffer);
    vel::netsdk::Deallocate(ctx, base, buffer);
  }
}

namespace {
const kiln::ImageClassSlot kDiscoveryClientSlots[] = {{&NetSdkLANDiscoveryClient_DeletingDtor, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("NetSdkLANDiscoveryClient", vel::netsdk::kDiscoveryClientClass, kDiscoveryClientSlots);
