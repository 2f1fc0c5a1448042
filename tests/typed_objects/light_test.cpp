// Lights: set-up from the stored record, the render parameters of each
// kind, clone, world registration and destruction.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "logic/messages.h"
#include "typed_fixture.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;
namespace li = vel::logic::light;
constexpr float kK = 0.5f;             // the test's choice of the falloff constant K
constexpr float kScale = 1.0f / 256;   // and of the byte-to-colour scale
constexpr float kFloor = 0.125f;       // and of the lowest +0x17C
constexpr uint32_t kRegister = 0x31, kUnregister = 0x32, kAddCast = 0x33, kRemoveCast = 0x34, kAdd3d = 0x35,
                   kFreeBuffers = 0x36;
constexpr uint32_t kAcquire = 0x82177E40u, kReleaseData = 0x821780D8u, kRemove3d = 0x820C9410u,
                   kPush = 0x82105EB8u, kSwapRemove = 0x821D2408u;

class LightTest : public TypedObjectTest {
 protected:
  void SetUp() override {
    TypedObjectTest::SetUp();
    StartUp(vel::logic::pools::kLight, 2, 1);
    Store<float>(li::kFalloffK, kK);
    Store<float>(li::kColourScale, kScale);
    Store<float>(li::kParamFloor, kFloor);
    Double(kiln::runtime::GuestAddressOfName("vel_RZResourceMgrBC_FindHandleByTypeCRC"), &RecordRoutine<kFind>);
    rec_.effects[kFind] = [](PPCContext& c, uint8_t*) { c.r3.u64 = 0x00070000u | (c.r4.u32 & 0xFF); };
    Double(Synthetic("vel_GRClipObjList_Register", &RecordRoutine<kRegister>), &RecordRoutine<kRegister>);
    Double(Synthetic("vel_GRClipObjList_Unregister", &RecordRoutine<kUnregister>), &RecordRoutine<kUnregister>);
    Double(Synthetic("vel_GRLightingMgr_AddShadowCastingLight", &RecordRoutine<kAddCast>), &RecordRoutine<kAddCast>);
    Double(Synthetic("vel_GRLightingMgr_RemoveShadowCastingLight", &RecordRoutine<kRemoveCast>),
           &RecordRoutine<kRemoveCast>);
    Double(Synthetic("vel_GRLightingMgr_AddShadow3dObjCastLight", &RecordRoutine<kAdd3d>), &RecordRoutine<kAdd3d>);
    Double(Synthetic("vel_ObjRenderData_FreeBuffers", &RecordRoutine<kFreeBuffers>), &RecordRoutine<kFreeBuffers>);
    DoubleAll<kAcquire, kReleaseData, kRemove3d, kPush, kSwapRemove>();
    vel::base::InitLock(ctx(), base(), li::kLightArrayLock, 4000);
  }
  static constexpr uint32_t kFind = 0x82176710u;
  GOLight* L(uint32_t l) { return Rec<GOLight>(l); }
  uint32_t NewLight() {
    uint32_t l = Call<uint32_t>(&vel_GOLight_New);
    EXPECT_NE(l, 0u);
    Call(&vel_GOLight_Construct, l, 0x71u);
    return l;
  }
  // A stored light record (0x100 bytes) with its flags.
  uint32_t Stored(uint32_t flags) {
    uint32_t s = Alloc(0x100);
    Store<uint32_t>(s + 0x50, flags);
    Store<uint32_t>(s + 0x80, 0xFFFFFFFFu);
    Store<uint32_t>(s + 0xF4, 0);
    return s;
  }
  uint32_t Setup(uint32_t stored) {
    uint32_t l = NewLight();
    Call(&vel_GOLight_SetupFromRecord, l, stored);
    return l;
  }
};

TEST_F(LightTest, ConstructionLayersAndDefaults) {
  uint32_t l = NewLight();
  EXPECT_EQ(Go(l)->classTable, li::kClassTable);
  EXPECT_EQ(L(l)->subClassTable, li::kSubClassTable);
  EXPECT_EQ(Go(l)->type, 260u);
  EXPECT_EQ(L(l)->cameraMask, 15u);
  EXPECT_EQ(L(l)->clipIndex, 0xFFFFFFFFu);
  EXPECT_EQ(L(l)->spot[0], 1.0f);
  EXPECT_EQ(L(l)->handle0, 0xFFFFFFFFu);
  EXPECT_EQ(L(l)->clearedFrame, 0xFFFFFFFFu);
  for (uint32_t off = 0x20C; off < 0x25C; off += 4) EXPECT_EQ(Load<uint32_t>(l + off), 0u);
}

