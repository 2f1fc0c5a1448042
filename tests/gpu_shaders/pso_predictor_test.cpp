// The pipeline predictor on guest records: models (geometry groups, meshes,
// 960-byte materials), materials, shader bundles and shadow-bias pairs,
// crossed with the compiled-in test templates (compiled_in_tables.cpp).
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <limits>

#include "g_plain_spv15.h"
#include "g_precise_spv15.h"
#include "gpu/pipeline/pso_loading.h"
#include "gpu/pipeline/pso_predictor.h"
#include "gpu/pipeline/pso_records.h"
#include "gpu/shaders/guest_shaders.h"
#include "gpu/vertex_layout.h"
#include "gpu/video_state.h"
#include "guest_fixture.h"
#include "guest_shader_objects.h"
#include "kiln/logging.h"
#include "log_capture.h"
#include "scoped_home.h"
#include "pso_worker_gate.h"
#include "render_doubles.h"
#include "shader_cache_builder.h"
#include "shader_container_builder.h"

namespace {

using namespace vel::gpu;
using namespace tavel::test;
namespace fs = std::filesystem;

template <size_t N>
std::vector<uint32_t> PredictorWords(const uint32_t (&a)[N]) {
  return std::vector<uint32_t>(a, a + N);
}

ShaderContainerBuilder PredictorShader(bool isPixel, uint32_t slot) {
  ShaderContainerBuilder b;
  b.isPixel = isPixel;
  b.constants = {{2, 20, 0}};
  b.AddCfPair(CfExec(1, 1, 1, 1), 0);
  b.AddFetch(FetchWord(slot));
  return b;
}

uint64_t PredictorHash(const ShaderContainerBuilder& b) {
  std::vector<uint8_t> all = b.Container(), code = b.Microcode();
  all.insert(all.end(), code.begin(), code.end());
  return XXH3_64bits(all.data(), all.size());
}

class PsoPredictorTest : public ShaderObjectTest {
 protected:
  void SetUp() override {
    ShaderObjectTest::SetUp();
    kiln::SetLogCategoryLevel("vel", 1);
    home_.emplace("pso_predictor");
    UseGatedPsoWorkers();
    ResetPsoPredictorForTesting();
    ResetPsoLoadingForTesting();
    ResetShaderCacheForTesting();
    VideoState& v = state();
    v.device = std::make_unique<FakeDevice>();
    v.ready = true;
    v.msaaSamples = 1;

    vs_ = PredictorShader(false, 1);
    ps_ = PredictorShader(true, 2);
    const std::vector<uint32_t> vsWords = PredictorWords(g_plain_spv15), psWords = PredictorWords(g_precise_spv15);
    std::vector<CacheEntrySpec> specs = {
        {PredictorHash(vs_), 0x1, 0x1, {0x00}, {vsWords}},
        {PredictorHash(ps_), 0x2, 0x1, {}, {psWords}},
    };
    std::sort(specs.begin(), specs.end(), [](auto& a, auto& b) { return a.hash < b.hash; });
    cache_ = BuildShaderCache(specs);
    ASSERT_TRUE(ShaderCacheInitFrom(cache_.view(), home_->path() / "canon"));
    vsObject_ = PlaceShaderObject(vs_);
    psObject_ = PlaceShaderObject(ps_);
    decl_ = PlaceDecl();
    ASSERT_TRUE(BlockPsoWorker());
  }
  void TearDown() override {
    ReleaseGatedPsoWorkers();
    ResetPsoPredictorForTesting();
    ResetPsoLoadingForTesting();
    ResetShaderCacheForTesting();
    VideoState& v = state();
    {
      std::lock_guard lock(v.guestShaders.mutex);
      v.guestShaders.byAddress.clear();
      v.guestShaders.graveyard.clear();
    }
    v.ready = false;
    v.device.reset();
    v.msaaSamples = 1;
    home_.reset();
    ShaderObjectTest::TearDown();
  }
  // POSITION0 float3 at byte 10 of stream 0 (ends at 22), TEXCOORD0 float4
  // at byte 40 of stream 1, then the 0xFF00 end marker.
  uint32_t PlaceDecl() {
    const uint32_t d = Alloc(kDeclElementsOffset + 4 * 12);
    Store<uint32_t>(d + kDeclCountOffset, 3);
    const uint32_t e = d + kDeclElementsOffset;
    Store<uint16_t>(e + 0, 0);
    Store<uint16_t>(e + 2, 10);
    Store<uint32_t>(e + 4, 57);
    Store<uint16_t>(e + 12, 1);
    Store<uint16_t>(e + 14, 40);
    Store<uint32_t>(e + 16, 38);
    Store<uint8_t>(e + 21, 5);
    Store<uint8_t>(e + 23, 0x77);  // padding: canonicalised away
    Store<uint16_t>(e + 24, 0xFF00);
    return d;
  }
  uint32_t VertexEntry(uint32_t vsObject, uint32_t decl) {
    const uint32_t v = Alloc(64);
    Store<uint32_t>(v + 32, decl);
    Store<uint32_t>(v + 36, vsObject);
    return v;
  }
  uint32_t PixelEntry(uint32_t psObject) {
    const uint32_t p = Alloc(64);
    Store<uint32_t>(p + 32, psObject);
    return p;
  }
  // A material record: class byte, the three floats, flags.
  void Material(uint32_t m, uint8_t classByte, float f368, float f448, float f488, uint32_t flags) {
    Store<uint32_t>(m + 12, flags);
    Store<uint8_t>(m + 262, classByte);
    Store<uint32_t>(m + 368, std::bit_cast<uint32_t>(f368));
    Store<uint32_t>(m + 448, std::bit_cast<uint32_t>(f448));
    Store<uint32_t>(m + 488, std::bit_cast<uint32_t>(f488));
  }
  void SetEntries(uint32_t m, uint32_t pass, uint32_t technique, uint32_t vEntry, uint32_t pEntry) {
    Store<uint32_t>(m + 504 + 88 * pass + 4 * technique, vEntry);
    Store<uint32_t>(m + 548 + 88 * pass + 4 * technique, pEntry);
  }
  // Class 0x4b, kind-1 template (technique 1, pass 0): the material's bias float.
  uint32_t BiasMaterial(float bias) {
    const uint32_t m = Alloc(960);
    Material(m, 3, 0.0f, bias, 0.0f, 0x100);
    SetEntries(m, 0, 1, VertexEntry(vsObject_, decl_), 0);
    return m;
  }
  std::vector<std::string> PairsLines() const {
    std::vector<std::string> lines;
    std::ifstream f(fs::path(PsoDir()) / ("pso_pairs_" + PsoSessionTag() + "_" + PsoSessionStamp() + ".csv"));
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
  }
  ShaderContainerBuilder vs_, ps_;
  uint32_t vsObject_ = 0, psObject_ = 0, decl_ = 0;
  BuiltShaderCache cache_;
  std::optional<tavel::test::ScopedHome> home_;
};

TEST_F(PsoPredictorTest, ModelWalksMaterialsByStrideWithTheTechniqueThreeFallback) {
  // Material 0 (class 0xd): only technique 3 of pass 0 is set, so every
  // technique of pass 0 uses it; only technique 0 has a template.
  const uint32_t materials = Alloc(2 * 960);
  const uint32_t m0 = materials, m1 = materials + 960;
  Material(m0, 1, 1.0f, 2.0f, 0.0f, 0);
  Store<uint32_t>(m0 + 516, VertexEntry(vsObject_, decl_));
  Store<uint32_t>(m0 + 560, PixelEntry(psObject_));
  // Material 1 (class 0x4b, bias 50): technique 1 of pass 0, no pixel
  // shader; pass 4 has an unresolved vertex side and an unresolved pixel side.
  Material(m1, 3, 0.0f, 50.0f, 0.0f, 0x100);
  SetEntries(m1, 0, 1, VertexEntry(vsObject_, decl_), 0);
  SetEntries(m1, 4, 0, VertexEntry(0, decl_), 0);
  SetEntries(m1, 4, 2, VertexEntry(vsObject_, decl_), PixelEntry(0));

  const uint32_t model = Alloc(212 + 4 * 108);
  Store<uint32_t>(model + 84, materials);
  Store<uint32_t>(model + 108, 2);
  auto mesh = [&](uint32_t material, uint32_t stride) {
    const uint32_t m = Alloc(16);
    Store<uint32_t>(m, material);
    Store<uint32_t>(m + 8, stride);
    return m;
  };
  const uint32_t list0 = Alloc(16), list2 = Alloc(16);
  Store<uint32_t>(list0, mesh(0, 24));
  Store<uint32_t>(list0 + 4, mesh(0, 32));
  Store<uint32_t>(list0 + 8, mesh(0, 24));   // same pair again
  Store<uint32_t>(list2, mesh(1, 20));
  Store<uint32_t>(list2 + 4, mesh(2, 20));   // material index out of range
  Store<uint32_t>(list2 + 8, mesh(1, 257));  // stride out of range
  Store<uint16_t>(model + 212, 1);
  Store<uint16_t>(model + 214, 1);
  Store<uint16_t>(model + 216, 1);
  Store<uint32_t>(model + 220, list0);
  Store<uint16_t>(model + 212 + 216, 3);
  Store<uint32_t>(model + 220 + 216, list2);

  LogCapture logs;
  EXPECT_EQ(PredictModelLoad(model), 3u);
  // m0: 11 techniques x 2 strides; m1: technique 1 and the pass-4 technique 2 slot.
  EXPECT_TRUE(logs.Contains(fmt::format("[pso] predictor: model {:#x}: 2 materials, 3 (material,stride) refs, 24 slots "
                                        "-> 3 queued (21 without template); unresolved shader objects: 1 vs, 1 ps",
                                        model)));
  EXPECT_TRUE(logs.Contains("[pso] predictor: no template for technique 5 pass 0 yet; capture more"));
  EXPECT_EQ(logs.Count("no template for technique 5 pass 0"), 1u);
  const PsoPredictorStats s = PsoPredictorGetStats();
  EXPECT_EQ(s.models, 1u);
  EXPECT_EQ(s.slots, 24u);
  EXPECT_EQ(s.queued, 3u);
  EXPECT_EQ(s.withoutTemplate, 21u);
  EXPECT_EQ(PsoPredictorDescribeObject(vsObject_), fmt::format("mat{:x}:t0", m0));
  EXPECT_EQ(PsoPredictorDescribeObject(psObject_), fmt::format("mat{:x}:t0", m0));

  DrainPsoWorkers(4);
  const std::vector<PipelineState> built = GatedPsoBuiltStates();
  ASSERT_EQ(built.size(), 4u);
  EXPECT_EQ(built[1].strides[0], 24u);
  EXPECT_EQ(built[2].strides[0], 32u);
  EXPECT_EQ(built[1].psHash, PredictorHash(ps_));
  EXPECT_EQ(built[1].blend[0].src, 5u);  // template 0's blend block
  const PipelineState& biased = built[3];
  EXPECT_EQ(biased.strides[0], 20u);
  EXPECT_EQ(biased.psHash, 0u);
  EXPECT_EQ(biased.depthBias, 8392);  // ceil(50e-5 x 2^21) x 8
  EXPECT_FLOAT_EQ(biased.slopeScaledDepthBias.get(), 100.0f);

  // The pairs file: one line per new {vs, ps, technique, pass, class}.
  const std::vector<std::string> lines = PairsLines();
  ASSERT_EQ(lines.size(), 2u + 11 + 2);
  EXPECT_EQ(lines[0], "# vel-pso-pairs v1");
  EXPECT_EQ(lines[1], "vsHash,psHash,technique,pass,stride,materialFlags,class,session");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      fmt::format("{:016x},{:016x},5,0,24,0,d,{}", PredictorHash(vs_), PredictorHash(ps_),
                                  PsoSessionTag())),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      fmt::format("{:016x},0000000000000000,1,0,20,100,4b,{}", PredictorHash(vs_), PsoSessionTag())),
            lines.end());
  // A second load adds nothing new to the file and queues nothing new.
  EXPECT_EQ(PredictModelLoad(model), 0u);
  EXPECT_EQ(PairsLines().size(), lines.size());
}

