// The logic object state machine on a test class: states 1 <- 2 <- 5 and
// 2 <- 7 (child <- parent), callbacks that record their kind, state and r4.
#include "logic_fixture.h"

namespace tavel::test {
namespace {

using namespace logic_test;
using namespace vel::logic;

// Recorded tags: 100 + kind (0 enter, 1 exit, 2 pre, 3 update, 4 post, 5 late).
constexpr uint32_t kCbTag = 100;
constexpr uint32_t kHook1 = 0x1000, kHook2 = 0x2000;  // adjustments that mark the hooks

struct Step {
  uint32_t kind, who, r4;  // who: the state id, or kHook1/kHook2
  bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Step& s) {
  return os << "{" << s.kind << "," << std::hex << s.who << "," << s.r4 << std::dec << "}";
}

class StateMachineTest : public LogicTest {
 protected:
  static constexpr uint32_t kStates = 8;
  void SetUp() override {
    LogicTest::SetUp();
    cb_[0] = Synthetic("state cb 0", &RecordRoutine<kCbTag + 0>);
    cb_[1] = Synthetic("state cb 1", &RecordRoutine<kCbTag + 1>);
    cb_[2] = Synthetic("state cb 2", &RecordRoutine<kCbTag + 2>);
    cb_[3] = Synthetic("state cb 3", &RecordRoutine<kCbTag + 3>);
    cb_[4] = Synthetic("state cb 4", &RecordRoutine<kCbTag + 4>);
    cb_[5] = Synthetic("state cb 5", &RecordRoutine<kCbTag + 5>);
    object_ = MakeObject(0);
    table_ = Alloc(104 * kStates);
    Store<uint32_t>(object_ + 0x08, table_);
    Store<uint16_t>(object_ + 0x10, kStates);
    Store<uint8_t>(object_ + 0x12, 1);
    for (uint32_t id = 0; id < kStates; ++id) {
      Store<uint32_t>(table_ + 104 * id + 0x60, 0xFFFF);
      for (uint32_t kind = 0; kind < 6; ++kind) SetCb(table_ + 104 * id, kind, 4 * id);
    }
    Parent(2, 1);
    Parent(5, 2);
    Parent(7, 2);
    L()->state = 0xFFFF;
    L()->pending = 0xFFFF;
    instance_ = NewInstance();
    I(instance_)->logicObject = object_;
  }
  void SetCb(uint32_t record, uint32_t kind, uint32_t adjust) {
    Store<uint32_t>(record + 16 * kind, cb_[kind]);
    Store<uint32_t>(record + 16 * kind + 4, adjust);
  }
  void Parent(uint32_t id, uint32_t parent) { Store<uint32_t>(table_ + 104 * id + 0x60, parent); }
  GLObjectLayer* L() { return Rec<GLObjectLayer>(object_ + 0x14); }
  void WithHooks() {
    uint32_t resource = Alloc(0x160);
    for (uint32_t kind : {0u, 1u, 3u}) {
      SetCb(resource + 0x90, kind, kHook1);
      SetCb(resource + 0xF8, kind, kHook2);
    }
    I(instance_)->classResource = resource;
  }
  // The recorded callbacks since the last call, as steps.
  std::vector<Step> Steps() {
    std::vector<Step> out;
    for (const auto& c : rec_.calls) {
      if (c.slot || c.target < kCbTag || c.target > kCbTag + 5) continue;
      uint32_t adjust = c.r[0] - object_;
      uint32_t who = adjust >= kHook1 ? adjust : adjust / 4;
      uint32_t kind = c.target - kCbTag;
      out.push_back({kind, who, kind <= 1 ? c.r[1] : 0});
    }
    rec_.calls.clear();
    return out;
  }
  void Go(uint32_t pending, uint32_t flags = 0) {
    L()->pending = pending;
    L()->flags = flags;
    Call(&vel_GLLogicInstance_RunTransitions, instance_);
  }
  uint32_t cb_[6]{};
  uint32_t object_ = 0, table_ = 0, instance_ = 0;
};

constexpr uint32_t kEnter = 0, kExit = 1, kPre = 2, kUpdate = 3, kPost = 4, kLate = 5;

TEST_F(StateMachineTest, TransitionsExitAndEnterAlongTheHierarchy) {
  Go(5);  // from no state: 1, 2, 5 outermost first
  EXPECT_EQ(Steps(), (std::vector<Step>{{kEnter, 1, 0xFFFF}, {kEnter, 2, 1}, {kEnter, 5, 2}}));
  EXPECT_EQ(L()->state, 5u);
  Go(7);  // siblings under 2
  EXPECT_EQ(Steps(), (std::vector<Step>{{kExit, 5, 7}, {kEnter, 7, 5}}));
  Go(5);
  Steps();
  Go(2);  // to the parent: exit 5 with 0xFFFF, nothing entered
  EXPECT_EQ(Steps(), (std::vector<Step>{{kExit, 5, 0xFFFF}}));
  EXPECT_EQ(L()->state, 2u);
  Go(5);  // to a child: nothing exited
  EXPECT_EQ(Steps(), (std::vector<Step>{{kEnter, 5, 2}}));
  Go(5, 0x1);  // re-enter
  EXPECT_EQ(Steps(), (std::vector<Step>{{kExit, 5, 5}, {kEnter, 5, 5}}));
  EXPECT_EQ(L()->flags, 0u);
  EXPECT_EQ(I(instance_)->flags, 0u);
  EXPECT_EQ(Rec<GLObject>(object_)->flags & kObjTransitions, 0u);
  EXPECT_EQ(Thread()->logicInstanceCount, 0u);
  Go(5);  // nothing pending: nothing runs
  EXPECT_TRUE(Steps().empty());
}

TEST_F(StateMachineTest, ChainedRequestFromAnEnterCallbackRunsInTheSamePass) {
  rec_.effects[kCbTag + kEnter] = [this](PPCContext& c, uint8_t*) {
    if (c.r3.u32 == object_ + 4 * 7) L()->pending = 1;
  };
  Go(7);
  EXPECT_EQ(Steps(), (std::vector<Step>{{kEnter, 1, 0xFFFF}, {kEnter, 2, 1}, {kEnter, 7, 2},
                                        {kExit, 7, 2}, {kExit, 2, 0xFFFF}}));
  EXPECT_EQ(L()->state, 1u);
}

TEST_F(StateMachineTest, UpdateOrderOnAThreeDeepChainWithHooks) {
  Go(5);
  WithHooks();
  Steps();
  Call(&vel_GLLogicInstance_Update, instance_, 0.5f);
  EXPECT_EQ(Steps(), (std::vector<Step>{{kUpdate, kHook1, 0},
                                        {kPre, 1, 0},
                                        {kPre, 2, 0},
                                        {kPre, 5, 0},
                                        {kUpdate, 5, 0},
                                        {kPost, 5, 0},
                                        {kPost, 2, 0},
                                        {kPost, 1, 0},
                                        {kUpdate, kHook2, 0}}));
  // Hooks around the exit and enter sequences of a transition.
  Go(7);
  EXPECT_EQ(Steps(), (std::vector<Step>{{kExit, kHook1, 7},
                                        {kExit, 5, 7},
                                        {kExit, kHook2, 7},
                                        {kEnter, kHook1, 5},
                                        {kEnter, 7, 5},
                                        {kEnter, kHook2, 5}}));
  // Late pass: only the current state's late callback.
  Call(&vel_GLLogicInstance_LateUpdate, instance_, 0.25f);
  auto late = rec_.To(kCbTag + kLate);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].r[0], object_ + 4 * 7);
  EXPECT_FLOAT_EQ(static_cast<float>(late[0].f[0]), 0.25f);
}

