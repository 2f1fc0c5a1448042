// Update-frequency gates: repair, reset, tick results, early re-roll, the
// instance copy and its parameter block.
#include <cstdlib>
#include <set>

#include "logic_fixture.h"
#include "memory/memory_manager.h"
#include "math/constants.h"
#include "update_gate/update_gate.h"

namespace tavel::test {
namespace {

using namespace vel::update_gate;
namespace mk = vel::math::k;

class GateTest : public LogicTest {
 protected:
  void SetUp() override {
    LogicTest::SetUp();
    Store<float>(mk::kLargeValue, 1.0e30f);
    Store<float>(kJitterStep, 0.0f);  // no jitter unless a test asks
    Store<float>(kNearFactor, 0.5f);
    gate_ = Alloc(96);
    G()->firstTag = kParamTag;
    G()->secondTag = kParamTag;
  }
  UpdateGate* G(uint32_t g = 0) { return Rec<UpdateGate>(g ? g : gate_); }
  // near (d, v), middle (d, v), far (d, v), maximum distance.
  static void Set(UpdateGateSet& s, float d0, float v0, float d1, float v1, float d2, float v2, float max) {
    s.points[0] = {d0, v0};
    s.points[1] = {d1, v1};
    s.points[2] = {d2, v2};
    s.rangeLimit = max;
  }
  uint32_t Tick(float t, float scale, float d, uint32_t visible = 1) {
    return Call<uint32_t>(&vel_UpdateGate_Tick, gate_, t, scale, d, visible);
  }
  void Reset(float d, uint32_t recompute) { Call(&vel_UpdateGate_Reset, gate_, d, recompute); }
  uint32_t gate_ = 0;
};

TEST_F(GateTest, ValidateRepairsMaximumAndMiddle) {
  Set(G()->first, 10, 1, 10, 5, 30, 3, 0.0f);    // middle == near: averaged; max 0: MAXD
  Set(G()->second, 10, 1, 11, 5, 30, 3, -1.0f);  // middle above near: kept
  Call(&vel_UpdateGate_ValidateParams, gate_);
  EXPECT_FLOAT_EQ(G()->first.points[1].distance, 20.0f);
  EXPECT_FLOAT_EQ(G()->first.points[1].value, 2.0f);
  EXPECT_EQ(Load<uint32_t>(gate_ + 0x20), Load<uint32_t>(mk::kLargeValue));
  EXPECT_FLOAT_EQ(G()->second.points[1].distance, 11.0f);
  EXPECT_FLOAT_EQ(G()->second.points[1].value, 5.0f);
  EXPECT_EQ(Load<uint32_t>(gate_ + 0x44), Load<uint32_t>(mk::kLargeValue));
  Set(G()->first, 10, 1, 11, 5, 30, 3, 0.001f);  // just above zero: kept
  Call(&vel_UpdateGate_ValidateParams, gate_);
  EXPECT_FLOAT_EQ(G()->first.rangeLimit, 0.001f);
}

TEST_F(GateTest, ResetDecidesActivityAndTickResults) {
  Set(G()->first, 10, 0, 20, 0, 30, 0, 100);
  Set(G()->second, 10, 0, 20, 0, 30, 0, 50);
  G()->flags = kGateActive;
  Reset(5, 1);  // all intervals 0: gating off
  EXPECT_EQ(G()->flags & kGateActive, 0u);
  EXPECT_EQ(Tick(0.1f, 1, 100), kTickUpdate);  // exactly the maximum: in range
  EXPECT_EQ(Tick(0.1f, 1, 100.001f), kTickOutOfRange);
  EXPECT_EQ(Tick(0.1f, 1, 50.001f, 0), kTickOutOfRange);  // the unseen record's maximum
  EXPECT_FLOAT_EQ(G()->accumulated, 0.1f);  // out of range changes nothing
  // Intervals 0.5 everywhere for A: gating on; the first tick updates.
  Set(G()->first, 10, 0.5f, 20, 0.5f, 30, 0.5f, 100);
  G()->maxWait = 10.0f;
  Reset(5, 1);
  EXPECT_EQ(G()->flags & kGateActive, kGateActive);
  EXPECT_FLOAT_EQ(G()->firstInterval, 0.5f);
  EXPECT_EQ(Tick(0.0f, 1, 5), kTickUpdate);
  EXPECT_EQ(G()->flags & kGateRan, kGateRan);
  Reset(5, 0);
  EXPECT_EQ(Tick(0.2f, 1, 5), kTickSkip);    // 0.2 < 0.5
  EXPECT_EQ(Tick(0.2f, 1, 5), kTickSkip);    // 0.4
  EXPECT_EQ(Tick(0.1f, 1, 5), kTickUpdate);  // 0.5: not below
  Reset(5, 0);
  EXPECT_EQ(Tick(0.2f, 2, 5), kTickSkip);  // scale 2: 0.2 < 1.0
  G()->maxWait = 0.3f;
  EXPECT_EQ(Tick(0.1f, 2, 5), kTickUpdate);  // 0.3 reached the maximum wait
}

TEST_F(GateTest, EarlyRerollKeepsTheAccumulatedTimeAndACopyDoesNotRerollEarly) {
  Set(G()->first, 10, 1, 20, 2, 30, 3, 100);
  Set(G()->second, 10, 1, 20, 2, 30, 3, 100);
  G()->maxWait = 100.0f;
  Reset(30, 1);
  EXPECT_FLOAT_EQ(G()->firstInterval, 3.0f);
  Tick(0.0f, 1, 30);  // first tick
  Reset(30, 0);
  EXPECT_EQ(Tick(0.5f, 1, 30), kTickSkip);
  EXPECT_EQ(Tick(0.5f, 1, 14), kTickSkip);  // 14 < 30 * 0.5: re-rolled at 14
  EXPECT_FLOAT_EQ(G()->distance, 14.0f);
  EXPECT_FLOAT_EQ(G()->firstInterval, 1.4f);
  EXPECT_FLOAT_EQ(G()->accumulated, 1.0f);  // kept across the early re-roll
  EXPECT_EQ(Tick(0.5f, 1, 14), kTickUpdate);
  G()->flags = G()->flags | kGateNoEarlyReroll;  // as a copy leaves it
  G()->distance = 30.0f;
  Tick(0.1f, 1, 5);
  EXPECT_FLOAT_EQ(G()->distance, 30.0f);
}

TEST_F(GateTest, RerollFactorTakesTwoHundredValues) {
  Set(G()->first, 10, 1, 20, 1, 30, 1, 100);
  Store<float>(kJitterStep, 0.001f);
  std::srand(1);
  std::set<float> seen;
  for (int n = 0; n < 4000; ++n) {
    Reset(5, 1);
    seen.insert(G()->firstInterval);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_FLOAT_EQ(*seen.begin(), 1.0f - 0.1f);
  EXPECT_FLOAT_EQ(*seen.rbegin(), 1.0f + 0.099f);
}

TEST_F(GateTest, InstanceCopyTakesTheSourceRhythmAndASmallerBlocksSize) {
  uint32_t s = NewInstance(), d = NewInstance();
  auto* S = I(s);
  S->classHandle = 0x00070003;
  Set(S->gate.first, 10, 1, 20, 2, 30, 3, 100);
  Set(S->gate.second, 10, 0, 20, 0, 30, 0, 100);
  S->gate.firstInterval = 7.0f;
  S->gate.secondInterval = 8.0f;
  S->gate.distance = 9.0f;
  // The shared data pool for the new block reference.
  std::memset(vel::mem::at<uint8_t>(0x824E703Cu), 0, 56);
  vel::base::InitLock(ctx(), base(), 0x824E703Cu + 24, 4000);
  vel::memory::StartUpPool(ctx(), base(), {0x824E703Cu, 16, 32, 0x820DEE90u, 0x820DED78u, 0x820DF030u}, 4, 4);
  // The shared data blocks' tagged record allocation belongs to their own
  // subsystem: a double takes the record from the pool.
  Double(0x820DE5B0u, +[](PPCContext& c, uint8_t* b) { c.r3.u64 = vel::guest::CallAt<uint32_t>(0x820DEE90u, c, b); });
  // Its data assignment: a new block of the source's self-declared size.
  Double(0x820DE620u, +[](PPCContext& c, uint8_t* b) {
    uint32_t slot = c.r3.u32, src = c.r4.u32;
    uint32_t size = kiln::memory::Load<uint32_t>(b, src);
    uint32_t copy = vel::memory::Alloc(c, b, size);
    std::memcpy(kiln::memory::Translate(b, copy), kiln::memory::Translate(b, src), size);
    kiln::memory::Store<uint32_t>(b, slot, copy);
  });
  // Source data of 64 bytes; the caller's block B holds 16 and sits before a poisoned neighbour.
  uint32_t src_data = Alloc(64), src_ref = Alloc(16);
  Store<uint32_t>(src_data, 64);
  Store<uint32_t>(src_ref, src_data);
  S->params = src_ref;
  uint32_t b = Alloc(64);
  Store<uint32_t>(b, 16);
  for (uint32_t k = 1; k < 4; ++k) Store<uint32_t>(b + 4 * k, 0x1000 + k);
  for (uint32_t k = 4; k < 16; ++k) Store<uint32_t>(b + 4 * k, 0xBADBADu);
  Call(&vel_GLLogicInstance_CopyFrom, d, s, b);
  auto* D = I(d);
  EXPECT_EQ(D->classHandle, 0x00070003u);
  EXPECT_EQ(Load<uint32_t>(b), 16u);  // B's own size kept: it is the smaller
  uint32_t ref = D->params;
  ASSERT_NE(ref, 0u);
  uint32_t copy = Load<uint32_t>(ref);
  ASSERT_NE(copy, 0u);
  EXPECT_EQ(Load<uint32_t>(copy), 16u);
  EXPECT_EQ(Header(copy)->sizeWord & 0x3FFFFFFFu, 16u);  // nothing past B was taken
  for (uint32_t k = 1; k < 4; ++k) EXPECT_EQ(Load<uint32_t>(copy + 4 * k), 0x1000 + k);
  EXPECT_FLOAT_EQ(D->gate.firstInterval, 7.0f);
  EXPECT_FLOAT_EQ(D->gate.distance, 9.0f);
  EXPECT_EQ(D->gate.flags & (kGateRan | kGateNoEarlyReroll | kGateActive), kGateRan | kGateNoEarlyReroll | kGateActive);
  EXPECT_FLOAT_EQ(D->gate.first.points[2].value, 3.0f);
  // A larger B takes the source's size.
  uint32_t d2 = NewInstance();
  Store<uint32_t>(b, 48);
  Call(&vel_GLLogicInstance_CopyFrom, d2, s, b);
  EXPECT_EQ(Load<uint32_t>(b), 48u);
  Store<uint32_t>(b, 100);
  Call(&vel_GLLogicInstance_CopyFrom, d2, s, b);
  EXPECT_EQ(Load<uint32_t>(b), 64u);
}

TEST_F(GateTest, ViewParamsAndPendingState) {
  uint32_t part = Alloc(32), record = Alloc(32), vis = Alloc(4), dist = Alloc(4);
  Store<uint32_t>(part + 0xC, record);
  Store<uint32_t>(record + 8, 0x6);
  Store<float>(record + 0x10, 42.0f);
  EXPECT_EQ(Call<uint32_t>(&vel_UpdateGate_GetViewParams, part, 1u, vis, dist, 0x2u), 1u);
  EXPECT_EQ(Load<uint8_t>(vis), 1u);
  EXPECT_FLOAT_EQ(Load<float>(dist), 42.0f);
  EXPECT_EQ(Call<uint32_t>(&vel_UpdateGate_GetViewParams, part, 1u, vis, dist, 0x1u), 1u);
  EXPECT_EQ(Load<uint8_t>(vis), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_UpdateGate_GetViewParams, part, 0u, vis, dist, 0x2u), 0u);
  EXPECT_FLOAT_EQ(Load<float>(dist), 1.0e30f);
  uint32_t i = NewInstance(), o = MakeObject(0);
  I(i)->logicObject = o;
  Store<uint8_t>(o + 0x12, 1);
  Store<uint16_t>(o + 0x16, 6);
  EXPECT_EQ(Call<uint32_t>(&vel_GLLogicInstance_GetPendingState, i), 6u);
}

}  // namespace
}  // namespace tavel::test