TEST_F(PsoPredictorTest, ModelWithoutUsableMaterialsStillCounts) {
  for (uint32_t count : {0u, 513u}) {
    const uint32_t model = Alloc(212 + 4 * 108);
    Store<uint32_t>(model + 84, Alloc(960));
    Store<uint32_t>(model + 108, count);
    LogCapture logs;
    EXPECT_EQ(PredictModelLoad(model), 0u);
    EXPECT_TRUE(logs.Contains(fmt::format("model {:#x}: 0 materials, 0 (material,stride) refs, 0 slots", model)));
  }
  EXPECT_EQ(PsoPredictorGetStats().models, 2u);
  EXPECT_EQ(PredictModelLoad(0), 0u);
  EXPECT_EQ(PsoPredictorGetStats().models, 2u);
}

TEST_F(PsoPredictorTest, MaterialStrideFromStreamZeroAndMsaaCopiesFirst) {
  state().msaaSamples = 4;
  const uint32_t m = Alloc(960);
  Material(m, 1, 1.0f, 2.0f, 0.0f, 0);
  SetEntries(m, 0, 0, VertexEntry(vsObject_, decl_), PixelEntry(psObject_));
  EXPECT_EQ(PredictMaterialLoad(m), 2u);
  EXPECT_EQ(PsoPredictorGetStats().materials, 1u);
  EXPECT_EQ(PsoPrecacheGetStats().pendingBg, 2u);  // materials go to the background lane
  DrainPsoWorkers(3);
  const std::vector<PipelineState> built = GatedPsoBuiltStates();
  ASSERT_EQ(built.size(), 3u);
  EXPECT_EQ(built[1].sampleCount, 4u);
  EXPECT_EQ(built[2].sampleCount, 1u);
  EXPECT_EQ(built[2].strides[0], 24u);  // stream 0 ends at byte 22
  EXPECT_EQ(built[2].strides[1], 0u);
}

