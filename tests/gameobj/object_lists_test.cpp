// The manager's lists: kill and the destruction at the synchronisation
// point, activation requests, package deactivation, the per-type updates,
// copies and the animated-object registry.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "gameobj_fixture.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;

constexpr uint32_t kSetEnabled = 0x820F2108u, kSetActiveBits = 0x820F0EA8u;
constexpr uint32_t kEngineScale = 0x824E56D0u;

class ObjectListsTest : public GameObjTest {
 protected:
  void SetUp() override {
    GameObjTest::SetUp();
    Double(kSetEnabled, &RecordRoutine<kSetEnabled>);
    Double(kSetActiveBits, &RecordRoutine<kSetActiveBits>);
    Double(g::kKillAddr, &vel_Object_Kill);  // the real one, over the fixture's double
    std::memset(vel::mem::at<uint8_t>(g::kManager), 0, sizeof(GOGameObjMgr));
    vel::base::InitLock(ctx(), base(), g::kManager + offsetof(GOGameObjMgr, killLock), 4000);
    vel::base::InitLock(ctx(), base(), g::kManager + offsetof(GOGameObjMgr, animatedLock), 4000);
    auto* t = Thread();
    t->scratchBase = Alloc(8192);
    t->scratchCapacity = 8192;
    t->scratchUsed = 0;
  }
  GOGameObjMgr* M() { return Rec<GOGameObjMgr>(g::kManager); }
  // A listed object of a recording class.
  uint32_t Listed(uint32_t type = 257, uint32_t flags = g::kEnabled, uint16_t package = 0xFFFF) {
    uint32_t o = Alloc(0x200);
    Call(&vel_GOGameObj_Construct, o, 0u, type);
    Store<uint32_t>(o, Load<uint32_t>(Recording()));
    Go(o)->flags = flags;
    Go(o)->package = package;
    GOObjectList& l = M()->lists[type - 257];
    if (l.last != 0) {
      Go(l.last)->next = o;
      Go(o)->prev = l.last;
    } else {
      l.first = o;
    }
    l.last = o;
    l.count = l.count + 1;
    return o;
  }
  std::vector<uint32_t> List(uint32_t type) {
    std::vector<uint32_t> out;
    for (uint32_t o = M()->lists[type - 257].first; o != 0; o = Go(o)->next) out.push_back(o);
    EXPECT_EQ(M()->lists[type - 257].count, out.size());
    return out;
  }
  std::vector<uint32_t> Kills() {
    return std::vector<uint32_t>(M()->kills, M()->kills + M()->killCount);
  }
};

TEST_F(ObjectListsTest, TheLastActivationRequestWinsAndARepeatIsDropped) {
  uint32_t a = Listed(), b = Listed();
  Call(&vel_GOGameObjMgrBC_RequestActivation, a, 1u);
  Call(&vel_GOGameObjMgrBC_RequestActivation, a, 0u);
  Call(&vel_GOGameObjMgrBC_RequestActivation, a, 1u);
  Call(&vel_GOGameObjMgrBC_RequestActivation, b, 2u);
  Call(&vel_GOGameObjMgrBC_RequestActivation, b, 0u);
  ASSERT_EQ(M()->requestCount, 5u);
  const uint32_t objects[] = {0, 0, a, b, 0};
  for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(M()->requests[k].object, objects[k]) << k;
  EXPECT_EQ(M()->requests[2].request, 1u);
  EXPECT_EQ(M()->requests[3].request, 2u);
  EXPECT_EQ(Go(a)->flags & 0x600, g::kActivateRequested);
  EXPECT_EQ(Go(b)->flags & 0x600, g::kDeactivateRequested);
}

TEST_F(ObjectListsTest, FullQueuesRefuseAndNeverWritePastTheirArrays) {
  uint32_t a = Listed();
  M()->requestCount = 1024;
  M()->killCount = 0x5A5A;  // the word after the request array
  Call(&vel_GOGameObjMgrBC_RequestActivation, a, 1u);
  EXPECT_EQ(M()->requestCount, 1024u);
  EXPECT_EQ(M()->killCount, 0x5A5Au);
  EXPECT_EQ(Go(a)->flags & 0x600, 0u);
  M()->requestCount = 1023;
  Call(&vel_GOGameObjMgrBC_RequestActivation, a, 1u);
  EXPECT_EQ(M()->requestCount, 1024u);
  EXPECT_EQ(M()->requests[1023].object, a);
  EXPECT_EQ(M()->killCount, 0x5A5Au);

  const uint32_t after_kills = g::kManager + offsetof(GOGameObjMgr, boneChildren);
  Store<uint32_t>(after_kills, 0xC0DEC0DEu);
  M()->killCount = 1023;
  uint32_t b = Listed(), c = Listed();
  Call(&vel_Object_Kill, b);
  EXPECT_EQ(M()->killCount, 1024u);
  EXPECT_EQ(M()->kills[1023], b);
  Call(&vel_Object_Kill, c);  // the 1025th: refused, not flagged, so a later kill can retry
  EXPECT_EQ(M()->killCount, 1024u);
  EXPECT_EQ(Load<uint32_t>(after_kills), 0xC0DEC0DEu);
  EXPECT_EQ(Go(c)->flags & g::kKilled, 0u);
  M()->killCount = 0;
  Call(&vel_Object_Kill, c);
  EXPECT_EQ(Kills(), std::vector<uint32_t>{c});
}

