// The per-frame update: screen-space UV words, the cutscene hold, the gate's
// answers and the forced cases, motion-trail sub-steps, material animations,
// LOD levels per view and the cross-fades.
#include <cstring>
#include <map>

#include "obj3d_fixture.h"

namespace tavel::test {
namespace {

constexpr uint32_t kTick = 0x820DC400u, kReset = 0x820AEC50u, kHandleAlloc = 0x820F5F48u;
constexpr uint32_t kFrameStepTag = 0x5E7B0020u, kLinksTag = 0x5E7B0021u, kPrepareTag = 0x5E7B0022u,
                   kPassTag = 0x5E7B0023u, kPoseTag = 0x5E7B0024u, kSpecularTag = 0x5E7B0025u,
                   kMatUpdateTag = 0x5E7B0026u, kBeyondTag = 0x5E7B0027u, kLayoutTag = 0x5E7B0028u,
                   kBoundsTag = 0x5E7B0029u;
constexpr uint32_t kTrailSlots = 0x824D7804u;

class Obj3dFrameUpdate : public Obj3dTest {
 protected:
  void SetUp() override {
    Obj3dTest::SetUp();
    Double(kTick, &RecordRoutine<kTick>);
    Double(kReset, &RecordRoutine<kReset>);
    Double(kHandleAlloc, &RecordRoutine<kHandleAlloc>);
    DoubleName("vel_GOGameObj_FrameStep", &RecordRoutine<kFrameStepTag>);
    DoubleName("vel_GOGameObj_UpdateAttachedLinks", &RecordRoutine<kLinksTag>);
    DoubleName("vel_ANAnimTree_PrepareFrame", &RecordRoutine<kPrepareTag>);
    DoubleName("vel_ANAnimTree_EvaluatePass", &RecordRoutine<kPassTag>);
    DoubleName("vel_ANAnimNode_GetPose", &RecordRoutine<kPoseTag>);
    DoubleName("vel_ANPose_ComputeLayout", &RecordRoutine<kLayoutTag>);
    DoubleName("vel_ANAnimTree_ComputeBounds", &RecordRoutine<kBoundsTag>);
    DoubleName("vel_3dObj_UpdateSpecularFromLights", &RecordRoutine<kSpecularTag>);
    DoubleName("vel_MaterialAnimInstance_Update", &RecordRoutine<kMatUpdateTag>);
    DoubleName("vel_GRMotionTrail_IsBeyondDistance", &RecordRoutine<kBeyondTag>);
    recorder_.effects[kTick] = [this](PPCContext& c, uint8_t*) { c.r3.u64 = gate_answer_; };
    recorder_.effects[kHandleAlloc] = [](PPCContext& c, uint8_t*) { c.r3.u64 = 0x00420001u; };
    recorder_.effects[kBeyondTag] = [this](PPCContext& c, uint8_t*) { c.r3.u64 = beyond_.count(c.r3.u32) ? 1 : 0; };
    // Evaluation passes keep the step record's sub-step time and index.
    recorder_.effects[kPassTag] = [this](PPCContext& c, uint8_t* b) {
      passes_.push_back({kiln::memory::Load<float>(b, c.r4.u32 + 92), kiln::memory::Load<uint32_t>(b, c.r4.u32 + 96),
                         kiln::memory::Load<uint32_t>(b, c.r4.u32 + 100), kiln::memory::Load<float>(b, c.r4.u32 + 88)});
    };
    SetTuning("3d objects: scaled time of a long step", 100.0f);
    SetTuning("3d objects: sub-step divisor factor of a long step", 4.0f);
    object_ = NewObject();
    R<Obj3d>(object_)->motionTrailSlot = -1;
    tree_ = Alloc(112);
    std::memset(R<uint8_t>(tree_), 0, 112);
    Store<float>(tree_ + 28, 1.0f);  // speed scale
    Data()->animTree = tree_;
  }
  Obj3dInstanceData* Data() { return R<Obj3dInstanceData>(R<Obj3d>(object_)->instanceData); }
  struct Pass {
    float time;
    uint32_t index, count;
    float scaled;
  };
  // A trail of the object's slot 5: enabled bit, byte 32, sampling rate.
  uint32_t Trails(uint32_t count) {
    const uint32_t array = Alloc(432 * count);
    std::memset(R<uint8_t>(array), 0, 432 * count);
    Store<uint32_t>(kTrailSlots + 16 * 5, array);
    Store<uint32_t>(kTrailSlots + 16 * 5 + 4, count);
    R<Obj3d>(object_)->motionTrailSlot = 5;
    return array;
  }
  void SetTrail(uint32_t trail, bool enabled, uint8_t byte32, float rate) {
    Store<uint32_t>(trail + 200, enabled ? 0x3u : 0x2u);
    Store<uint8_t>(trail + 32, byte32);
    const uint32_t resource = Alloc(576);
    Store<float>(resource + 544, rate);
    Store<uint32_t>(trail + 376, resource);
  }
  // A model of four levels starting at 0, 10, 20 and 30.
  void UseLodModel() {
    const uint32_t model = Alloc(160);
    Store<uint32_t>(model + 148, 4);
    const float starts[4] = {0, 10, 20, 30};
    for (uint32_t i = 0; i < 4; ++i) Store<float>(model + 132 + 4 * i, starts[i]);
    Data()->model = model;
  }
  uint32_t object_ = 0, tree_ = 0, gate_answer_ = 0x20;
  std::map<uint32_t, bool> beyond_;
  std::vector<Pass> passes_;
};

TEST_F(Obj3dFrameUpdate, ScreenSpaceUVWordsForTwoDisplayRatios) {
  R<Obj3d>(object_)->flags = vel::objects3d::kSharedInstance;  // the update stops after the frame step
  const uint32_t block = Alloc(88);
  std::memset(R<uint8_t>(block), 0, 88);
  R<Obj3d>(object_)->screenUVTransform = block;
  const float m[16] = {2, 0.5f, 0, 0, 3, 4, 0, 0, 0, 0, 1, 0, 1, -1, 0, 1};
  for (uint32_t i = 0; i < 16; ++i) Store<float>(block + 4 * i, m[i]);
  struct Case {
    uint32_t width, height;
    float want[6];
  } cases[] = {
      {1024, 512, {2, 1.5f, -0.25f, 1, 4, -3}},   // a = 2
      {512, 512, {2, 3, -1, 0.5f, 4, -2.75f}},    // a = 1
  };
  for (const Case& c : cases) {
    Store<uint32_t>(0x824E4E08u, c.width);
    Store<uint32_t>(0x824E4E0Cu, c.height);
    Call(&vel_3dObj_Update, object_, 0.5f);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Load<float>(block + 64 + 4 * i), c.want[i]) << c.width << " " << i;
  }
  EXPECT_EQ(recorder_.To(kFrameStepTag).size(), 2u);
}

TEST_F(Obj3dFrameUpdate, CutsceneHoldsTheObjectStill) {
  const uint32_t cutscene = Alloc(336), clip = Alloc(16);
  Store<uint32_t>(tree_ + 92, cutscene);
  Store<uint32_t>(cutscene + 12, clip);
  Store<float>(clip + 8, 0.0f);
  Store<float>(cutscene + 328, 0.0f);
  Call(&vel_3dObj_Update, object_, 0.5f);
  EXPECT_TRUE(recorder_.calls.empty());
  Store<uint32_t>(object_ + 196, 1);  // with attached links: only their refresh
  Call(&vel_3dObj_Update, object_, 0.5f);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"5E7B0021"}));
  // A running cutscene clip, or time on the cutscene: the update runs (forced).
  for (float clip_time : {0.25f, 0.0f}) {
    recorder_.calls.clear();
    Store<float>(clip + 8, clip_time);
    Store<float>(cutscene + 328, clip_time == 0.0f ? 1.0f : 0.0f);
    Call(&vel_3dObj_Update, object_, 0.5f);
    EXPECT_EQ(recorder_.To(kFrameStepTag).size(), 1u);
    EXPECT_EQ(recorder_.To(kPassTag).size(), 1u);
  }
}