// F22: a non-finite bias float never reaches the integer conversion; the
// template still counts as matching.
TEST_F(PsoPredictorTest, NonFiniteMaterialBiasQueuesNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  for (float bias : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
    EXPECT_EQ(PredictMaterialLoad(BiasMaterial(bias)), 0u) << bias;
    EXPECT_EQ(PsoPredictorGetStats().withoutTemplate, 0u) << bias;
  }
  EXPECT_EQ(PredictMaterialLoad(BiasMaterial(-50.0f)), 1u);
  DrainPsoWorkers(2);
  EXPECT_EQ(GatedPsoBuiltStates().back().depthBias, -8392);
}

TEST_F(PsoPredictorTest, ShadowPairsCrossCasterSlots) {
  const uint32_t m = Alloc(960);
  Material(m, 3, 0.0f, 0.0f, 0.0f, 0);  // class 3: the kind-2 template (technique 1, pass 1)
  SetEntries(m, 1, 1, VertexEntry(vsObject_, decl_), 0);
  EXPECT_EQ(PredictMaterialLoad(m), 0u);  // no pair known yet
  EXPECT_EQ(PsoPredictorGetStats().withoutTemplate, 0u);

  LogCapture logs;
  PredictorNoteShadowBias(0.0f, 0.0f);
  PredictorNoteShadowBias(std::numeric_limits<float>::quiet_NaN(), 1.0f);
  PredictorNoteShadowBias(1.0f, std::numeric_limits<float>::infinity());
  EXPECT_EQ(PsoPredictorGetStats().shadowPairs, 0u);
  PredictorNoteShadowBias(0.0005f, 1.5f);
  EXPECT_TRUE(logs.Contains("[pso] predictor: shadow caster offset 0.0005 slope 1.5: 1 caster slot(s) re-crossed, 1 "
                            "pipeline(s) queued"));
  PredictorNoteShadowBias(0.0005f, 1.5f);  // repeated: nothing
  EXPECT_EQ(logs.Count("shadow caster offset"), 1u);
  PredictorNoteShadowBias(0.0f, 2.0f);  // a new pair re-crosses
  EXPECT_EQ(logs.Count("shadow caster offset 0 slope 2: 1 caster slot(s) re-crossed, 1 pipeline(s) queued"), 1u);
  EXPECT_EQ(PsoPredictorGetStats().shadowPairs, 2u);
  EXPECT_EQ(PsoPredictorGetStats().queued, 2u);

  DrainPsoWorkers(3);
  const std::vector<PipelineState> built = GatedPsoBuiltStates();
  ASSERT_EQ(built.size(), 3u);
  EXPECT_EQ(built[1].depthBias, 8392);
  EXPECT_FLOAT_EQ(built[1].slopeScaledDepthBias.get(), 1.5f);
  EXPECT_FLOAT_EQ(built[1].targetScale.get(), PsoFollowScale(0, 33));
  EXPECT_EQ(built[1].dsFormat, 33u);
  EXPECT_EQ(built[2].depthBias, 0);
  // A later material of the same slot crosses with both known pairs at once.
  EXPECT_EQ(PredictMaterialLoad(m), 0u);  // both keys already offered
}