TEST_F(ObjectListsTest, KillQueuesEnabledObjectsOnce) {
  uint32_t enabled = Listed(), plain = Listed(257, 0);
  Call(&vel_Object_Kill, enabled);
  Call(&vel_Object_Kill, enabled);
  Call(&vel_Object_Kill, plain);
  EXPECT_EQ(Kills(), std::vector<uint32_t>{enabled});
  EXPECT_NE(Go(enabled)->flags & g::kKilled, 0u);
  EXPECT_NE(Go(plain)->flags & g::kKilled, 0u);
}

TEST_F(ObjectListsTest, KilledObjectsAreDestroyedAndARefusedOneIsQueuedAgain) {
  uint32_t a = Listed(), refuser = Listed(), c = Listed(261), keep = Listed();
  rec_.slot_effects[2] = [refuser](PPCContext& cx, uint8_t*) { cx.r3.u64 = cx.r3.u32 == refuser ? 0 : 1; };
  for (uint32_t o : {a, refuser, c}) Call(&vel_Object_Kill, o);
  rec_.calls.clear();
  Call(&vel_GOGameObjMgrBC_DestroyKilledObjects);
  EXPECT_EQ(Args(kSetActiveBits), (std::vector<uint32_t>{a, refuser, c}));
  std::vector<uint32_t> destroyed;
  for (const auto& call : rec_.To(0, true)) {
    destroyed.push_back(call.r[0]);
    EXPECT_EQ(call.r[1], 1u);
  }
  EXPECT_EQ(destroyed, (std::vector<uint32_t>{a, c}));
  EXPECT_EQ(Args(kSetEnabled), (std::vector<uint32_t>{a, c}));
  EXPECT_EQ(Args(kSetEnabled, 1), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(Args(g::kRemoveChildAddr), (std::vector<uint32_t>{a, c}));
  EXPECT_EQ(List(257), (std::vector<uint32_t>{refuser, keep}));
  EXPECT_TRUE(List(261).empty());
  EXPECT_EQ(Kills(), std::vector<uint32_t>{refuser});
  EXPECT_NE(Go(refuser)->flags & g::kKilled, 0u);
  EXPECT_EQ(Thread()->scratchUsed, 0u);
}

TEST_F(ObjectListsTest, TheLightAndPlainPassesScaleTheFrameTime) {
  uint32_t package = Alloc(0x200);
  Store<float>(package + 0x1D8, 0.5f);
  Store<uint32_t>(kPackageTable + 4 * 3, package);
  Store<float>(kEngineScale, 2.0f);
  struct Case {
    uint32_t flags;
    uint16_t package;
    float time_scale;
    bool updated;
    float dt;
  };
  const Case cases[] = {
      {0, 3, 1.0f, true, 0.5f},        // package scale 0.5
      {g::kHidden, 3, 1.0f, false, 0},  // hidden
      {g::kKilled, 3, 1.0f, false, 0},  // killed
      {g::kNoUpdate, 3, 1.0f, false, 0},
      {g::kNoPackageScale, 3, 1.0f, true, 1.0f},
      {g::kUnscaled, 3, 4.0f, true, 1.0f},  // 1 x 4 x 0.5 / 2
      {0, 4095, 1.0f, true, 1.0f},          // no package: the image's one
  };
  for (uint32_t type : {260u, 257u}) {
    std::vector<uint32_t> objs;
    uint32_t prev = 0;
    for (const Case& c : cases) {
      uint32_t o = Listed(type, c.flags, c.package);
      Go(o)->timeScale = c.time_scale;
      Go(o)->firstCue = 0x40000000u;  // the base update then reaches the cue double
      if (prev != 0) Go(prev)->worldNext = o;
      else M()->worldLists[type - 257] = o;
      prev = o;
      objs.push_back(o);
    }
    rec_.calls.clear();
    Call(type == 260 ? &vel_GOGameObjMgrBC_UpdateLights : &vel_GOGameObjMgrBC_UpdateGameObjects, 1.0f);
    auto updates = rec_.To(g::kUpdateCuesAddr);
    size_t u = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
      if (!cases[i].updated) continue;
      ASSERT_LT(u, updates.size());
      EXPECT_EQ(updates[u].r[0], objs[i]) << type << " " << i;
      EXPECT_EQ(updates[u].f[0], cases[i].dt) << type << " " << i;
      ++u;
    }
    EXPECT_EQ(u, updates.size());
  }
}

