// The per-frame world update: 3D-object and emitter jobs, their time steps,
// the bone-child lists, and the order of the whole update.
#include <gtest/gtest.h>

#include "gameobj_fixture.h"
#include "jobs/job_queue.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;

constexpr uint32_t kDeactivatableUpdate = 14, kCutscenes = 15, kCallBuffer = 16;
constexpr uint32_t kWpEngineScaleWord = 0x824E56D0u, kWpPhaseWord = 0x8249BCC8u;

class WorldPassTest : public GameObjTest {
 protected:
  void SetUp() override {
    GameObjTest::SetUp();
    // The job queue records the posts: (job record, group) and the step stored in it.
    Double(0x821B5F88u, &RecordPost);  // vel_MTJobQueue_Post
    g_posts.clear();
    std::memset(vel::mem::at<uint8_t>(g::kManager), 0, sizeof(GOGameObjMgr));
    Store<float>(kWpEngineScaleWord, 2.0f);
    uint32_t package = Alloc(0x200);
    Store<float>(package + 0x1D8, 0.5f);
    Store<uint32_t>(kPackageTable + 4 * 3, package);
  }
  struct Post {
    uint32_t job, group;
    float step;
  };
  static inline std::vector<Post> g_posts;
  static void RecordPost(PPCContext& c, uint8_t* b) {
    g_posts.push_back({c.r3.u32, c.r4.u32, kiln::memory::Load<float>(b, c.r3.u32 + 8)});
  }
  uint32_t InWorld(uint32_t type, uint32_t flags, uint16_t package = 3) {
    uint32_t o = Alloc(0x300);
    Call(&vel_GOGameObj_Construct, o, 0u, type);
    Go(o)->flags = flags;
    Go(o)->package = package;
    auto& head = Rec<GOGameObjMgr>(g::kManager)->worldLists[type - 257];
    if (head == 0) {
      head = o;
    } else {
      uint32_t last = head;
      while (Go(last)->worldNext != 0) last = Go(last)->worldNext;
      Go(last)->worldNext = o;
    }
    return o;
  }
  // A model instance whose counter holds n.
  void Counter(uint32_t o, uint32_t n) {
    uint32_t model = Alloc(0x60), r = Alloc(0x60), c = Alloc(4);
    Store<uint32_t>(o + 0x154, model);
    Store<uint32_t>(model + 0x48, r);
    Store<uint32_t>(r + 0x5C, c);
    Store<uint32_t>(c, n);
  }
};

TEST_F(WorldPassTest, HiddenThreeDObjectsRunOnlyAtCounterOne) {
  struct Case {
    uint32_t flags, counter;
    bool posted;
  };
  const Case cases[] = {{g::kHidden, 1, true},  {g::kHidden, 0, false}, {g::kHidden, 2, false},
                        {g::kHidden | g::kKilled, 1, false}, {g::kNoUpdate, 1, true}, {0, 0, true},
                        {g::kKilled, 1, false}};
  std::vector<uint32_t> expect;
  for (const Case& c : cases) {
    uint32_t o = InWorld(258, c.flags);
    Counter(o, c.counter);
    if (c.posted) expect.push_back(o + 0x288);
  }
  uint32_t hidden_emitter = InWorld(259, g::kHidden);
  (void)hidden_emitter;
  Call(&vel_GOGameObjMgrBC_Update3dObjects, 1.0f);
  Call(&vel_GOGameObjMgrBC_UpdateEmitters, 1.0f);
  std::vector<uint32_t> posted;
  for (const Post& p : g_posts) posted.push_back(p.job);
  EXPECT_EQ(posted, expect);
}

TEST_F(WorldPassTest, TimeStepFlagsAndJobGroups) {
  struct Case {
    uint32_t flags;
    uint16_t package;
    float scale, step;
  };
  const Case cases[] = {{0, 3, 1.0f, 0.5f},
                        {g::kNoPackageScale, 3, 1.0f, 1.0f},
                        {g::kUnscaled, 3, 1.0f, 0.25f},
                        {g::kNoPackageScale | g::kUnscaled, 3, 3.0f, 1.5f},
                        {0, 4096, 1.0f, 1.0f}};
  for (const Case& c : cases) Go(InWorld(259, c.flags, c.package))->timeScale = c.scale;
  Call(&vel_GOGameObjMgrBC_UpdateEmitters, 1.0f);
  ASSERT_EQ(g_posts.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(g_posts[i].step, cases[i].step) << i;
    EXPECT_EQ(g_posts[i].group, 0u);
    EXPECT_EQ(Load<uint32_t>(g_posts[i].job + 4) & 0x2, 0x2u);
  }
  g_posts.clear();
  uint32_t a = InWorld(258, 0), b = InWorld(258, 0);
  uint32_t block_a = Alloc(0x60), block_b = Alloc(0x60);
  Store<uint32_t>(a + 0x150, block_a);
  Store<uint32_t>(b + 0x150, block_b);
  Store<uint32_t>(block_b + 0x48, 1);
  Call(&vel_GOGameObjMgrBC_Update3dObjects, 1.0f);
  ASSERT_EQ(g_posts.size(), 2u);
  EXPECT_EQ(g_posts[0].group, 0u);
  EXPECT_EQ(g_posts[1].group, 1u);
}

