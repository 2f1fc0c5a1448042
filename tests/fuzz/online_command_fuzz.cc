// libFuzzer target: peer bytes through the user command read (the kit's own
// field, the input entries, the extra fields, the tick count), with guard
// bytes around the command's value blocks.
#include <cstdlib>

#include "../online/online_fixture.h"
#include "fuzz_support.h"
#include "netsdk/netsdk.h"
#include "online/net_mgr.h"
#include "online/user_command.h"

namespace {

constexpr uint32_t kCommandGuard = 32;

struct CommandFuzz {
  tavel::fuzz::Environment* env;
  uint32_t command, values, extra, buffer, bytes;
};

uint32_t CommandDesc(tavel::fuzz::Environment& e, uint32_t at, uint32_t type, uint32_t min, uint32_t max, float step,
                     uint32_t mode) {
  e.Store<uint32_t>(at, type);
  e.Store<uint32_t>(at + 4, min);
  e.Store<uint32_t>(at + 8, max);
  e.Store<float>(at + 12, step);
  e.Store<uint32_t>(at + 20, mode);
  return at + 28;
}

CommandFuzz& CommandEnv() {
  static CommandFuzz* f = [] {
    auto* e = new tavel::fuzz::Environment();
    tavel::test::SetOnlineConstants(*e);
    // Four input entries (BOOL, FLOAT, RANGED_FLOAT behind a changed bit,
    // RANGED_FLOAT) and extra fields of several types, some behind changed bits.
    uint32_t entries = e->Alloc(4 * 32);
    const uint32_t types[] = {0, 7, 8, 8}, modes[] = {1, 1, 3, 1};
    for (uint32_t k = 0; k < 4; ++k) {
      e->Store<uint32_t>(entries + 32 * k, k);
      CommandDesc(*e, entries + 32 * k + 4, types[k], 0xC1200000u /* -10 */, 0x41200000u /* 10 */, 0.01f, modes[k]);
    }
    uint32_t extras = e->Alloc(8 * 28), d = extras;
    d = CommandDesc(*e, d, 13, 9, 0, 0, 3);
    d = CommandDesc(*e, d, 3, 0, 0, 0, 1);
    d = CommandDesc(*e, d, 14, 6, 0, 0, 3);
    d = CommandDesc(*e, d, 17, 0, 0, 0, 1);
    d = CommandDesc(*e, d, 16, 0x3E800000u /* 0.25 */, 0x40800000u /* 4 */, 0.01f, 1);
    e->Store<float>(extras + 4 * 28 + 16, 0.01f);
    d = CommandDesc(*e, d, 5, uint32_t(-5), 1000, 0, 3);
    d = CommandDesc(*e, d, 12, 0xC1200000u, 0x41200000u, 0.05f, 1);
    CommandDesc(*e, d, 18, 0, 0, 0, 1);
    e->Run<bool>(&vel_OLNetMgr_SetCommandTable, entries, 4u, extras, 8u);
    auto* m = reinterpret_cast<OLNetMgr*>(kiln::memory::Translate(e->base(), vel::online::kNetMgr));
    CommandFuzz* out = new CommandFuzz{e, e->Alloc(28), 0, 0, e->Alloc(sizeof(NetSdkBitBuffer)), e->Alloc(0x10000)};
    // The command's blocks with guard bytes on both sides.
    out->values = e->Alloc(16 + 2 * kCommandGuard) + kCommandGuard;
    out->extra = e->Alloc(m->commandExtraSize + 2 * kCommandGuard) + kCommandGuard;
    return out;
  }();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CommandFuzz& f = CommandEnv();
  auto& env = *f.env;
  if (size == 0 || size > 0x10000) return 0;
  const auto* m = reinterpret_cast<const OLNetMgr*>(kiln::memory::Translate(env.base(), vel::online::kNetMgr));
  const uint32_t extra_size = m->commandExtraSize;
  for (uint32_t i = 0; i < 16 + 2 * kCommandGuard; ++i) env.Store<uint8_t>(f.values - kCommandGuard + i, 0xA5);
  for (uint32_t i = 0; i < extra_size + 2 * kCommandGuard; ++i) env.Store<uint8_t>(f.extra - kCommandGuard + i, 0xA5);
  auto* c = reinterpret_cast<OLNetUserCommand*>(kiln::memory::Translate(env.base(), f.command));
  c->classTable = vel::online::kUserCommandClass;
  c->inputValues = f.values;
  c->extraData = f.extra;
  c->previous = 0;
  env.StoreBytes(f.bytes, data, size);
  env.Run(&NetSdkBitBuffer_FromBits, f.buffer, f.bytes, uint32_t(size) * 8 - (data[0] & 7));
  env.Store<uint32_t>(f.buffer + 4, 2);  // the reference handed over and ours
  env.Run<bool>(&vel_OLNetUserCommand_Read, f.command, f.buffer);
  const auto* b = reinterpret_cast<const NetSdkBitBuffer*>(kiln::memory::Translate(env.base(), f.buffer));
  if (b->readPos > b->bitCount) std::abort();
  if (c->tickCount != 0 && (c->tickCount < 1 || c->tickCount > 4)) std::abort();
  for (uint32_t i = 0; i < kCommandGuard; ++i) {
    if (env.Load<uint8_t>(f.values - kCommandGuard + i) != 0xA5 || env.Load<uint8_t>(f.values + 16 + i) != 0xA5 ||
        env.Load<uint8_t>(f.extra - kCommandGuard + i) != 0xA5 || env.Load<uint8_t>(f.extra + extra_size + i) != 0xA5)
      std::abort();
  }
  env.Run(&NetSdkBitBuffer_Destruct, f.buffer);
  return 0;
}
