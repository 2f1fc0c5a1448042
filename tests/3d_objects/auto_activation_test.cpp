// Distance-based auto-activation: touching the list, the per-frame pass
// (first pass after a reset, watchers, budgets, dropped entries, capacity)
// and one object's test (hysteresis, events 86 and 138, sleep flags).
#include <cstring>

#include "obj3d_fixture.h"

namespace tavel::test {
namespace {

constexpr uint32_t kLiveShown = 0x820F0EA8u, kDispatch = 0x820DAE70u, kResolve = 0x820F3130u;
constexpr uint32_t kCurrentInstance = 0x820DDBB0u;
constexpr uint32_t kCrawlRegisterTag = 0x5E7B0030u, kCrawlUnregisterTag = 0x5E7B0031u, kAddFlagsTag = 0x5E7B0032u,
                   kRemoveFlagsTag = 0x5E7B0033u;

class Obj3dAutoActivation : public Obj3dTest {
 protected:
  void SetUp() override {
    Obj3dTest::SetUp();
    Double(kLiveShown, &RecordRoutine<kLiveShown>);
    Double(kDispatch, &RecordRoutine<kDispatch>);
    Double(kResolve, &RecordRoutine<kResolve>);
    Double(kCurrentInstance, &RecordRoutine<kCurrentInstance>);
    DoubleName("vel_PSWallCrawl_RegisterObject", &RecordRoutine<kCrawlRegisterTag>);
    DoubleName("vel_PSWallCrawl_UnregisterObject", &RecordRoutine<kCrawlUnregisterTag>);
    DoubleName("vel_PSObject_AddFlags", &RecordRoutine<kAddFlagsTag>);
    DoubleName("vel_PSObject_RemoveFlags", &RecordRoutine<kRemoveFlagsTag>);
    // The shown bit follows the request, as the framework's setter does.
    recorder_.effects[kLiveShown] = [this](PPCContext& c, uint8_t*) {
      auto* g = R<GOGameObj>(c.r3.u32);
      g->flags = (g->flags & ~0x81u) | (c.r4.u32 & 1) | ((c.r5.u32 & 1) << 7);
    };
    // Events keep their record's first byte; event 138 rewrites the pair.
    recorder_.effects[kDispatch] = [this](PPCContext& c, uint8_t* b) {
      event_bytes_.push_back(kiln::memory::Load<uint8_t>(b, c.r5.u32));
      if (c.r4.u32 == 138) kiln::memory::Store<uint32_t>(b, c.r5.u32 + 4, 0x77u);
    };
    recorder_.effects[kResolve] = [this](PPCContext& c, uint8_t*) { c.r3.u64 = resolved_; };
    SetTuning("3d objects: auto-activation hysteresis margin", 2.0f);
    list_ = Alloc(48);
    std::memset(R<uint8_t>(list_), 0, 48);
    L()->entries.capacity = 4u;
    L()->entries.growStep = 4u;
    L()->entries.minCapacity = 4u;
    L()->entries.data = Alloc(8 * 4 + 16);
    watcher_ = NewGameObject();
    resolved_ = watcher_;
    L()->watcher = 0x00010002u;
  }
  GOAutoDeactivation* L() { return R<GOAutoDeactivation>(list_); }
  // A live object at (x, 0, 0) with hide distance 10 and sleep distance 20.
  uint32_t Listed(float x, uint32_t flags = 0x81u) {
    const uint32_t o = NewGameObject();
    R<GOGameObj>(o)->flags = flags;
    R<GOGameObj>(o)->world[3][0] = x;
    Store<float>(o + 216, 10.0f);
    Store<float>(o + 220, 20.0f);
    return o;
  }
  uint32_t Entry(uint32_t i) { return L()->entries.data + 8 * i; }
  void Pass() { Call(&vel_GOAutoDeactivation_Update, list_); }
  uint32_t list_ = 0, watcher_ = 0, resolved_ = 0;
  std::vector<uint8_t> event_bytes_;
};

TEST_F(Obj3dAutoActivation, TouchAppendsOnceAndGrows) {
  const uint32_t a = Listed(0), b = Listed(0);
  Call(&vel_GOAutoDeactivation_Touch, list_, a);
  Store<float>(Entry(0) + 4, 7.0f);
  Call(&vel_GOAutoDeactivation_Touch, list_, b);
  Call(&vel_GOAutoDeactivation_Touch, list_, a);  // the second touch: one entry, distance 0.0
  EXPECT_EQ(uint32_t(L()->entries.count), 2u);
  EXPECT_EQ(Load<uint32_t>(Entry(0)), a);
  EXPECT_EQ(Load<float>(Entry(0) + 4), 0.0f);
  EXPECT_EQ(Load<uint32_t>(Entry(1)), b);
  for (int i = 0; i < 3; ++i) Call(&vel_GOAutoDeactivation_Touch, list_, Listed(0));
  EXPECT_EQ(uint32_t(L()->entries.count), 5u);
  EXPECT_EQ(uint32_t(L()->entries.capacity), 8u);
}

// A full list with grow step 0: the append is refused and nothing is written.
TEST_F(Obj3dAutoActivation, FullListWithoutGrowStepRefusesTheAppend) {
  L()->entries.growStep = 0u;
  for (int i = 0; i < 4; ++i) Call(&vel_GOAutoDeactivation_Touch, list_, Listed(0));
  Store<uint32_t>(Entry(4), 0xCCCCCCCCu);
  Store<uint32_t>(Entry(4) + 4, 0xCCCCCCCCu);
  Call(&vel_GOAutoDeactivation_Touch, list_, Listed(0));
  EXPECT_EQ(uint32_t(L()->entries.count), 4u);
  EXPECT_EQ(uint32_t(L()->entries.capacity), 4u);
  EXPECT_EQ(Load<uint32_t>(Entry(4)), 0xCCCCCCCCu);
  EXPECT_EQ(Load<uint32_t>(Entry(4) + 4), 0xCCCCCCCCu);
  EXPECT_EQ(logs_.Count("not added"), 1u);
}

TEST_F(Obj3dAutoActivation, PassesSpendTheBudgetAndCheckWhenItRunsOut) {
  const uint32_t near = Listed(1), far = Listed(5), dead = Listed(1, 0x80u);
  for (uint32_t o : {near, far, dead}) Call(&vel_GOAutoDeactivation_Touch, list_, o);
  Store<float>(Entry(1) + 4, 10.0f);
  Call(&vel_GOAutoDeactivation_Touch, list_, 0u);  // an emptied entry (object 0)
  // The first pass after a reset only marks the list started.
  R<GOGameObj>(watcher_)->world[3][0] = 3.0f;
  Pass();
  EXPECT_EQ(L()->started, 1u);
  EXPECT_EQ(float(L()->position[0]), 0.0f);
  EXPECT_TRUE(recorder_.To(kResolve).empty());
  // The second subtracts the whole move (3) from the old position.
  Pass();
  EXPECT_EQ(float(L()->position[0]), 3.0f);
  EXPECT_EQ(uint32_t(L()->entries.count), 3u);  // the emptied entry dropped
  EXPECT_EQ(Load<uint32_t>(Entry(0)), near);
  EXPECT_EQ(Load<float>(Entry(0) + 4), -3.0f);
  EXPECT_EQ(Load<uint32_t>(Entry(1)), far);
  EXPECT_EQ(Load<float>(Entry(1) + 4), 7.0f);
  EXPECT_EQ(Load<uint32_t>(Entry(2)), dead);
  EXPECT_EQ(recorder_.To(kResolve)[0].r[0], 0x00010002u);
  EXPECT_EQ(recorder_.To(kResolve)[0].r[3], 264u);
  // A still watcher: nothing changes, the live object with no budget is checked again.
  Pass();
  EXPECT_EQ(Load<float>(Entry(0) + 4), -3.0f);
  EXPECT_EQ(Load<float>(Entry(1) + 4), 7.0f);
  // Near objects stay shown: no show or hide requests, but both passes ran the test
  // (a hidden near object shows on each).
  R<GOGameObj>(near)->flags = 0x01u;
  Pass();
  EXPECT_EQ(recorder_.To(kLiveShown).size(), 1u);
  EXPECT_EQ(recorder_.To(kLiveShown)[0].r[0], near);
}

TEST_F(Obj3dAutoActivation, NoWatcherDoesNothing) {
  Call(&vel_GOAutoDeactivation_Touch, list_, Listed(50));
  Pass();
  for (uint32_t h : {0x80000006u, 0xFFFFFFFFu}) {
    L()->watcher = h;
    Pass();
  }
  L()->watcher = 0x00010002u;
  resolved_ = 0;
  Pass();
  L()->watcher = 0x80000001u;
  Pass();  // no current instance
  EXPECT_TRUE(recorder_.To(kLiveShown).empty());
  EXPECT_EQ(Load<float>(Entry(0) + 4), 0.0f);
}

// Hide distance 10, margin 2: shown at t <= 10, hidden only at t > 12.
TEST_F(Obj3dAutoActivation, HysteresisEventsAndWallCrawling) {
  L()->started = 1;
  const uint32_t instance = Alloc(16);
  struct Case {
    const char* name;
    float x;
    uint32_t flags;
    std::vector<std::string> trace;
    uint32_t shown_after;
  } cases[] = {
      {"hidden at exactly the hide distance: shown", 10.0f, 0x01u, {"820F0EA8", "820DAE70"}, 0x80u},
      {"hidden just beyond it: stays hidden", 10.5f, 0x01u, {}, 0u},
      {"shown at hide + margin: stays", 12.0f, 0x81u, {}, 0x80u},
      {"shown beyond hide + margin: hidden", 12.5f, 0x81u, {"820F0EA8", "820DAE70"}, 0u},
      {"wall crawler hidden", 12.5f, 0x08000081u, {"820F0EA8", "820DAE70", "5E7B0031"}, 0u},
      {"wall crawler shown", 1.0f, 0x08000001u, {"820F0EA8", "820DAE70", "820DAE70", "5E7B0030"}, 0x80u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.calls.clear();
    event_bytes_.clear();
    const uint32_t o = Listed(c.x, c.flags);
    R<GOGameObj>(o)->logicInstance = instance;
    Call(&vel_GOAutoDeactivation_CheckObject, list_, o, 1.0f);
    EXPECT_EQ(recorder_.Names(), c.trace);
    EXPECT_EQ(R<GOGameObj>(o)->flags & 0x80u, c.shown_after);
    if (!c.trace.empty()) {
      EXPECT_EQ(recorder_.calls[1].r[0], instance);
      EXPECT_EQ(recorder_.calls[1].r[1], 86u);
      EXPECT_EQ(event_bytes_[0], c.shown_after ? 1u : 0u);
    }
    if (c.trace.size() == 4) {
      EXPECT_EQ(recorder_.calls[2].r[1], 138u);
      const uint32_t pair = recorder_.calls[3].r[1];
      EXPECT_EQ(recorder_.calls[3].r[0], o);
      EXPECT_EQ(pair, recorder_.calls[2].r[2]);
      EXPECT_EQ(Load<uint32_t>(pair), 0x00010001u);
      EXPECT_EQ(Load<uint32_t>(pair + 4), 0x77u);  // the handler's change reaches the registration
    }
  }
  // Before the first pass every object counts as near (t = -1).
  L()->started = 0;
  recorder_.calls.clear();
  const uint32_t o = Listed(1000.0f, 0x01u);
  Call(&vel_GOAutoDeactivation_CheckObject, list_, o, 1.0f);
  EXPECT_EQ(R<GOGameObj>(o)->flags & 0x80u, 0x80u);
}

// Sleep distance 20, margin 2, factor 2 (a camera's tan(fov / 2)).
TEST_F(Obj3dAutoActivation, SleepFlagsOfTheBody) {
  L()->started = 1;
  struct Case {
    float x;
    std::vector<std::string> trace;
  } cases[] = {{10.0f, {"5E7B0033"}}, {10.5f, {}}, {11.0f, {}}, {11.25f, {"5E7B0032"}}};
  for (const Case& c : cases) {
    recorder_.calls.clear();
    const uint32_t o = Listed(c.x, 0x01u), physics = Alloc(800);
    Store<float>(o + 216, 1000.0f);  // never hidden or shown here
    R<GOGameObj>(o)->flags = 0x81u;
    R<GOGameObj>(o)->physics = physics;
    Call(&vel_GOAutoDeactivation_CheckObject, list_, o, 2.0f);
    EXPECT_EQ(recorder_.Names(), c.trace) << c.x;
    if (!c.trace.empty()) {
      EXPECT_EQ(recorder_.calls[0].r[0], physics + 776);
      EXPECT_EQ(recorder_.calls[0].r[1], 0x10000000u);
    }
  }
}

}  // namespace
}  // namespace tavel::test
