// Material slot tables, material animations on an object, the shadow
// parameter block and its clip registration, material instances and the
// material animation instance's initial values and time.
#include <cstring>

#include "memory/memory_manager.h"
#include "obj3d_fixture.h"

namespace tavel::test {
namespace {

constexpr uint32_t kRelease = 0x82172C38u;
constexpr uint32_t kPlayTag = 0x5E7B0010u, kRegisterTag = 0x5E7B0011u, kUnregisterTag = 0x5E7B0012u;
constexpr uint32_t kLightAllocTag = 0x5E7B0013u, kTextTag = 0x5E7B0014u;

class Obj3dMaterials : public Obj3dTest {
 protected:
  void SetUp() override {
    Obj3dTest::SetUp();
    Double(kRelease, &RecordRoutine<kRelease>);
    DoubleName("vel_MaterialAnimInstance_Play", &RecordRoutine<kPlayTag>);
    DoubleName("vel_GRClipObjList_Register", &RecordRoutine<kRegisterTag>);
    DoubleName("vel_GRClipObjList_Unregister", &RecordRoutine<kUnregisterTag>);
    DoubleName("vel_HUDText_SetMaterialText", &RecordRoutine<kTextTag>);
    // The light-node pool double hands out fresh 48-byte records full of 0xEE.
    DoubleName("vel_GRLight_PoolAlloc", &RecordRoutine<kLightAllocTag>);
    recorder_.effects[kLightAllocTag] = [this](PPCContext& c, uint8_t*) {
      if (pool_empty_) {
        c.r3.u64 = 0;
        return;
      }
      const uint32_t r = Alloc(48);
      std::memset(R<uint8_t>(r), 0xEE, 48);
      c.r3.u64 = r;
    };
    object_ = NewObject();
    model_ = Alloc(160);
    materials_ = Alloc(3 * 960);
    std::memset(R<uint8_t>(materials_), 0, 3 * 960);
    Store<uint32_t>(model_ + 84, materials_);
    Store<uint32_t>(model_ + 108, 3);
    Store<uint32_t>(model_ + 148, 4);  // LOD levels
    Data()->model = model_;
    table_ = Alloc(12);
    std::memset(R<uint8_t>(table_), 0, 12);
    Data()->materialInstances = table_;
  }
  Obj3dInstanceData* Data() { return R<Obj3dInstanceData>(R<Obj3d>(object_)->instanceData); }
  uint32_t Material(uint32_t i) { return materials_ + 960 * i; }
  uint32_t object_ = 0, model_ = 0, materials_ = 0, table_ = 0;
  bool pool_empty_ = false;
};

TEST_F(Obj3dMaterials, SlotTableForThreeMaterialsWithTheSecondFlagged) {
  Store<uint32_t>(Material(0) + 16, 0x3);
  Store<uint32_t>(Material(1) + 16, 0x4);
  Store<uint32_t>(Material(2) + 16, 0x80000000u);
  const uint32_t used = Heap(General())->used;
  Call(&vel_3dObj_AllocMaterialSlots, object_);
  auto* o = R<Obj3d>(object_);
  const uint32_t t = o->materialSlots;
  ASSERT_NE(t, 0u);
  EXPECT_EQ(t % 16, 0u);
  EXPECT_EQ(o->materialSlotCount, 3u);
  EXPECT_EQ(Load<uint32_t>(t), 0u);
  EXPECT_EQ(Load<uint32_t>(t + 4), t + 12);
  EXPECT_EQ(Load<uint32_t>(t + 8), 0u);
  for (uint32_t w = 12; w < 28; w += 4) EXPECT_EQ(Load<uint32_t>(t + w), 0u);
  // Free visiting all three: the slot's references in word order, then the block.
  Store<uint32_t>(t + 12, 0x1111), Store<uint32_t>(t + 20, 0x3333), Store<uint32_t>(t + 24, 0x4444);
  Call(&vel_3dObj_FreeMaterialSlots, object_, 3u);
  ASSERT_EQ(recorder_.To(kRelease).size(), 3u);
  EXPECT_EQ(recorder_.calls[0].r[0], 0x1111u);
  EXPECT_EQ(recorder_.calls[1].r[0], 0x3333u);
  EXPECT_EQ(recorder_.calls[2].r[0], 0x4444u);
  EXPECT_EQ(o->materialSlots, 0u);
  EXPECT_EQ(o->materialSlotCount, 0u);
  EXPECT_EQ(uint32_t(Heap(General())->used), used);
  // Count 0: the block goes without any release.
  recorder_.calls.clear();
  Call(&vel_3dObj_AllocMaterialSlots, object_);
  Store<uint32_t>(o->materialSlots + 12, 0x1111);
  Call(&vel_3dObj_FreeMaterialSlots, object_, 0u);
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_EQ(o->materialSlots, 0u);
  EXPECT_EQ(uint32_t(Heap(General())->used), used);
  // No model: nothing; a model without materials: only the count.
  o->materialSlotCount = uint16_t{9};
  Data()->model = 0u;
  Call(&vel_3dObj_AllocMaterialSlots, object_);
  EXPECT_EQ(o->materialSlotCount, 9u);
  Data()->model = model_;
  Store<uint32_t>(model_ + 108, 0);
  Call(&vel_3dObj_AllocMaterialSlots, object_);
  EXPECT_EQ(o->materialSlotCount, 0u);
  EXPECT_EQ(o->materialSlots, 0u);
}

TEST_F(Obj3dMaterials, AnimationStartRefusalsAndPlay) {
  const uint32_t descriptor = Alloc(16);
  // Descriptor 0, index at the count, no own instance data: nothing at all.
  Call(&vel_3dObj_MaterialAnimStart, object_, 1u, 0x10000u, 0u, 8u, 0xFFFFFFFFu, 0u);
  Call(&vel_3dObj_MaterialAnimStart, object_, 3u, 0x30000u, descriptor, 8u, 0xFFFFFFFFu, 0u);
  R<Obj3d>(object_)->ownInstanceData = 0u;
  Call(&vel_3dObj_MaterialAnimStart, object_, 1u, 0x10000u, descriptor, 8u, 0xFFFFFFFFu, 0u);
  R<Obj3d>(object_)->ownInstanceData = R<Obj3d>(object_)->instanceData;
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_EQ(Load<uint32_t>(table_ + 4), 0u);
  // Index 2 = count - 1: the record and its animation instance are made, then played.
  Call(&vel_3dObj_MaterialAnimStart, object_, 2u, 0x20000u, descriptor, 9u, 0x1234u, 0x5678u);
  const uint32_t record = Load<uint32_t>(table_ + 8);
  ASSERT_NE(record, 0u);
  const uint32_t instance = R<Obj3dMaterialInstance>(record)->animInstance;
  ASSERT_NE(instance, 0u);
  EXPECT_EQ(instance % 16, 0u);
  EXPECT_EQ(uint32_t(R<MaterialAnimInstance>(instance)->stateFlags), 0x10u);
  const auto plays = recorder_.To(kPlayTag);
  ASSERT_EQ(plays.size(), 1u);
  const uint32_t want[6] = {instance, descriptor, 9u, 0x1234u, 0x5678u, 0x20000u};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(plays[0].r[i], want[i]) << i;
  // A second start reuses the animation instance.
  Call(&vel_3dObj_MaterialAnimStart, object_, 2u, 0x20000u, descriptor, 8u, 0xFFFFFFFFu, 0u);
  EXPECT_EQ(recorder_.To(kPlayTag).size(), 2u);
  EXPECT_EQ(recorder_.To(kPlayTag)[1].r[0], instance);
  EXPECT_EQ(recorder_.To(kLightAllocTag).size(), 1u);
}

TEST_F(Obj3dMaterials, SetTimeOnlyOnAPlayedAnimation) {
  Call(&vel_3dObj_MaterialAnimSetTime, object_, 1u, 2.5f);  // never played: nothing made
  EXPECT_EQ(Load<uint32_t>(table_ + 4), 0u);
  EXPECT_TRUE(recorder_.calls.empty());
  Call(&vel_3dObj_MaterialAnimStart, object_, 1u, 0x10000u, Alloc(16), 8u, 0xFFFFFFFFu, 0u);
  const uint32_t instance = R<Obj3dMaterialInstance>(Load<uint32_t>(table_ + 4))->animInstance;
  Call(&vel_3dObj_MaterialAnimSetTime, object_, 1u, 2.5f);
  const uint32_t times[] = {520, 524, 528, 532, 536, 540, 568, 572, 576, 580, 584, 588, 592, 596, 600};
  for (uint32_t t : times) EXPECT_EQ(Load<float>(instance + t), 2.5f) << t;
  for (uint32_t k = 544; k <= 564; k += 4) EXPECT_EQ(Load<uint32_t>(instance + k), 0u) << k;
  EXPECT_EQ(Load<uint32_t>(instance + 488), 0x18u);
  Call(&vel_3dObj_MaterialAnimSetTime, object_, 3u, 7.0f);  // index at the count
  EXPECT_EQ(Load<float>(instance + 520), 2.5f);
}

TEST_F(Obj3dMaterials, ShadowBlockClamps) {
  SetTuning("3d objects: shadow fade length factor", 0.75f);
  struct Case {
    const char* name;
    float radius, fade, length;
    uint8_t lod;
    float want_radius, want_fade;
    uint8_t want_lod;
  } cases[] = {
      {"all in range", 0.5f, 1.0f, 2.0f, 3, 0.5f, 1.0f, 3},
      {"radius 0, fade = length, LOD = count", 0.0f, 2.0f, 2.0f, 4, 1.0f, 1.5f, 15},
      {"negative radius, fade above, LOD above", -1.0f, 3.0f, 2.0f, 5, 1.0f, 1.5f, 15},
  };
  const uint32_t given = Alloc(80);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t i = 0; i < 80; i += 4) Store<uint32_t>(given + i, 0x01020304u);
    auto* in = R<Obj3dShadowParams>(given);
    in->radius = c.radius, in->fadeLength = c.fade, in->length = c.length;
    in->lodLevel = c.lod;
    Call(&vel_3dObj_SetShadowParams, object_, given);
    const auto& s = Data()->shadow;
    EXPECT_EQ(float(s.radius), c.want_radius);
    EXPECT_EQ(float(s.fadeLength), c.want_fade);
    EXPECT_EQ(s.lodLevel, c.want_lod);
    EXPECT_EQ(uint32_t(s.flags), 0x01020304u);
    EXPECT_EQ(uint32_t(s.resource), 0x01020304u);
  }
  // No model: the LOD level stays as given.
  Data()->model = 0u;
  R<Obj3dShadowParams>(given)->lodLevel = 40;
  Call(&vel_3dObj_SetShadowParams, object_, given);
  EXPECT_EQ(Data()->shadow.lodLevel, 40u);
}

