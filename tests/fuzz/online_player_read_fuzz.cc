// libFuzzer target: peer bytes as a player's data the way the kit hands it
// to the player's read operation (the kit's id, then the peer fields with
// changed bits), guard bytes around the player's data block.
#include <cstdlib>

#include "../online/online_fixture.h"
#include "fuzz_support.h"
#include "online/net_mgr.h"
#include "online/player.h"
#include "online/session.h"

namespace {

constexpr uint32_t kReadGuard = 32, kReadBlock = 24;

struct PlayerReadFuzz {
  tavel::fuzz::Environment* env;
  uint32_t player, block, buffer, bytes;
};

PlayerReadFuzz& PlayerReadEnv() {
  static PlayerReadFuzz* f = [] {
    auto* e = new tavel::fuzz::Environment();
    tavel::test::SetOnlineConstants(*e);
    // Peer fields: a ranged float, a text of 8 behind a changed bit, a u64.
    const uint32_t d = e->Alloc(3 * 28);
    e->Store<uint32_t>(d, 8);
    e->Store<float>(d + 4, -10.0f);
    e->Store<float>(d + 8, 10.0f);
    e->Store<float>(d + 12, 0.25f);
    e->Store<uint32_t>(d + 20, 1);
    e->Store<uint32_t>(d + 28, 13);
    e->Store<uint32_t>(d + 28 + 4, 8);
    e->Store<uint32_t>(d + 28 + 20, 3);
    e->Store<uint32_t>(d + 56, 4);
    e->Store<uint32_t>(d + 56 + 20, 3);
    auto* m = reinterpret_cast<OLNetMgr*>(kiln::memory::Translate(e->base(), vel::online::kNetMgr));
    m->peerFields.descs = d;
    m->peerFields.count = 3;
    m->peerFields.size = kReadBlock;
    const uint32_t p = e->Run<uint32_t>(&NetSdk_Allocate, uint32_t(sizeof(OLNetPlayer)));
    e->Run(&vel_OLNetPlayer_Construct, p);
    const uint32_t block = e->Alloc(kReadBlock + 2 * kReadGuard) + kReadGuard;
    e->Store<uint32_t>(p + 28, block);
    return new PlayerReadFuzz{e, p, block, e->Alloc(sizeof(NetSdkBitBuffer)), e->Alloc(0x4000)};
  }();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x4000) return 0;
  PlayerReadFuzz& f = PlayerReadEnv();
  auto& env = *f.env;
  for (uint32_t i = 0; i < kReadBlock + 2 * kReadGuard; ++i) env.Store<uint8_t>(f.block - kReadGuard + i, 0xA5);
  env.StoreBytes(f.bytes, data, size);
  env.Run(&NetSdkBitBuffer_FromBits, f.buffer, f.bytes, uint32_t(size * 8));
  env.Store<uint32_t>(f.buffer + 4, 1);
  env.Run<bool>(&vel_OLNetPlayer_Read, f.player, f.buffer);
  const auto* b = reinterpret_cast<const NetSdkBitBuffer*>(kiln::memory::Translate(env.base(), f.buffer));
  if (b->readPos > b->bitCount) std::abort();
  for (uint32_t i = 0; i < kReadGuard; ++i) {
    if (env.Load<uint8_t>(f.block - kReadGuard + i) != 0xA5 || env.Load<uint8_t>(f.block + kReadBlock + i) != 0xA5)
      std::abort();
  }
  env.Run(&NetSdkBitBuffer_Destruct, f.buffer);
  return 0;
}
