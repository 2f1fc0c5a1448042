// Activation: the activation step, the post-mount step (logic, held
// messages, parent links), linking objects, deactivation keeping entity
// states, the package state mask, the asset-loaded step and its list.
#include <gtest/gtest.h>

#include "logic/game_object.h"
#include "logic/logic.h"
#include "logic/messages.h"
#include "package_fixture.h"

namespace tavel::test {
namespace {

using namespace pkg_test;
namespace gobj = vel::logic::gobj;

constexpr uint32_t kTagSetFlags = 11, kTagBind = 12, kTagEnvOn = 13, kTagAutoDeact = 14, kTagBone = 15,
                   kTag3dChild = 16, kTagChild = 17;
constexpr uint32_t kSetEntityState = 0x821AE5F0u, kStartLogic = 0x820F0758u, kFindHandle = 0x820F4380u,
                   kDestroyInstance = 0x820DA510u, kVisibility = 0x820F10E8u, kEnvOff = 0x8213F530u,
                   kSetActive = 0x82179088u, kReturnObjects = 0x820F4AE8u, kLink = 0x82163020u, kBind = 0x821631E0u;

class ActivationTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    Double(kSetEntityState, &RecordRoutine<kSetEntityState>);
    // The entity-state step stores the state it is given, as its own does.
    rec_.effects[kSetEntityState] = [this](PPCContext& c, uint8_t*) {
      vel::mem::at<PKEntity>(P(c.r3.u32)->entities + 48 * c.r4.u32)->stateMask = c.r5.u32;
    };
    Double(kStartLogic, &RecordRoutine<kStartLogic>);
    Double(kFindHandle, &RecordRoutine<kFindHandle>);
    Double(kDestroyInstance, &RecordRoutine<kDestroyInstance>);
    Double(kVisibility, &RecordRoutine<kVisibility>);
    Double(kEnvOff, &RecordRoutine<kEnvOff>);
    Double(kSetActive, &RecordRoutine<kSetActive>);
    Double(kReturnObjects, &RecordRoutine<kReturnObjects>);
    Double(kLink, &RecordRoutine<kLink>);
    Double(kBind, &RecordRoutine<kBind>);
    DoubleRecorded(pk::kExtObjectRemoveChild);
    Name(pk::kWindowSetFlagsName, &RecordRoutine<kTagSetFlags>);
    Name(pk::kBindTextureName, &RecordRoutine<kTagBind>);
    Name(pk::kEnvMeshActivateName, &RecordRoutine<kTagEnvOn>);
    Name(pk::kUpdateAutoDeactivationName, &RecordRoutine<kTagAutoDeact>);
    Name(pk::kBoneCrcFindName, &RecordRoutine<kTagBone>);
    Name(pk::k3dObjAddChildName, &RecordRoutine<kTag3dChild>);
    Name(pk::kGameObjAddChildName, &RecordRoutine<kTagChild>);
    table_ = Alloc(4 * 8);
    FillRecordingTable(base(), table_, std::make_index_sequence<8>());
    auto* mgr = vel::mem::at<GOGameObjMgr>(gobj::kManager);
    for (auto& list : mgr->lists) list.first = list.last = list.count = 0;
    vel::base::InitLock(ctx(), base(), pk::kDelayedListLock, 4000);
    vel::base::InitLock(ctx(), base(), pk::kLoadedListLock, 4000);
    Store<uint32_t>(pk::kLoadedListCount, 0);
    for (uint32_t w : {0u, 4u, 8u}) Store<uint32_t>(pk::kDelayedList + w, 0);
    Describe(5, {});
    package_ = LoadPkg(5);
    P(package_)->flags = pk::flag::kReady;
  }
  static void Name(const char* name, PPCFunc* fn) {
    if (!kiln::runtime::FindFunctionByName(name)) kiln::runtime::AssignSyntheticAddress(name, fn);
    kiln::runtime::SetFunction(kiln::runtime::GuestAddressOfName(name), fn);
  }
  uint32_t Object(uint32_t type = gobj::kPlain, uint32_t flags = 0) {
    uint32_t o = Alloc(sizeof(GOGameObj));
    Store<uint32_t>(o, table_);
    vel::mem::at<GOGameObj>(o)->type = type;
    vel::mem::at<GOGameObj>(o)->flags = flags;
    vel::mem::at<GOGameObj>(o)->package = 5;
    return o;
  }
  void Entities(uint32_t n) {
    uint32_t array = Alloc(48 * n);
    P(package_)->entities = array;
    P(package_)->entityCount = n;
  }
  void Activate() { Call(&vel_PKPackage_Activate, package_); }
  uint32_t table_ = 0, package_ = 0;
};

