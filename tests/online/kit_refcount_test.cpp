// Counted kit objects: references taken and dropped from two threads at once
// stay exact, and the last release deletes through slot 0 with flag 1.
#include <thread>

#include "online_fixture.h"

namespace tavel::test {
namespace {

using KitRefCountStress = OnlineTest;

uint32_t g_deleted_object = 0, g_deleted_flags = 0;

TEST_F(KitRefCountStress, TwoThreadsChangeOneCountExactly) {
  uint32_t object = Alloc(16), table = Alloc(4);
  Store<uint32_t>(object, table);
  Store<uint32_t>(object + 4, 1);
  Store<uint32_t>(table, 0x8E7F0000u);
  Double(0x8E7F0000u, +[](PPCContext& c, uint8_t*) {
    g_deleted_object = c.r3.u32;
    g_deleted_flags = c.r4.u32;
  });
  constexpr int kRounds = 200000;
  auto work = [&](bool adds_first) {
    PPCContext local = ctx();
    for (int i = 0; i < kRounds; ++i) {
      if (adds_first) {
        vel::netsdk::AddRef(base(), object);
        vel::netsdk::ReleaseRef(local, base(), object);
      } else {
        vel::netsdk::AddRef(base(), object);
      }
    }
  };
  std::thread a(work, true), b(work, false);
  a.join();
  b.join();
  EXPECT_EQ(Load<uint32_t>(object + 4), uint32_t(1 + kRounds));
  std::thread c([&] {
    PPCContext local = ctx();
    for (int i = 0; i < kRounds / 2; ++i) vel::netsdk::ReleaseRef(local, base(), object);
  });
  for (int i = 0; i < kRounds / 2; ++i) vel::netsdk::ReleaseRef(ctx(), base(), object);
  c.join();
  EXPECT_EQ(Load<uint32_t>(object + 4), 1u);
  EXPECT_EQ(g_deleted_object, 0u);
  vel::netsdk::ReleaseRef(ctx(), base(), object);
  EXPECT_EQ(g_deleted_object, object);
  EXPECT_EQ(g_deleted_flags, 1u);
}

}  // namespace
}  // namespace tavel::test
