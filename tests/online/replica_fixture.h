// Replicas in guest memory: a registered field table with its six base
// fields and registered fields, replicas built through their constructor,
// and a game object with a logic instance and a physics record.
#pragma once

#include <cstring>
#include <initializer_list>
#include <utility>

#include "base/thread_data.h"
#include "online/net_mgr.h"
#include "online/replica.h"
#include "online/replica_table.h"
#include "online/user_command.h"
#include "online_fixture.h"

namespace tavel::test {

class ReplicaTest : public OnlineTest {
 protected:
  // (type, send mode) of a field.
  using FieldSpec = std::pair<uint32_t, uint32_t>;

  void SetUp() override {
    OnlineTest::SetUp();
    Store<float>(0x82067AC0u, 0.0f);
    Store<float>(0x82067AB4u, 1.0f);
    Store<float>(0x82067AC8u, 2.0f);
  }
  OLNetMgr* Mgr() { return reinterpret_cast<OLNetMgr*>(base() + vel::online::kNetMgr); }
  OLReplica* R(uint32_t r) { return reinterpret_cast<OLReplica*>(base() + r); }
  OLFieldTable* T(uint32_t t) { return reinterpret_cast<OLFieldTable*>(base() + t); }
  uint32_t Block(uint32_t size) { return Call<uint32_t>(&vel_OLNetMgr_AllocSlot2, size); }
  // The user-command table: two FLOAT entries (logic inputs 0 and 1, send
  // mode 1) and one INT32 extra field.
  void UseFloatCommandTable() {
    const uint32_t entries = Alloc(2 * 32), extras = Alloc(28);
    for (uint32_t k = 0; k < 2; ++k) {
      Store<uint32_t>(entries + 32 * k, k);
      Store<uint32_t>(entries + 32 * k + 4, vel::online::kFloat);
      Store<uint32_t>(entries + 32 * k + 24, 1);
    }
    Store<uint32_t>(extras, vel::online::kInt32);
    Store<uint32_t>(extras + 20, 1);
    ASSERT_TRUE(Call<bool>(&vel_OLNetMgr_SetCommandTable, entries, 2u, extras, 1u));
  }
  // Gives the test thread an empty scratch stack of `bytes`; returns its
  // record (used bytes at +24).
  uint32_t GiveScratchStack(uint32_t bytes = 4096) {
    const uint32_t record = vel::base::ThreadData(ctx(), base());
    Store<uint32_t>(record + 28, Alloc(bytes));
    Store<uint32_t>(record + 20, bytes);
    Store<uint32_t>(record + 24, 0);
    return record;
  }

  uint32_t NewReplica(bool host) {
    const uint32_t r = Call<uint32_t>(&NetSdk_Allocate, uint32_t(sizeof(OLReplica)));
    std::memset(base() + r, 0xCD, sizeof(OLReplica));
    Call<uint32_t>(&vel_OLReplica_Construct, r);
    R(r)->hostAuthority = host;
    return r;
  }

  // Registers a table at `index`: the six base fields (position VEC3,
  // orientation MATRIX33, velocity VEC3, the two logic words and the owner
  // UINT32) with the given send modes and dirty bits 0 to 5, then the
  // registered fields (dirty bits 8 on), laid out by the field table's rules.
  uint32_t Register(uint32_t index, const uint32_t (&base_modes)[6], std::initializer_list<FieldSpec> fields,
                    uint32_t flags = 0) {
    const uint32_t table = Alloc(sizeof(OLFieldTable));
    OLFieldTable* t = T(table);
    const uint32_t types[6] = {vel::online::kVec3, vel::online::kMatrix33, vel::online::kVec3,
                               vel::online::kUInt32, vel::online::kUInt32, vel::online::kUInt32};
    for (uint32_t k = 0; k < 6; ++k) {
      t->baseFields[k].type = types[k];
      t->baseFields[k].sendMode = base_modes[k];
      t->baseFields[k].dirtyBit = uint8_t(k);
      if (base_modes[k] == 1) t->hasMode1 = 1;
    }
    const uint32_t descs = Alloc(uint32_t(28 * fields.size() + 4));
    uint32_t i = 0, size = 0;
    for (auto [type, mode] : fields) {
      const uint32_t d = descs + 28 * i;
      Store<uint32_t>(d, type);
      Store<uint32_t>(d + 4, type == vel::online::kString || type == vel::online::kBlob ? 8u : 0u);
      Store<uint32_t>(d + 20, mode);
      Store<uint8_t>(d + 24, uint8_t(8 + i));
      const uint32_t off = Alloc(4);
      Store<uint32_t>(off, size);
      Call(&OLNetField_AlignOffset, off, d);
      size = Load<uint32_t>(off) + Call<uint32_t>(&OLNetField_GetSize, d);
      ++i;
    }
    t = T(table);
    t->descs = descs;
    t->count = i;
    t->dataSize = size;
    t->flags = flags;
    t->index = index;
    Mgr()->replicaTables[index] = table;
    return table;
  }

  // A game object (400 bytes) with an optional logic instance (its state
  // record with one layer inline) and physics record.
  struct GameObject {
    uint32_t object = 0, instance = 0, state_block = 0, physics = 0;
  };
  GameObject NewObject(bool logic, bool physics, uint32_t type = 0) {
    GameObject g;
    g.object = Alloc(400);
    Store<uint32_t>(g.object + 28, 0xFFFFFFFFu);
    Store<uint32_t>(g.object + 280, type);
    for (int i = 0; i < 4; ++i) Store<float>(g.object + 96 + 20 * uint32_t(i), 1.0f);
    if (logic) {
      g.instance = Alloc(160);
      const uint32_t record = Alloc(48);
      Store<uint8_t>(record + 18, 1);
      Store<uint32_t>(g.instance + 20, record);
      Store<uint32_t>(g.instance + 4, g.object);
      g.state_block = record + 20;
      Store<uint32_t>(g.object + 20, g.instance);
    }
    if (physics) {
      g.physics = Alloc(1100);
      for (int i = 0; i < 4; ++i) Store<float>(g.physics + 928 + 20 * uint32_t(i), 1.0f);
      Store<uint32_t>(g.object + 24, g.physics);
    }
    return g;
  }
};

}  // namespace tavel::test
