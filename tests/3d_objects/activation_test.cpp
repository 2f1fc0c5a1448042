// Activation and deactivation as recorded traces: clip lists, the clip
// record reset, the material animations that play on their own, domes, the
// special-object list, the halo list and the shadow lists.
#include <cstring>

#include "obj3d_fixture.h"

namespace tavel::test {
namespace {

namespace o3 = vel::objects3d;
constexpr uint32_t kGoActivate = 0x820F11E0u, kGoDeactivate = 0x820F1298u, kHandleAllocA = 0x820F5F48u;
constexpr uint32_t kClipRegTag = 0x5E7B0060u, kClipUnregTag = 0x5E7B0061u, kAcquireTag = 0x5E7B0062u,
                   kReleaseTag = 0x5E7B0063u, kAddDomeTag = 0x5E7B0064u, kRemoveDomeTag = 0x5E7B0065u,
                   kRemoveSpecialTag = 0x5E7B0066u, kCasterAddTag = 0x5E7B0067u, kCasterRemoveTag = 0x5E7B0068u,
                   kMapAddTag = 0x5E7B0069u, kMapRemoveTag = 0x5E7B006Au, kAnimPlayTag = 0x5E7B006Bu,
                   kLightAllocTagA = 0x5E7B006Cu;
constexpr uint32_t kHalo = 0x824E0DA0u, kSpecial = 0x824E0DB8u, kSpecialCount = 0x824E0DE8u;

class Obj3dActivation : public Obj3dTest {
 protected:
  void SetUp() override {
    Obj3dTest::SetUp();
    Double(kGoActivate, &RecordRoutine<kGoActivate>);
    Double(kGoDeactivate, &RecordRoutine<kGoDeactivate>);
    Double(kHandleAllocA, &RecordRoutine<kHandleAllocA>);
    recorder_.effects[kHandleAllocA] = [this](PPCContext& c, uint8_t*) { c.r3.u64 = 0x00500000u + ++handles_; };
    DoubleName("vel_GRClipObjList_Register", &RecordRoutine<kClipRegTag>);
    DoubleName("vel_GRClipObjList_Unregister", &RecordRoutine<kClipUnregTag>);
    DoubleName("vel_RZResourceMgrBC_AcquireDiscardableData", &RecordRoutine<kAcquireTag>);
    DoubleName("vel_RZResourceMgrBC_ReleaseDiscardableData", &RecordRoutine<kReleaseTag>);
    DoubleName("vel_GRGraphicsMgr_AddDome", &RecordRoutine<kAddDomeTag>);
    DoubleName("vel_GRGraphicsMgr_RemoveDome", &RecordRoutine<kRemoveDomeTag>);
    DoubleName("vel_GRGraphicsMgr_RemoveSpecialObject", &RecordRoutine<kRemoveSpecialTag>);
    DoubleName("vel_GRLightingMgr_AddShadowCaster3dObj", &RecordRoutine<kCasterAddTag>);
    DoubleName("vel_GRLightingMgr_RemoveShadowCaster3dObj", &RecordRoutine<kCasterRemoveTag>);
    DoubleName("vel_GRLightingMgr_AddShadowMap3dObj", &RecordRoutine<kMapAddTag>);
    DoubleName("vel_GRLightingMgr_RemoveShadowMap3dObj", &RecordRoutine<kMapRemoveTag>);
    DoubleName("vel_MaterialAnimInstance_Play", &RecordRoutine<kAnimPlayTag>);
    DoubleName("vel_GRLight_PoolAlloc", &RecordRoutine<kLightAllocTagA>);
    recorder_.effects[kLightAllocTagA] = [this](PPCContext& c, uint8_t*) { c.r3.u64 = Alloc(48); };
    std::memset(R<uint8_t>(kHalo), 0, 0x4C);
    auto* halo = R<BUArray>(kHalo);
    halo->capacity = 8u;
    halo->growStep = 8u;
    halo->data = Alloc(32);
  }
  std::vector<std::string> Trace() { return recorder_.Names(); }
  uint32_t handles_ = 0;
};

TEST_F(Obj3dActivation, PlainObjectRegistersInTheMainClipListOnly) {
  const uint32_t o = NewObject();
  const uint32_t slot = Alloc(48);
  for (uint32_t i = 0; i < 12; ++i) Store<uint32_t>(slot + 4 * i, 0x11111111u);
  R<Obj3d>(o)->clipSlot = slot;
  SetTuning("large value (distances off, minimum searches)", 1.0e30f);
  Call(&vel_3dObj_Activate, o);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"820F11E0", "5E7B0060"}));
  EXPECT_EQ(recorder_.calls[1].r[0], 0x824D71ECu);
  EXPECT_EQ(recorder_.calls[1].r[1], o + 284);
  for (uint32_t off = 20; off <= 32; off += 4) EXPECT_EQ(Load<float>(slot + off), 0.0f) << off;
  EXPECT_EQ(Load<float>(slot + 12), 1.0e30f);
  EXPECT_EQ(Load<float>(slot + 16), 1.0e30f);
  EXPECT_EQ(Load<uint32_t>(slot + 8), 0x11111111u);
  EXPECT_EQ(uint32_t(R<BUArray>(kHalo)->count), 0u);  // halo mode 0: untouched
  recorder_.calls.clear();
  Call(&vel_3dObj_Deactivate, o);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"820F1298", "5E7B0061"}));
}

