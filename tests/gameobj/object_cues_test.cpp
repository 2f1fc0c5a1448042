// Audio cues of game objects: moving with a bone, dropping finished cues,
// detaching through audio call 12, choosing the cue to replace.
#include <gtest/gtest.h>

#include <array>

#include "gameobj_fixture.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;

constexpr uint32_t kSetPosition = 11;  // recorded tag of the by-name audio neighbour
constexpr uint32_t kCallCount = 0x824C459Cu, kCallRecords = 0x824C45A0u;

class ObjectCuesTest : public GameObjTest {
 protected:
  void SetUp() override {
    GameObjTest::SetUp();
    Synthetic("vel_ADCue_SetPosition", &RecordRoutine<kSetPosition>);
    rec_.effects[kSetPosition] = [this](PPCContext& c, uint8_t*) {
      positions_.push_back({Load<float>(c.r4.u32), Load<float>(c.r4.u32 + 4), Load<float>(c.r4.u32 + 8)});
    };
    Store<uint32_t>(kCallCount, 0);
  }
  // Cues chained onto an object, in order.
  std::vector<uint32_t> Cues(uint32_t o, uint32_t n) {
    std::vector<uint32_t> cues;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t c = Alloc(0x1C0);
      Store<uint32_t>(c + 0x24, o);
      if (i == 0) Go(o)->firstCue = c;
      else Store<uint32_t>(cues.back() + 0x20, c);
      cues.push_back(c);
    }
    return cues;
  }
  std::vector<std::array<float, 3>> positions_;
};

TEST_F(ObjectCuesTest, ABoneCueFollowsItsBoneAndAnOutOfRangeOneFallsBack) {
  uint32_t o = NewObject(0, 258);
  Go(o)->world[3][0] = 100.0f;  // the object's translation; rotation identity
  uint32_t model = Alloc(0x40), skeleton = Alloc(0x60), bones = Alloc(144 * 3);
  Store<uint32_t>(o + 0x154, model);
  Store<uint32_t>(model + 0x28, bones);
  Store<uint32_t>(model + 0x2C, skeleton);
  Store<uint32_t>(skeleton + 0x50, 3);
  for (uint32_t i = 0; i < 16; ++i) Store<float>(bones + 2 * 144 + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
  Store<float>(bones + 2 * 144 + 48, 5.0f);  // bone 2 at x 5 in the object
  auto cues = Cues(o, 2);
  Store<uint32_t>(cues[0], 0x400);
  Store<uint32_t>(cues[0] + 0x1B8, 2);
  Store<uint32_t>(cues[1], 0x400);
  Store<uint32_t>(cues[1] + 0x1B8, 3);  // equal to the bone count
  Call(&vel_GOGameObj_UpdateChildTransforms, o, 0.0f);
  ASSERT_EQ(positions_.size(), 2u);
  EXPECT_EQ(positions_[0][0], 105.0f);
  EXPECT_EQ(positions_[1][0], 100.0f);
  EXPECT_EQ(Load<uint32_t>(cues[1]) & 0x400, 0u);
  EXPECT_EQ(Load<uint32_t>(cues[0]) & 0x400, 0x400u);
}

TEST_F(ObjectCuesTest, FinishedCuesLeaveTheListAndTheOthersKeepTheirOrder) {
  uint32_t o = NewObject();
  auto cues = Cues(o, 4);
  Store<uint32_t>(cues[0] + 4, 0x200);
  Store<uint32_t>(cues[2] + 4, 0x200);
  Call(&vel_GOGameObj_UpdateCues, o, 0.0f);
  EXPECT_EQ(Go(o)->firstCue, cues[1]);
  EXPECT_EQ(Load<uint32_t>(cues[1] + 0x20), cues[3]);
  for (uint32_t c : {cues[0], cues[2]}) EXPECT_EQ(Load<uint32_t>(c + 0x24) | Load<uint32_t>(c + 0x20), 0u);
}

TEST_F(ObjectCuesTest, DetachingQueuesCallTwelveWithTheStopArgument) {
  uint32_t o = NewObject();
  auto cues = Cues(o, 3);
  uint32_t voice = Alloc(0x70), voices = Alloc(4);
  Store<uint32_t>(voice + 0x60, 1);
  Store<uint32_t>(voices, voice);
  Store<uint32_t>(cues[1] + 0x10, 1);  // a sounding voice
  Store<uint32_t>(cues[1] + 0x14, voices);
  Store<uint32_t>(cues[2] + 4, 0x20);
  uint32_t handle = HandleOf(o);
  Store<uint32_t>(cues[0] + 0x18, handle);
  Call(&vel_GOGameObj_DetachAudioCues, o, 0u);
  EXPECT_EQ(Go(o)->firstCue, 0u);
  ASSERT_EQ(Load<uint32_t>(kCallCount), 3u);
  const uint8_t args[] = {0, 1, 1};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Load<uint8_t>(kCallRecords + 12 * i), args[i]) << i;
    EXPECT_EQ(Load<uint32_t>(kCallRecords + 12 * i + 4), cues[i]);
    EXPECT_EQ(Load<uint32_t>(kCallRecords + 12 * i + 8), 12u);
  }
  EXPECT_EQ(Load<uint32_t>(cues[0] + 0x18), 0xFFFFFFFFu);
  // The 1025th call is refused and nothing is written past the queue.
  Store<uint32_t>(kCallCount, 1024);
  const uint32_t after = kCallRecords + 12 * 1024;
  Store<uint32_t>(after, 0xAAAAAAAAu);
  Store<uint32_t>(after + 4, 0xBBBBBBBBu);
  Cues(o, 1);
  Call(&vel_GOGameObj_DetachAudioCues, o, 1u);
  EXPECT_EQ(Go(o)->firstCue, 0u);
  EXPECT_EQ(Load<uint32_t>(kCallCount), 1024u);
  EXPECT_EQ(Load<uint32_t>(after), 0xAAAAAAAAu);
  EXPECT_EQ(Load<uint32_t>(after + 4), 0xBBBBBBBBu);
}

