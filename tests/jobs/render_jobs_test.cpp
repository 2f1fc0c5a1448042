#include <set>

#include "base/recursive_lock.h"
#include "call_recorder.h"
#include "job_fixture.h"
#include "jobs/job_pool.h"
#include "jobs/render_jobs.h"

namespace tavel::test {
namespace {

namespace rj = vel::jobs::render;

class RenderJobTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    g_recorder = &recorder_;
    for (uint32_t a : {rj::kSetupViewConstants, rj::kRenderListSort, rj::kBuildPackets, rj::kSubmitHierarchy,
                       rj::kSubmitWithEmbeddedWindows, rj::kLightComputeContribution, rj::kUpdateLightSet,
                       rj::kSubmitMeshes, rj::kGetViewData, rj::kCullScene, rj::kBuildView, rj::kIsOutsidePlaneSet,
                       rj::kFindCameraIndex, rj::kPrepareObjectPacket, rj::kGetResourceByHandle,
                       rj::kResourceRelease}) {
      Double(a, Recorders().at(a));
    }
    // A job context over a linear allocator with room for many packets.
    uint32_t allocator = Alloc(sizeof(MMLinearAlloc));
    uint32_t buffer = Alloc(0x40000);
    Call(&vel_MMLinearAlloc_Init, allocator, buffer, 0x40000u, 0x10000u, 0u);
    jc_ = Alloc(16);
    Store<uint32_t>(jc_, vel::jobs::kContextChunk);
    Store<uint32_t>(jc_ + 12, allocator);
  }
  void TearDown() override {
    g_recorder = nullptr;
    JobTest::TearDown();
  }
  static const std::map<uint32_t, PPCFunc*>& Recorders() {
    static const std::map<uint32_t, PPCFunc*> map = {
        {rj::kSetupViewConstants, &RecordRoutine<rj::kSetupViewConstants>},
        {rj::kRenderListSort, &RecordRoutine<rj::kRenderListSort>},
        {rj::kBuildPackets, &RecordRoutine<rj::kBuildPackets>},
        {rj::kSubmitHierarchy, &RecordRoutine<rj::kSubmitHierarchy>},
        {rj::kSubmitWithEmbeddedWindows, &RecordRoutine<rj::kSubmitWithEmbeddedWindows>},
        {rj::kLightComputeContribution, &RecordRoutine<rj::kLightComputeContribution>},
        {rj::kUpdateLightSet, &RecordRoutine<rj::kUpdateLightSet>},
        {rj::kSubmitMeshes, &RecordRoutine<rj::kSubmitMeshes>},
        {rj::kGetViewData, &RecordRoutine<rj::kGetViewData>},
        {rj::kCullScene, &RecordRoutine<rj::kCullScene>},
        {rj::kBuildView, &RecordRoutine<rj::kBuildView>},
        {rj::kIsOutsidePlaneSet, &RecordRoutine<rj::kIsOutsidePlaneSet>},
        {rj::kFindCameraIndex, &RecordRoutine<rj::kFindCameraIndex>},
        {rj::kPrepareObjectPacket, &RecordRoutine<rj::kPrepareObjectPacket>},
        {rj::kGetResourceByHandle, &RecordRoutine<rj::kGetResourceByHandle>},
        {rj::kResourceRelease, &RecordRoutine<rj::kResourceRelease>},
    };
    return map;
  }
  // An item whose words from +8 are 0x1000 + offset, with floats where asked.
  uint32_t Item(uint32_t size, std::initializer_list<std::pair<uint32_t, float>> floats = {}) {
    uint32_t item = Alloc(size);
    for (uint32_t off = 8; off < size; off += 4) Store<uint32_t>(item + off, 0x1000 + off);
    for (auto [off, value] : floats) Store<float>(item + off, value);
    return item;
  }
  int32_t Counter(uint32_t address) { return static_cast<int32_t>(Load<uint32_t>(address)); }

  CallRecorder recorder_;
  uint32_t jc_ = 0;
};

