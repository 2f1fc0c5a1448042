// Material texture residency (load, unload and test through the resource
// manager, at once or queued), the mesh texture map lookup, and screenshot
// textures decoded from encoded image memory.
#include <fstream>
#include <iterator>

#include "call_recorder.h"
#include "kiln/function_registry.h"
#include "renderer/gfx_context.h"
#include "renderer/material.h"
#include "renderer/screenshot_texture.h"
#include "renderer_fixture.h"

namespace tavel::test {
namespace {

using vel::renderer::RendererMaterial;

constexpr uint32_t kResidencyLoadNow = 0x82174328u, kResidencyReleaseNow = 0x821746E8u;
constexpr uint32_t kResidencyEnqueueLoad = 0x82172D68u, kResidencyEnqueueRelease = 0x82172F10u;
constexpr uint32_t kResidencyQueue = 0x824C2500u;

// Residency checks: the resource they were asked about, their answers.
std::vector<uint32_t> g_residency_checked;
void ResidencyCheckYes(PPCContext& ctx, uint8_t*) {
  g_residency_checked.push_back(ctx.r3.u32);
  ctx.r3.u64 = 0x101;  // only the low byte counts
}
void ResidencyCheckNo(PPCContext& ctx, uint8_t*) {
  g_residency_checked.push_back(ctx.r3.u32);
  ctx.r3.u64 = 0x100;
}

class MaterialResidency : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    g_recorder = &rec_;
    g_residency_checked.clear();
    Double(kResidencyLoadNow, &RecordRoutine<kResidencyLoadNow>);
    Double(kResidencyReleaseNow, &RecordRoutine<kResidencyReleaseNow>);
    Double(kResidencyEnqueueLoad, &RecordRoutine<kResidencyEnqueueLoad>);
    Double(kResidencyEnqueueRelease, &RecordRoutine<kResidencyEnqueueRelease>);
    // Each request is read while the call runs: keep its resource word.
    for (uint32_t a : {kResidencyLoadNow, kResidencyReleaseNow, kResidencyEnqueueLoad, kResidencyEnqueueRelease}) {
      rec_.effects[a] = [this](PPCContext& c, uint8_t* b) {
        requested_.push_back(kiln::memory::Load<uint32_t>(b, c.r4.u32 + 4));
        EXPECT_EQ(kiln::memory::Load<uint32_t>(b, c.r4.u32), 0u);
      };
    }
    material_ = Alloc(sizeof(RendererMaterial));
    if (!kiln::runtime::FindFunctionByName("residency check yes")) {
      kiln::runtime::AssignSyntheticAddress("residency check yes", &ResidencyCheckYes);
      kiln::runtime::AssignSyntheticAddress("residency check no", &ResidencyCheckNo);
    }
  }
  void TearDown() override {
    g_recorder = nullptr;
    RendererTest::TearDown();
  }
  RendererMaterial* M() { return vel::mem::at<RendererMaterial>(material_); }
  // A texture resource with or without the resident flag whose residency
  // check answers yes or no.
  uint32_t Resource(bool resident, bool answer) {
    const uint32_t r = Alloc(96), table = Alloc(32);
    Store<uint32_t>(r, table);
    Store<uint32_t>(r + 72, resident ? 0x80000001u : 0x80000000u);
    Store<uint32_t>(table + 20, kiln::runtime::GuestAddressOfName(answer ? "residency check yes" : "residency check no"));
    return r;
  }
  void Slots(std::initializer_list<uint32_t> resources) {
    M()->slotCount = uint32_t(resources.size());
    uint32_t k = 0;
    for (uint32_t r : resources) M()->slots[k++].resource = r;
  }
  CallRecorder rec_;
  std::vector<uint32_t> requested_;
  uint32_t material_ = 0;
};