TEST_F(StateMachineTest, LayerWithAnActiveModuleHandsOverWithEvents128And129) {
  Go(5);
  uint32_t module = MakeObject(kObjIsModule);
  Call(&vel_GLLogicInstance_RegisterModule, instance_, module);
  uint32_t m = I(instance_)->firstModule;
  // The module object: one layer in its own state 3 of the same table.
  Store<uint32_t>(module + 0x08, table_);
  Store<uint16_t>(module + 0x10, kStates);
  Store<uint8_t>(module + 0x12, 1);
  Store<uint16_t>(module + 0x14, 3);
  Store<uint16_t>(module + 0x16, 3);
  Steps();
  rec_.calls.clear();
  L()->pendingModule = module;
  Call(&vel_GLLogicInstance_RunTransitions, instance_);
  auto events = rec_.To(kSlotEvent, true);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].r[0], module);
  EXPECT_EQ(events[0].r[1], 128u);
  EXPECT_EQ(L()->module, module);
  EXPECT_EQ(I(m)->flags & kModuleInactive, 0u);
  EXPECT_EQ(Rec<GLObject>(module)->flags & kObjModuleActive, kObjModuleActive);
  EXPECT_TRUE(Steps().empty());  // the layer's own states stay entered, untouched
  // Updates go to the module's layers, none of the owner's state callbacks.
  rec_.calls.clear();
  Call(&vel_GLLogicInstance_Update, instance_, 0.1f);
  size_t callbacks = 0;
  for (const auto& c : rec_.calls) {
    if (c.slot || c.target < kCbTag) continue;
    EXPECT_EQ(c.r[0], module + 4 * 3);  // the module's state 3, none of the owner's
    ++callbacks;
  }
  EXPECT_EQ(callbacks, 3u);  // pre, update, post of the one-state chain
  // Handing the layer back: the module leaves its states and hears 129.
  rec_.calls.clear();
  L()->pendingModule = 0;
  Call(&vel_GLLogicInstance_RunTransitions, instance_);
  events = rec_.To(kSlotEvent, true);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].r[1], 129u);
  EXPECT_EQ(I(m)->flags & kModuleInactive, kModuleInactive);
  EXPECT_EQ(Rec<GLObject>(module)->flags & kObjModuleActive, 0u);
  EXPECT_EQ(Load<uint16_t>(module + 0x14), 0xFFFFu);  // left all its states
}

