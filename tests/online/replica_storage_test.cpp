// A replica's field storage: taken once from a registered table, the compare
// copy of the send-mode-2 fields on the host, nothing for an empty or
// out-of-range index, nothing kept when a block cannot be had.
#include <cstring>

#include "online/net_mgr.h"
#include "online/replica.h"
#include "online/replica_table.h"
#include "online_fixture.h"

namespace tavel::test {
namespace {

class ReplicaStorage : public OnlineTest {
 protected:
  void SetUp() override {
    OnlineTest::SetUp();
    Store<float>(0x82067AC0u, 0.0f);
    Store<float>(0x82067AB4u, 1.0f);
  }
  OLNetMgr* Mgr() { return reinterpret_cast<OLNetMgr*>(base() + vel::online::kNetMgr); }
  OLReplica* R(uint32_t r) { return reinterpret_cast<OLReplica*>(base() + r); }
  uint32_t NewReplica(bool host) {
    const uint32_t r = Call<uint32_t>(&NetSdk_Allocate, uint32_t(sizeof(OLReplica)));
    Call<uint32_t>(&vel_OLReplica_Construct, r);
    R(r)->hostAuthority = host;
    return r;
  }
  // A registered table at `index`: INT32 sent when changed, INT64 always,
  // UINT64 sent when changed (offsets 0, 8, 16; data size 24).
  uint32_t Register(uint32_t index, uint32_t data_size = 24) {
    const uint32_t descs = Alloc(3 * 28);
    const uint32_t types[3] = {vel::online::kInt32, vel::online::kInt64, vel::online::kUInt64};
    const uint32_t modes[3] = {2, 1, 2};
    for (uint32_t i = 0; i < 3; ++i) {
      Store<uint32_t>(descs + 28 * i, types[i]);
      Store<uint32_t>(descs + 28 * i + 20, modes[i]);
    }
    const uint32_t table = Alloc(sizeof(OLFieldTable));
    auto* t = reinterpret_cast<OLFieldTable*>(base() + table);
    t->descs = descs;
    t->count = 3;
    t->dataSize = data_size;
    Mgr()->replicaTables[index] = table;
    return table;
  }
  uint32_t BlockSize(uint32_t block) { return Load<uint32_t>(block - 4) & 0x3FFFFFFFu; }
};

TEST_F(ReplicaStorage, HostReplicaGetsStorageAndACompareCopyOnce) {
  const uint32_t table = Register(5);
  const uint32_t r = NewReplica(true);
  Call(&vel_OLReplica_AllocFieldStorage, r, 5u);
  EXPECT_EQ(uint32_t(R(r)->fieldTableIndex), 5u);
  EXPECT_EQ(uint32_t(R(r)->fieldTable), table);
  ASSERT_NE(uint32_t(R(r)->fieldStorage), 0u);
  EXPECT_GE(BlockSize(R(r)->fieldStorage), 24u);
  ASSERT_NE(uint32_t(R(r)->compareCopy), 0u);
  // INT32 (4) at 0, then UINT64 aligned to 8: 16 bytes.
  EXPECT_GE(BlockSize(R(r)->compareCopy), 16u);
  EXPECT_EQ(uint32_t(R(r)->fieldStorage) % 16, 0u);

  const uint32_t storage = R(r)->fieldStorage;
  Register(6);
  Call(&vel_OLReplica_AllocFieldStorage, r, 6u);
  EXPECT_EQ(uint32_t(R(r)->fieldTableIndex), 5u) << "storage is allocated once";
  EXPECT_EQ(uint32_t(R(r)->fieldStorage), storage);

  const uint32_t client = NewReplica(false);
  Call(&vel_OLReplica_AllocFieldStorage, client, 5u);
  EXPECT_NE(uint32_t(R(client)->fieldStorage), 0u);
  EXPECT_EQ(uint32_t(R(client)->compareCopy), 0u) << "only host replicas compare";
}

// Index 255 lies past the 255-slot registry (its word is the replica
// listener): it names no table, like an empty slot.
TEST_F(ReplicaStorage, EmptyAndOutOfRangeIndicesBindNoTable) {
  Register(254);
  Mgr()->replicaListener = 0x00C0FFEEu;
  for (uint32_t index : {0u, 3u, 255u, 256u, 0xFFFFFFFFu}) {
    const uint32_t r = NewReplica(true);
    Call(&vel_OLReplica_AllocFieldStorage, r, index);
    EXPECT_EQ(uint32_t(R(r)->fieldTableIndex), 0u) << index;
    EXPECT_EQ(uint32_t(R(r)->fieldTable), 0u) << index;
    EXPECT_EQ(uint32_t(R(r)->fieldStorage), 0u) << index;
    EXPECT_EQ(uint32_t(R(r)->compareCopy), 0u) << index;
  }
  EXPECT_EQ(uint32_t(Mgr()->replicaListener), 0x00C0FFEEu);
  const uint32_t r = NewReplica(true);
  Call(&vel_OLReplica_AllocFieldStorage, r, 254u);
  EXPECT_EQ(uint32_t(R(r)->fieldTableIndex), 254u) << "the last slot is a slot";
}

TEST_F(ReplicaStorage, StorageThatCannotBeHadLeavesNoTable) {
  Register(7, 0xFFFFFFFFu);
  const uint32_t r = NewReplica(true);
  Call(&vel_OLReplica_AllocFieldStorage, r, 7u);
  EXPECT_EQ(uint32_t(R(r)->fieldTableIndex), 0u);
  EXPECT_EQ(uint32_t(R(r)->fieldTable), 0u);
  EXPECT_EQ(uint32_t(R(r)->fieldStorage), 0u);
  EXPECT_EQ(uint32_t(R(r)->compareCopy), 0u);
}

}  // namespace
}  // namespace tavel::test
