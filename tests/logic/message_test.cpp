// Messages and events: dispatch with the module fall-through, immediate
// send, posting and delivery of the three queues, hold-back, payload copies,
// delayed messages on their clocks, and posting when memory runs out.
#include "logic_fixture.h"
#include "logic/messages.h"

namespace tavel::test {
namespace {

using namespace logic_test;
using namespace vel::logic;

class MessageTest : public LogicTest {
 protected:
  struct Heard {
    uint32_t object, id, payload, below_top;  // below_top: the stack entry under the top
  };
  void SetUp() override {
    LogicTest::SetUp();
    rec_.slot_effects[kSlotEvent] = [this](PPCContext& c, uint8_t*) {
      Heard h{c.r3.u32, c.r4.u32, c.r5.u32, 0xEEEEEEEEu};
      auto* t = Thread();  // a guest call: r3 onward change
      uint32_t depth = t->logicInstanceCount;
      if (depth >= 2) h.below_top = t->logicInstances[depth - 2];
      heard_.push_back(h);
      c.r3.u64 = h.object;
      c.r4.u64 = h.id;
      if (on_event_) on_event_(c);
      c.r3.u64 = handled_;
    };
  }
  uint32_t LogicOf(uint32_t o) { return I(G(o)->logicInstance)->logicObject; }
  void Post(uint32_t sender, uint32_t target, uint32_t id, uint32_t q = 0xFFFFFFFFu, uint32_t payload = 0,
            uint32_t size = 0, uint32_t query = 0) {
    Call(&vel_GLLogicMgrBC_PostMessage, sender, target, query, id, payload, size, q);
  }
  void PostDelayed(uint32_t target, uint32_t id, uint32_t frames, uint32_t clock, float delay, uint32_t mask,
                   uint32_t sender = 0) {
    vel::guest::StackFrame frame(ctx(), base(), 0);
    Store<uint32_t>(ctx().r1.u32 + 0x54, mask);
    vel::guest::Call(&vel_GLLogicMgrBC_PostDelayedMessage, ctx(), base(), sender, target, 0u, id, 0u, 0u, frames,
                     clock, delay);
  }
  void Update(float f1, float f2, float scale, uint32_t frame) {
    Call(&vel_Engine_UpdateTimerCallbacks, f1, f2, scale, frame);
  }
  std::vector<Heard> heard_;
  std::function<void(PPCContext&)> on_event_;
  uint32_t handled_ = 1;
};

TEST_F(MessageTest, DispatchFallsThroughToFlaggedModulesNewestFirst) {
  uint32_t o = MakeLogicObject();
  uint32_t i = G(o)->logicInstance;
  uint32_t d[3];
  for (uint32_t& x : d) {
    x = MakeObject(kObjIsModule);
    Call(&vel_GLLogicInstance_RegisterModule, i, x);
  }
  uint32_t newest = I(i)->firstModule, middle = I(newest)->next, oldest = I(middle)->next;
  I(newest)->flags = I(newest)->flags | kTakesModuleEvents;
  I(oldest)->flags = I(oldest)->flags | kTakesModuleEvents;
  // The owner does not handle; the newest flagged module does: the walk stops there.
  on_event_ = [&](PPCContext& c) { handled_ = c.r3.u32 == d[2] ? 5 : 0; };
  EXPECT_EQ(Call<uint32_t>(&vel_Engine_DispatchEvent, i, 42u, 0x1234u), 5u);
  ASSERT_EQ(heard_.size(), 2u);
  EXPECT_EQ(heard_[0].object, LogicOf(o));
  EXPECT_EQ(heard_[1].object, d[2]);
  EXPECT_EQ(heard_[1].id, 42u);
  EXPECT_EQ(heard_[1].payload, 0x1234u);
  heard_.clear();
  on_event_ = [&](PPCContext&) { handled_ = 0; };
  EXPECT_EQ(Call<uint32_t>(&vel_Engine_DispatchEvent, i, 42u, 0u), 0u);
  ASSERT_EQ(heard_.size(), 3u);  // owner, newest, oldest (the middle is not flagged)
  EXPECT_EQ(heard_[2].object, d[0]);
  EXPECT_EQ(Thread()->logicInstanceCount, 0u);
}

TEST_F(MessageTest, SendEventStartsTheTargetAndRefusesKilledOnes) {
  uint32_t o = MakeLogicObject();
  uint32_t t = G(o)->logicInstance;
  Double(kStartLogic, &RecordRoutine<kStartLogic>);
  I(t)->flags = kCreated;  // not started: the object's logic start runs first
  EXPECT_EQ(Call<uint32_t>(&vel_GLLogicInstance_SendEvent, t, 9u, 0u), 1u);
  ASSERT_EQ(rec_.To(kStartLogic).size(), 1u);
  EXPECT_EQ(rec_.To(kStartLogic)[0].r[0], o);
  I(t)->flags = kCreated | kStarted | kKilled;
  EXPECT_EQ(Call<uint32_t>(&vel_GLLogicInstance_SendEvent, t, 9u, 0u), 0u);
  EXPECT_EQ(heard_.size(), 1u);
  // The sender seen by the handler of an immediate send is the calling instance.
  uint32_t caller = MakeLogicObject();
  I(t)->flags = kCreated | kStarted;
  Call(&vel_GLLogicMgrBC_PushCurrentLogicInstance, static_cast<uint32_t>(G(caller)->logicInstance));
  Call<uint32_t>(&vel_GLLogicInstance_SendEvent, t, 9u, 0u);
  EXPECT_EQ(heard_.back().below_top, static_cast<uint32_t>(G(caller)->logicInstance));
}

TEST_F(MessageTest, QueueMinusOneDuringDeliveryOfQueueOneLandsInTheSamePass) {
  uint32_t a = MakeLogicObject(), b = MakeLogicObject();
  uint32_t ha = HandleOf(a), hb = HandleOf(b);
  Call(&vel_GLLogicMgr_DeliverMessages, 0u);  // the default queue is now 1
  EXPECT_EQ(E()->defaultQueue, 1u);
  Post(0, ha, 100);
  EXPECT_EQ(E()->queues[1].count, 1u);
  EXPECT_EQ(E()->posted[1], 1u);
  on_event_ = [&](PPCContext& c) {
    if (c.r4.u32 == 100) Post(0, hb, 101);
  };
  Call(&vel_GLLogicMgr_DeliverMessages, 1u);
  ASSERT_EQ(heard_.size(), 2u);
  EXPECT_EQ(heard_[1].object, LogicOf(b));
  EXPECT_EQ(heard_[1].id, 101u);
  EXPECT_EQ(E()->queues[1].count, 0u);
  EXPECT_EQ(E()->posted[1], 0u);
  EXPECT_EQ(E()->defaultQueue, 2u);
  Call(&vel_GLLogicMgr_DeliverMessages, 2u);
  EXPECT_EQ(E()->defaultQueue, 0u);
}

TEST_F(MessageTest, HeldBackUntilTheSendersPackageIsInTheWorld) {
  uint32_t sender = MakeLogicObject(), target = MakeLogicObject();
  G(sender)->package = 5;
  uint32_t package = Alloc(0x200);
  Store<uint32_t>(package + 0xA0, 0x4);  // mount pending
  Store<uint32_t>(kPackageTable + 4 * 5, package);
  Post(G(sender)->logicInstance, HandleOf(target), 7, 0);
  EXPECT_EQ(G(sender)->sentMessages, 1u);
  for (int frame = 0; frame < 3; ++frame) {
    Call(&vel_GLLogicMgr_DeliverMessages, 0u);
    EXPECT_TRUE(heard_.empty());
    EXPECT_EQ(E()->queues[0].count, 1u);
    EXPECT_EQ(E()->posted[0], 1u);  // the deferred count
  }
  Store<uint32_t>(package + 0xA0, 0x4 | 0x4000);  // takes plain messages: the target resolves
  Call(&vel_GLLogicMgr_DeliverMessages, 0u);
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(heard_[0].below_top, static_cast<uint32_t>(G(sender)->logicInstance));
  EXPECT_EQ(G(sender)->sentMessages, 0u);
  // Unloading without a mount pending: delivered at once; in the world too.
  Store<uint32_t>(package + 0xA0, 0x2);
  Post(G(sender)->logicInstance, HandleOf(target), 8, 0);
  Call(&vel_GLLogicMgr_DeliverMessages, 0u);
  EXPECT_EQ(heard_.size(), 2u);
  Store<uint32_t>(package + 0xA0, 0x1);
  Post(G(sender)->logicInstance, HandleOf(target), 9, 0);
  Call(&vel_GLLogicMgr_DeliverMessages, 0u);
  EXPECT_EQ(heard_.size(), 3u);
}

TEST_F(MessageTest, PayloadWordOrPrivateCopyFreedAfterDelivery) {
  uint32_t o = MakeLogicObject();
  uint32_t data = Alloc(12);
  Store<uint32_t>(data, 0x11);
  Store<uint32_t>(data + 8, 0x33);
  uint32_t used = Heap(General())->used + Heap(Small())->used;
  Post(0, HandleOf(o), 1, 0, 0xABCD, 0);
  Post(0, HandleOf(o), 2, 0, data, 12);
  uint32_t copy = Rec<GLLogicMessage>(E()->queues[0].tail)->payload;
  EXPECT_NE(copy, data);
  Store<uint32_t>(data + 8, 0x99);  // the poster's block changes after posting
  on_event_ = [&](PPCContext& c) {
    if (c.r4.u32 == 2) EXPECT_EQ(Load<uint32_t>(c.r5.u32 + 8), 0x33u);
  };
  Call(&vel_GLLogicMgr_DeliverMessages, 0u);
  ASSERT_EQ(heard_.size(), 2u);
  EXPECT_EQ(heard_[0].payload, 0xABCDu);
  EXPECT_EQ(heard_[1].payload, copy);
  EXPECT_EQ(Heap(General())->used + Heap(Small())->used, used);  // the copy went back
}

TEST_F(MessageTest, QueryTargetReachesEveryMatchOncePlainHandleOne) {
  uint32_t a = MakeLogicObject(257, true), b = MakeLogicObject(257, true), c = MakeLogicObject(258, true);
  uint32_t q = Alloc(56);
  Store<uint32_t>(q + 8, 0x1);  // type 257
  Post(0, 0x80000004u, 3, 0, 0, 0, q);
  Post(0, HandleOf(c), 4, 0);
  Call(&vel_GLLogicMgr_DeliverMessages, 0u);
  ASSERT_EQ(heard_.size(), 3u);
  EXPECT_EQ(heard_[0].object, LogicOf(a));
  EXPECT_EQ(heard_[1].object, LogicOf(b));
  EXPECT_EQ(heard_[2].object, LogicOf(c));
}

TEST_F(MessageTest, SenderBelowTheTopAndGoneOnceDestroyed) {
  uint32_t sender = MakeLogicObject(), target = MakeLogicObject();
  uint32_t si = G(sender)->logicInstance;
  Post(si, HandleOf(target), 1, 0);
  Post(si, HandleOf(target), 2, 0);
  // The sender's object is destroyed before the second delivery: its handle goes.
  on_event_ = [&](PPCContext& c) {
    if (c.r4.u32 == 1) FreeEngineHandle(ctx(), base(), G(sender)->handle);
  };
  Call(&vel_GLLogicMgr_DeliverMessages, 0u);
  ASSERT_EQ(heard_.size(), 2u);
  EXPECT_EQ(heard_[0].below_top, si);
  EXPECT_EQ(heard_[1].below_top, 0u);
}

TEST_F(MessageTest, DelayedKindZeroAndScaledClocks) {
  uint32_t o = MakeLogicObject();
  uint32_t h = HandleOf(o);
  Store<uint32_t>(kFrameCounterWord, 10);
  PostDelayed(h, 1, 0, 0, 0.0f, 0);
  EXPECT_EQ(E()->delayed.count, 1u);
  auto* d = Rec<GLLogicDelayedMessage>(E()->delayed.head);
  EXPECT_EQ(d->dueFrame, 10u);
  EXPECT_EQ(d->postedFrame, 10u);
  Update(0.1f, 0.1f, 1.0f, 10);
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(E()->delayed.count, 0u);
  // Time scale 0.5: the main loop passes f1 = step * 0.5, f3 = 0.5. Kind 3
  // counts unscaled time (1.0 after 4 steps of 0.25), kind 1 scaled (2.0).
  heard_.clear();
  PostDelayed(h, 3, 0, 3, 1.0f, 0);
  PostDelayed(h, 1, 0, 1, 1.0f, 0);
  int steps = 0;
  for (; steps < 8; ++steps) {
    Update(0.25f * 0.5f, 0.0f, 0.5f, 11 + steps);
    if (steps == 3) {
      ASSERT_EQ(heard_.size(), 1u);
      EXPECT_EQ(heard_[0].id, 3u);
    }
    if (steps == 6) EXPECT_EQ(heard_.size(), 1u);
  }
  ASSERT_EQ(heard_.size(), 2u);
  EXPECT_EQ(heard_[1].id, 1u);
  // Frames: not before the due frame.
  PostDelayed(h, 5, 2, 0, 0.0f, 0);
  Store<uint32_t>(kFrameCounterWord, 0);
  Update(0.0f, 0.0f, 1.0f, 1);
  EXPECT_EQ(heard_.size(), 2u);
}

TEST_F(MessageTest, CancelledRecordReachesNobodyAndTargetZeroIsDropped) {
  uint32_t sender = MakeLogicObject(), target = MakeLogicObject();
  uint32_t si = G(sender)->logicInstance;
  PostDelayed(HandleOf(target), 1, 0, 0, 0.0f, 0x4, si);
  PostDelayed(HandleOf(target), 2, 0, 0, 0.0f, 0x1, si);
  PostDelayed(HandleOf(target), 3, 0, 0, 0.0f, 0x2, si);
  EXPECT_EQ(G(sender)->sentMessages, 3u);
  // A cancel with mask 0x6 disarms the records sharing a bit with it.
  for (uint32_t r = E()->delayed.head; r != 0; r = Rec<GLLogicMessage>(r)->next) {
    if (Rec<GLLogicDelayedMessage>(r)->cancelMask & 0x6) Rec<GLLogicMessage>(r)->target = 0xFFFFFFFFu;
  }
  Rec<GLLogicMessage>(E()->delayed.tail)->target = 0;  // and one record with target 0
  Update(0.0f, 0.0f, 1.0f, 0);
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(heard_[0].id, 2u);
  EXPECT_EQ(E()->delayed.count, 0u);
  EXPECT_EQ(G(sender)->sentMessages, 1u);  // target 0 is dropped without delivery
}

// Memory that runs out while posting: nothing queued, the sender's count not
// raised, one log line for repeated failures.
TEST_F(MessageTest, ExhaustedPoolOrPayloadQueuesNothing) {
  uint32_t sender = MakeLogicObject(), target = MakeLogicObject();
  uint32_t si = G(sender)->logicInstance, h = HandleOf(target);
  Heap(General())->flags = 0;
  uint32_t huge = 0xFFFFFFF0u;  // no block of this size
  Post(si, h, 1, 0, Alloc(16), huge);
  EXPECT_EQ(E()->queues[0].count, 0u);
  EXPECT_EQ(G(sender)->sentMessages, 0u);
  EXPECT_EQ(Pool(pools::kMessage)->usedCount, 0u);  // the record went back
  auto* p = Pool(pools::kMessage);
  while (p->usedCount < p->capacity) Call<uint32_t>(&vel_GLLogicMessage_PoolAlloc);
  p->growCount = 0x04000000;
  Post(si, h, 2, 0);
  Post(si, h, 3, 0);
  EXPECT_EQ(E()->queues[0].count, 0u);
  EXPECT_EQ(G(sender)->sentMessages, 0u);
  int lines = 0;
  for (const auto& line : logs_.lines())
    if (line.find("message pool gave no record") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace tavel::test

namespace tavel::test {
namespace {

TEST_F(MessageTest, PostToOwnObjectAndSendInsideAFactory) {
  uint32_t o = MakeLogicObject();
  uint32_t i = G(o)->logicInstance;
  uint32_t word = 0x5151;
  Call(&vel_GLLogicInstance_PostToOwnObject, i, 33u, word, 0u);
  EXPECT_NE(G(o)->handle, 0xFFFFFFFFu);  // a handle was made for it
  Call(&vel_GLLogicMgr_DeliverMessages, 0u);
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(heard_[0].object, LogicOf(o));
  EXPECT_EQ(heard_[0].payload, word);
  EXPECT_EQ(heard_[0].below_top, 0u);  // no sender
  // Inside a class factory (the current instance is being created) a target
  // without a logic object gets one made, and is not started.
  uint32_t t = NewInstance();
  I(t)->classHandle = 0x00050001;
  uint32_t creating = NewInstance();
  I(creating)->flags = kCreating;
  Call(&vel_GLLogicMgrBC_PushCurrentLogicInstance, creating);
  Call<uint32_t>(&vel_GLLogicInstance_SendEvent, t, 34u, 0u);
  EXPECT_EQ(I(t)->flags & (kCreated | kStarted), kCreated);
  EXPECT_NE(I(t)->logicObject, 0u);
  EXPECT_EQ(heard_.back().id, 34u);
}

}  // namespace
}  // namespace tavel::test