TEST_F(MaterialResidency, LoadAndUnloadGoNowOrThroughTheQueue) {
  const uint32_t a = Resource(true, true), b = Resource(true, true);
  Slots({a, 0, b});
  Call(&vel_Material_LoadDiscardableData, material_, 7u, 0x101u);  // immediate (low byte 1)
  ASSERT_EQ(rec_.To(kResidencyLoadNow).size(), 2u);
  EXPECT_EQ(rec_.To(kResidencyLoadNow)[0].r[0], a + 12);
  EXPECT_EQ(rec_.To(kResidencyLoadNow)[0].r[2], 7u);
  EXPECT_EQ(rec_.To(kResidencyLoadNow)[1].r[0], b + 12);
  EXPECT_EQ(requested_, (std::vector<uint32_t>{a, b}));
  rec_.calls.clear();
  requested_.clear();
  Call(&vel_Material_LoadDiscardableData, material_, 9u, 0x100u);  // queued (low byte 0)
  ASSERT_EQ(rec_.To(kResidencyEnqueueLoad).size(), 2u);
  EXPECT_EQ(rec_.To(kResidencyEnqueueLoad)[0].r[0], kResidencyQueue);
  EXPECT_EQ(rec_.To(kResidencyEnqueueLoad)[0].r[2], 9u);
  EXPECT_EQ(requested_, (std::vector<uint32_t>{a, b}));
  rec_.calls.clear();
  requested_.clear();
  Call(&vel_Material_UnloadDiscardableData, material_, 1u);
  Call(&vel_Material_UnloadDiscardableData, material_, 0u);
  ASSERT_EQ(rec_.To(kResidencyReleaseNow).size(), 2u);
  EXPECT_EQ(rec_.To(kResidencyReleaseNow)[1].r[0], b + 12);
  ASSERT_EQ(rec_.To(kResidencyEnqueueRelease).size(), 2u);
  EXPECT_EQ(rec_.To(kResidencyEnqueueRelease)[0].r[0], kResidencyQueue);
  EXPECT_EQ(requested_, (std::vector<uint32_t>{a, b, a, b}));
  // No slots: nothing is asked.
  rec_.calls.clear();
  Slots({});
  Call(&vel_Material_LoadDiscardableData, material_, 1u, 1u);
  Call(&vel_Material_UnloadDiscardableData, material_, 0u);
  EXPECT_TRUE(rec_.calls.empty());
}

TEST_F(MaterialResidency, LoadedTestStopsAtTheFirstFailingSlot) {
  const uint32_t yes = Resource(true, true), no = Resource(true, false), absent = Resource(false, true);
  const struct {
    std::vector<uint32_t> slots;
    uint32_t loaded;
    std::vector<uint32_t> checked;
  } cases[] = {
      {{}, 1, {}},
      {{0}, 1, {}},                    // a slot without a resource
      {{yes, 0, yes}, 1, {yes, yes}},
      {{absent, yes}, 0, {}},          // no resident flag: no check called
      {{yes, no, yes}, 0, {yes, no}},  // the first failing slot ends the test
  };
  for (const auto& c : cases) {
    g_residency_checked.clear();
    M()->slotCount = uint32_t(c.slots.size());
    for (size_t k = 0; k < c.slots.size(); ++k) M()->slots[k].resource = c.slots[k];
    EXPECT_EQ(Call<uint32_t>(&vel_Material_IsDiscardableDataLoaded, material_), c.loaded);
    EXPECT_EQ(g_residency_checked, c.checked);
  }
  // A slot count above twelve is walked no further than the twelve slots.
  M()->slotCount = 200;
  for (auto& s : M()->slots) s.resource = yes;
  g_residency_checked.clear();
  EXPECT_EQ(Call<uint32_t>(&vel_Material_IsDiscardableDataLoaded, material_), 1u);
  EXPECT_EQ(g_residency_checked.size(), 12u);
}

TEST_F(MaterialResidency, MeshTextureMapLookup) {
  Store<uint32_t>(0x824E55DCu, 0);
  EXPECT_EQ(Call<uint32_t>(&vel_MeshTextureMap_Find, 0xFFFFFFFFu), 0x824E55E0u);
  EXPECT_EQ(Call<uint32_t>(&vel_MeshTextureMap_Find, 5u), 0u);
  const uint32_t keys[] = {5, 9, 5};
  for (uint32_t i = 0; i < 3; ++i) Store<uint32_t>(0x824E55E0u + 8 * i, keys[i]);
  Store<uint32_t>(0x824E55E0u + 24, 77);  // beyond the count
  Store<uint32_t>(0x824E55DCu, 3);
  EXPECT_EQ(Call<uint32_t>(&vel_MeshTextureMap_Find, 5u), 0x824E55E0u);       // the first match
  EXPECT_EQ(Call<uint32_t>(&vel_MeshTextureMap_Find, 9u), 0x824E55E0u + 8);
  EXPECT_EQ(Call<uint32_t>(&vel_MeshTextureMap_Find, 77u), 0u);               // not searched past the count
  EXPECT_EQ(Call<uint32_t>(&vel_MeshTextureMap_Find, 0xFFFFFFFFu), 0x824E55E0u);
}

