// libFuzzer target: peer bytes as a LAN discovery datagram; an answer that
// checks out is read as a game info (the kit's fields, then the custom
// fields) the way the discovery client reads it, guard bytes around the
// records.
#include <cstdlib>
#include <cstring>

#include "../online/online_fixture.h"
#include "fuzz_support.h"
#include "netsdk/lan_discovery.h"
#include "online/game_info.h"
#include "online/net_mgr.h"

namespace {

constexpr uint32_t kDatagramGuard = 32;

struct DiscoveryFuzz {
  tavel::fuzz::Environment* env;
  uint32_t info, data, buffer, bytes;
};

DiscoveryFuzz& DiscoveryEnv() {
  static DiscoveryFuzz* f = [] {
    auto* e = new tavel::fuzz::Environment();
    tavel::test::SetOnlineConstants(*e);
    // Custom fields: a number and a text of 8 behind a changed bit.
    const uint32_t d = e->Alloc(2 * 28);
    e->Store<uint32_t>(d, 1);
    e->Store<uint32_t>(d + 20, 1);
    e->Store<uint32_t>(d + 28, 13);
    e->Store<uint32_t>(d + 28 + 4, 8);
    e->Store<uint32_t>(d + 28 + 20, 3);
    auto* m = reinterpret_cast<OLNetMgr*>(kiln::memory::Translate(e->base(), vel::online::kNetMgr));
    m->gameInfoFields.descs = d;
    m->gameInfoFields.count = 2;
    m->gameInfoFields.size = 12;
    return new DiscoveryFuzz{e, e->Alloc(48 + 2 * kDatagramGuard) + kDatagramGuard,
                             e->Alloc(12 + 2 * kDatagramGuard) + kDatagramGuard, e->Alloc(sizeof(NetSdkBitBuffer)),
                             e->Alloc(vel::netsdk::kMaxDiscoveryPayload)};
  }();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x4000) return 0;
  vel::netsdk::DiscoveryDatagram got;
  if (!vel::netsdk::ParseDiscoveryDatagram(data, int32_t(size), got)) return 0;
  if (got.payload < data || got.payload + got.bytes > data + size || got.bits > 8 * got.bytes) std::abort();
  if (got.kind != 2) return 0;
  DiscoveryFuzz& f = DiscoveryEnv();
  auto& env = *f.env;
  for (uint32_t i = 0; i < 48 + 2 * kDatagramGuard; ++i) env.Store<uint8_t>(f.info - kDatagramGuard + i, 0xA5);
  for (uint32_t i = 0; i < 12 + 2 * kDatagramGuard; ++i) env.Store<uint8_t>(f.data - kDatagramGuard + i, 0xA5);
  env.Run(&NetSdkGameInfo_Construct, f.info);
  auto* g = reinterpret_cast<OLNetGameInfo*>(kiln::memory::Translate(env.base(), f.info));
  g->kit.classTable = vel::online::kGameInfoClass;
  g->customData = f.data;
  env.StoreBytes(f.bytes, got.payload, got.bytes);
  env.Run(&NetSdkBitBuffer_FromBits, f.buffer, f.bytes, got.bits);
  env.Store<uint32_t>(f.buffer + 4, 2);
  env.Run<bool>(&vel_OLNetGameInfo_Deserialize, f.info, f.buffer);
  const auto* b = reinterpret_cast<const NetSdkBitBuffer*>(kiln::memory::Translate(env.base(), f.buffer));
  if (b->readPos > b->bitCount) std::abort();
  for (uint32_t i = 0; i < kDatagramGuard; ++i) {
    if (env.Load<uint8_t>(f.info - kDatagramGuard + i) != 0xA5 || env.Load<uint8_t>(f.info + 48 + i) != 0xA5 ||
        env.Load<uint8_t>(f.data - kDatagramGuard + i) != 0xA5 || env.Load<uint8_t>(f.data + 12 + i) != 0xA5)
      std::abort();
  }
  env.Run(&NetSdkBitBuffer_Destruct, f.buffer);
  return 0;
}
