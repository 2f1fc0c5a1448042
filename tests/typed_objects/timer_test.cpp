// Timers: creation and handles, the per-object step with its event, the
// handler's answers, freeing of killed timers and the full handle table.
#include <gtest/gtest.h>

#include "event_recorder.h"
#include "typed_fixture.h"

namespace tavel::test {
namespace {

namespace tf = vel::logic::timer;
using TimerTest = TypedObjectTest;

TEST_F(TimerTest, CreationLinksAStoppedTimerAtTheHeadWithAFreshHandle) {
  uint32_t o = NewObject();
  uint32_t a = Call<uint32_t>(&vel_GOTimer_Create, o, 0xAAu);
  uint32_t b = Call<uint32_t>(&vel_GOTimer_Create, o, 0xBBu);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(Go(o)->firstTimer, b);
  EXPECT_EQ(T(b)->next, a);
  EXPECT_EQ(T(a)->next, 0u);
  EXPECT_EQ(T(a)->value, 0xAAu);
  EXPECT_EQ(T(a)->flags, 0u);
  EXPECT_EQ(T(a)->elapsed, 0.0f);
  EXPECT_EQ(T(a)->interval, 0.0f);
  EXPECT_EQ(T(a)->handle, 0x00000001u);
  EXPECT_EQ(T(b)->handle, 0x00010001u);
  EXPECT_EQ(Load<uint32_t>(TimerSlot(T(b)->handle) + 4), b);
  EXPECT_EQ(Load<uint32_t>(tf::kHandleTable + 0x14 + 8 * 4096), 4094u);
  EXPECT_EQ(Pool(vel::logic::pools::kTimer)->usedCount, 2u);
}

struct StepCase {
  const char* name;
  float interval, elapsed, dt;
  bool fires;
  float after;  // elapsed after the step
};

TEST_F(TimerTest, StepFiresOnceWhenTheIntervalIsPassedAndKeepsTheRemainder) {
  const StepCase cases[] = {
      {"interval 0 never fires", 0.0f, 1000.0f, 5.0f, false, 1005.0f},
      {"reaching the interval exactly does not fire", 1.0f, 0.5f, 0.5f, false, 1.0f},
      {"just past fires", 1.0f, 0.5f, 0.75f, true, 0.25f},
      {"several intervals, one event", 1.0f, 0.0f, 3.5f, true, 0.5f},
      {"whole multiple leaves 0", 0.5f, 0.0f, 2.0f, true, 0.0f},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    EventRecorder events(12);
    uint32_t o = MakeLogicObject();
    uint32_t t = Call<uint32_t>(&vel_GOTimer_Create, o, 0x1234u);
    T(t)->interval = c.interval;
    T(t)->elapsed = c.elapsed;
    T(t)->flags = tf::kRunning;
    Call(&vel_GOTimer_UpdateObjectTimers, o, c.dt);
    EXPECT_EQ(T(t)->elapsed, c.after);
    ASSERT_EQ(events.events.size(), c.fires ? 1u : 0u);
    if (c.fires) {
      const RecordedEvent& e = events.events[0];
      EXPECT_EQ(e.receiver, Go(o)->logicInstance);
      EXPECT_EQ(e.event, tf::kEvent);
      GOTimerEvent sent;
      std::memcpy(&sent, e.bytes.data(), sizeof sent);
      EXPECT_EQ(sent.handle, T(t)->handle);
      EXPECT_EQ(sent.value, 0x1234u);
      EXPECT_EQ(sent.interval, c.interval);
    }
    EXPECT_EQ(T(t)->flags, tf::kRunning);
  }
}

TEST_F(TimerTest, StoppedTimersDoNotAdvance) {
  uint32_t o = MakeLogicObject();
  uint32_t t = Call<uint32_t>(&vel_GOTimer_Create, o, 0u);
  T(t)->interval = 1.0f;
  Call(&vel_GOTimer_UpdateObjectTimers, o, 5.0f);
  EXPECT_EQ(T(t)->elapsed, 0.0f);
}

TEST_F(TimerTest, UnscaledTimersStepBySecondStepOverScaleCappedAtTheLimit) {
  struct Case {
    float second, scale, expected;
  } cases[] = {
      {0.05f, 1.0f, 0.05f},
      {0.05f, 0.5f, kStepLimit},   // exactly the limit: kept
      {0.05f, 0.25f, kStepLimit},  // above the limit: the limit
      {0.05f, 0.0f, kStepLimit},   // infinite
  };
  for (const Case& c : cases) {
    uint32_t o = MakeLogicObject();
    uint32_t t = Call<uint32_t>(&vel_GOTimer_Create, o, 0u);
    T(t)->interval = 100.0f;
    T(t)->flags = tf::kRunning | tf::kUnscaled;
    Store<float>(tf::kSecondStep, c.second);
    Store<float>(tf::kTimeScale, c.scale);
    Call(&vel_GOTimer_UpdateObjectTimers, o, 7.0f);
    EXPECT_EQ(T(t)->elapsed, c.second / c.scale <= kStepLimit ? c.second / c.scale : kStepLimit) << c.scale;
    EXPECT_EQ(T(t)->elapsed, c.expected) << c.scale;
  }
}

TEST_F(TimerTest, AnswersAndSingleShotDecideTheTimersFate) {
  struct Case {
    const char* name;
    uint32_t flags, answer;
    bool freed, running;
  } cases[] = {
      {"single shot answering 0", tf::kRunning | tf::kSingleShot, 0, true, true},
      {"single shot answering 2", tf::kRunning | tf::kSingleShot, 2, true, true},
      {"periodic answering 2 stops", tf::kRunning, 2, false, false},
      {"periodic answering 3 is freed", tf::kRunning, 3, true, true},
      {"periodic answering 1 runs on", tf::kRunning, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventRecorder events(12);
    events.answer = [&](const RecordedEvent&) { ctx().r3.u64 = c.answer; };
    uint32_t o = MakeLogicObject();
    uint32_t keep = Call<uint32_t>(&vel_GOTimer_Create, o, 1u);
    uint32_t t = Call<uint32_t>(&vel_GOTimer_Create, o, 2u);
    uint32_t handle = T(t)->handle;
    uint32_t used = Pool(vel::logic::pools::kTimer)->usedCount;
    T(t)->interval = 1.0f;
    T(t)->flags = c.flags;
    Call(&vel_GOTimer_UpdateObjectTimers, o, 1.5f);
    ASSERT_EQ(events.events.size(), 1u);
    if (c.freed) {
      EXPECT_EQ(Go(o)->firstTimer, keep);
      EXPECT_EQ(Pool(vel::logic::pools::kTimer)->usedCount, used - 1);
      EXPECT_EQ(Load<uint32_t>(TimerSlot(handle)), (handle & 0xFFFF) + 1);  // no longer resolves
      EXPECT_EQ(Load<uint32_t>(TimerSlot(handle) + 4), 0u);
    } else {
      EXPECT_EQ(Go(o)->firstTimer, t);
      EXPECT_EQ((T(t)->flags & tf::kRunning) != 0, c.running);
      EXPECT_EQ(T(t)->elapsed, 0.5f);
    }
    Call(&vel_GOTimer_Free, keep);
    if (!c.freed) Call(&vel_GOTimer_Free, t);
  }
}

TEST_F(TimerTest, KilledTimersAreFreedByTheNextStepEvenWhenStopped) {
  EventRecorder events;
  uint32_t o = MakeLogicObject();
  uint32_t a = Call<uint32_t>(&vel_GOTimer_Create, o, 1u);
  uint32_t b = Call<uint32_t>(&vel_GOTimer_Create, o, 2u);
  uint32_t c = Call<uint32_t>(&vel_GOTimer_Create, o, 3u);  // list: c, b, a
  T(b)->flags = tf::kKilled;                                 // stopped and killed
  T(c)->flags = tf::kKilled | tf::kRunning;
  T(c)->interval = 0.1f;
  Call(&vel_GOTimer_UpdateObjectTimers, o, 1.0f);
  EXPECT_TRUE(events.events.empty());  // a killed timer does not run
  EXPECT_EQ(Go(o)->firstTimer, a);
  EXPECT_EQ(T(a)->next, 0u);
  EXPECT_EQ(Pool(vel::logic::pools::kTimer)->usedCount, 1u);
}

TEST_F(TimerTest, TimerCreatedByTheHandlerIsUnlinkedAroundWhenTheHeadMoved) {
  EventRecorder events;
  uint32_t o = MakeLogicObject();
  uint32_t a = Call<uint32_t>(&vel_GOTimer_Create, o, 1u);
  T(a)->flags = tf::kRunning | tf::kSingleShot;
  T(a)->interval = 0.5f;
  uint32_t created = 0;
  events.answer = [&](const RecordedEvent&) {
    PPCContext saved = ctx();
    created = Call<uint32_t>(&vel_GOTimer_Create, o, 9u);
    ctx() = saved;
    ctx().r3.u64 = 0;
  };
  Call(&vel_GOTimer_UpdateObjectTimers, o, 1.0f);
  ASSERT_NE(created, 0u);
  EXPECT_EQ(Go(o)->firstTimer, created);
  EXPECT_EQ(T(created)->next, 0u);
  EXPECT_EQ(T(created)->elapsed, 0.0f);  // first visited by the next step
}

TEST_F(TimerTest, WithoutLogicInstanceOnlyOneIntervalIsSubtracted) {
  EventRecorder events;
  uint32_t o = NewObject();
  uint32_t t = Call<uint32_t>(&vel_GOTimer_Create, o, 0u);
  T(t)->interval = 1.0f;
  T(t)->flags = tf::kRunning | tf::kSingleShot;
  Call(&vel_GOTimer_UpdateObjectTimers, o, 3.5f);
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(T(t)->elapsed, 2.5f);
  EXPECT_EQ(Go(o)->firstTimer, t);  // the single shot was not sent, so it lives
}

TEST_F(TimerTest, FreeMovesTheSerialAndAReusedSlotGivesTheNextSerial) {
  uint32_t o = NewObject();
  uint32_t t = Call<uint32_t>(&vel_GOTimer_Create, o, 0u);
  uint32_t first = T(t)->handle;
  Go(o)->firstTimer = 0;
  Call(&vel_GOTimer_Free, t);
  uint32_t u = Call<uint32_t>(&vel_GOTimer_Create, o, 0u);
  EXPECT_EQ(T(u)->handle >> 16, first >> 16);
  EXPECT_EQ(T(u)->handle & 0xFFFF, (first & 0xFFFF) + 1);
  // The serial wraps from 0xFFFF to 1.
  Go(o)->firstTimer = 0;
  Call(&vel_GOTimer_Free, u);
  Store<uint32_t>(TimerSlot(first), 0xFFFF);
  uint32_t v = Call<uint32_t>(&vel_GOTimer_Create, o, 0u);
  Go(o)->firstTimer = 0;
  Call(&vel_GOTimer_Free, v);
  EXPECT_EQ(Load<uint32_t>(TimerSlot(first)), 1u);
}

TEST_F(TimerTest, TheTimerBeyondTheTableIsRefusedCleanly) {
  uint32_t o = NewObject();
  uint32_t last = 0;
  for (uint32_t i = 0; i < tf::kHandleSlots; ++i) {
    last = Call<uint32_t>(&vel_GOTimer_Create, o, i);
    ASSERT_NE(last, 0u) << i;
  }
  uint32_t used = Pool(vel::logic::pools::kTimer)->usedCount;
  EXPECT_EQ(used, tf::kHandleSlots);
  EXPECT_EQ(Call<uint32_t>(&vel_GOTimer_Create, o, 0xFFFFu), 0u);
  EXPECT_EQ(Go(o)->firstTimer, last);
  EXPECT_EQ(Pool(vel::logic::pools::kTimer)->usedCount, used);
  EXPECT_TRUE(logs_.Contains("timer handles are live"));
  // One freed: creation succeeds again.
  Go(o)->firstTimer = T(last)->next;
  uint32_t slot_handle = T(last)->handle;
  Call(&vel_GOTimer_Free, last);
  uint32_t again = Call<uint32_t>(&vel_GOTimer_Create, o, 0u);
  ASSERT_NE(again, 0u);
  EXPECT_EQ(T(again)->handle, slot_handle + 1);
}

}  // namespace
}  // namespace tavel::test