// The items that only unpack their fields: each calls its one routine with
// the fields in the routine's order, the job context in its place and the
// floats in f1, f2.
TEST_F(RenderJobTest, UnpackingItemsCallTheirRoutineWithFieldsInOrder) {
  auto w = [](uint32_t off) { return 0x1000 + off; };
  constexpr uint32_t JC = 0xFFFFFFFF;  // placeholder for the job context
  constexpr uint32_t kFloatsPlace = 0xFFFFFFFE;  // the register a float argument uses up: not checked
  struct Case {
    const char* name;
    PPCFunc* execute;
    uint32_t size;
    std::vector<std::pair<uint32_t, float>> floats;
    uint32_t routine;
    std::vector<uint32_t> args;  // r3.. (JC = the job context; +28 of the view constants is an address)
    std::vector<float> fargs;
  } cases[] = {
      {"view constants", &vel_GRObjectViewConstantsJob_Execute, 32, {{20, 0.5f}}, rj::kSetupViewConstants,
       {w(8), w(12), w(16), kFloatsPlace, JC, w(24), 0 /* item + 28 */}, {0.5f}},
      {"sort", &vel_GRRenderListSortJob_Execute, 16, {}, rj::kRenderListSort, {w(8), w(12)}, {}},
      {"pass", &vel_GRRenderListPassJob_Execute, 28, {}, rj::kBuildPackets, {w(8), w(24), w(12), w(16), JC, w(20)}, {}},
      {"submit", &vel_GRObjectSubmitJob_Execute, 40, {{24, 1.5f}, {28, -2.0f}}, rj::kSubmitHierarchy,
       {w(16), w(36), w(8), w(12), JC, w(20)}, {1.5f, -2.0f}},
      {"windows", &vel_GRObjectSubmitWindowsJob_Execute, 28, {}, rj::kSubmitWithEmbeddedWindows,
       {w(12), w(24), w(8), JC, w(16), w(20)}, {}},
      {"frame", &vel_GRFrameBuildJob_Execute, 16, {}, rj::kBuildView, {rj::kRendererRecord, w(12), w(8), JC}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.calls.clear();
    uint32_t item = Item(c.size);
    for (auto [off, value] : c.floats) Store<float>(item + off, value);
    Call(c.execute, item, jc_);
    ASSERT_EQ(recorder_.calls.size(), 1u);
    const RecordedCall& call = recorder_.calls[0];
    EXPECT_EQ(call.target, c.routine);
    for (size_t i = 0; i < c.args.size(); ++i) {
      if (c.args[i] == kFloatsPlace) continue;
      uint32_t expected = c.args[i] == JC ? jc_ : c.args[i];
      if (c.routine == rj::kSetupViewConstants && i == 6) expected = item + 28;
      EXPECT_EQ(call.r[i], expected) << "argument " << i;
    }
    for (size_t i = 0; i < c.fargs.size(); ++i) EXPECT_EQ(float(call.f[i]), c.fargs[i]) << "float " << i;
  }
}

TEST_F(RenderJobTest, LightJobHoldsTheObjectLockAndLowersItsCounterOnceAfterwards) {
  uint32_t object = Alloc(700);
  vel::base::InitLock(ctx(), base(), object + rj::kObjectLock);
  Store<uint32_t>(rj::kLightJobsPending, 2);
  uint32_t owner_seen[2] = {0, 0};
  int32_t counter_seen[2] = {0, 0};
  int n = 0;
  auto inspect = [&](PPCContext&, uint8_t*) {
    owner_seen[n] = Load<uint32_t>(object + rj::kObjectLock);
    counter_seen[n++] = Counter(rj::kLightJobsPending);
  };
  recorder_.effects[rj::kLightComputeContribution] = inspect;
  recorder_.effects[rj::kUpdateLightSet] = inspect;
  uint32_t item = Alloc(16);
  Store<uint32_t>(item + 8, object);
  Store<uint32_t>(item + 12, 0x4444);
  Call(&vel_GRLightContributionJob_Execute, item, jc_);

  ASSERT_EQ(recorder_.Names(), (std::vector<std::string>{"820FD4E0", "820FD400"}));
  EXPECT_EQ(recorder_.calls[0].r[0], object);
  EXPECT_EQ(recorder_.calls[0].r[1], 0x4444u);
  EXPECT_EQ(recorder_.calls[0].r[2], jc_);
  EXPECT_EQ(recorder_.calls[1].r[0], object);
  EXPECT_EQ(recorder_.calls[1].r[1], 0x4444u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(owner_seen[i], 0u) << "lock held during call " << i;
    EXPECT_EQ(counter_seen[i], 2) << "counter untouched during call " << i;
  }
  EXPECT_EQ(Load<uint32_t>(object + rj::kObjectLock), 0u);  // released
  EXPECT_EQ(Counter(rj::kLightJobsPending), 1);
}

TEST_F(RenderJobTest, MeshListJobWalksTheListAndPassesTheUnitScaleTwice) {
  uint32_t item = Item(32);
  Store<uint32_t>(item + 12, 0);
  Call(&vel_GRMeshListSubmitJob_Execute, item, jc_);
  EXPECT_TRUE(recorder_.calls.empty());  // an empty list calls nothing

  uint32_t nodes = Alloc(3 * 12);
  for (uint32_t i = 0; i < 3; ++i) {
    Store<uint32_t>(nodes + 12 * i, 0x7000 + i);
    Store<uint32_t>(nodes + 12 * i + 8, i < 2 ? nodes + 12 * (i + 1) : 0u);
  }
  Store<uint32_t>(item + 12, nodes);
  Call(&vel_GRMeshListSubmitJob_Execute, item, jc_);
  ASSERT_EQ(recorder_.calls.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const RecordedCall& c = recorder_.calls[i];
    EXPECT_EQ(c.target, rj::kSubmitMeshes);
    std::vector<uint32_t> args(c.r, c.r + 6);
    EXPECT_EQ(args, (std::vector<uint32_t>{0x7000 + i, 0x1010, jc_, 0x1014, 0x1018, 0x101C}));
    EXPECT_EQ(float(c.f[0]), 1.0f);
    EXPECT_EQ(float(c.f[1]), 1.0f);
  }
}

TEST_F(RenderJobTest, ViewPrepareCullsCopiesTheFreshViewDataAndRaisesTheViewCounter) {
  uint32_t view = Alloc(820), first = Alloc(208), second = Alloc(208);
  for (uint32_t i = 0; i < 3; ++i) Store<uint32_t>(second + 192 + 4 * i, 0xA0 + i);
  int data_calls = 0;
  recorder_.effects[rj::kGetViewData] = [&](PPCContext& c, uint8_t*) { c.r3.u64 = data_calls++ == 0 ? first : second; };
  Store<uint32_t>(rj::kViewJobsPending, 5);
  uint32_t item = Item(32);
  Store<uint32_t>(item + 8, view);
  Call(&vel_GRViewPrepareJob_Execute, item, jc_);

  ASSERT_EQ(recorder_.Names(), (std::vector<std::string>{"8214B6C8", "8214A8D8", "8214B6C8"}));
  const RecordedCall& cull = recorder_.calls[1];
  EXPECT_EQ(std::vector<uint32_t>(cull.r, cull.r + 4), (std::vector<uint32_t>{rj::kSceneRecord, view, first, 0x101Cu}));
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Load<uint32_t>(view + 808 + 4 * i), 0xA0 + i);
  EXPECT_EQ(Counter(rj::kViewJobsPending), 6);
}

