// libFuzzer target: peer bytes through the game info's deserialize (the
// kit's fields, then the custom fields), guard bytes around the records.
#include <cstdlib>
#include <cstring>

#include "../online/online_fixture.h"
#include "fuzz_support.h"
#include "online/game_info.h"
#include "online/net_mgr.h"

namespace {

constexpr uint32_t kInfoGuard = 32;

struct GameInfoFuzz {
  tavel::fuzz::Environment* env;
  uint32_t info, data, buffer, bytes;
};

GameInfoFuzz& GameInfoEnv() {
  static GameInfoFuzz* f = [] {
    auto* e = new tavel::fuzz::Environment();
    tavel::test::SetOnlineConstants(*e);
    // Custom fields: a text behind a changed bit, a ranged float, a block, a date.
    uint32_t d = e->Alloc(4 * 28);
    const uint32_t types[] = {13, 8, 14, 17}, sizes[] = {11, 0xC0000000u /* -2 */, 5, 0}, modes[] = {3, 1, 3, 1};
    for (uint32_t i = 0; i < 4; ++i) {
      e->Store<uint32_t>(d + 28 * i, types[i]);
      e->Store<uint32_t>(d + 28 * i + 4, sizes[i]);
      e->Store<uint32_t>(d + 28 * i + 8, 0x40000000u /* 2 */);
      e->Store<float>(d + 28 * i + 12, 0.001f);
      e->Store<uint32_t>(d + 28 * i + 20, modes[i]);
    }
    auto* m = reinterpret_cast<OLNetMgr*>(kiln::memory::Translate(e->base(), vel::online::kNetMgr));
    m->gameInfoFields.descs = d;
    m->gameInfoFields.count = 4;
    m->gameInfoFields.size = 32;  // text at 0, float at 12, block at 16, date at 24
    auto* out = new GameInfoFuzz{e, e->Alloc(48 + 2 * kInfoGuard) + kInfoGuard, e->Alloc(32 + 2 * kInfoGuard) + kInfoGuard,
                                 e->Alloc(sizeof(NetSdkBitBuffer)), e->Alloc(0x10000)};
    return out;
  }();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GameInfoFuzz& f = GameInfoEnv();
  auto& env = *f.env;
  if (size == 0 || size > 0x10000) return 0;
  for (uint32_t i = 0; i < 48 + 2 * kInfoGuard; ++i) env.Store<uint8_t>(f.info - kInfoGuard + i, 0xA5);
  for (uint32_t i = 0; i < 32 + 2 * kInfoGuard; ++i) env.Store<uint8_t>(f.data - kInfoGuard + i, 0xA5);
  env.Run(&NetSdkGameInfo_Construct, f.info);
  auto* g = reinterpret_cast<OLNetGameInfo*>(kiln::memory::Translate(env.base(), f.info));
  g->kit.classTable = vel::online::kGameInfoClass;
  g->customData = f.data;
  g->next = 0;
  env.StoreBytes(f.bytes, data, size);
  env.Run(&NetSdkBitBuffer_FromBits, f.buffer, f.bytes, uint32_t(size) * 8 - (data[0] & 7));
  env.Store<uint32_t>(f.buffer + 4, 2);
  env.Run<bool>(&vel_OLNetGameInfo_Deserialize, f.info, f.buffer);
  const auto* b = reinterpret_cast<const NetSdkBitBuffer*>(kiln::memory::Translate(env.base(), f.buffer));
  if (b->readPos > b->bitCount) std::abort();
  for (uint32_t i = 0; i < kInfoGuard; ++i) {
    if (env.Load<uint8_t>(f.info - kInfoGuard + i) != 0xA5 || env.Load<uint8_t>(f.info + 48 + i) != 0xA5 ||
        env.Load<uint8_t>(f.data - kInfoGuard + i) != 0xA5 || env.Load<uint8_t>(f.data + 32 + i) != 0xA5)
      std::abort();
  }
  env.Run(&NetSdkBitBuffer_Destruct, f.buffer);
  return 0;
}
