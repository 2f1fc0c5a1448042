// Shared set-up of the session fuzz targets: the peer (and game-info) field
// table, a game player with a guarded data block, and a received message
// whose payload is the fuzzer's bytes.
#pragma once

#include <cstdlib>

#include "../online/online_fixture.h"
#include "fuzz_support.h"
#include "netsdk/connection.h"
#include "online/net_mgr.h"
#include "online/player.h"
#include "online/session.h"

namespace tavel::fuzz {

inline constexpr uint32_t kSessionGuard = 32, kSessionBlock = 12;

// Fields: a number, then a text of 8 behind a changed bit (record of 12 bytes).
inline OLFieldGroup TextFields(Environment& e) {
  const uint32_t d = e.Alloc(2 * 28);
  e.Store<uint32_t>(d, 2);
  e.Store<uint32_t>(d + 20, 1);
  e.Store<uint32_t>(d + 28, 13);
  e.Store<uint32_t>(d + 28 + 4, 8);
  e.Store<uint32_t>(d + 28 + 20, 3);
  return {d, 2, kSessionBlock};
}

inline OLNetMgr* SessionMgr(Environment& e) {
  return reinterpret_cast<OLNetMgr*>(kiln::memory::Translate(e.base(), vel::online::kNetMgr));
}

// A guarded block of kSessionBlock bytes.
inline uint32_t GuardedBlock(Environment& e) { return e.Alloc(kSessionBlock + 2 * kSessionGuard) + kSessionGuard; }
inline void FillGuards(Environment& e, uint32_t block) {
  for (uint32_t i = 0; i < kSessionBlock + 2 * kSessionGuard; ++i) e.Store<uint8_t>(block - kSessionGuard + i, 0xA5);
}
inline bool GuardsHold(Environment& e, uint32_t block) {
  for (uint32_t i = 0; i < kSessionGuard; ++i)
    if (e.Load<uint8_t>(block - kSessionGuard + i) != 0xA5 || e.Load<uint8_t>(block + kSessionBlock + i) != 0xA5)
      return false;
  return true;
}

// Player `id` (one reference) whose data block is `block`.
inline uint32_t SessionPlayer(Environment& e, uint8_t id, uint32_t block) {
  const uint32_t p = e.Run<uint32_t>(&NetSdk_Allocate, uint32_t(sizeof(OLNetPlayer)));
  e.Run(&vel_OLNetPlayer_Construct, p);
  e.Store<uint32_t>(p + 4, 1);
  e.Store<uint8_t>(p + 12, id);
  e.Store<uint32_t>(p + 28, block);
  return p;
}

// Constructs `message` of `type` whose payload holds the bytes given.
inline void ReceivedMessage(Environment& e, uint32_t message, uint32_t type, const uint8_t* data, size_t size) {
  e.Run<uint32_t>(&NetSdkMessage_Construct, message, type, 0u);
  e.Store<uint32_t>(message + 4, 1);
  const uint32_t payload = e.Load<uint32_t>(message + 12);
  const uint32_t bytes = e.Run<uint32_t>(&NetSdk_Allocate, uint32_t(size) + 1);
  e.StoreBytes(bytes, data, size);
  e.Run(&NetSdkBitBuffer_Destruct, payload);
  e.Run(&NetSdkBitBuffer_FromBits, payload, bytes, uint32_t(size * 8));
  e.Store<uint32_t>(payload + 4, 1);  // the message's reference
  e.Run(&NetSdk_Deallocate, bytes);
}

// The scratch stack is back at its level.
inline bool ScratchEmpty(Environment& e) {
  return e.Load<uint32_t>(vel::base::ThreadData(e.ctx(), e.base()) + 24) == 0;
}

}  // namespace tavel::fuzz
