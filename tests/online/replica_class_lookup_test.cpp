// Replica class look-up: the bucket is the id's four bytes, most significant
// first, hashed by h = h * 31 + byte and masked by the bucket count; the
// chain is walked for the id.
#include "netsdk/netsdk.h"
#include "online/net_mgr.h"
#include "online_fixture.h"

namespace tavel::test {
namespace {

using ReplicaClassLookup = OnlineTest;

TEST_F(ReplicaClassLookup, HashPicksTheBucketAndTheChainIsWalked) {
  // 0x41424347: h = ((65*31 + 66)*31 + 67)*31 + 71 = 2001989, bucket 5 of 8
  // (taken least significant first it would be 2181659, bucket 3).
  constexpr uint32_t kId = 0x41424347u;
  const uint32_t table = Alloc(sizeof(NetSdkHashTable));
  const uint32_t buckets = Alloc(8 * 4);
  const uint32_t id = Alloc(4);
  auto node = [&](uint32_t key, uint32_t next) {
    uint32_t n = Alloc(sizeof(NetSdkHashNode));
    Store<uint32_t>(n + 0, 0xFAC70000u | key);
    Store<uint32_t>(n + 4, key);
    Store<uint32_t>(n + 8, next);
    return n;
  };
  // Bucket 5: id 13 (also bucket 5), then kId. Bucket 3 holds a decoy kId.
  const uint32_t wanted = node(kId, 0);
  const uint32_t first = node(13, wanted);
  Store<uint32_t>(buckets + 4 * 5, first);
  Store<uint32_t>(buckets + 4 * 3, node(kId, 0));
  Store<uint32_t>(table + 0, 3);
  Store<uint32_t>(table + 4, 8);
  Store<uint32_t>(table + 16, buckets);

  struct Case {
    uint32_t key, expected;
  } cases[] = {
      {kId, wanted},  // second in its chain
      {13, first},    // head of the chain
      {21, 0},        // bucket 5, not in the chain
      {2, 0},         // empty bucket
  };
  for (const auto& c : cases) {
    Store<uint32_t>(id, c.key);
    EXPECT_EQ(Call<uint32_t>(&vel_OLNet_FindReplicaClass, table, id), c.expected) << std::hex << c.key;
  }
  // With four buckets kId hashes to bucket 1, which is empty.
  Store<uint32_t>(table + 4, 4);
  Store<uint32_t>(id, kId);
  EXPECT_EQ(Call<uint32_t>(&vel_OLNet_FindReplicaClass, table, id), 0u);
  Store<uint32_t>(buckets + 4 * 1, wanted);
  EXPECT_EQ(Call<uint32_t>(&vel_OLNet_FindReplicaClass, table, id), wanted);
  // An empty table finds nothing whatever its buckets hold.
  Store<uint32_t>(table + 0, 0);
  EXPECT_EQ(Call<uint32_t>(&vel_OLNet_FindReplicaClass, table, id), 0u);
}

}  // namespace
}  // namespace tavel::test