TEST_F(RenderJobTest, RenderListCollection) {
  uint32_t record = Alloc(20), source = Alloc(8);
  uint32_t item = Alloc(16);
  // A record of 0 does nothing.
  Store<uint32_t>(item + 8, 0);
  Store<uint32_t>(item + 12, source);
  Call(&vel_GRRenderListCollectJob_Execute, item, jc_);
  EXPECT_TRUE(recorder_.calls.empty());

  // Success: the block's header, the sort into block + 12, the entries byte.
  Store<uint32_t>(item + 8, record);
  Store<uint32_t>(source, 3);
  Store<uint32_t>(record + 16, 0xDEAD);
  Call(&vel_GRRenderListCollectJob_Execute, item, jc_);
  uint32_t block = Load<uint32_t>(record + 16);
  ASSERT_NE(block, 0u);
  EXPECT_EQ(Load<uint32_t>(block), 6u);
  EXPECT_EQ(Load<uint32_t>(block + 4), 0u);
  EXPECT_EQ(Load<uint8_t>(block + 8), 0u);
  for (uint32_t off = 12; off < 24; off += 4) EXPECT_EQ(Load<uint32_t>(block + off), 0u);
  ASSERT_EQ(recorder_.calls.size(), 1u);
  EXPECT_EQ(recorder_.calls[0].target, rj::kRenderListSort);
  EXPECT_EQ(recorder_.calls[0].r[0], source);
  EXPECT_EQ(recorder_.calls[0].r[1], block + 12);
  EXPECT_EQ(Load<uint8_t>(record + 12), 1u);

  // A source without entries clears the byte.
  Store<uint32_t>(source, 0);
  Call(&vel_GRRenderListCollectJob_Execute, item, jc_);
  EXPECT_EQ(Load<uint8_t>(record + 12), 0u);

  // A context that yields no block: nothing is sorted and the pointer is 0.
  recorder_.calls.clear();
  uint32_t empty = Alloc(16);
  Store<uint32_t>(empty, 0x8000);
  Store<uint32_t>(empty + 8, 0x100);  // room, but no cursor
  Call(&vel_GRRenderListCollectJob_Execute, item, empty);
  EXPECT_EQ(Load<uint32_t>(record + 16), 0u);
  EXPECT_TRUE(recorder_.calls.empty());
}