std::vector<uint8_t> ReadScreenshotImage(const char* name) {
  std::ifstream in(std::string(TAVEL_RENDERER_IMAGE_DATA) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class ScreenshotTexture : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    vel::mem::at<vel::renderer::GfxContext>(vel::renderer::kGfxContext)->device = MakeTestDevice();
    object_ = Alloc(16);
    record_ = Alloc(128);
    Store<uint32_t>(object_ + 12, record_);
    for (uint32_t i = 0; i < 128; i += 4) Store<uint32_t>(record_ + i, 0xAAAAAAAAu);
  }
  int32_t Load(const std::vector<uint8_t>& file) {
    const uint32_t image = Alloc(uint32_t(file.size()) + 16);
    for (size_t i = 0; i < file.size(); ++i) Store<uint8_t>(image + uint32_t(i), file[i]);
    return Call<int32_t>(&vel_GRScreenshotTextureImp_LoadTextureFromMemory, object_, image, uint32_t(file.size()));
  }
  uint32_t object_ = 0, record_ = 0;
};

TEST_F(ScreenshotTexture, PngDecodedWithSizeMipCountAndGammaColourChannels) {
  const auto png = ReadScreenshotImage("rgba.png");  // 37 x 21, written by zlib and Python's PNG writer
  ASSERT_FALSE(png.empty());
  ASSERT_GE(Load(png), 0);
  const uint32_t texture = GuestTest::Load<uint32_t>(record_ + 4);
  ASSERT_NE(texture, 0u);
  EXPECT_EQ(GuestTest::Load<uint32_t>(record_ + 12), 37u);
  EXPECT_EQ(GuestTest::Load<uint32_t>(record_ + 16), 21u);
  EXPECT_EQ(GuestTest::Load<uint32_t>(record_ + 20), ((GuestTest::Load<uint32_t>(texture + 44) >> 6) & 0xF) + 1);
  EXPECT_EQ(GuestTest::Load<uint32_t>(record_ + 20), 7u);  // 64 (37 stored as 64) down to 1
  EXPECT_EQ(GuestTest::Load<uint32_t>(record_ + 8), 0u);
  EXPECT_EQ(GuestTest::Load<uint32_t>(record_ + 96), 0u);
  EXPECT_EQ(GuestTest::Load<uint32_t>(record_ + 24), 0xAAAAAAAAu);  // not written
  EXPECT_EQ(GuestTest::Load<uint32_t>(texture + 28) & 0xFCu, 0xFCu);  // X, Y, Z gamma
}

TEST_F(ScreenshotTexture, BadFileLeavesTheRecordUntouched) {
  const std::vector<uint8_t> junk = {0x89, 'P', 'N', 'G', 0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_LT(Load(junk), 0);
  for (uint32_t i = 0; i < 128; i += 4) EXPECT_EQ(GuestTest::Load<uint32_t>(record_ + i), 0xAAAAAAAAu) << i;
}

void FakeScreenshotLevelDesc(PPCContext& ctx, uint8_t* base) {
  kiln::memory::Store<uint32_t>(base, ctx.r5.u32 + 24, 640);
  kiln::memory::Store<uint32_t>(base, ctx.r5.u32 + 28, 360);
}

TEST_F(ScreenshotTexture, MipCountFromBits6To9) {
  const uint32_t texture = Alloc(64);
  // The out word is a local of the routine: answer through a double that
  // writes the texture address it was given by the test.
  Double(0x8225B960u, +[](PPCContext& ctx, uint8_t* base) {
    const uint32_t out = kiln::memory::Load<uint32_t>(base, ctx.r1.u32 + 0x54 + 8 * 6);
    const uint32_t t = kiln::memory::Load<uint32_t>(base, 0x82496C00u + 0x0C4);  // parked by the test
    kiln::memory::Store<uint32_t>(base, out, t);
    kiln::memory::Store<uint32_t>(base, t + 44, 0x3C0u);
    kiln::memory::Store<uint32_t>(base, t + 28, 0x300u);
    ctx.r3.u64 = 0;
  });
  Double(kiln::runtime::GuestAddressOfName("D3DTexture_GetLevelDesc"), &FakeScreenshotLevelDesc);
  Store<uint32_t>(0x82496C00u + 0x0C4, texture);
  ASSERT_EQ(Load({1, 2, 3}), 0);
  EXPECT_EQ(GuestTest::Load<uint32_t>(record_ + 4), texture);
  EXPECT_EQ(GuestTest::Load<uint32_t>(record_ + 20), 16u);
  EXPECT_EQ(GuestTest::Load<uint32_t>(record_ + 12), 640u);
  EXPECT_EQ(GuestTest::Load<uint32_t>(texture + 28), 0x3FCu);  // alpha field (bits 8-9) as it was
}

}  // namespace
}  // namespace tavel::test