// At most 8,192 caster slots are kept: 33 materials (each with its own
// declaration) times 256 strides give 8,448 distinct ones.
TEST_F(PsoPredictorTest, CasterSlotsAreCappedAt8192) {
  constexpr uint32_t kMaterials = 33, kStrides = 256;
  const uint32_t materials = Alloc(kMaterials * 960);
  for (uint32_t i = 0; i < kMaterials; ++i) {
    const uint32_t decl = PlaceDecl();
    Store<uint16_t>(decl + kDeclElementsOffset + 2, uint16_t(i * 4));  // position offset: a declaration per material
    Material(materials + 960 * i, 3, 0.0f, 0.0f, 0.0f, 0);
    SetEntries(materials + 960 * i, 1, 1, VertexEntry(vsObject_, decl), 0);
  }
  const uint32_t model = Alloc(212 + 4 * 108);
  Store<uint32_t>(model + 84, materials);
  Store<uint32_t>(model + 108, kMaterials);
  uint32_t mesh = 0;
  for (uint32_t g = 0; g < 3; ++g) {
    const uint32_t count = std::min<uint32_t>(kMaterials * kStrides - mesh, 4096);
    const uint32_t list = Alloc(4 * count), meshes = Alloc(16 * count);
    for (uint32_t j = 0; j < count; ++j, ++mesh) {
      Store<uint32_t>(meshes + 16 * j, mesh / kStrides);
      Store<uint32_t>(meshes + 16 * j + 8, mesh % kStrides + 1);
      Store<uint32_t>(list + 4 * j, meshes + 16 * j);
    }
    Store<uint16_t>(model + 212 + 108 * g, uint16_t(count));
    Store<uint32_t>(model + 220 + 108 * g, list);
  }
  ASSERT_EQ(mesh, kMaterials * kStrides);
  EXPECT_EQ(PredictModelLoad(model), 0u);  // no shadow pair yet
  EXPECT_EQ(PsoPredictorGetStats().slots, kMaterials * kStrides);
  LogCapture logs;
  PredictorNoteShadowBias(0.001f, 1.0f);
  EXPECT_TRUE(logs.Contains("8192 caster slot(s) re-crossed, 8192 pipeline(s) queued"));
}