TEST_F(Obj3dMaterials, ShadowClipRegistrationTogglesOnChangeOnly) {
  auto* o = R<Obj3d>(object_);
  auto& s = Data()->shadow;
  Call(&vel_3dObj_UpdateShadowClipRegistration, object_);  // no clip slot
  o->clipSlot = Alloc(48);
  o->go.flags = 0x81u;
  s.flags = 0x1u;
  s.length = 2.0f;
  Call(&vel_3dObj_UpdateShadowClipRegistration, object_);
  Call(&vel_3dObj_UpdateShadowClipRegistration, object_);
  ASSERT_EQ(recorder_.Names(), (std::vector<std::string>{"5E7B0011"}));
  EXPECT_EQ(recorder_.calls[0].r[0], 0x824D723Cu);
  EXPECT_EQ(recorder_.calls[0].r[1], object_ + 364);
  EXPECT_EQ(o->inShadowClipList, 1u);
  // Each condition gone in turn: unregistered once, then back.
  struct Off {
    uint32_t goFlags, shadowFlags;
    float length;
  } offs[] = {{0x01u, 0x1u, 2.0f}, {0x81u, 0x1000u, 2.0f}, {0x81u, 0x1u, 0.0f}};
  for (const Off& off : offs) {
    recorder_.calls.clear();
    o->go.flags = off.goFlags, s.flags = off.shadowFlags, s.length = off.length;
    Call(&vel_3dObj_UpdateShadowClipRegistration, object_);
    Call(&vel_3dObj_UpdateShadowClipRegistration, object_);
    EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"5E7B0012"}));
    EXPECT_EQ(o->inShadowClipList, 0u);
    o->go.flags = 0x81u, s.flags = 0x1u, s.length = 2.0f;
    Call(&vel_3dObj_UpdateShadowClipRegistration, object_);
    EXPECT_EQ(o->inShadowClipList, 1u);
  }
}