TEST_F(Obj3dActivation, EveryRoleInOrderAndBack) {
  const uint32_t o = NewObject();
  auto* obj = R<Obj3d>(o);
  obj->flags = 0x4000u | 0x400u;
  obj->domePriority = uint16_t{3};
  obj->haloParams[3] = 0x2;
  auto& shadow = R<Obj3dInstanceData>(obj->instanceData)->shadow;
  shadow.flags = 0x1000u | 0x2u;
  shadow.resource = 0x7777u;
  Call(&vel_3dObj_Activate, o);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"820F11E0", "5E7B0060", "5E7B0062", "820F5F48", "5E7B0064",
                                               "5E7B0067", "5E7B0069"}));
  EXPECT_EQ(recorder_.calls[2].r[0], 0x7777u);
  EXPECT_EQ(recorder_.calls[2].r[1], 1u);
  EXPECT_EQ(recorder_.calls[4].r[0], 0x00500001u);
  EXPECT_EQ(recorder_.calls[4].r[1], 3u);
  EXPECT_EQ(Load<uint32_t>(kSpecialCount), 1u);
  EXPECT_EQ(Load<uint32_t>(kSpecial), 0x00500001u);
  EXPECT_EQ(uint32_t(R<BUArray>(kHalo)->count), 1u);
  EXPECT_EQ(Load<uint32_t>(R<BUArray>(kHalo)->data), o);
  EXPECT_EQ(obj->flags & 0x80000u, 0x80000u);
  // A second activation does not add to the halo list again.
  recorder_.calls.clear();
  Call(&vel_3dObj_Activate, o);
  EXPECT_EQ(uint32_t(R<BUArray>(kHalo)->count), 1u);
  recorder_.calls.clear();
  Call(&vel_3dObj_Deactivate, o);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"820F1298", "5E7B0061", "5E7B0063", "5E7B0065", "5E7B0066",
                                               "5E7B0068", "5E7B006A"}));
  EXPECT_EQ(recorder_.calls[2].r[1], 0u);  // not forced
  EXPECT_EQ(uint32_t(R<BUArray>(kHalo)->count), 0u);
  EXPECT_EQ(obj->flags & 0x80000u, 0u);
  // A shared instance touches no discardable data.
  recorder_.calls.clear();
  obj->flags = o3::kSharedInstance;
  Call(&vel_3dObj_Activate, o);
  Call(&vel_3dObj_Deactivate, o);
  EXPECT_TRUE(recorder_.To(kAcquireTag).empty());
  EXPECT_TRUE(recorder_.To(kReleaseTag).empty());
}

// Thirteen special objects: twelve handles kept.
TEST_F(Obj3dActivation, SpecialListKeepsTwelveHandles) {
  for (uint32_t i = 0; i < 13; ++i) {
    const uint32_t o = NewObject();
    R<Obj3d>(o)->flags = 0x400u;
    Call(&vel_3dObj_Activate, o);
  }
  EXPECT_EQ(Load<uint32_t>(kSpecialCount), 12u);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(Load<uint32_t>(kSpecial + 4 * i), 0x00500001u + i);
}

// The first animation with a non-zero mode per material, once per material.
TEST_F(Obj3dActivation, OneAutoPlayAnimationPerMaterial) {
  const uint32_t o = NewObject(), model = Alloc(112), materials = Alloc(2 * 960), table = Alloc(8);
  std::memset(R<uint8_t>(materials), 0, 2 * 960);
  std::memset(R<uint8_t>(table), 0, 8);
  Store<uint32_t>(model + 84, materials);
  Store<uint32_t>(model + 108, 2);
  auto* d = R<Obj3dInstanceData>(R<Obj3d>(o)->instanceData);
  d->model = model;
  d->materialInstances = table;
  uint32_t descriptors[2][3];
  const uint32_t modes[2][3] = {{0, 3, 1}, {0, 0, 2}};
  for (uint32_t m = 0; m < 2; ++m) {
    const uint32_t list = Alloc(12);
    for (uint32_t a = 0; a < 3; ++a) {
      descriptors[m][a] = Alloc(16);
      Store<uint32_t>(descriptors[m][a] + 8, modes[m][a]);
      Store<uint32_t>(list + 4 * a, descriptors[m][a]);
    }
    Store<uint32_t>(materials + 960 * m + 20, list);
    Store<uint32_t>(materials + 960 * m + 24, 3);
  }
  Call(&vel_3dObj_Activate, o);
  const auto plays = recorder_.To(kAnimPlayTag);
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_EQ(plays[0].r[1], descriptors[0][1]);
  EXPECT_EQ(plays[0].r[2], 9u);  // 8 + bit 0 of mode 3
  EXPECT_EQ(plays[0].r[3], 0xFFFFFFFFu);
  EXPECT_EQ(plays[0].r[5], 0u);  // key of material 0
  EXPECT_EQ(plays[1].r[1], descriptors[1][2]);
  EXPECT_EQ(plays[1].r[2], 8u);
  EXPECT_EQ(plays[1].r[5], 0x10000u);
}

}  // namespace
}  // namespace tavel::test