TEST_F(ObjectListsTest, PackageDeactivationParksItsObjectsAndDropsTheirKills) {
  uint32_t package = Alloc(0x200);
  Store<uint32_t>(package + 0xB0, 7);
  uint32_t a = Listed(257, g::kEnabled | 0x81, 7), other = Listed(257, g::kEnabled, 2),
           b = Listed(260, g::kEnabled | 0x01, 7), k1 = Listed(257, g::kEnabled, 2), k2 = Listed(257, g::kEnabled, 3);
  for (uint32_t o : {k1, a, k2}) Call(&vel_Object_Kill, o);
  rec_.calls.clear();
  Call(&vel_GOGameObjMgrBC_DeactivatePackageObjects, package);
  EXPECT_EQ(List(257), (std::vector<uint32_t>{other, k1, k2}));
  EXPECT_TRUE(List(260).empty());
  EXPECT_EQ(Load<uint32_t>(package + 0x1B4), b);  // pushed at the head: last moved first
  EXPECT_EQ(Go(b)->next, a);
  EXPECT_EQ(Args(kSetEnabled), (std::vector<uint32_t>{a, b}));
  auto inactive = rec_.To(5, true);
  ASSERT_EQ(inactive.size(), 1u);  // only the running one
  EXPECT_EQ(inactive[0].r[0], a);
  EXPECT_EQ(Args(g::kDetachCuesAddr), (std::vector<uint32_t>{a, b}));
  EXPECT_EQ(Args(g::kDetachCuesAddr, 1), (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(Kills(), (std::vector<uint32_t>{k1, k2}));
}

TEST_F(ObjectListsTest, ACopyGoesToItsTypeListOrItsPackageByThePackageFlags) {
  struct Case {
    const char* name;
    uint32_t index, package_flags;
    bool listed, init;
  };
  const Case cases[] = {{"unloaded package", 4095, 0, true, true},
                        {"in the world", 5, 0x1, true, true},
                        {"out of the world", 5, 0x0, false, true},
                        {"holds its logic", 5, 0x5, true, false}};
  uint32_t package = Alloc(0x200);
  Store<uint32_t>(kPackageTable + 4 * 5, package);
  for (const Case& c : cases) {
    Store<uint32_t>(package + 0xA0, c.package_flags);
    Store<uint32_t>(package + 0x1B4, 0);
    uint32_t source = Listed(257, g::kEnabled | 0x81);
    uint32_t copy = NewObject();
    rec_.slot_effects[1] = [copy](PPCContext& cx, uint8_t*) { cx.r3.u64 = copy; };
    rec_.calls.clear();
    EXPECT_EQ(Call<uint32_t>(&vel_GOGameObjMgrBC_CopyObject, source, 0x44u, c.index, 1u, 0x77u), copy) << c.name;
    auto clones = rec_.To(1, true);
    ASSERT_EQ(clones.size(), 1u);
    EXPECT_EQ(clones[0].r[1], 0x44u);
    EXPECT_EQ(clones[0].r[2], 0x77u);
    EXPECT_EQ(clones[0].r[3], c.index);
    EXPECT_EQ(clones[0].r[4], 0u);
    auto list = List(257);
    EXPECT_EQ(!list.empty() && list.back() == copy, c.listed) << c.name;
    EXPECT_EQ(Args(kSetEnabled), c.listed ? std::vector<uint32_t>{copy} : std::vector<uint32_t>{}) << c.name;
    if (!c.listed) {
      EXPECT_EQ(Load<uint32_t>(package + 0x1B4), copy);
    }
    EXPECT_EQ(Args(kSetActiveBits, 1), std::vector<uint32_t>{1});
    EXPECT_EQ(Args(kSetActiveBits, 2), std::vector<uint32_t>{0x80});
    EXPECT_NE(Go(copy)->flags & g::kLogicStarted, 0u);
    EXPECT_EQ((Go(copy)->flags & g::kLogicInitialised) != 0, c.init) << c.name;
  }
}

TEST_F(ObjectListsTest, RunTimeSplinesGoToTheirPackageOrTheSplineList) {
  constexpr uint32_t kSplineNew = 0x820F7A10u, kSplineInit = 0x820F7A80u, kSplineFromDesc = 0x820F7F00u;
  DoubleAll<kSplineNew, kSplineInit, kSplineFromDesc>();
  uint32_t package = Alloc(0x200);
  Store<uint32_t>(kPackageTable + 4 * 6, package);
  struct Case {
    uint32_t index, package_flags;
    bool listed;
  };
  for (const Case& c : {Case{6, 0x5, false}, Case{6, 0x1, true}, Case{4095, 0, true}}) {
    Store<uint32_t>(package + 0xA0, c.package_flags);
    Store<uint32_t>(package + 0x1B4, 0);
    uint32_t spline = NewObject(0, 263);
    rec_.effects[kSplineNew] = [spline](PPCContext& cx, uint8_t*) { cx.r3.u64 = spline; };
    rec_.calls.clear();
    EXPECT_EQ(Call<uint32_t>(&vel_GOGameObjMgrBC_CreateSpline, 0x4444u, c.index), spline);
    EXPECT_EQ(Args(kSplineInit, 1), std::vector<uint32_t>{0xFFFFFFFFu});
    EXPECT_EQ(Args(kSplineFromDesc, 1), std::vector<uint32_t>{0x4444u});
    EXPECT_EQ(Args(kSplineFromDesc, 2), std::vector<uint32_t>{c.index});
    auto splines = List(263);
    EXPECT_EQ(!splines.empty() && splines.back() == spline, c.listed) << c.index;
    EXPECT_EQ(Load<uint32_t>(package + 0x1B4) == spline, !c.listed);
    EXPECT_EQ(Args(kSetEnabled), c.listed ? std::vector<uint32_t>{spline} : std::vector<uint32_t>{});
    EXPECT_NE(Go(spline)->flags & g::kLogicStarted, 0u);
    EXPECT_EQ((Go(spline)->flags & g::kLogicInitialised) != 0, c.listed);
  }
  rec_.effects[kSplineNew] = [](PPCContext& cx, uint8_t*) { cx.r3.u64 = 0; };
  EXPECT_EQ(Call<uint32_t>(&vel_GOGameObjMgrBC_CreateSpline, 0x4444u, 6u), 0u);
}

TEST_F(ObjectListsTest, RemovingAnAnimatedObjectShiftsTheLaterSlots) {
  for (uint32_t i = 0; i < 16; ++i) M()->animated[i] = 0x100 + i;
  EXPECT_EQ(Call<uint32_t>(&vel_GOGameObjMgrBC_RemoveAnimatedObject, 0x103u), 1u);
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(M()->animated[i], i < 3 ? 0x100 + i : 0x101 + i) << i;
  EXPECT_EQ(M()->animated[15], 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_GOGameObjMgrBC_RemoveAnimatedObject, 0x103u), 0u);
}

// A logic worker kills objects while the main thread passes synchronisation
// points: every kill is destroyed exactly once.
using ObjectListsStress = ObjectListsTest;

TEST_F(ObjectListsStress, KillsFromAWorkerAreEachDestroyedOnce) {
  constexpr uint32_t kObjects = 600;
  std::vector<uint32_t> objs;
  for (uint32_t i = 0; i < kObjects; ++i) objs.push_back(Listed());
  std::map<uint32_t, int> destroyed;
  rec_.slot_effects[0] = [&destroyed](PPCContext& cx, uint8_t*) { ++destroyed[cx.r3.u32]; };
  rec_.slot_effects[2] = [](PPCContext& cx, uint8_t*) { cx.r3.u64 = 1; };
  std::atomic<bool> done{false};
  std::thread worker([&] {
    auto th = kiln::system::XThread::BindCurrent(0x10000, "gameobj killer");
    for (uint32_t o : objs) vel::guest::Call(&vel_Object_Kill, th->context(), kiln::memory::VirtualMembase(), o);
    kiln::system::XThread::UnbindCurrent();
    done = true;
  });
  while (!done.load()) Call(&vel_GOGameObjMgrBC_DestroyKilledObjects);
  worker.join();
  Call(&vel_GOGameObjMgrBC_DestroyKilledObjects);
  EXPECT_EQ(destroyed.size(), kObjects);
  for (uint32_t o : objs) EXPECT_EQ(destroyed[o], 1) << std::hex << o;
  EXPECT_EQ(M()->killCount, 0u);
  EXPECT_TRUE(List(257).empty());
}

}  // namespace
}  // namespace tavel::test