class VisibilityTest : public RenderJobTest {
 protected:
  static constexpr uint32_t kCameraIndex = 2;
  static constexpr uint32_t kVisibleMask = 0x10;

  void SetUp() override {
    RenderJobTest::SetUp();
    data_ = Alloc(400);
    for (uint32_t i = 0; i < 32; ++i) Store<uint32_t>(data_ + 4 * i, 0x500 + i);
    camera_ = Alloc(400);
    Store<uint32_t>(camera_ + 396, kVisibleMask);
    package_ = Alloc(160);
    Store<uint32_t>(package_ + 156, kVisibleMask | 1);
    Store<uint32_t>(vel::jobs::kPackageTable + 4 * 7, package_);
    view_ = Alloc(400);
    uint32_t owner = Alloc(180);
    Store<uint32_t>(owner + 176, 0xA0000001u);  // top three bits: 5
    Store<uint32_t>(view_ + 340, owner);
    item_ = Alloc(64);
    Store<uint32_t>(item_ + 8, view_);
    Store<uint32_t>(item_ + 28, Alloc(4));  // tree record, root set by the tests
    Store<uint32_t>(item_ + 36, camera_);
    Store<uint32_t>(item_ + 40, 0x33);  // camera handle
    recorder_.effects[rj::kGetViewData] = [this](PPCContext& c, uint8_t*) { c.r3.u64 = data_; };
    recorder_.effects[rj::kFindCameraIndex] = [](PPCContext& c, uint8_t*) { c.r3.u64 = kCameraIndex; };
    recorder_.effects[rj::kGetResourceByHandle] = [](PPCContext& c, uint8_t*) { c.r3.u64 = 0x9990; };
    recorder_.effects[rj::kIsOutsidePlaneSet] = [this](PPCContext& c, uint8_t*) {
      c.r3.u64 = outside_.count(c.r3.u32 - 12) ? 1 : 0;
    };
    // Objects whose +0 word is not 0 get draw data.
    recorder_.effects[rj::kPrepareObjectPacket] = [this](PPCContext& c, uint8_t*) {
      uint32_t slot = c.r3.u32, packet = c.r5.u32;
      uint32_t draws = Load<uint32_t>(slot + 4);
      Store<uint32_t>(packet + 124, draws);
      Store<uint32_t>(packet + 128, draws);
    };
    Store<uint32_t>(rj::kViewJobsPending, 3);
  }
  void Root(uint32_t node) { Store<uint32_t>(Load<uint32_t>(item_ + 28), node); }
  uint32_t Inner(uint32_t a, uint32_t b) {
    uint32_t node = Alloc(40);
    Store<uint32_t>(node + 4, a);
    Store<uint32_t>(node + 8, b);
    return node;
  }
  // A leaf with a 3D object: package index, the +344 flag, and a render slot
  // for the camera (with or without draw data).
  uint32_t Leaf(uint32_t package = 7, uint32_t flag = 1, bool draws = true, uint32_t camera = kCameraIndex) {
    uint32_t object = Alloc(520);
    Store<uint32_t>(object + 12, package);
    Store<uint32_t>(object + 344, flag);
    uint32_t other = Alloc(8), slot = Alloc(8);
    Store<uint32_t>(other, 9);
    Store<uint32_t>(slot, camera);
    Store<uint32_t>(slot + 4, draws ? 1 : 0);
    Store<uint32_t>(object + 496, other);
    Store<uint32_t>(object + 500, slot);
    uint32_t node = Alloc(40);
    Store<uint32_t>(node + 36, object);
    slots_[node] = slot;
    return node;
  }
  std::vector<uint32_t> Packets() {  // the item's list, after the view packet
    std::vector<uint32_t> out;
    uint32_t p = Load<uint32_t>(item_ + 20);
    EXPECT_EQ(Load<uint32_t>(p), 35u);
    for (p = Load<uint32_t>(p + 4); p != 0; p = Load<uint32_t>(p + 4)) out.push_back(p);
    return out;
  }
  std::vector<uint32_t> PreparedSlots() {
    std::vector<uint32_t> out;
    for (const auto& c : recorder_.To(rj::kPrepareObjectPacket)) out.push_back(c.r[0]);
    return out;
  }