TEST_F(WorldPassTest, BoneChildListsAndTheirBound) {
  auto* m = Rec<GOGameObjMgr>(g::kManager);
  uint32_t plain_children = InWorld(258, 0), both = InWorld(258, 0), first = InWorld(258, 0);
  Store<uint32_t>(plain_children + 0x12C, 0x4);
  Store<uint32_t>(both + 0x12C, 0x04000004u);
  Store<uint32_t>(first + 0x12C, 0x4);
  for (uint32_t parent : {plain_children, both, first}) {
    for (uint32_t i = 0; i < 3; ++i) {
      uint32_t c = NewObject();
      if (parent != plain_children && i == 1) Go(c)->bone = 2;
      Go(c)->nextSibling = Go(parent)->firstChild;
      Go(parent)->firstChild = c;
    }
  }
  Call(&vel_GOGameObjMgrBC_Update3dObjects, 1.0f);
  EXPECT_EQ(m->boneChildCount, 2u);
  EXPECT_EQ(m->boneChildren[0], both);
  EXPECT_EQ(m->boneChildren[1], first);
  EXPECT_EQ(m->boneChildCount2, 1u);
  EXPECT_EQ(m->boneChildren2[0], both);
  EXPECT_EQ(Go(plain_children)->flags & g::kReleaseBlocked, 0u);
  EXPECT_NE(Go(both)->flags & g::kReleaseBlocked, 0u);
  // A full first list refuses the 4097th entry: the word after it is untouched.
  Go(first)->flags = 0;
  m->boneChildCount = 4096;
  m->boneChildCount2 = 0;
  Go(both)->flags = 0;
  Call(&vel_GOGameObjMgrBC_Update3dObjects, 1.0f);
  EXPECT_EQ(m->boneChildCount, 4096u);
  EXPECT_EQ(m->boneChildCount2, 1u);  // the count word after the first list is only the second list's
  EXPECT_EQ(Go(first)->flags & g::kReleaseBlocked, 0u);
}

TEST_F(WorldPassTest, TheWorldUpdateRunsItsStepsInOrder) {
  Synthetic("vel_DeactivatableList_Update", &RecordRoutine<kDeactivatableUpdate>);
  Synthetic("vel_CSCutsceneMgr_Update", &RecordRoutine<kCutscenes>);
  Synthetic("vel_APICallBuffer_Reset", &RecordRoutine<kCallBuffer>);
  auto* t = Thread();
  t->scratchBase = Alloc(4096);
  t->scratchCapacity = 4096;
  t->scratchUsed = 16;
  auto* m = Rec<GOGameObjMgr>(g::kManager);
  m->deactivatable = 0x1234;
  m->boneChildCount = 7;
  m->boneChildCount2 = 9;
  InWorld(259, 0);
  for (uint32_t phase : {1u, 0u, 3u}) {
    Store<uint32_t>(kWpPhaseWord, phase);
    rec_.calls.clear();
    g_posts.clear();
    t->scratchUsed = 16;
    Call(&vel_GOGameObjMgrBC_UpdateWorld, 0.5f);
    EXPECT_EQ(Load<uint32_t>(kWpPhaseWord), phase == 1 ? 2u : phase);
  }
  EXPECT_EQ(rec_.Names(), (std::vector<std::string>{"0000000E", "0000000F", "00000010"}));
  EXPECT_EQ(Args(kDeactivatableUpdate), std::vector<uint32_t>{0x1234});
  const RecordedCall reset = rec_.To(kCallBuffer).at(0);
  EXPECT_EQ(std::vector<uint32_t>(reset.r, reset.r + 3), (std::vector<uint32_t>{0x8249C350u, 256, 12288}));
  EXPECT_EQ(rec_.To(kCutscenes)[0].f[0], 0.5);
  EXPECT_EQ(Load<uint32_t>(0x824E5C98u), 16u);
  EXPECT_EQ(m->boneChildCount | m->boneChildCount2, 0u);
  EXPECT_EQ(Load<uint32_t>(0x8249C348u), t->scratchBase + 16);
  EXPECT_EQ(Load<uint32_t>(0x8249C34Cu), 0u);
  EXPECT_EQ(t->scratchUsed, 16u + 2048u);  // the animation flush gives it back
  EXPECT_EQ(g_posts.size(), 1u);
}

}  // namespace
}  // namespace tavel::test
