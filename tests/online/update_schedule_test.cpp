// The replica update scheduling object: the divisor mask over the advance
// count (and its wrap), the levels the host listener gives through event 97,
// the player's own replica always sent, and everything sent without a
// listener.
#include <map>

#include "../support/event_recorder.h"
#include "session_fixture.h"

namespace tavel::test {
namespace {

void ScheduleHandleDouble(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 0x00450001u; }

class UpdateSchedule : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    Double(0x820F5F48u, &ScheduleHandleDouble);
    schedule_ = Alloc(sizeof(OLNetSchedule));
    Store<uint32_t>(schedule_, vel::online::kScheduleClass);
    server_ = Alloc(sizeof(NetSdkServer));
    Store<uint32_t>(schedule_ + 4, server_);
    player_ = NewPlayer(4, Host().peers);
  }
  // Replica `id` bound to an object whose handle is `handle` (-1: none yet).
  uint32_t AddReplica(uint32_t id, uint32_t handle = 0x00100000u) {
    const uint32_t r = NewReplica(true);
    R(r)->kit.id = uint16_t(id);
    R(r)->boundObject = NewObject(false, false).object;
    Store<uint32_t>(R(r)->boundObject + 28, handle == 0x00100000u ? handle + id : handle);
    Call<uint32_t>(&NetSdkIdMap_insert, server_ + 8, id, r);
    return r;
  }
  std::vector<uint32_t> Collect() {
    const uint32_t set = Alloc(8);
    Call(&vel_OLNetSchedule_Collect, schedule_, player_, set);
    std::vector<uint32_t> ids;
    for (uint32_t n = Load<uint32_t>(set); n != 0; n = Load<uint32_t>(n)) ids.push_back(Load<uint32_t>(n + 4));
    return ids;
  }
  uint32_t schedule_ = 0, server_ = 0, player_ = 0;
};

TEST_F(UpdateSchedule, TheMaskMarksTheDivisorsOfTheCount) {
  const uint32_t expected[] = {0x001, 0x003, 0x005, 0x00B, 0x011, 0x027, 0x041, 0x08B, 0x105, 0x213, 0x001, 0x02F};
  for (uint32_t i = 0; i < 12; ++i) {
    Call(&vel_OLNetSchedule_Advance, schedule_);
    EXPECT_EQ(Load<uint32_t>(schedule_ + 8), i + 1);
    EXPECT_EQ(Load<uint32_t>(schedule_ + 12), expected[i]) << "count " << i + 1;
  }
  // The count wraps to 0, which every k divides.
  Store<uint32_t>(schedule_ + 8, 0xFFFFFFFFu);
  Call(&vel_OLNetSchedule_Advance, schedule_);
  EXPECT_EQ(Load<uint32_t>(schedule_ + 8), 0u);
  EXPECT_EQ(Load<uint32_t>(schedule_ + 12), 0x3FFu);
}

TEST_F(UpdateSchedule, LevelsOverThirtyStepsAndTheOwnReplicaEveryStep) {
  // Replicas 1 to 5 at levels 10, 5, 2, 1, 0; replica 6 is the player's (level 0 asked, never used).
  const std::map<uint32_t, uint32_t> level = {{1, 10}, {2, 5}, {3, 2}, {4, 1}, {5, 0}, {6, 0}};
  for (uint32_t id = 1; id <= 5; ++id) AddReplica(id);
  const uint32_t own = AddReplica(6, 0xFFFFFFFFu);
  Call(&NetSdkPlayer_setControlledReplica, player_, own);
  Host().listener = 0x7000u;
  EventRecorder events(24);
  events.answer = [&](const RecordedEvent& e) {
    Store<uint32_t>(e.record + 20, level.at(Load<uint32_t>(e.record + 12)));
  };
  std::map<uint32_t, int> sent;
  for (int step = 0; step < 30; ++step) {
    Call(&vel_OLNetSchedule_Advance, schedule_);
    for (uint32_t id : Collect()) ++sent[id];
  }
  EXPECT_EQ(sent, (std::map<uint32_t, int>{{1, 30}, {2, 5}, {3, 3}, {4, 3}, {5, 3}, {6, 30}}));
  // Event 97: once per other replica and step, with the player's and the replica's ids and handles.
  ASSERT_EQ(events.events.size(), 5u * 30u);
  const RecordedEvent& e = events.events[1];
  EXPECT_EQ(e.receiver, 0x7000u);
  EXPECT_EQ(e.event, 97u);
  auto word = [&](int at) {
    return uint32_t(e.bytes[at]) << 24 | uint32_t(e.bytes[at + 1]) << 16 | uint32_t(e.bytes[at + 2]) << 8 | e.bytes[at + 3];
  };
  EXPECT_EQ(word(0), 4u);
  EXPECT_EQ(word(4), 6u);
  EXPECT_EQ(word(8), 0x00450001u) << "the own replica's object got a handle";
  EXPECT_EQ(Load<uint32_t>(R(own)->boundObject + 28), 0x00450001u);
  EXPECT_EQ(word(12), 2u);
  EXPECT_EQ(word(16), 0x00100002u);
  EXPECT_EQ(word(20), 0u) << "level 0 on entry";
  EXPECT_EQ(Load<uint32_t>(own + 4), 1u) << "the controlled reference is given back";
}

TEST_F(UpdateSchedule, WithoutListenerEverythingAndWithoutServerNothing) {
  for (uint32_t id = 1; id <= 3; ++id) AddReplica(id);
  EventRecorder events(24);
  Call(&vel_OLNetSchedule_Advance, schedule_);
  EXPECT_EQ(Collect(), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_TRUE(events.events.empty());
  Store<uint32_t>(schedule_ + 4, 0);
  EXPECT_TRUE(Collect().empty());
}

}  // namespace
}  // namespace tavel::test
