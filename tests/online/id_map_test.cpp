// The kit's id-keyed table: ascending walk, lookup, refusal of a taken id,
// removal.
#include <vector>

#include "online_fixture.h"

namespace tavel::test {
namespace {

class KitIdMap : public OnlineTest {
 protected:
  std::vector<uint32_t> Ids(uint32_t map) {
    std::vector<uint32_t> out;
    for (uint32_t n = Call<uint32_t>(&NetSdkIdMap_first, map); n != 0; n = Call<uint32_t>(&NetSdkIdMap_advance, n))
      out.push_back(Load<uint32_t>(n + 4));
    return out;
  }
};

TEST_F(KitIdMap, KeepsIdsInOrderAndRefusesATakenOne) {
  const uint32_t map = Alloc(8);
  EXPECT_EQ(Call<uint32_t>(&NetSdkIdMap_first, map), 0u);
  for (uint32_t id : {5u, 2u, 9u}) EXPECT_NE(Call<uint32_t>(&NetSdkIdMap_insert, map, id, 0x1000u + id), 0u);
  EXPECT_EQ(Call<uint32_t>(&NetSdkIdMap_insert, map, 5u, 0x2000u), 0u);
  EXPECT_EQ(Ids(map), (std::vector<uint32_t>{2, 5, 9}));
  EXPECT_EQ(Load<uint32_t>(map + 4), 3u);

  const uint32_t nine = Call<uint32_t>(&NetSdkIdMap_find, map, 9u);
  ASSERT_NE(nine, 0u);
  EXPECT_EQ(Load<uint32_t>(nine + 8), 0x1009u);
  for (uint32_t absent : {1u, 7u, 10u}) EXPECT_EQ(Call<uint32_t>(&NetSdkIdMap_find, map, absent), 0u) << absent;

  EXPECT_EQ(Call<uint32_t>(&NetSdkIdMap_erase, map, 5u), 0x1005u);
  EXPECT_EQ(Call<uint32_t>(&NetSdkIdMap_erase, map, 5u), 0u);
  EXPECT_EQ(Ids(map), (std::vector<uint32_t>{2, 9}));
  EXPECT_EQ(Call<uint32_t>(&NetSdkIdMap_erase, map, 2u), 0x1002u);
  EXPECT_EQ(Call<uint32_t>(&NetSdkIdMap_erase, map, 9u), 0x1009u);
  EXPECT_EQ(Ids(map), std::vector<uint32_t>{});
  EXPECT_EQ(Load<uint32_t>(map + 4), 0u);
}

}  // namespace
}  // namespace tavel::test
