// The package-load hooks with fake guest bodies: which ids reach the cache,
// the log tag, level names, the package queries' overrides, the loading
// screen switch, and the order of body and predictor.
#include <gtest/gtest.h>

#include <string>

#include "gpu/hooks/package_load.h"
#include "gpu/pipeline/pso_loading.h"
#include "gpu/pipeline/pso_predictor.h"
#include "gpu/shaders/guest_shaders.h"
#include "gpu/video_state.h"
#include "guest_fixture.h"
#include "guest_shader_objects.h"
#include "kiln/logging.h"
#include "log_capture.h"
#include "logic_api/package_api.h"
#include "pso_worker_gate.h"
#include "render_doubles.h"
#include "render_exec/shader_bundle_builder.h"
#include "resource_types/model_geometry.h"
#include "scene/renderer_material.h"

namespace {

using namespace vel::gpu;
using namespace tavel::test;
using hooks::PackageLoadBody;

std::atomic<int> g_hookBodyCalls{0};
std::atomic<uint32_t> g_hookBodyAnswer{0};
std::atomic<uint32_t> g_hookStatsAtBody{0};

void CountingBody(PPCContext& ctx, uint8_t*) {
  ++g_hookBodyCalls;
  ctx.r3.u64 = g_hookBodyAnswer.load();
}
void ModelBody(PPCContext&, uint8_t*) { g_hookStatsAtBody = PsoPredictorGetStats().models; }
void MaterialBody(PPCContext&, uint8_t*) { g_hookStatsAtBody = PsoPredictorGetStats().materials; }
void BundleBody(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = g_hookBodyAnswer.load(); }

class PackageLoadHookTest : public ShaderObjectTest {
 protected:
  void SetUp() override {
    ShaderObjectTest::SetUp();
    kiln::SetLogCategoryLevel("vel", 1);
    UseGatedPsoWorkers();
    ResetPsoLoadingForTesting();
    ResetPsoPredictorForTesting();
    for (uint32_t i = 0; i < uint32_t(PackageLoadBody::kCount); ++i)
      hooks::SetPackageLoadBodyForTesting(PackageLoadBody(i), &CountingBody);
    g_hookBodyCalls = 0;
    g_hookBodyAnswer = 0;
  }
  void TearDown() override {
    for (uint32_t i = 0; i < uint32_t(PackageLoadBody::kCount); ++i)
      hooks::SetPackageLoadBodyForTesting(PackageLoadBody(i), nullptr);
    ReleaseGatedPsoWorkers();
    ResetPsoLoadingForTesting();
    ResetPsoPredictorForTesting();
    VideoState& v = state();
    {
      std::lock_guard lock(v.guestShaders.mutex);
      v.guestShaders.byAddress.clear();
    }
    v.ready = false;
    v.device.reset();
    ShaderObjectTest::TearDown();
  }
  void Name(uint32_t id, const char* name) {
    const uint32_t at = AllocString(name);
    Store<uint32_t>(hooks::kPackageNameTable + 4 * id, at);
  }
  // A package held by the cache: loading screen up, a package load, and a
  // row pending on the screen token.
  void HoldPackage(uint32_t id) {
    ASSERT_TRUE(BlockPsoWorker());
    PsoCacheSetLoadingScreen(true);
    PsoCacheOnPackageLoad(id, false);
    ASSERT_TRUE(PsoPrecacheEnqueue(GateRecord(0x4242), PsoSource::kPredicted, PsoLane::kPrio, nullptr));
  }
};

TEST(PackageNameIsLevel, LastComponentStartsWithADigit) {
  const struct {
    const char* name;
    bool level;
  } rows[] = {{"12_castle", true},  {"levels/3_tower", true}, {"levels\\0", true}, {"a/b\\7x/9y", true},
              {"levels/", false},   {"levels\\", false},      {"", false},         {"?", false},
              {"castle_12", false}, {"3d/menu", false}};
  for (const auto& r : rows) EXPECT_EQ(hooks::PackageNameIsLevel(r.name), r.level) << r.name;
}

TEST_F(PackageLoadHookTest, LoadLogsAndInformsTheCacheForIdsOneTo4095) {
  Name(1, "GDLC_costumes");
  Name(3, "levels/12_castle");
  Name(4, "levels/");
  Name(4095, "menus");
  LogCapture logs;
  for (uint32_t id : {0u, 0xFFFFFFFFu, 4096u}) Call(&vel_GLAPIPackage_Load, id);
  EXPECT_EQ(g_hookBodyCalls.load(), 3);
  EXPECT_FALSE(logs.Contains("GLAPIPackage::Load"));
  EXPECT_EQ(psoLoadingMarks().lastPackage.load(), 0u);

  Call(&vel_GLAPIPackage_Load, 1u);
  EXPECT_TRUE(logs.Contains("[dlc] GLAPIPackage::Load(0x1 'GDLC_costumes')"));
  Call(&vel_GLAPIPackage_Load, 2u);
  EXPECT_TRUE(logs.Contains("[pso] GLAPIPackage::Load(0x2 '?')"));
  EXPECT_EQ(psoLoadingMarks().lastPackage.load(), 2u);
  EXPECT_EQ(psoLoadingMarks().levelPackage.load(), 0u);
  Call(&vel_GLAPIPackage_Load, 3u);
  EXPECT_EQ(psoLoadingMarks().levelPackage.load(), 3u);
  Call(&vel_GLAPIPackage_Load, 4u);  // ends in a separator: not a level
  EXPECT_EQ(psoLoadingMarks().levelPackage.load(), 3u);
  Call(&vel_GLAPIPackage_Load, 4095u);
  EXPECT_TRUE(logs.Contains("[pso] GLAPIPackage::Load(0xfff 'menus')"));
  EXPECT_EQ(psoLoadingMarks().lastPackage.load(), 4095u);
}

TEST_F(PackageLoadHookTest, LongNamesAreCutAt127Bytes) {
  Name(5, std::string(200, 'n').c_str());
  LogCapture logs;
  Call(&vel_GLAPIPackage_Load, 5u);
  EXPECT_TRUE(logs.Contains("(0x5 '" + std::string(127, 'n') + "')"));
}

TEST_F(PackageLoadHookTest, IsLoadedAnswersZeroWhileTheCacheHoldsThePackage) {
  HoldPackage(0x30);
  g_hookBodyAnswer = 1;  // the body says loaded
  EXPECT_EQ(Call<uint32_t>(&vel_GLAPIPackage_IsLoaded, 0x30u), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_GLAPIPackage_IsLoaded, 0x31u), 1u);   // no hold
  EXPECT_EQ(Call<uint32_t>(&vel_GLAPIPackage_IsLoaded, 4096u), 1u);   // beyond the package range
  g_hookBodyAnswer = 0;  // not loaded: the body's answer stands
  EXPECT_EQ(Call<uint32_t>(&vel_GLAPIPackage_IsLoaded, 0x30u), 0u);
}

