// Session keys from the operating system's random source.
#include "online_fixture.h"
#include "xdk/xdk_system.h"

namespace tavel::test {
namespace {

using NetKeys = OnlineTest;

TEST_F(NetKeys, EachKeyIsNewAndFillsExactlyItsRecords) {
  uint32_t id = Alloc(12), key = Alloc(20), id2 = Alloc(8), key2 = Alloc(16);
  Store<uint32_t>(id + 8, 0x5A5A5A5Au);
  Store<uint32_t>(key + 16, 0x5A5A5A5Au);
  EXPECT_EQ(Call<uint32_t>(&xdk::XNetCreateKey, id, key), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::XNetCreateKey, id2, key2), 0u);
  EXPECT_EQ(Load<uint32_t>(id + 8), 0x5A5A5A5Au);
  EXPECT_EQ(Load<uint32_t>(key + 16), 0x5A5A5A5Au);
  EXPECT_NE(std::memcmp(base() + id, base() + id2, 8), 0);
  EXPECT_NE(std::memcmp(base() + key, base() + key2, 16), 0);
  EXPECT_EQ(Call<uint32_t>(&xdk::XNetCreateKey, 0u, key), xdk::kXNetCreateKeyFailed);
  EXPECT_EQ(Call<uint32_t>(&xdk::WSAStartup, 0x202u, Alloc(400)), 0u);
}

}  // namespace
}  // namespace tavel::test