  uint32_t data_ = 0, camera_ = 0, package_ = 0, view_ = 0, item_ = 0;
  std::set<uint32_t> outside_;
  std::map<uint32_t, uint32_t> slots_;
};

// Which leaves are taken: outside nodes are skipped with their subtrees; a
// leaf needs the camera's mask in its package's mask, bit 0 of +344 and a
// render slot for the camera; only packets with draw data are linked.
TEST_F(VisibilityTest, TraversalTakesVisibleObjectsTheCameraSees) {
  uint32_t taken = Leaf();
  uint32_t no_draw = Leaf(7, 1, false);
  uint32_t hidden_flag = Leaf(7, 0);
  uint32_t other_package = Leaf(8);  // package 8 has no record
  uint32_t high_package = Leaf(5000);
  uint32_t other_camera = Leaf(7, 1, true, 1);
  uint32_t culled = Leaf();
  uint32_t culled_subtree = Inner(Leaf(), Leaf());
  outside_ = {culled, culled_subtree};
  Root(Inner(Inner(Inner(taken, no_draw), Inner(hidden_flag, other_package)),
             Inner(Inner(high_package, other_camera), Inner(culled, culled_subtree))));
  Call(&vel_GRViewVisibilityJob_Execute, item_, jc_);

  EXPECT_EQ(PreparedSlots(), (std::vector<uint32_t>{slots_[no_draw], slots_[taken]}));  // child +8 first
  for (const auto& c : recorder_.To(rj::kPrepareObjectPacket)) {
    EXPECT_EQ(c.r[1], data_);
    EXPECT_EQ(c.r[3], jc_);
  }
  for (const auto& c : recorder_.To(rj::kIsOutsidePlaneSet)) EXPECT_EQ(c.r[1], data_ + 316);
  auto packets = Packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], recorder_.To(rj::kPrepareObjectPacket)[1].r[2]);
  EXPECT_EQ(Load<uint32_t>(item_ + 24), packets[0]);  // tail
  // The camera: resolved by handle, its index found, released at the end, then the counter lowered.
  EXPECT_EQ(recorder_.To(rj::kGetResourceByHandle)[0].r[0], 0x33u);
  EXPECT_EQ(recorder_.To(rj::kFindCameraIndex)[0].r[0], 0x33u);
  ASSERT_EQ(recorder_.To(rj::kResourceRelease).size(), 1u);
  EXPECT_EQ(recorder_.To(rj::kResourceRelease)[0].r[0], 0x9990u);
  EXPECT_EQ(recorder_.Names().back(), "82172C38");
  EXPECT_EQ(Counter(rj::kViewJobsPending), 2);
}