TEST_F(Obj3dFrameUpdate, GateAnswersAndForcedUpdates) {
  struct Case {
    const char* name;
    uint32_t answer, flags;
    bool animates;
    float time;  // handed to the skeleton step
  } cases[] = {
      {"update now", 0x10, 0, true, 0.75f},
      {"skip", 0x20, 0, false, 0},
      {"beyond range", 0x40, 0, false, 0},
      {"forced over a skip", 0x20, 0x00100000u, true, 0.5f},
      {"forced over update now", 0x10, 0x00100000u, true, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.calls.clear();
    passes_.clear();
    gate_answer_ = c.answer;
    R<Obj3d>(object_)->flags = c.flags | 0x2000u;
    Data()->gate.accumulated = 0.75f;
    Call(&vel_3dObj_UpdateAnimation, object_, 0.5f);
    EXPECT_EQ(R<Obj3d>(object_)->flags & 0x2000u, 0u);
    const auto ticks = recorder_.To(kTick);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0].r[0], R<Obj3d>(object_)->instanceData + 80);
    EXPECT_EQ(ticks[0].f[0], 0.5);
    EXPECT_EQ(recorder_.To(kReset).size(), c.animates ? 1u : 0u);
    ASSERT_EQ(passes_.size(), c.animates ? 1u : 0u);
    if (c.animates) {
      EXPECT_EQ(passes_[0].scaled, c.time);
      EXPECT_EQ(recorder_.To(kReset)[0].r[2], 0u);  // thresholds not recomputed
      EXPECT_EQ(R<Obj3d>(object_)->flags & 1u, 1u);
    }
    EXPECT_EQ(recorder_.To(kSpecularTag).size(), 1u);
  }
}