TEST_F(LightTest, SetupFalloffPairsIntensityAndColour) {
  struct Falloff {
    float start, end, want_start, want_end;
  } falloffs[] = {{0, 0, kK - 1.0f, kK}, {0, 10, kK, kK + 10}, {5, 5, 4, 5}, {2, 6, 2, 6}};
  for (const Falloff& c : falloffs) {
    uint32_t s = Stored(0);
    Store<float>(s + 0x6C, c.start);
    Store<float>(s + 0x70, c.end);
    uint32_t l = Setup(s);
    EXPECT_EQ(L(l)->falloffStart, c.want_start) << c.start << " " << c.end;
    EXPECT_EQ(L(l)->falloffEnd, c.want_end) << c.start << " " << c.end;
  }
  struct Pair {
    float a, b, want_a, want_b;
  } pairs[] = {{0, 0, kOff, kOff}, {0, 5, kK, kK + 5}, {3, 0, 3, kOff}, {3, 4, 3, 4}};
  for (const Pair& p : pairs) {
    uint32_t s = Stored(0);
    Store<float>(s + 0x98, p.a);
    Store<float>(s + 0x9C, p.b);
    Store<float>(s + 0xEC, p.a);
    Store<float>(s + 0xF0, p.b);
    uint32_t l = Setup(s);
    EXPECT_EQ(L(l)->pair1A8[0], p.want_a);
    EXPECT_EQ(L(l)->pair1A8[1], p.want_b);
    EXPECT_EQ(L(l)->pair1D8[0], p.want_a);
    EXPECT_EQ(L(l)->pair1D8[1], p.want_b);
  }
  // Intensity: 0 keeps the stored flag, a positive one sets it.
  uint32_t s = Stored(li::kLit);
  EXPECT_NE(L(Setup(s))->lightFlags & li::kLit, 0u);
  s = Stored(0);
  EXPECT_EQ(L(Setup(s))->lightFlags & li::kLit, 0u);
  Store<float>(s + 0x64, 2.0f);
  EXPECT_NE(L(Setup(s))->lightFlags & li::kLit, 0u);
  // Colour bytes by kind.
  for (uint32_t flags : {0u, li::kDirectional}) {
    s = Stored(flags);
    for (uint32_t i = 0; i < 3; ++i) {
      Store<uint8_t>(s + 0x54 + i, static_cast<uint8_t>(16 * (i + 1)));
      Store<uint8_t>(s + 0x58 + i, static_cast<uint8_t>(64 * (i + 1)));
    }
    Store<float>(s + 0x60, 3.0f);
    Store<float>(s + 0x64, 7.0f);
    uint32_t l = Setup(s);
    bool d = flags != 0;
    EXPECT_EQ(L(l)->colour[1], (d ? 32.0f : 128.0f) * kScale);
    EXPECT_EQ(L(l)->intensity, d ? 3.0f : 7.0f);
  }
  // The floor of +0x17C, the flag of +0x178, zero spot and far parameters.
  s = Stored(li::kParam178);
  Store<float>(s + 0x94, 0.0625f);
  uint32_t l = Setup(s);
  EXPECT_EQ(L(l)->param17C, kFloor);
  EXPECT_EQ(L(l)->lightFlags & li::kParam178, 0u);
  EXPECT_EQ(L(l)->spot[1], 1.0f);
  EXPECT_EQ(L(l)->far180[0], kOff);
  EXPECT_EQ(L(l)->innerCos, 1.0f);
}

TEST_F(LightTest, ResourceCrcZeroAndAllOnesNameNone) {
  for (uint32_t crc : {0u, 0xFFFFFFFFu}) {
    uint32_t s = Stored(0);
    Store<uint32_t>(s + 0x80, crc);
    Store<uint32_t>(s + 0xF4, crc);
    rec_.calls.clear();
    uint32_t l = Setup(s);
    EXPECT_EQ(L(l)->handle0, 0xFFFFFFFFu);
    EXPECT_EQ(L(l)->resource0, 0u);
    EXPECT_TRUE(rec_.To(kFind).empty());
  }
  uint32_t s = Stored(0);
  Store<uint32_t>(s + 0x80, 0x12);
  uint32_t l = Setup(s);
  EXPECT_EQ(L(l)->handle0, 0x00070012u);
  EXPECT_EQ(L(l)->resource0, resource_);  // the logic fixture's resource double
  ASSERT_EQ(rec_.To(kFind).size(), 1u);
  EXPECT_EQ(rec_.To(kFind)[0].r[0], 4u);
}