TEST_F(PsoPredictorTest, LevelKnownSuppressesQueuingButNotPairsOrSources) {
  std::vector<PsoRecord> rows;
  for (uint64_t i = 0; i < kLevelKnownRows; ++i) {
    PsoRecord r = GateRecord(0x9000 + i);
    r.package[0] = 0x40;
    r.packageCount = 1;
    rows.push_back(r);
  }
  fs::create_directories(PsoDir());
  {
    std::ofstream f(fs::path(PsoDir()) / "pso_drawn_t_level.csv");
    f << PsoCsvHeader() << "\n";
    for (const PsoRecord& r : rows) f << PsoRecordToCsv(r, "t") << "\n";
  }
  PsoCachePrecache();
  PsoCacheOnPackageLoad(0x40, true);
  ASSERT_TRUE(PsoCacheLevelKnown());

  const uint32_t materials = Alloc(960);
  Material(materials, 1, 1.0f, 2.0f, 0.0f, 0);
  SetEntries(materials, 0, 0, VertexEntry(vsObject_, decl_), PixelEntry(psObject_));
  const uint32_t model = Alloc(212 + 4 * 108);
  const uint32_t list = Alloc(16), mesh = Alloc(16);
  Store<uint32_t>(mesh + 8, 24);
  Store<uint32_t>(list, mesh);
  Store<uint32_t>(model + 84, materials);
  Store<uint32_t>(model + 108, 1);
  Store<uint16_t>(model + 212, 1);
  Store<uint32_t>(model + 220, list);
  EXPECT_EQ(PredictModelLoad(model), 0u);
  EXPECT_EQ(PsoPredictorGetStats().slots, 1u);
  EXPECT_EQ(PairsLines().size(), 3u);
  EXPECT_EQ(PsoPredictorDescribeObject(vsObject_), fmt::format("mat{:x}:t0", materials));
}