TEST_F(Obj3dMaterials, MaterialInstanceDefaultsOnFirstUseOnly) {
  Store<float>(Material(1) + 500, 0.25f);
  Store<float>(Material(1) + 496, 0.5f);
  const uint32_t r = Call<uint32_t>(&vel_3dObj_GetMaterialInstance, object_, 1u);
  ASSERT_NE(r, 0u);
  EXPECT_EQ(Load<uint32_t>(table_ + 4), r);
  auto* m = R<Obj3dMaterialInstance>(r);
  EXPECT_EQ(uint32_t(m->animInstance), 0u);
  EXPECT_EQ(m->drawnMaterial, 1u);
  EXPECT_EQ(m->flags, (0xEEu & ~0x40u) | 0x80u);  // other bits unchanged
  EXPECT_EQ(float(m->distortion1), 0.25f);
  EXPECT_EQ(float(m->distortion2), 0.5f);
  EXPECT_EQ(uint32_t(m->text), 0u);
  for (auto& s : m->specular) EXPECT_EQ(float(s), 0.0f);
  // A swap and a disable written in between survive the second call.
  m->drawnMaterial = uint16_t{2};
  m->flags = 0x40;
  EXPECT_EQ(Call<uint32_t>(&vel_3dObj_GetMaterialInstance, object_, 1u), r);
  EXPECT_EQ(m->drawnMaterial, 2u);
  EXPECT_EQ(m->flags, 0x40u);
  EXPECT_EQ(recorder_.To(kLightAllocTag).size(), 1u);
  // No model: the distortion values are 0.0.
  Data()->model = 0u;
  const uint32_t r0 = Call<uint32_t>(&vel_3dObj_GetMaterialInstance, object_, 0u);
  EXPECT_EQ(float(R<Obj3dMaterialInstance>(r0)->distortion1), 0.0f);
  EXPECT_EQ(float(R<Obj3dMaterialInstance>(r0)->distortion2), 0.0f);
}

