// Cameras: the constructed values, clone and copy with the eye textures'
// references, the destruction's order and the exhausted pool.
#include <gtest/gtest.h>

#include <bit>

#include "typed_fixture.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;
namespace ca = vel::logic::camera;
constexpr uint32_t kPostFx = 0x1A, kShadowMap = 0x1B;  // recorded tags of the by-name neighbours

class CameraTest : public TypedObjectTest {
 protected:
  void SetUp() override {
    TypedObjectTest::SetUp();
    StartUp(vel::logic::pools::kCamera, 2, 1);
    Double(Synthetic(ca::kInitPostFx, &RecordRoutine<kPostFx>), &RecordRoutine<kPostFx>);
    Double(Synthetic(ca::kInitShadowMap, &RecordRoutine<kShadowMap>), &RecordRoutine<kShadowMap>);
    DoubleAll<ca::kDestroyRenderPartAddr, ca::kCopyRenderPartAddr, ca::kDetachCameraAddr>();
    // The renderer's copy ends in the camera copy, as the real one does.
    rec_.effects[ca::kCopyRenderPartAddr] = [this](PPCContext& c, uint8_t* b) { vel_GOCamera_CopyFrom(c, b); };
    Store<int32_t>(ca::kScreenWidth, 1280);
    Store<int32_t>(ca::kScreenHeight, 720);
    Store<float>(0x82067C54u, 0.75f);  // the test's field-of-view value
  }
  GOCamera* C(uint32_t c) { return Rec<GOCamera>(c); }
  uint32_t NewCamera(uint32_t crc = 0x61) {
    uint32_t c = Call<uint32_t>(&vel_GOCamera_New);
    EXPECT_NE(c, 0u);
    Call(&vel_GOCamera_Construct, c, crc);
    return c;
  }
};

TEST_F(CameraTest, ConstructionGivesTheFreshValues) {
  uint32_t c = Call<uint32_t>(&vel_GOCamera_New);
  std::memset(vel::mem::at<uint8_t>(c), 0xCD, sizeof(GOCamera));
  EXPECT_EQ(Call<uint32_t>(&vel_GOCamera_Construct, c, 0x61u), c);
  EXPECT_EQ(Go(c)->classTable, ca::kClassTable);
  EXPECT_EQ(Go(c)->type, 261u);
  EXPECT_EQ(Go(c)->nameCrc, 0x61u);
  EXPECT_EQ(C(c)->fov, 0.75f);
  EXPECT_EQ(C(c)->aspect, -1.0f);
  for (auto* rect : {C(c)->viewRect, C(c)->secondRect}) {
    EXPECT_EQ(rect[0], 0.0f);
    EXPECT_EQ(rect[1], 0.0f);
    EXPECT_EQ(rect[2], 1.0f);
    EXPECT_EQ(rect[3], 1.0f);
  }
  EXPECT_EQ(C(c)->screenSize[0], 1280.0f);
  EXPECT_EQ(C(c)->screenSize[1], 720.0f);
  EXPECT_EQ(C(c)->mode, 0u);
  EXPECT_EQ(C(c)->renderMask, 0xFFFFFFFFu);
  EXPECT_EQ(C(c)->screen, 0u);
  for (const auto& limit : C(c)->limits) EXPECT_EQ(limit, 0x7F7FFFFFu);
  for (uint32_t off = 0x30C; off < 0x324; off += 4) EXPECT_EQ(Load<uint32_t>(c + off), 0u) << std::hex << off;
  EXPECT_EQ(C(c)->flag324, 1u);
  ASSERT_EQ(rec_.To(kPostFx).size(), 1u);
  EXPECT_EQ(rec_.To(kPostFx)[0].r[0], c + 0x180);
  ASSERT_EQ(rec_.To(kShadowMap).size(), 1u);
  EXPECT_EQ(rec_.To(kShadowMap)[0].r[0], c + 0x2B4);
}