TEST_F(LightTest, RenderParametersByKind) {
  uint32_t l = NewLight();
  for (int i = 0; i < 3; ++i) {
    Go(l)->world[3][i] = 10.0f + i;
    Go(l)->world[2][i] = 0.5f * i;
  }
  L(l)->colour[0] = 0.5f;
  L(l)->colour[1] = 0.25f;
  L(l)->colour[2] = 1.0f;
  L(l)->intensity = 2.0f;
  L(l)->falloffStart = 2.0f;
  L(l)->falloffEnd = 6.0f;  // s = -0.25, A1 = 1.5
  L(l)->innerCos = 0.75f;
  L(l)->outerCos = 0.25f;  // t = 2, A3 = -0.5
  L(l)->spot[0] = 3.0f;
  L(l)->spot[1] = 5.0f;
  struct Case {
    const char* name;
    uint32_t flags;
    float w, a[4], s[4];
    bool clears;
  } cases[] = {
      {"point", li::kPoint, 0, {-0.25f, 1.5f, 0, 1}, {3, 1, 0, 1}, false},
      {"point and spot is point", li::kPoint | li::kSpot, 0, {-0.25f, 1.5f, 0, 1}, {3, 1, 0, 1}, false},
      {"spot", li::kSpot, 0, {-0.25f, 1.5f, 2, -0.5f}, {3, 5, 0, 1}, true},
      {"unattenuated wins", li::kUnattenuated | li::kPoint, 1, {0, 1, 0, 1}, {1, 1, 1, 1}, true},
      {"directional", li::kDirectional, 0, {0, 0, 0, 0}, {1, 1, 1, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(vel::mem::at<uint8_t>(l + 0x20C), 0xEE, 80);
    L(l)->lightFlags = c.flags;
    L(l)->clearedFrame = 0xFFFFFFFFu;
    for (auto& acc : L(l)->accumulators) acc = 9.0f;
    Store<uint32_t>(vel::logic::kFrameCounterWord, 40);
    Call(&vel_GOLight_UpdateRenderParams, l);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(L(l)->position[i], 10.0f + i);
      EXPECT_EQ(L(l)->direction[i], -0.5f * i);
    }
    EXPECT_EQ(L(l)->litColour[0], 1.0f);
    EXPECT_EQ(L(l)->litColour[2], 2.0f);
    EXPECT_EQ(L(l)->direction[3], c.w);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(L(l)->attenuation[i], c.a[i]) << i;
      EXPECT_EQ(L(l)->spotTerms[i], c.s[i]) << i;
    }
    EXPECT_EQ(Load<uint32_t>(l + 0x218), 0xEEEEEEEEu);  // not written
    EXPECT_EQ(Load<uint32_t>(l + 0x248), 0xEEEEEEEEu);
    EXPECT_EQ(L(l)->accumulators[0], c.clears ? 0.0f : 9.0f);
    EXPECT_EQ(L(l)->clearedFrame, c.clears ? 40u : 0xFFFFFFFFu);
    // Once per frame counter value.
    L(l)->accumulators[0] = 9.0f;
    Call(&vel_GOLight_UpdateRenderParams, l);
    EXPECT_EQ(L(l)->accumulators[0], 9.0f);
  }
  // No kind bit: the parameters stay.
  L(l)->lightFlags = li::kLit;
  std::memset(vel::mem::at<uint8_t>(l + 0x20C), 0xEE, 80);
  Call(&vel_GOLight_UpdateRenderParams, l);
  for (uint32_t off = 0x20C; off < 0x25C; off += 4) EXPECT_EQ(Load<uint32_t>(l + off), 0xEEEEEEEEu);
}