TEST_F(ActivationTest, HeldMessagesAreDueAsLateAsTheyWereHeld) {
  uint32_t a = Alloc(sizeof(GLLogicDelayedMessage)), b = Alloc(sizeof(GLLogicDelayedMessage));
  vel::mem::at<GLLogicDelayedMessage>(a)->dueFrame = 500;
  vel::mem::at<GLLogicDelayedMessage>(a)->postedFrame = 100;
  vel::mem::at<GLLogicDelayedMessage>(a)->m.next = b;
  vel::mem::at<GLLogicDelayedMessage>(b)->dueFrame = 410;
  vel::mem::at<GLLogicDelayedMessage>(b)->postedFrame = 400;
  P(package_)->heldTimers = a;
  uint32_t existing = Alloc(sizeof(GLLogicDelayedMessage));
  Store<uint32_t>(pk::kDelayedList, existing);
  Store<uint32_t>(pk::kDelayedList + 4, existing);
  Store<uint32_t>(pk::kDelayedList + 8, 1);
  Store<uint32_t>(pk::kFrameCounter, 400);
  uint32_t x = Object();
  P(package_)->objects = x;
  Activate();  // ready, not linked: the post-mount step runs once
  EXPECT_EQ(vel::mem::at<GLLogicDelayedMessage>(a)->dueFrame, 800u);
  EXPECT_EQ(vel::mem::at<GLLogicDelayedMessage>(b)->dueFrame, 410u);
  EXPECT_EQ(Load<uint32_t>(existing + 0x1C), a);
  EXPECT_EQ(vel::mem::at<GLLogicDelayedMessage>(a)->m.next, b);
  EXPECT_EQ(vel::mem::at<GLLogicDelayedMessage>(b)->m.prev, a);
  EXPECT_EQ(Load<uint32_t>(pk::kDelayedList + 4), b);
  EXPECT_EQ(Load<uint32_t>(pk::kDelayedList + 8), 3u);
  EXPECT_EQ(rec_.To(kStartLogic).size(), 1u);
  EXPECT_NE(P(package_)->flags & pk::flag::kLinked, 0u);
  EXPECT_EQ(P(package_)->flags & pk::flag::kActive, 0u);  // not requested
  Activate();
  EXPECT_EQ(rec_.To(kStartLogic).size(), 1u);  // once
  // The abort switch holds the post-mount step back.
  Call<uint32_t>(&vel_PKPackage_Construct, package_);
  P(package_)->flags = pk::flag::kReady;
  Store<uint8_t>(pk::kAbortSwitch, 1);
  Activate();
  EXPECT_EQ(P(package_)->flags & pk::flag::kLinked, 0u);
  Store<uint8_t>(pk::kAbortSwitch, 0);
}

