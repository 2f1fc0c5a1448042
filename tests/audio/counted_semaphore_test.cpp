// The counted semaphore: a platform semaphore and the count of releases not
// yet consumed, on fresh guest memory.
#include <gtest/gtest.h>

#include "guest_fixture.h"
#include "voices/counted_semaphore.h"
#include "xdk/xdk.h"

namespace {

class CountedSemaphoreTest : public tavel::test::GuestTest {
 protected:
  uint32_t MakePair() {
    const uint32_t pair = Alloc(sizeof(CountedSemaphore));
    Store<uint32_t>(pair, Call<uint32_t>(&xdk::CreateSemaphoreA, 0u, 0, 0x7FFFFFFF, 0u));
    EXPECT_NE(Load<uint32_t>(pair), 0u);
    return pair;
  }
};

// Release answers the platform's previous count plus n and raises the count
// word by n; each signalled wait answers 1 and lowers it; a wait that times
// out answers 0 and leaves it.
TEST_F(CountedSemaphoreTest, ReleaseAndWaitKeepTheCount) {
  const uint32_t pair = MakePair();
  EXPECT_EQ(Call<uint32_t>(&vel_CountedSemaphore_Release, pair, 3u), 3u);
  EXPECT_EQ(Load<uint32_t>(pair + 4), 3u);
  EXPECT_EQ(Call<uint32_t>(&vel_CountedSemaphore_Wait, pair, 0u), 1u);
  EXPECT_EQ(Load<uint32_t>(pair + 4), 2u);
  EXPECT_EQ(Call<uint32_t>(&vel_CountedSemaphore_Release, pair, 2u), 4u);  // previous 2, plus 2
  EXPECT_EQ(Load<uint32_t>(pair + 4), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Call<uint32_t>(&vel_CountedSemaphore_Wait, pair, 0u), 1u);
  EXPECT_EQ(Call<uint32_t>(&vel_CountedSemaphore_Wait, pair, 0u), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_CountedSemaphore_Wait, pair, 5u), 0u);
  EXPECT_EQ(Load<uint32_t>(pair + 4), 0u);
}

// The job queue reaches both by guest address, and the release under its
// second name.
TEST_F(CountedSemaphoreTest, ReachedByAddressAndAlias) {
  const uint32_t pair = MakePair();
  EXPECT_EQ(CallAt<uint32_t>(0x8209C558u, pair, 1u), 1u);
  EXPECT_EQ(vel::guest::CallByName<uint32_t>("vel_BUCountedSemaphore_Release", ctx(), base(), pair, 1u), 2u);
  EXPECT_EQ(CallAt<uint32_t>(0x8209C4F8u, pair, 0xFFFFFFFFu), 1u);
  EXPECT_EQ(Load<uint32_t>(pair + 4), 1u);
}

}  // namespace