TEST_F(PackageLoadHookTest, IsLoadingAnswersOneWhileTheCacheHoldsThePackage) {
  HoldPackage(0x30);
  LogCapture logs;
  g_hookBodyAnswer = 1;  // still loading: the cache is not asked
  EXPECT_EQ(Call<uint32_t>(&vel_GLAPIPackage_IsLoading, 0x30u), 1u);
  EXPECT_FALSE(logs.Contains("reported loading"));
  g_hookBodyAnswer = 0;
  EXPECT_EQ(Call<uint32_t>(&vel_GLAPIPackage_IsLoading, 0x30u), 1u);
  EXPECT_TRUE(logs.Contains("[pso] package 0x30 reported loading"));
  EXPECT_EQ(Call<uint32_t>(&vel_GLAPIPackage_IsLoading, 0x30u + 4096u), 0u);
  PsoCacheSetLoadingScreen(false);  // holds dropped
  EXPECT_EQ(Call<uint32_t>(&vel_GLAPIPackage_IsLoading, 0x30u), 0u);
}

TEST_F(PackageLoadHookTest, LoadingScreenSwitchReadsTheLowByte) {
  Call(&vel_GLAPIEngine_SetIsInBlockingLoadingScreen, 0x101u);
  EXPECT_TRUE(PsoCacheInLoadingScreen());
  EXPECT_EQ(g_hookBodyCalls.load(), 1);
  Call(&vel_GLAPIEngine_SetIsInBlockingLoadingScreen, 0x100u);
  EXPECT_FALSE(PsoCacheInLoadingScreen());
}

TEST_F(PackageLoadHookTest, PredictorRunsBeforeTheModelBodyAndAfterTheOthers) {
  state().device = std::make_unique<FakeDevice>();
  state().ready = true;
  hooks::SetPackageLoadBodyForTesting(PackageLoadBody::kModelGeometry, &ModelBody);
  hooks::SetPackageLoadBodyForTesting(PackageLoadBody::kMaterialLoad, &MaterialBody);
  hooks::SetPackageLoadBodyForTesting(PackageLoadBody::kShaderBundle, &BundleBody);
  const uint32_t model = Alloc(212 + 4 * 108);
  Call(&vel_ModelResource_LoadGeometry, model);
  EXPECT_EQ(g_hookStatsAtBody.load(), 1u);
  const uint32_t material = Alloc(960);
  Call(&vel_RendererMaterial_Load, material);
  EXPECT_EQ(g_hookStatsAtBody.load(), 0u);
  EXPECT_EQ(PsoPredictorGetStats().materials, 1u);

  // The bundle the body returns in r3 is the one noted.
  ShaderContainerBuilder b;
  b.isPixel = false;
  b.AddCfPair(CfExec(1, 1, 1, 1), 0);
  b.AddFetch(FetchWord(1));
  const uint32_t object = PlaceShaderObject(b);
  const uint32_t given = Alloc(16), built = Alloc(16);
  Store<uint32_t>(built + 8, object);
  g_hookBodyAnswer = built;
  Call(&vel_BuildShaderBundleWithDecl, given);
  GuestShader* s = FindGuestShader(state(), object);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->xexData);
}

// Until their subsystems are built, the hooked functions' guest bodies are
// stand-ins that name themselves and end the program.
TEST_F(PackageLoadHookTest, StandInBodiesFailLoudly) {
  const struct {
    PPCFunc* body;
    const char* name;
  } rows[] = {{&vel_GLAPIEngine_SetIsInBlockingLoadingScreen_body, "vel_GLAPIEngine_SetIsInBlockingLoadingScreen"},
              {&vel_GLAPIPackage_Load_body, "vel_GLAPIPackage_Load"},
              {&vel_GLAPIPackage_IsLoaded_body, "vel_GLAPIPackage_IsLoaded"},
              {&vel_GLAPIPackage_IsLoading_body, "vel_GLAPIPackage_IsLoading"},
              {&vel_RendererMaterial_Load_body, "vel_RendererMaterial_Load"},
              {&vel_ModelResource_LoadGeometry_body, "vel_ModelResource_LoadGeometry"},
              {&vel_BuildShaderBundleWithDecl_body, "vel_BuildShaderBundleWithDecl"}};
  for (const auto& r : rows)
    EXPECT_DEATH(Call(r.body, 0x1000u), std::string(r.name) + " is not built yet") << r.name;
}

}  // namespace