TEST_F(CameraTest, CloneRaisesEachEyeTexturesCountAndLeavesTheListedFields) {
  uint32_t s = NewCamera(0x77);
  uint32_t tex[2] = {Alloc(64), Alloc(64)};
  Store<uint32_t>(tex[0] + 0x30, 1);
  Store<uint32_t>(tex[1] + 0x30, 5);
  C(s)->eyeTextures[0] = tex[0];
  C(s)->eyeTextures[1] = tex[1];
  C(s)->viewRect[2] = 0.5f;
  C(s)->mode = 0x48;
  C(s)->fov = 1.25f;
  C(s)->projection[0] = 9.0f;
  C(s)->clipCam = 0x1234;
  C(s)->renderMask = 3;
  C(s)->screen = 2;
  uint32_t d = Call<uint32_t>(&vel_GOCamera_Clone, s, 0u, 0u, 0xFFFFu, 0u);
  ASSERT_NE(d, 0u);
  EXPECT_EQ(Load<uint32_t>(tex[0] + 0x30), 2u);
  EXPECT_EQ(Load<uint32_t>(tex[1] + 0x30), 6u);
  EXPECT_EQ(C(d)->eyeTextures[1], tex[1]);
  EXPECT_EQ(C(d)->viewRect[2], 0.5f);
  EXPECT_EQ(C(d)->mode, 0x48u);
  EXPECT_EQ(C(d)->fov, 1.25f);
  EXPECT_EQ(Go(d)->nameCrc, 0x77u);
  // Not copied: the projection values, clip camera, mask, LOD distance, screen.
  EXPECT_NE(C(d)->projection[0], 9.0f);
  EXPECT_EQ(C(d)->clipCam, 0u);
  EXPECT_EQ(C(d)->renderMask, 0xFFFFFFFFu);
  EXPECT_EQ(C(d)->screen, 0u);
  ASSERT_EQ(rec_.To(ca::kCopyRenderPartAddr).size(), 1u);
  EXPECT_EQ(rec_.To(ca::kCopyRenderPartAddr)[0].r[4], d);
}

TEST_F(CameraTest, DestructionDetachesReleasesTheRenderPartAndFreesTheSlot) {
  uint32_t c = NewCamera();
  uint32_t used = Pool(vel::logic::pools::kCamera)->usedCount;
  rec_.calls.clear();
  EXPECT_EQ(Call<uint32_t>(&vel_GOCamera_DeletingDestroy, c, 1u), c);
  std::vector<std::string> names = rec_.Names();
  std::vector<std::string> expected = {"82153120", "821007D0"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(Pool(vel::logic::pools::kCamera)->usedCount, used - 1);
  // Without bit 0 the slot stays taken.
  uint32_t k = NewCamera();
  used = Pool(vel::logic::pools::kCamera)->usedCount;
  Call(&vel_GOCamera_DeletingDestroy, k, 0u);
  EXPECT_EQ(Pool(vel::logic::pools::kCamera)->usedCount, used);
}

TEST_F(CameraTest, AnExhaustedPoolGivesNoCameraAndNoCopy) {
  uint32_t s = NewCamera();
  NewCamera();
  Store<uint32_t>(vel::logic::pools::kCamera.descriptor + 4, 0);  // a new block holds no slot
  EXPECT_EQ(Call<uint32_t>(&vel_GOCamera_New), 0u);
  uint32_t plain = vel::logic::pools::kObject.descriptor;
  uint32_t plain_used = Load<uint32_t>(plain + 0x30);
  EXPECT_EQ(Call<uint32_t>(&vel_GOCamera_Clone, s, 0u, 0u, 0xFFFFu, 0u), 0u);
  EXPECT_TRUE(rec_.To(ca::kCopyRenderPartAddr).empty());
  EXPECT_EQ(Load<uint32_t>(plain + 0x30), plain_used);  // no plain object in its place
}

}  // namespace
}  // namespace tavel::test