TEST_F(ActivationTest, ActivationLinksObjectsAndAppliesEntityStates) {
  Entities(4);
  vel::mem::at<PKEntity>(P(package_)->entities + 48 * 3)->stateMask = 0x05;
  uint32_t killed = Object(gobj::kPlain, gobj::kKilled), shown = Object(gobj::k3dObject, gobj::kActive | gobj::kAwake),
           paused = Object(gobj::kLight);
  vel::mem::at<GOGameObj>(killed)->logicInstance = Alloc(sizeof(GLLogicInstance));
  vel::mem::at<GOGameObj>(killed)->next = shown;
  vel::mem::at<GOGameObj>(shown)->next = paused;
  vel::mem::at<GOGameObj>(paused)->stateMask = 0x4;
  P(package_)->objects = killed;
  P(package_)->pausedMask = 0x6;
  P(package_)->flags = pk::flag::kReady | pk::flag::kLinked | pk::flag::kActivationRequested | pk::flag::kCamMaskPending;
  Activate();
  EXPECT_NE(P(package_)->flags & pk::flag::kActive, 0u);
  EXPECT_EQ(P(package_)->flags & pk::flag::kCamMaskPending, 0u);
  EXPECT_EQ(P(package_)->objects, 0u);
  auto* mgr = vel::mem::at<GOGameObjMgr>(gobj::kManager);
  EXPECT_EQ(mgr->lists[1].first, shown);  // type 258
  EXPECT_EQ(mgr->lists[3].first, paused);  // type 260
  EXPECT_EQ(mgr->lists[0].count, 0u);      // the killed object never reaches a list
  EXPECT_EQ(rec_.To(kDestroyInstance).size(), 1u);
  EXPECT_EQ(rec_.To(1, true).size(), 1u);   // destroyed through its second slot
  EXPECT_EQ(rec_.To(6, true).size(), 1u);   // live and awake: its seventh slot
  auto vis = rec_.To(kVisibility);
  ASSERT_EQ(vis.size(), 2u);
  EXPECT_EQ(vis[0].r[1], 0u);
  EXPECT_EQ(vis[1].r[0], paused);
  EXPECT_EQ(vis[1].r[1], 1u);
  auto states = rec_.To(kSetEntityState);
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(states[3].r[2], 0x05u);
  EXPECT_EQ(rec_.To(kSetActive)[0].r[1], 1u);
  // Still requested: a second step changes nothing.
  rec_.calls.clear();
  Activate();
  EXPECT_TRUE(rec_.calls.empty());
  // Request withdrawn: deactivated, entity states kept for the next activation.
  P(package_)->flags = P(package_)->flags & ~pk::flag::kActivationRequested;
  Activate();
  EXPECT_EQ(P(package_)->flags & pk::flag::kActive, 0u);
  EXPECT_EQ(rec_.To(kSetEntityState)[3].r[2], 0u);
  EXPECT_EQ(vel::mem::at<PKEntity>(P(package_)->entities + 48 * 3)->stateMask, 0x05u);
  EXPECT_EQ(rec_.To(kReturnObjects).size(), 1u);
  EXPECT_EQ(rec_.To(kEnvOff)[0].r[1], 5u);
  EXPECT_EQ(rec_.To(kSetActive).back().r[1], 0u);
  rec_.calls.clear();
  P(package_)->flags = P(package_)->flags | pk::flag::kActivationRequested;
  Activate();
  EXPECT_EQ(rec_.To(kSetEntityState)[3].r[2], 0x05u);
}

TEST_F(ActivationTest, StateMaskHidesOnlyActivePackagesObjects) {
  uint32_t a = Object(gobj::kPlain), b = Object(gobj::kPlain), other = Object(gobj::kPlain);
  vel::mem::at<GOGameObj>(a)->stateMask = 0x1;
  vel::mem::at<GOGameObj>(b)->stateMask = 0;
  vel::mem::at<GOGameObj>(other)->package = 6;
  vel::mem::at<GOGameObj>(other)->stateMask = 0x1;
  auto& list = vel::mem::at<GOGameObjMgr>(gobj::kManager)->lists[0];
  list.first = a;
  vel::mem::at<GOGameObj>(a)->next = b;
  vel::mem::at<GOGameObj>(b)->next = other;
  Call(&vel_Entity_SetState, package_, 0x1u);  // inactive: only stored
  EXPECT_EQ(P(package_)->pausedMask, 0x1u);
  EXPECT_TRUE(rec_.To(kVisibility).empty());
  P(package_)->flags = pk::flag::kActive;
  Call(&vel_Entity_SetState, package_, 0x3u);
  auto vis = rec_.To(kVisibility);
  ASSERT_EQ(vis.size(), 2u);
  EXPECT_EQ(vis[0].r[0], a);
  EXPECT_EQ(vis[0].r[1], 1u);
  EXPECT_EQ(vis[1].r[0], b);
  EXPECT_EQ(vis[1].r[1], 0u);
  Call(&vel_Entity_SetState, package_, 0x3u);  // the same mask: nothing
  EXPECT_EQ(rec_.To(kVisibility).size(), 2u);
}

