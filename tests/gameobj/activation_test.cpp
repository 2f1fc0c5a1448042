// Activation, visibility and world membership.
#include <gtest/gtest.h>

#include "gameobj_fixture.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;

constexpr uint32_t kCuePaused = 6;  // recorded tag of the by-name audio neighbour
constexpr uint32_t kResetMargin = 0x820F0E08u, kAddToList = 0x820DD1A0u, kRemoveFromList = 0x820DD248u;

class ActivationTest : public GameObjTest {
 protected:
  void SetUp() override {
    GameObjTest::SetUp();
    Synthetic("vel_ADCue_SetPaused", &RecordRoutine<kCuePaused>);
    DoubleAll<kResetMargin, kAddToList, kRemoveFromList>();
    std::memset(vel::mem::at<uint8_t>(g::kManager), 0, 0x80);
  }
  uint32_t Object(uint32_t flags, uint32_t cues = 0, uint32_t type = 257) {
    uint32_t o = NewObject(0, type);
    Store<uint32_t>(o, Load<uint32_t>(Recording()));
    Go(o)->flags = flags;
    uint32_t prev = 0;
    for (uint32_t i = 0; i < cues; ++i) {
      uint32_t cue = Alloc(0x30);
      if (prev != 0) Store<uint32_t>(prev + 0x20, cue);
      else Go(o)->firstCue = cue;
      prev = cue;
    }
    return o;
  }
};

TEST_F(ActivationTest, HidingPausesCuesAndActivationResumesThemWithTheSameReason) {
  uint32_t o = Object(g::kEnabled | 0x81, 2);
  Call(&vel_Object_SetVisibility, o, 1u);
  Call(&vel_Object_SetVisibility, o, 1u);  // already hidden: nothing
  EXPECT_NE(Go(o)->flags & g::kHidden, 0u);
  Call(&vel_Object_Deactivate, o, 0u);
  Call(&vel_Object_Activate, o);
  auto calls = rec_.To(kCuePaused);
  ASSERT_EQ(calls.size(), 4u);
  const uint32_t adds[] = {1, 1, 0, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[i].r[0], i % 2 == 0 ? static_cast<uint32_t>(Go(o)->firstCue) : Load<uint32_t>(Go(o)->firstCue + 0x20));
    EXPECT_EQ(calls[i].r[1], adds[i]);
    EXPECT_EQ(calls[i].r[3], 0x4000u);
    EXPECT_EQ(calls[i].f[0], 0.0);
  }
  EXPECT_NE(Go(o)->flags & g::kHidden, 0u);  // activation does not show it
}

TEST_F(ActivationTest, ActivationAndDeactivationByState) {
  struct Case {
    const char* name;
    uint32_t flags;
    bool activate, pause;
    std::vector<std::string> calls;
    uint32_t after;
  };
  const Case cases[] = {
      {"wake an auto-deactivated enabled object", g::kEnabled | 0x01, true, false, {"slot6", "820F0E08"}, 0x81},
      {"activate a running object: nothing", g::kEnabled | 0x81, true, false, {}, 0x81},
      {"activate an inactive object", g::kEnabled, true, false,
       {"820F0E08", "slot6", "00000006"}, 0x81},
      {"deactivate without pausing", g::kEnabled | 0x81, false, false, {"slot5"}, 0},
      {"deactivate with pausing", g::kEnabled | 0x81, false, true, {"slot5", "00000006"}, 0},
      {"deactivate an inactive awake object: nothing", g::kEnabled | 0x80, false, true, {}, 0x80},
      {"not enabled: no notification", 0x81, false, false, {}, 0},
  };
  for (const Case& c : cases) {
    uint32_t o = Object(c.flags, 1);
    rec_.calls.clear();
    if (c.activate) Call(&vel_Object_Activate, o);
    else Call(&vel_Object_Deactivate, o, c.pause ? 1u : 0u);
    EXPECT_EQ(rec_.Names(), c.calls) << c.name;
    EXPECT_EQ(Go(o)->flags & 0x81, c.after) << c.name;
  }
}

TEST_F(ActivationTest, WorldListsTakeNewObjectsAtTheHeadAndLeavingPassesKeep) {
  uint32_t a = Object(0x01), b = Object(0x81), c = Object(0);
  for (uint32_t o : {a, b, c}) {
    Go(o)->logicInstance = NewInstance();
    Call(&vel_GOGameObj_AddToWorld, o);
  }
  auto* m = Rec<GOGameObjMgr>(g::kManager);
  EXPECT_EQ(m->worldLists[0], c);
  EXPECT_EQ(Go(c)->worldNext, b);
  EXPECT_EQ(Go(b)->worldNext, a);
  EXPECT_EQ(Go(a)->worldPrev, b);
  EXPECT_NE(Go(a)->flags & g::kInWorld, 0u);
  EXPECT_EQ(Args(g::kAddChildAddr, 1), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(Args(g::kAddChildAddr, 2), (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(Args(kAddToList).size(), 3u);
  rec_.calls.clear();
  for (uint32_t o : {b, a, c}) Call(&vel_GOGameObj_RemoveFromWorld, o);
  EXPECT_EQ(Args(kRemoveFromList, 1), (std::vector<uint32_t>{0, 1, 0}));  // a: active, not awake
  EXPECT_EQ(Args(g::kClearDependenciesAddr, 1), (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(m->worldLists[0], 0u);
  for (uint32_t o : {a, b, c}) {
    EXPECT_EQ(Go(o)->worldNext | Go(o)->worldPrev, 0u);
    EXPECT_EQ(Go(o)->flags & g::kInWorld, 0u);
  }
}

}  // namespace
}  // namespace tavel::test
