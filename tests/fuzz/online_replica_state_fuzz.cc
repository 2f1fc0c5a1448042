// libFuzzer target: peer bytes as a replica state message read by a replica
// of the receiving side. The first byte picks the replica: a fresh one that
// binds its table from the message's index (slot 255 lies past the registry),
// or one bound already whose storage has guard bytes around it.
#include <cstdlib>
#include <cstring>

#include "../online/online_fixture.h"
#include "fuzz_support.h"
#include "online/net_mgr.h"
#include "online/replica.h"
#include "online/replica_table.h"

namespace {

constexpr uint32_t kStateGuard = 32, kListenerMark = 0x00C0FFEEu;

struct StateFuzz {
  tavel::fuzz::Environment* env;
  uint32_t table, replica, storage, buffer, bytes, size;
};

StateFuzz& StateEnv() {
  static StateFuzz* f = [] {
    auto* e = new tavel::fuzz::Environment();
    tavel::test::SetOnlineConstants(*e);
    e->Store<float>(0x82067AC0u, 0.0f);
    e->Store<float>(0x82067AB4u, 1.0f);
    // Base fields: ranged vector, ranged matrix, vector, two words, owner;
    // registered: every field type once, modes 1 to 4 in turn.
    const uint32_t table = e->Alloc(sizeof(OLFieldTable));
    auto* t = reinterpret_cast<OLFieldTable*>(kiln::memory::Translate(e->base(), table));
    const uint32_t base_types[6] = {12, 16, 11, 2, 2, 5};
    for (uint32_t k = 0; k < 6; ++k) {
      t->baseFields[k].type = base_types[k];
      t->baseFields[k].min = k == 5 ? 0u : tavel::test::FloatWord(-100.0f);
      t->baseFields[k].max = k == 5 ? 31u : tavel::test::FloatWord(100.0f);
      t->baseFields[k].precision = 0.01f;
      t->baseFields[k].anglePrecision = 0.001f;
      t->baseFields[k].sendMode = 1 + k % 4;
      t->baseFields[k].dirtyBit = uint8_t(k);
    }
    const uint32_t descs = e->Alloc(19 * 28);
    uint32_t size = 0;
    const uint32_t off = e->Alloc(4);
    for (uint32_t i = 0; i < 19; ++i) {
      const uint32_t d = descs + 28 * i;
      e->Store<uint32_t>(d, i);
      const bool sized = i == 13 || i == 14;
      e->Store<uint32_t>(d + 4, sized ? 9u : (i == 5 || i == 6) ? 3u : tavel::test::FloatWord(-5.0f));
      e->Store<uint32_t>(d + 8, (i == 5 || i == 6) ? 12u : tavel::test::FloatWord(5.0f));
      e->Store<float>(d + 12, 0.05f);
      e->Store<float>(d + 16, 0.01f);
      e->Store<uint32_t>(d + 20, 1 + i % 4);
      e->Store<uint8_t>(d + 24, uint8_t(6 + i));
      e->Store<uint32_t>(off, size);
      e->Run(&OLNetField_AlignOffset, off, d);
      size = e->Load<uint32_t>(off) + e->Run<uint32_t>(&OLNetField_GetSize, d);
    }
    t = reinterpret_cast<OLFieldTable*>(kiln::memory::Translate(e->base(), table));
    t->descs = descs;
    t->count = 19;
    t->dataSize = size;
    auto* m = reinterpret_cast<OLNetMgr*>(kiln::memory::Translate(e->base(), vel::online::kNetMgr));
    m->replicaTables[9] = table;
    m->replicaTables[254] = table;
    return new StateFuzz{e,
                         table,
                         e->Alloc(sizeof(OLReplica) + 2 * kStateGuard) + kStateGuard,
                         e->Alloc(size + 2 * kStateGuard) + kStateGuard,
                         e->Alloc(sizeof(NetSdkBitBuffer)),
                         e->Alloc(0x10000),
                         size};
  }();
  return *f;
}

bool GuardsHold(tavel::fuzz::Environment& env, uint32_t at, uint32_t size) {
  for (uint32_t i = 0; i < kStateGuard; ++i)
    if (env.Load<uint8_t>(at - kStateGuard + i) != 0xA5 || env.Load<uint8_t>(at + size + i) != 0xA5) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x10000) return 0;
  StateFuzz& f = StateEnv();
  auto& env = *f.env;
  auto* m = reinterpret_cast<OLNetMgr*>(kiln::memory::Translate(env.base(), vel::online::kNetMgr));
  m->replicaListener = kListenerMark;
  for (uint32_t i = 0; i < sizeof(OLReplica) + 2 * kStateGuard; ++i) env.Store<uint8_t>(f.replica - kStateGuard + i, 0xA5);
  for (uint32_t i = 0; i < f.size + 2 * kStateGuard; ++i) env.Store<uint8_t>(f.storage - kStateGuard + i, 0xA5);
  env.Run<uint32_t>(&vel_OLReplica_Construct, f.replica);
  const bool bound = data[0] & 1;
  auto* r = reinterpret_cast<OLReplica*>(kiln::memory::Translate(env.base(), f.replica));
  if (bound) {
    r->fieldTableIndex = 9;
    r->fieldTable = f.table;
    r->fieldStorage = f.storage;
  }
  env.StoreBytes(f.bytes, data + 1, size - 1);
  env.Run(&NetSdkBitBuffer_FromBits, f.buffer, f.bytes, uint32_t(size - 1) * 8 - (data[0] >> 5));
  env.Store<uint32_t>(f.buffer + 4, 2);
  env.Run<bool>(&vel_OLReplica_ReadState, f.replica + 8, f.buffer);
  const auto* b = reinterpret_cast<const NetSdkBitBuffer*>(kiln::memory::Translate(env.base(), f.buffer));
  if (b->readPos > b->bitCount) std::abort();
  if (!GuardsHold(env, f.replica, sizeof(OLReplica)) || !GuardsHold(env, f.storage, f.size)) std::abort();
  if (m->replicaListener != kListenerMark) std::abort();
  r = reinterpret_cast<OLReplica*>(kiln::memory::Translate(env.base(), f.replica));
  if (r->fieldTable != 0 && r->fieldTable != f.table) std::abort();
  if (bound) r->fieldStorage = 0;  // the guarded storage is the target's own
  m->replicaListener = 0;
  env.Run(&vel_OLReplica_Destroy, f.replica);
  env.Run(&NetSdkBitBuffer_Destruct, f.buffer);
  return 0;
}
