// Shared helpers of the session code: the rate-limited log of dropped peer
// input and scratch-stack blocks held for one call.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "memory/linear_alloc.h"
#include "memory/memory_manager.h"
#include "netsdk/netsdk.h"
#include "online/player.h"
#include "online/session.h"

namespace vel::online {

namespace {
std::atomic<uint32_t> g_peer_drops{0};
constexpr uint32_t kPeerDropLinesFirst = 16, kPeerDropLineEvery = 1024;
}  // namespace

void LogPeerDrop(const char* what, uint32_t value) {
  const uint32_t n = g_peer_drops.fetch_add(1, std::memory_order_relaxed);
  if (n < kPeerDropLinesFirst || n % kPeerDropLineEvery == 0)
    KILN_LOG_WARN(vel, "[online] dropped from a peer: {} ({}), {} dropped so far", what, value, n + 1);
}

bool ReadPeerBlock(PPCContext& ctx, uint8_t* base, uint32_t payload, uint32_t size, uint32_t& data) {
  data = 0;
  const NetSdkBitBuffer* b = vel::base::Rec<NetSdkBitBuffer>(base, payload);
  const uint64_t left = uint64_t(b->bitCount) - std::min<uint64_t>(b->readPos, b->bitCount);
  if (uint64_t(size) * 8 > left) {
    LogPeerDrop("message longer than its datagram", size);
    return false;
  }
  const uint32_t block = vel::memory::Alloc(ctx, base, std::max<uint32_t>(size, 1), 16, vel::memory::kHeapIdFromTag);
  if (block == 0) {
    LogPeerDrop("no memory for a message of bytes", size);
    return false;
  }
  uint32_t sent = size;
  if (!vel::netsdk::bits::ReadBlob(base, payload, block, sent) || sent != size) {
    vel::memory::FreeUser(ctx, base, block);
    LogPeerDrop("message block differs from its length", sent);
    return false;
  }
  data = block;
  return true;
}

uint32_t NewSendBuffer(PPCContext& ctx, uint8_t* base) {
  const uint32_t b = vel::netsdk::Allocate(ctx, base, sizeof(NetSdkBitBuffer));
  vel::netsdk::bits::Init(ctx, base, b, false);
  vel::base::Rec<NetSdkBitBuffer>(base, b)->refCount = 1;
  return b;
}

void WriteMessageBlock(PPCContext& ctx, uint8_t* base, uint32_t payload, uint32_t data, uint32_t length) {
  vel::netsdk::bits::WriteDataType(ctx, base, payload, vel::netsdk::kTagBlob);
  vel::netsdk::bits::WriteUInt32(ctx, base, payload, length);
  if (length != 0) vel::netsdk::bits::WriteBits(ctx, base, payload, data, length * 8);
}

void WritePeerChange(PPCContext& ctx, uint8_t* base, uint32_t player, uint32_t fresh, uint32_t buffer, bool keep) {
  const uint32_t size = vel::base::Load32(base, kPeerFieldSize);
  const uint32_t block = vel::base::Rec<OLNetPlayer>(base, player)->peerData;
  ScratchHold old(ctx, base, size);
  if (block != 0) {
    std::memmove(vel::base::Rec<uint8_t>(base, old.address()), vel::base::Rec<uint8_t>(base, block), size);
    std::memmove(vel::base::Rec<uint8_t>(base, block), vel::base::Rec<uint8_t>(base, fresh), size);
  }
  vel::netsdk::bits::WriteUInt8(ctx, base, buffer, vel::base::Rec<NetSdkPlayer>(base, player)->id);
  vel::guest::Call(&vel_OLNetPlayer_WriteFields, ctx, base, player, buffer, old.address());
  if (keep && block != 0)
    std::memmove(vel::base::Rec<uint8_t>(base, block), vel::base::Rec<uint8_t>(base, old.address()), size);
}

uint32_t PeerDropCount() { return g_peer_drops.load(std::memory_order_relaxed); }

ScratchHold::ScratchHold(PPCContext& ctx, uint8_t* base, uint32_t size)
    : ctx_(ctx), base_(base), frame_(ctx, base, sizeof(MMScratchPiece)), address_(0) {
  vel::guest::Call(&vel_MMScratchStack_Alloc, ctx, base, frame_.local(0), (size + 15) & ~15u);
  address_ = vel::base::Rec<MMScratchPiece>(base, frame_.local(0))->address;
}

ScratchHold::~ScratchHold() { vel::guest::Call(&vel_MMScratchStack_Release, ctx_, base_, frame_.local(0)); }

}  // namespace vel::online