// A shared instance only rebuilds its slot table when the count changed.
TEST_F(Obj3dFrameUpdate, SharedInstanceNeverAnimates) {
  Double(0x820E3138u, &RecordRoutine<0x820E3138u>);
  Double(0x820E3060u, &RecordRoutine<0x820E3060u>);
  const uint32_t model = Alloc(160);
  Store<uint32_t>(model + 108, 2);
  Data()->model = model;
  R<Obj3d>(object_)->flags = vel::objects3d::kSharedInstance;
  R<Obj3d>(object_)->materialSlotCount = uint16_t{1};
  gate_answer_ = 0x10;
  Call(&vel_3dObj_UpdateAnimation, object_, 0.5f);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"5E7B0020", "820E3138", "820E3060"}));
  R<Obj3d>(object_)->materialSlotCount = uint16_t{2};
  recorder_.calls.clear();
  Call(&vel_3dObj_UpdateAnimation, object_, 0.5f);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"5E7B0020"}));
}

TEST_F(Obj3dFrameUpdate, MotionTrailSubSteps) {
  struct Case {
    const char* name;
    float t;
    std::vector<std::tuple<bool, uint8_t, float, bool>> trails;  // enabled, byte 32, rate, beyond
    uint32_t n;
  } cases[] = {
      {"no trail", 0.5f, {}, 1},
      {"one trail: int(0.5 x 10) + 1", 0.5f, {{true, 0, 10.0f, false}}, 6},
      {"the largest counting rate", 0.5f,
       {{true, 0, 4.0f, false}, {false, 0, 100.0f, false}, {true, 1, 100.0f, false}, {true, 0, 100.0f, true},
        {true, 0, 10.0f, false}},
       6},
      {"no counting trail", 0.5f, {{false, 0, 10.0f, false}}, 1},
      {"zero rate", 0.5f, {{true, 0, 0.0f, false}}, 1},
      {"long step: d = s x 4", 200.0f, {{true, 0, 10.0f, false}}, 3},  // q = 10 / 800, 200 x q = 2.5
      {"huge rate: capped", 0.5f, {{true, 0, 1.0e9f, false}}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    passes_.clear();
    beyond_.clear();
    if (c.trails.empty()) {
      R<Obj3d>(object_)->motionTrailSlot = -1;
    } else {
      const uint32_t array = Trails(uint32_t(c.trails.size()));
      for (uint32_t i = 0; i < c.trails.size(); ++i) {
        const auto& [enabled, byte32, rate, beyond] = c.trails[i];
        SetTrail(array + 432 * i, enabled, byte32, rate);
        if (beyond) beyond_[array + 432 * i] = true;
      }
    }
    Call(&vel_3dObj_AnimateSkeleton, object_, c.t);
    ASSERT_EQ(passes_.size(), c.n);
    for (uint32_t i = 0; i < c.n; ++i) {
      EXPECT_EQ(passes_[i].index, i);
      EXPECT_EQ(passes_[i].count, c.n);
      EXPECT_EQ(passes_[i].time, c.t / float(c.n));
      EXPECT_EQ(passes_[i].scaled, c.t);
    }
  }
  EXPECT_EQ(logs_.Count("sub-steps asked for"), 1u);
}

TEST_F(Obj3dFrameUpdate, SkeletonStepRefusalsAndTreeFlags) {
  // Flag 0x20 without a clip slot: never animated.
  R<Obj3d>(object_)->flags = 0x20u;
  Call(&vel_3dObj_AnimateSkeleton, object_, 0.5f);
  EXPECT_TRUE(passes_.empty());
  // Seen by the current camera: animated.
  const uint32_t slot = Alloc(48);
  R<Obj3d>(object_)->clipSlot = slot;
  Store<uint32_t>(slot + 8, 0x4u);
  Store<uint32_t>(0x8249C204u, 0x6u);
  Store<float>(slot + 16, 50.0f);
  Call(&vel_3dObj_AnimateSkeleton, object_, 0.5f);
  EXPECT_EQ(passes_.size(), 1u);
  // Clip distance 40 below the camera distance 50: not animated; 50: animated.
  Data()->animClipDistance = 40.0f;
  Call(&vel_3dObj_AnimateSkeleton, object_, 0.5f);
  EXPECT_EQ(passes_.size(), 1u);
  Data()->animClipDistance = 50.0f;
  // A stale layout: the layout is computed and the bounds after the pass.
  Store<uint32_t>(tree_ + 80, 0x5u);
  Store<uint32_t>(0x824E5A90u, 77u);
  recorder_.calls.clear();
  Call(&vel_3dObj_AnimateSkeleton, object_, 0.5f);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"5E7B0028", "5E7B0023", "5E7B0024", "5E7B0029"}));
  EXPECT_EQ(recorder_.calls[0].r[0], tree_);
  EXPECT_EQ(recorder_.calls[2].r[0], tree_);  // no root node: the tree itself
  EXPECT_EQ(Load<uint32_t>(tree_ + 80), 0x4u);
  EXPECT_EQ(Load<uint32_t>(tree_ + 84), 77u);
}