// The pool has no record: 0, the slot stays empty, and a start skips the material.
TEST_F(Obj3dMaterials, ExhaustedLightNodePoolGivesNoRecord) {
  pool_empty_ = true;
  EXPECT_EQ(Call<uint32_t>(&vel_3dObj_GetMaterialInstance, object_, 2u), 0u);
  EXPECT_EQ(Load<uint32_t>(table_ + 8), 0u);
  Call(&vel_3dObj_MaterialAnimStart, object_, 2u, 0x20000u, Alloc(16), 8u, 0xFFFFFFFFu, 0u);
  EXPECT_TRUE(recorder_.To(kPlayTag).empty());
  EXPECT_EQ(logs_.Count("no material instance record"), 2u);
}

TEST_F(Obj3dMaterials, AnimationInstanceInitAndTime) {
  const uint32_t m = Alloc(640);
  for (uint32_t i = 0; i < 640; i += 4) Store<uint32_t>(m + i, 0xABABABABu);
  EXPECT_EQ(Call<uint32_t>(&vel_MaterialAnimInstance_Init, m), m);
  for (uint32_t i = 0; i < 488; i += 4) ASSERT_EQ(Load<uint32_t>(m + i), 0u) << i;
  EXPECT_EQ(Load<uint32_t>(m + 488), 0x10u);
  EXPECT_EQ(Load<float>(m + 492), 1.0f);
  EXPECT_EQ(Load<uint32_t>(m + 496), 0xFFFFFFFFu);
  EXPECT_EQ(Load<uint32_t>(m + 500), 0xABABABABu);  // user values not written
  EXPECT_EQ(Load<uint32_t>(m + 504), 0u);
  EXPECT_EQ(Load<uint32_t>(m + 508), 0u);
  EXPECT_EQ(Load<uint32_t>(m + 512), 0xFFFFFFFFu);
  EXPECT_EQ(Load<uint32_t>(m + 516), 0xABABABABu);
  for (uint32_t i = 520; i < 640; i += 4) EXPECT_EQ(Load<uint32_t>(m + i), 0u) << i;
  EXPECT_EQ(Call<float>(&vel_MaterialAnimInstance_GetTime, m), 0.0f);
  for (uint32_t t = 520; t <= 600; t += 4) {
    if ((t >= 520 && t <= 540) || (t >= 568 && t <= 600)) Store<float>(m + t, -3.0f);
  }
  EXPECT_EQ(Call<float>(&vel_MaterialAnimInstance_GetTime, m), 0.0f);
  Store<float>(m + 600, 4.0f);  // the last channel
  Store<float>(m + 568, 3.5f);  // the first
  Store<float>(m + 544, 9.0f);  // a key index word, not a time
  EXPECT_EQ(Call<float>(&vel_MaterialAnimInstance_GetTime, m), 4.0f);
}

// The variable arguments reach the text code as a list of 8-byte slots.
TEST_F(Obj3dMaterials, FormattedTextHandsTheArgumentsOn) {
  uint32_t slots[3] = {};
  recorder_.effects[kTextTag] = [&slots](PPCContext& c, uint8_t* b) {
    for (uint32_t i = 0; i < 3; ++i) slots[i] = kiln::memory::Load<uint32_t>(b, c.r6.u32 + 8 * i + 4);
  };
  vel::guest::StackFrame caller(ctx(), base(), 0);
  Call(&vel_3dObj_MaterialSetFormattedText, object_, 1u, 0x00050007u, 11u, 22u, 33u);
  const auto calls = recorder_.To(kTextTag);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].r[0], Load<uint32_t>(table_ + 4) + 16);
  EXPECT_EQ(calls[0].r[1], 0x00050007u);
  EXPECT_EQ(calls[0].r[2], 0u);
  EXPECT_EQ(slots[0], 11u);
  EXPECT_EQ(slots[1], 22u);
  EXPECT_EQ(slots[2], 33u);
}

}  // namespace
}  // namespace tavel::test