TEST_F(ActivationTest, AssetLoadedLinksThenBindsAndRefusesAFullList) {
  uint32_t table = Alloc(616), users = Alloc(32);
  Store<uint32_t>(users, 0x111);
  Store<uint32_t>(users + 16, 0x222);
  Store<uint32_t>(table + 4 * 15, users);
  Store<uint32_t>(table + 120 + 4 * 15, 2);
  Store<uint32_t>(pk::kResourceTables + 4 * 5, table);
  Store<uint32_t>(pk::kLoadedListCount, 4095);
  Call(&vel_Entity_OnAssetLoaded, package_);
  EXPECT_NE(P(package_)->flags & pk::flag::kAssetsQueued, 0u);
  std::vector<std::string> order;
  for (const auto& c : rec_.calls) {
    if (c.target == kLink || c.target == kBind) order.push_back((c.target == kLink ? "L" : "B") + std::to_string(c.r[0]));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"L273", "L546", "B273", "B546"}));
  EXPECT_EQ(Load<uint32_t>(pk::kLoadedListCount), 4096u);
  EXPECT_EQ(Load<uint32_t>(pk::kLoadedList + 4 * 4095), 5u);
  Call(&vel_Entity_OnAssetLoaded, package_);  // the 4097th append
  EXPECT_EQ(Load<uint32_t>(pk::kLoadedListCount), 4096u);
  EXPECT_TRUE(logs_.Contains("loaded-package list is full"));
  Store<uint32_t>(pk::kResourceTables + 4 * 5, 0);
}

TEST_F(ActivationTest, EntityWordBoundsAndParentLinks) {
  Entities(2);
  vel::mem::at<PKEntity>(P(package_)->entities + 48)->renderData = 0x4242;
  EXPECT_EQ(Call<uint32_t>(&vel_PKPackage_GetEntityWord, package_, 1u), 0x4242u);
  EXPECT_EQ(Call<uint32_t>(&vel_PKPackage_GetEntityWord, package_, 2u), 0u);
  // Links: a missing parent, a bone found (7), a bone not found (255), no bone.
  uint32_t parent = Object(gobj::k3dObject), skeleton = Alloc(0x40);
  Store<uint32_t>(parent + pk::kSkeletonField, skeleton);
  Store<uint32_t>(skeleton + 0x2C, 0x9000);
  uint32_t links = MMAlloc(48);
  uint32_t rows[4][3] = {{0x10, 0xDEAD, 1}, {0x11, 0xAAAA, 0x77}, {0x12, 0xAAAA, 0x78}, {0x13, 0xAAAA, 0xFFFFFFFFu}};
  for (uint32_t i = 0; i < 4; ++i)
    for (uint32_t w = 0; w < 3; ++w) Store<uint32_t>(links + 12 * i + 4 * w, rows[i][w]);
  P(package_)->linkTable = links;
  P(package_)->linkCount = 4;
  rec_.effects[kFindHandle] = [](PPCContext& c, uint8_t*) { c.r3.u64 = c.r4.u32 == 0xAAAA ? 0x00070001u : 0xFFFFFFFFu; };
  rec_.effects[pk::kExtHandleResolve] = [&](PPCContext& c, uint8_t*) { c.r3.u64 = parent; };
  rec_.effects[kTagBone] = [](PPCContext& c, uint8_t*) { c.r3.u64 = c.r4.u32 == 0x77 ? 7 : 255; };
  Call(&vel_PKPackage_AttachPendingChildren, package_);
  auto bone = rec_.To(kTag3dChild);
  ASSERT_EQ(bone.size(), 1u);
  EXPECT_EQ(bone[0].r[2], 0x11u);
  EXPECT_EQ(bone[0].r[4], 7u);
  auto plain = rec_.To(kTagChild);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].r[2], 0x12u);
  EXPECT_EQ(plain[1].r[2], 0x13u);
  EXPECT_EQ(P(package_)->linkTable, 0u);
  EXPECT_EQ(P(package_)->linkCount, 0u);
}

}  // namespace
}  // namespace tavel::test