TEST_F(Obj3dFrameUpdate, MaterialAnimationsFollowTheSkeletonOrEveryFrame) {
  const uint32_t table = Alloc(12), list = Alloc(8), record = Alloc(36), instance = Alloc(640);
  std::memset(R<uint8_t>(table), 0, 12);
  Store<uint32_t>(table + 8, record);
  Store<uint32_t>(record, instance);
  Store<uint32_t>(list, 1);  // material 1 has no record
  Store<uint32_t>(list + 4, 2);
  Data()->materialInstances = table;
  Data()->animatedMaterials = list;
  Data()->animatedMaterialCount = uint16_t{2};
  R<Obj3d>(object_)->go.handle = 0xFFFFFFFFu;
  gate_answer_ = 0x20;
  Call(&vel_3dObj_UpdateAnimation, object_, 0.5f);
  EXPECT_TRUE(recorder_.To(kMatUpdateTag).empty());
  gate_answer_ = 0x10;
  Data()->gate.accumulated = 1.5f;
  Call(&vel_3dObj_UpdateAnimation, object_, 0.5f);
  auto updates = recorder_.To(kMatUpdateTag);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].r[0], instance);
  EXPECT_EQ(updates[0].f[0], 1.5);  // the skeleton's time
  EXPECT_EQ(updates[0].r[2], 2u);
  EXPECT_EQ(updates[0].r[3], 0x00420001u);
  EXPECT_EQ(R<Obj3d>(object_)->go.handle, 0x00420001u);
  // Every frame (0x00200000) with the gate skipping: the frame time.
  R<Obj3d>(object_)->flags = 0x00200000u;
  gate_answer_ = 0x20;
  Call(&vel_3dObj_UpdateAnimation, object_, 0.5f);
  updates = recorder_.To(kMatUpdateTag);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[1].f[0], 0.5);
  EXPECT_EQ(recorder_.To(kHandleAlloc).size(), 1u);
}

