// A replica's field storage: taken once from a registered table, the compare
// copy of the send-mode-2 fields on the host, nothing for an empty or
// out-of-range index, nothing kept when a block cannot be had.
#include <cstring>

#include "online/net_mgr.h"
#include "online/replica.h"
#include "online/replica_table.h"
#include "replica_fixture.h"

namespace tavel::test {
namespace {

class ReplicaStorage : public ReplicaTest {
 protected:
  // INT32 sent when changed, INT64 always, UINT64 sent when changed (offsets
  // 0, 8, 16; data size 24).
  uint32_t Register(uint32_t index) {
    return ReplicaTest::Register(index, {1, 1, 1, 1, 1, 1},
                                 {{vel::online::kInt32, 2}, {vel::online::kInt64, 1}, {vel::online::kUInt64, 2}});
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
  T(Register(7))->dataSize = 0xFFFFFFFFu;
  const uint32_t r = NewReplica(true);
  HeapsRefuseQuietly();
  Call(&vel_OLReplica_AllocFieldStorage, r, 7u);
  EXPECT_EQ(uint32_t(R(r)->fieldTableIndex), 0u);
  EXPECT_EQ(uint32_t(R(r)->fieldTable), 0u);
  EXPECT_EQ(uint32_t(R(r)->fieldStorage), 0u);
  EXPECT_EQ(uint32_t(R(r)->compareCopy), 0u);
}

}  // namespace
}  // namespace tavel::test