TEST_F(ObjectCuesTest, TheCueToReplaceByInstanceLimitMode) {
  uint32_t o = NewObject();
  uint32_t def = Alloc(0x50);
  auto cues = Cues(o, 3);
  uint32_t fresh = cues[2];
  for (uint32_t c : cues) {
    Store<uint32_t>(c + 0x118, def);
    Store<uint32_t>(c, 0x00010000u);
  }
  Store<float>(fresh + 0x170, 0.5f);
  Store<float>(cues[0] + 0x170, 0.75f);
  Store<float>(cues[1] + 0x170, 0.25f);
  Store<uint32_t>(def + 0x4C, 2u << 3);
  EXPECT_EQ(Call<uint32_t>(&vel_GOGameObj_FindCueToReplace, o, fresh), cues[1]);
  Store<float>(cues[1] + 0x170, 0.9f);  // every candidate louder: the new cue
  EXPECT_EQ(Call<uint32_t>(&vel_GOGameObj_FindCueToReplace, o, fresh), fresh);
  Store<uint32_t>(def + 0x4C, 3u << 3);
  EXPECT_EQ(Call<uint32_t>(&vel_GOGameObj_FindCueToReplace, o, fresh), 0u);
  Store<uint32_t>(def + 0x4C, 0);
  EXPECT_EQ(Call<uint32_t>(&vel_GOGameObj_FindCueToReplace, o, fresh), cues[0]);
  Store<uint32_t>(cues[0], 0);
  Store<uint32_t>(cues[1], 0);  // no other playing cue
  EXPECT_EQ(Call<uint32_t>(&vel_GOGameObj_FindCueToReplace, o, fresh), 0u);
}

}  // namespace
}  // namespace tavel::test