// A chain whose inner nodes each hold a leaf and the next inner node: the
// stack fills up after 64 levels and deeper nodes are never visited.
TEST_F(VisibilityTest, TraversalNeverHoldsMoreThan64PendingNodes) {
  constexpr uint32_t kLevels = 80;
  std::vector<uint32_t> inner(kLevels), leaves(kLevels);
  uint32_t next = 0;
  for (uint32_t i = kLevels; i-- > 0;) {
    leaves[i] = Leaf();
    inner[i] = Inner(leaves[i], next != 0 ? next : Leaf());
    next = inner[i];
  }
  Root(inner[0]);
  Call(&vel_GRViewVisibilityJob_Execute, item_, jc_);
  std::set<uint32_t> tested;
  for (const auto& c : recorder_.To(rj::kIsOutsidePlaneSet)) tested.insert(c.r[0] - 12);
  for (uint32_t i = 0; i < kLevels; ++i) {
    EXPECT_EQ(tested.count(inner[i]), i < 64 ? 1u : 0u) << "inner " << i;
    EXPECT_EQ(tested.count(leaves[i]), i < 64 ? 1u : 0u) << "leaf " << i;
  }
  EXPECT_EQ(Packets().size(), 64u);
}

// The view's own packet: header always; with a weight above zero the view
// data's two matrices, the owner's top three bits and the submissions of the
// view object and then its listed objects, last first.
TEST_F(VisibilityTest, ViewPacketAndOwnSubmissions) {
  Store<uint32_t>(item_ + 40, 0);  // no camera resource
  Call(&vel_GRViewVisibilityJob_Execute, item_, jc_);
  uint32_t packet = Load<uint32_t>(item_ + 20);
  EXPECT_EQ(Load<uint32_t>(packet + 12), 6u);
  EXPECT_TRUE(recorder_.To(rj::kSubmitHierarchy).empty());  // weight 0
  EXPECT_TRUE(recorder_.To(rj::kGetResourceByHandle).empty());
  EXPECT_TRUE(recorder_.To(rj::kResourceRelease).empty());

  recorder_.calls.clear();
  uint32_t list = Alloc(8);
  Store<uint32_t>(list, 0x61);
  Store<uint32_t>(list + 4, 0x62);
  Store<uint32_t>(item_ + 12, list);
  Store<uint32_t>(item_ + 16, 2);
  Store<float>(item_ + 52, 0.25f);
  Store<uint32_t>(item_ + 20, 0);
  Store<uint32_t>(item_ + 24, 0);
  Call(&vel_GRViewVisibilityJob_Execute, item_, jc_);
  packet = Load<uint32_t>(item_ + 20);
  EXPECT_EQ(Load<uint32_t>(packet), 35u);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(Load<uint32_t>(packet + 40 + 4 * i), 0x500 + 16 + i);  // d + 64
    EXPECT_EQ(Load<uint32_t>(packet + 104 + 4 * i), 0x500 + i);      // d
  }
  EXPECT_EQ(Load<uint32_t>(packet + 36), 5u);
  auto submits = recorder_.To(rj::kSubmitHierarchy);
  ASSERT_EQ(submits.size(), 3u);
  EXPECT_EQ(submits[0].r[0], view_);
  EXPECT_EQ(submits[1].r[0], 0x62u);
  EXPECT_EQ(submits[2].r[0], 0x61u);
  for (const auto& c : submits) {
    EXPECT_EQ(c.r[1], packet + 24);
    EXPECT_EQ(c.r[4], jc_);
  }
}

}  // namespace
}  // namespace tavel::test