// Thresholds [0, 10, 20, 30]; overrides -1.0 (the model's) and 0.0 (replaces).
TEST_F(Obj3dFrameUpdate, LodLevelForADistance) {
  UseLodModel();
  R<Obj3d>(object_)->go.flags = 0x81u;
  struct Case {
    float distance;
    float override1;
    int32_t want;
  } cases[] = {{5, -1, 0}, {15, -1, 1}, {100, -1, 3}, {10, -1, 1}, {9.5f, -1, 0}, {-1, -1, 0}, {5, 0, 1}};
  for (const Case& c : cases) {
    Data()->lodOverrides[1] = c.override1;
    EXPECT_EQ(Call<int32_t>(&vel_3dObj_SelectLodLevel, object_, c.distance), c.want) << c.distance << " " << c.override1;
  }
  R<Obj3d>(object_)->go.flags = 0x01u;
  EXPECT_EQ(Call<int32_t>(&vel_3dObj_SelectLodLevel, object_, 5.0f), -1);
  R<Obj3d>(object_)->go.flags = 0x81u;
  Data()->model = 0u;
  EXPECT_EQ(Call<int32_t>(&vel_3dObj_SelectLodLevel, object_, 5.0f), -1);
}

TEST_F(Obj3dFrameUpdate, ViewDistanceCrossFadesAndTheirSteps) {
  UseLodModel();
  auto* o = R<Obj3d>(object_);
  o->go.flags = 0x81u;
  o->fadeDistance = 50.0f;
  for (auto& v : o->lodViews) v.level = 255, v.fadingLevel = 255;
  Store<float>(0x824E0D18u, 1.0f);  // duration
  // First level on view 2: no old level, so no cross-fade.
  Call(&vel_3dObj_SetViewDistance, object_, 2u, 5.0f);
  EXPECT_EQ(o->lodViews[2].level, 0u);
  EXPECT_EQ(o->lodViews[2].fadingLevel, 255u);
  EXPECT_EQ(float(o->lodViews[2].distance), 5.0f);
  EXPECT_EQ(uint32_t(o->lodTransitionMask), 0u);
  // Level 0 -> 1 within the fade distance: cross-fade from 0.
  Call(&vel_3dObj_SetViewDistance, object_, 2u, 15.0f);
  EXPECT_EQ(o->lodViews[2].level, 1u);
  EXPECT_EQ(o->lodViews[2].fadingLevel, 0u);
  EXPECT_EQ(uint32_t(o->lodTransitionMask), 0x4u);
  // Another change while it runs: left alone.
  Call(&vel_3dObj_SetViewDistance, object_, 2u, 25.0f);
  EXPECT_EQ(o->lodViews[2].level, 1u);
  // Steps of 0.5 (clock 0.25 / unit 0.5, duration 1): 0.5, exactly 1.0 (runs on), then beyond.
  Store<float>(0x824E5A8Cu, 0.25f);
  Store<float>(0x824E56D0u, 0.5f);
  const float progress[3] = {0.5f, 1.0f, 0.0f};
  for (int i = 0; i < 3; ++i) {
    Call(&vel_3dObj_UpdateAnimation, object_, 0.5f);
    EXPECT_EQ(float(o->lodViews[2].progress), progress[i]) << i;
    EXPECT_EQ(uint32_t(o->lodTransitionMask), i < 2 ? 0x4u : 0u) << i;
  }
  EXPECT_EQ(o->lodViews[2].fadingLevel, 255u);
  // Beyond the fade distance, or with flag 0x200: the level switches at once.
  Call(&vel_3dObj_SetViewDistance, object_, 2u, 60.0f);
  EXPECT_EQ(o->lodViews[2].level, 3u);
  EXPECT_EQ(uint32_t(o->lodTransitionMask), 0u);
  o->flags = 0x200u;
  Call(&vel_3dObj_SetViewDistance, object_, 2u, 15.0f);
  EXPECT_EQ(o->lodViews[2].level, 1u);
  EXPECT_EQ(o->lodViews[2].fadingLevel, 255u);
  // Duration 0.0: a running cross-fade ends on the next update.
  o->flags = 0u;
  Call(&vel_3dObj_SetViewDistance, object_, 2u, 5.0f);
  ASSERT_EQ(uint32_t(o->lodTransitionMask), 0x4u);
  Store<float>(0x824E0D18u, 0.0f);
  Call(&vel_3dObj_UpdateAnimation, object_, 0.5f);
  EXPECT_EQ(uint32_t(o->lodTransitionMask), 0u);
  EXPECT_EQ(o->lodViews[2].fadingLevel, 255u);
}

}  // namespace
}  // namespace tavel::test
