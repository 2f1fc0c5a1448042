#include "guest_fixture.h"
#include "math/constants.h"
#include "update_gate/update_gate.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

class UpdateGateTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    Store<float>(vel::update_gate::kJitterStep, 0.0f);  // factor exactly K1 unless a test sets J
    gate_ = Alloc(96);
    // First set: 10 -> 1, 20 -> 3, 40 -> 7; second: 0 -> 2, 5 -> 4, 15 -> 8.
    SetSet(8, {10, 1, 20, 3, 40, 7});
    SetSet(44, {0, 2, 5, 4, 15, 8});
  }
  void SetSet(uint32_t offset, std::array<float, 6> v) {
    for (uint32_t i = 0; i < 6; ++i) Store<float>(gate_ + offset + 4 * i, v[i]);
  }
  // The next `count` draws of the C runtime's rand after seeding it, and the
  // same seed again so the re-rolls see them.
  std::vector<int> Draws(uint32_t seed, int count) {
    Call(&xdk::srand, seed);
    std::vector<int> draws;
    for (int i = 0; i < count; ++i) draws.push_back(int(Call<uint32_t>(&xdk::rand)));
    Call(&xdk::srand, seed);
    return draws;
  }
  std::pair<float, float> Reroll(float t) {
    Call(&vel_UpdateGate_Reroll, gate_, t);
    EXPECT_EQ(Load<float>(gate_ + 92), t);
    return {Load<float>(gate_ + 84), Load<float>(gate_ + 88)};
  }
  uint32_t gate_ = 0;
};

TEST_F(UpdateGateTest, ValuesFollowTheSegments) {
  struct Case {
    float t, first, second;
  } cases[] = {
      {-1.0f, 1.0f, 2.0f},   // before both first distances
      {10.0f, 1.0f, 0.0f},   // t at d0 of the first set: v0; the second set is set below
      {20.0f, 3.0f, 8.0f},   // at d1: the second segment starts with v1; at/after d2 of the second set: v2
      {15.0f, 2.0f, 8.0f},   // middle of the first segment; exactly d2 of the second set
      {30.0f, 5.0f, 8.0f},   // middle of the second segment
      {40.0f, 7.0f, 8.0f},   // at d2
      {2.5f, 1.0f, 3.0f},    // second set's first segment: 2 + 0.5 * 2
  };
  cases[1].second = 4.0f + (10.0f - 5.0f) / (15.0f - 5.0f) * (8.0f - 4.0f);
  for (const Case& c : cases) {
    auto [first, second] = Reroll(c.t);
    EXPECT_EQ(first, c.first) << "t=" << c.t;
    EXPECT_EQ(second, c.second) << "t=" << c.t;
  }
}

// A set whose middle distance equals K0 (zero) yields K0 strictly between d0
// and d1; at d1 the second segment applies.
TEST_F(UpdateGateTest, MiddleDistanceAtZeroConstantYieldsIt) {
  ASSERT_EQ(vel::math::k::F(base(), vel::math::k::kZeroA), 0.0f);
  SetSet(8, {-10, 5, 0, 6, 10, 9});
  EXPECT_EQ(Reroll(-5.0f).first, 0.0f);
  EXPECT_EQ(Reroll(-0.001f).first, 0.0f);
  EXPECT_EQ(Reroll(0.0f).first, 6.0f);
  SetSet(8, {-10, 5, -5, 6, 0, 9});  // last distance at K0
  EXPECT_EQ(Reroll(-2.0f).first, 0.0f);
}

// The jitter: x = rand mod 200 - 100, factor = K1 + x * J, both values scaled.
TEST_F(UpdateGateTest, JitterScalesBothValues) {
  float j = 0.001f;
  Store<float>(vel::update_gate::kJitterStep, j);
  std::vector<int> draws = Draws(7, 64);
  bool saw_low = false, saw_high = false;
  for (int r : draws) {
    int x = r % 200 - 100;
    saw_low |= x < 0;
    saw_high |= x > 0;
    float factor = 1.0f + float(x) * j;
    auto [first, second] = Reroll(30.0f);
    EXPECT_EQ(first, 5.0f * factor) << "draw " << r;
    EXPECT_EQ(second, 8.0f * factor) << "draw " << r;
  }
  EXPECT_TRUE(saw_low && saw_high);
  // Two re-rolls at one distance differ with J; with J = 0 they agree.
  EXPECT_NE(Reroll(30.0f).first, Reroll(30.0f).first);
  Store<float>(vel::update_gate::kJitterStep, 0.0f);
  EXPECT_EQ(Reroll(30.0f).first, Reroll(30.0f).first);
}

}  // namespace
}  // namespace tavel::test
