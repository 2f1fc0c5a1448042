// Auto-deactivation distances, list membership, margin reset and the view
// distance over the render cameras.
#include <gtest/gtest.h>

#include <cmath>

#include "gameobj_fixture.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;

constexpr uint32_t kListAdd = 10;  // recorded tag of the by-name neighbour
constexpr uint32_t kCameras = 0x8249C1F0u;

class AutoDeactivationTest : public GameObjTest {
 protected:
  void SetUp() override {
    GameObjTest::SetUp();
    Synthetic("vel_DeactivatableList_Add", &RecordRoutine<kListAdd>);
    list_ = Alloc(44);
    entries_ = Alloc(8 * 4);
    Store<uint32_t>(list_ + 0x24, entries_);
    Rec<GOGameObjMgr>(g::kManager)->deactivatable = list_;
    Store<float>(vel::math::k::kHalfA, 0.5f);
  }
  void Params(uint32_t o, float a, float b) {
    uint32_t r = Alloc(8);
    Store<float>(r, a);
    Store<float>(r + 4, b);
    Call(&vel_GOGameObj_SetAutoDeactivationParams, o, r);
  }
  uint32_t list_ = 0, entries_ = 0;
};

TEST_F(AutoDeactivationTest, DistancesDecideListMembership) {
  uint32_t o = NewObject();
  Go(o)->flags = g::kEnabled;
  Params(o, 0.0f, 25.0f);
  EXPECT_EQ(Go(o)->autoDeactivate[0], kOff);
  EXPECT_EQ(Go(o)->autoDeactivate[1], 25.0f);
  EXPECT_EQ(Args(kListAdd), std::vector<uint32_t>{list_});
  EXPECT_EQ(Args(kListAdd, 1), std::vector<uint32_t>{o});
  // The list's pass would have made the entry: two entries, ours second.
  Store<uint32_t>(entries_, 0x1234);
  Store<uint32_t>(entries_ + 8, o);
  Store<float>(entries_ + 12, 9.0f);
  Store<uint32_t>(list_ + 0x14, 2);
  Call(&vel_GOGameObj_ResetAutoDeactivationMargin, o);
  EXPECT_EQ(Load<float>(entries_ + 12), 0.0f);
  Params(o, 0.0f, 0.0f);
  EXPECT_EQ(Load<uint32_t>(entries_ + 8), 0u);  // emptied in place
  EXPECT_EQ(Load<uint32_t>(entries_), 0x1234u);
  EXPECT_EQ(Load<uint32_t>(list_ + 0x14), 2u);
  // Disabling an object without distances only clears the flag.
  Store<uint32_t>(entries_ + 8, o);
  rec_.calls.clear();
  Call(&vel_GOGameObj_SetEnabled, o, 0u);
  EXPECT_EQ(Go(o)->flags & g::kEnabled, 0u);
  EXPECT_EQ(Load<uint32_t>(entries_ + 8), o);
  Params(o, 5.0f, 0.0f);  // not enabled: no list call
  EXPECT_TRUE(rec_.calls.empty());
  Call(&vel_GOGameObj_SetEnabled, o, 1u);
  EXPECT_EQ(Args(kListAdd, 1), std::vector<uint32_t>{o});
  Call(&vel_GOGameObj_SetEnabled, o, 0u);
  EXPECT_EQ(Load<uint32_t>(entries_ + 8), 0u);
}

TEST_F(AutoDeactivationTest, ViewDistanceStopsAtTheFirstEmptyCameraSlot) {
  uint32_t o = NewObject();
  Go(o)->world[3][0] = 0.0f;
  auto camera = [this](float x, float fov) {
    uint32_t c = Alloc(0x130);
    Store<float>(c + 0x50, x);
    Store<float>(c + 0x54, 0.0f);
    Store<float>(c + 0x58, 0.0f);
    Store<float>(c + 0x11C, fov);
    return c;
  };
  const float fov = 1.0f;
  uint32_t a = camera(40.0f, fov), b = camera(30.0f, fov), c = camera(1.0f, fov);
  for (uint32_t i : {0u, 1u, 2u, 3u}) Store<uint32_t>(kCameras + 4 * i, i == 0 ? a : i == 1 ? b : i == 2 ? 0u : c);
  uint32_t out = Alloc(4);
  Store<float>(out, -1.0f);
  Call(&vel_GOGameObj_GetViewDistance, o, out);
  float t = static_cast<float>(std::tan(0.5));
  EXPECT_FLOAT_EQ(Load<float>(out), std::sqrt(t * t * 900.0f));  // B, not C behind the empty slot
  Store<float>(vel::math::k::kLargeValue, 1.0f);  // nothing below the off value: kept
  Store<float>(out, -1.0f);
  Call(&vel_GOGameObj_GetViewDistance, o, out);
  EXPECT_EQ(Load<float>(out), -1.0f);
}

}  // namespace
}  // namespace tavel::test