TEST_F(StateMachineTest, LeaveAllStatesKeepsThePendingStateForTheNextRun) {
  Go(5);
  Steps();
  Call(&vel_GLLogicInstance_LeaveAllStates, instance_);
  EXPECT_EQ(Steps(), (std::vector<Step>{{kExit, 5, 2}, {kExit, 2, 1}, {kExit, 1, 0xFFFF}}));
  EXPECT_EQ(L()->state, 0xFFFFu);
  EXPECT_EQ(L()->pending, 5u);
  Call(&vel_GLLogicInstance_RunTransitions, instance_);
  EXPECT_EQ(Steps(), (std::vector<Step>{{kEnter, 1, 0xFFFF}, {kEnter, 2, 1}, {kEnter, 5, 2}}));
}

TEST_F(StateMachineTest, ChainsCommonAncestorsAndCallbackPresence) {
  uint32_t a = Alloc(64), b = Alloc(64);
  EXPECT_EQ(Call<uint32_t>(&vel_GLObject_BuildStateChain, object_, 5u, a), 3u);
  EXPECT_EQ(Load<uint32_t>(a + 8), 1u);
  EXPECT_EQ(Load<uint32_t>(a + 12), 0xFFFFu);
  Parent(6, 9);  // beyond the count: written, then the walk ends
  EXPECT_EQ(Call<uint32_t>(&vel_GLObject_BuildStateChain, object_, 6u, a), 2u);
  EXPECT_EQ(Load<uint32_t>(a + 4), 9u);
  EXPECT_EQ(Call<uint32_t>(&vel_GLObject_FindCommonAncestor, object_, 5u, a, 7u, b), 2u);
  EXPECT_EQ(Call<uint32_t>(&vel_GLObject_FindCommonAncestor, object_, 5u, a, 6u, b), 0xFFFFu);
  Go(5);
  EXPECT_EQ(Call<uint32_t>(&vel_GLObject_HasUpdateCallbacks, instance_, object_) & 0xFF, 1u);
  Store<uint32_t>(table_ + 104 * 5 + 0x30, 0);  // no update callback, a late one
  EXPECT_EQ(Call<uint32_t>(&vel_GLObject_HasUpdateCallbacks, instance_, object_) & 0xFF, 1u);
  EXPECT_EQ(Call<uint32_t>(&vel_GLObject_HasLateUpdateCallbacks, instance_, object_) & 0xFF, 1u);
  Store<uint32_t>(table_ + 104 * 5 + 0x50, 0);
  EXPECT_EQ(Call<uint32_t>(&vel_GLObject_HasUpdateCallbacks, instance_, object_) & 0xFF, 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_GLObject_HasLateUpdateCallbacks, instance_, object_) & 0xFF, 0u);
}

}  // namespace
}  // namespace tavel::test