TEST_F(LightTest, CloneCopiesFieldsTakesReferencesAndTheCameraMask) {
  uint32_t s = NewLight();
  L(s)->lightFlags = li::kSpot;
  L(s)->falloffEnd = 8.0f;
  L(s)->handle0 = 0x00030001u;
  L(s)->handle1 = 0xFFFFFFFFu;
  L(s)->param1B0 = 7.0f;
  L(s)->word1E0 = 0x1E0;
  uint32_t package = Alloc(0x100);
  Store<uint32_t>(package + 0x9C, 0x5);
  Store<uint32_t>(li::kPackageTable + 4 * 12, package);
  rec_.calls.clear();
  uint32_t c = Call<uint32_t>(&vel_GOLight_Clone, s, 0u, 0u, 12u, 0u);
  ASSERT_NE(c, 0u);
  EXPECT_EQ(L(c)->lightFlags, li::kSpot);
  EXPECT_EQ(L(c)->falloffEnd, 8.0f);
  EXPECT_EQ(L(c)->param1B0, 1.0f);  // not copied
  EXPECT_EQ(L(c)->word1E0, 0x1E0u);
  EXPECT_EQ(L(c)->cameraMask, 5u);
  EXPECT_EQ(L(c)->resource0, resource_);
  EXPECT_EQ(L(c)->resource1, 0u);
  EXPECT_EQ(rec_.To(logic_test::kResourceByHandle).size(), 1u);
  // A package that is not loaded keeps the constructed mask.
  uint32_t d = Call<uint32_t>(&vel_GOLight_Clone, s, 0u, 0u, 13u, 0u);
  ASSERT_NE(d, 0u);
  EXPECT_EQ(L(d)->cameraMask, 15u);
}

TEST_F(LightTest, WorldRegistrationFollowsTheFlags) {
  uint32_t l = NewLight();
  L(l)->lightFlags = li::kPoint | li::kSpot | li::kShadowCast | li::kShadow3d | li::kInArray;
  L(l)->resource0 = 0x1000;
  rec_.calls.clear();
  Call(&vel_GOLight_AddToWorld, l);
  ASSERT_EQ(rec_.To(kRegister).size(), 1u);
  EXPECT_EQ(rec_.To(kRegister)[0].r[0], li::kPointClipList);
  EXPECT_EQ(rec_.To(kRegister)[0].r[1], l + 0x11C);
  ASSERT_EQ(rec_.To(kAcquire).size(), 1u);
  EXPECT_EQ(rec_.To(kAcquire)[0].r[1], 1u);
  EXPECT_EQ(rec_.To(kAddCast).size(), 1u);
  EXPECT_EQ(rec_.To(kAdd3d).size(), 1u);
  ASSERT_EQ(rec_.To(kPush).size(), 1u);
  EXPECT_EQ(rec_.To(kPush)[0].r[0], li::kLightArray);
  rec_.calls.clear();
  L(l)->lightFlags = li::kSpot;
  Call(&vel_GOLight_RemoveFromWorld, l);
  ASSERT_EQ(rec_.To(kUnregister).size(), 1u);
  EXPECT_EQ(rec_.To(kUnregister)[0].r[0], li::kSpotClipList);
  EXPECT_EQ(rec_.To(kReleaseData).size(), 1u);
  EXPECT_TRUE(rec_.To(kRemoveCast).empty());
  EXPECT_TRUE(rec_.To(kRemove3d).empty());
  EXPECT_TRUE(rec_.To(kSwapRemove).empty());
}

TEST_F(LightTest, DestructionFreesTheRenderRecordsAndResources) {
  uint32_t l = NewLight();
  L(l)->resource0 = 0x2000;
  L(l)->resource1 = 0x3000;
  for (int i : {0, 2, 4}) L(l)->renderData[i] = vel::logic::zone::AllocBlock(ctx(), base(), 32);
  uint32_t used = Pool(vel::logic::pools::kLight)->usedCount;
  rec_.calls.clear();
  Call(&vel_GOLight_DeletingDestructorThunk, l + 0x11C, 1u);
  EXPECT_EQ(rec_.To(kFreeBuffers).size(), 3u);
  std::vector<uint32_t> released;
  for (const auto& c : rec_.To(logic_test::kResourceRelease)) released.push_back(c.r[0]);
  EXPECT_EQ(released, (std::vector<uint32_t>{0x2000, 0x3000}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(L(l)->renderData[i], 0u);
  EXPECT_EQ(Pool(vel::logic::pools::kLight)->usedCount, used - 1);
  EXPECT_EQ(L(l)->subClassTable, li::kClippableClassTable);
}

}  // namespace
}  // namespace tavel::test