TEST_F(PsoPredictorTest, ShaderBundlesQueueOnTheUrgentLaneAndFirstSourceWins) {
  const uint32_t m = Alloc(960);
  Material(m, 3, 0.0f, 0.0f, 0.0f, 0);
  SetEntries(m, 0, 2, VertexEntry(vsObject_, decl_), PixelEntry(psObject_));
  PredictMaterialLoad(m);
  const uint32_t bundle = Alloc(16);
  Store<uint32_t>(bundle, psObject_);
  Store<uint32_t>(bundle + 4, decl_);
  Store<uint32_t>(bundle + 8, vsObject_);
  PredictorNoteShaderBundle(bundle);
  EXPECT_EQ(PsoPrecacheGetStats().pendingPrio, 1u);  // the technique-255 template
  EXPECT_TRUE(FindGuestShader(state(), vsObject_)->xexData);
  EXPECT_TRUE(FindGuestShader(state(), psObject_)->xexData);
  EXPECT_EQ(PsoPredictorDescribeObject(vsObject_), fmt::format("mat{:x}:t2", m));
  // A vertex shader object first seen in a bundle (same bytes, new address).
  const uint32_t vsCopy = PlaceShaderObject(vs_);
  const uint32_t second = Alloc(16);
  Store<uint32_t>(second + 4, decl_);
  Store<uint32_t>(second + 8, vsCopy);
  PredictorNoteShaderBundle(second);
  EXPECT_EQ(PsoPredictorDescribeObject(vsCopy), fmt::format("mat{:x}:t255", second));
  EXPECT_EQ(PsoPredictorDescribeObject(0x1234), "none");
  EXPECT_EQ(PsoPrecacheGetStats().pendingPrio, 2u);  // no pixel shader: another key
  const PsoPredictorStats s = PsoPredictorGetStats();
  EXPECT_EQ(s.slots, 3u);
  // A bundle without a declaration makes no slot.
  const uint32_t third = Alloc(16);
  Store<uint32_t>(third + 8, vsObject_);
  PredictorNoteShaderBundle(third);
  EXPECT_EQ(PsoPredictorGetStats().slots, 3u);
  PredictorNoteShaderBundle(0x800);
  EXPECT_EQ(PsoPredictorGetStats().slots, 3u);
}

}  // namespace
