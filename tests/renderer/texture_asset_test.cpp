// Texture assets from built chunks: the version 6 and 7 parameter forms, 2D,
// cube and volume layouts, full and resident builds (from the stream and
// from a source asset), pixel reads kept inside the chunk, freeing and
// binding with the gamma sign fields.
#include <string>

#include "chunk_stream.h"
#include "d3d/call_trace.h"
#include "kiln/function_registry.h"
#include "renderer/texture_asset.h"
#include "renderer_fixture.h"

namespace tavel::test {
namespace {

using vel::renderer::TextureAsset;

constexpr uint32_t kAssetEndMark = 0x5EED5EEDu;

// The header builders' doubles: their arguments (13 positions) and the
// memory size they answer.
struct AssetHeaderCall {
  std::string name;
  std::vector<uint32_t> args;
};
std::vector<AssetHeaderCall> g_asset_header_calls;
uint32_t g_asset_layout_size = 0;

template <int kArgs>
void RecordAssetHeaderCall(PPCContext& ctx, uint8_t* base, const char* name) {
  AssetHeaderCall c{name, {}};
  for (int p = 0; p < kArgs; ++p) {
    c.args.push_back(p < 8 ? ctx.gpr(3 + p).u32 : kiln::memory::Load<uint32_t>(base, ctx.r1.u32 + 0x54 + 8 * (p - 8)));
  }
  g_asset_header_calls.push_back(c);
  ctx.r3.u64 = g_asset_layout_size;
}
void FakeAsset2D(PPCContext& ctx, uint8_t* base) { RecordAssetHeaderCall<13>(ctx, base, "2d"); }
void FakeAssetCube(PPCContext& ctx, uint8_t* base) { RecordAssetHeaderCall<11>(ctx, base, "cube"); }
void FakeAssetVolume(PPCContext& ctx, uint8_t* base) { RecordAssetHeaderCall<13>(ctx, base, "volume"); }

class TextureAssets : public RendererEngineTest {
 protected:
  void SetUp() override {
    RendererEngineTest::SetUp();
    g_asset_header_calls.clear();
    g_asset_layout_size = 16;
    Double(kiln::runtime::GuestAddressOfName("XGSetTextureHeaderEx"), &FakeAsset2D);
    Double(kiln::runtime::GuestAddressOfName("XGSetCubeTextureHeaderEx"), &FakeAssetCube);
    Double(kiln::runtime::GuestAddressOfName("XGSetVolumeTextureHeaderEx"), &FakeAssetVolume);
    SetK(36, 1.5f);
  }
  // A texture asset chunk of `version` around `payload`, followed by an end
  // mark; the stream stands at the payload (position 12, the base position).
  uint32_t Chunk(uint32_t version, const std::string& payload) {
    const auto bytes = WriteChunks("chunk 0x7E " + std::to_string(version) + "\n" + payload + "end\nu32 0x5EED5EED\n");
    data_ = Alloc(uint32_t(bytes.size()) + 16);
    for (size_t i = 0; i < bytes.size(); ++i) Store<uint8_t>(data_ + uint32_t(i), bytes[i]);
    const uint32_t s = Alloc(sizeof(BUMemStream));
    LayoutMemStream(s, data_, uint32_t(bytes.size()));
    vel::mem::at<BUMemStream>(s)->base.pos = 12;
    return s;
  }
  uint32_t Parse(uint32_t s, bool resident = false) {
    const uint32_t a = Alloc(sizeof(TextureAsset));
    Call(&vel_TextureAsset_ParseAndBuild, a, data_, s, uint64_t(12), uint32_t(resident));
    return a;
  }
  TextureAsset* A(uint32_t a) { return vel::mem::at<TextureAsset>(a); }
  uint32_t Word(uint32_t s) { return Call<uint32_t>(&vel_BUStream_Read32, s); }
  uint32_t data_ = 0;
};

// 2D parameters: 8 x 8, 1 level, usage 0, the format, bias 0, flags 0, base
// 0, mip 0, pitch 0; then the resident block.
std::string AssetParams2D(uint32_t format) {
  return "u32 8 8 1 0 " + std::to_string(format) + " 0 0 0 0 0\n";
}

TEST_F(TextureAssets, ParameterFormsByVersion) {
  const struct {
    uint32_t version;
    std::string head;
    float values[4];
    uint8_t gamma, fourth;
  } cases[] = {
      {7, "u32 0 0\n", {1.5f, 1.5f, 1.5f, 1.5f}, 0, 0},  // flags 0: all four from the image constant
      {7, "u32 0 7\nu32 0x40000000 0x40400000 0x40800000\nu32 0x40A00000\n", {2, 3, 4, 5}, 1, 1},
      {7, "u32 0 2\nu32 0x40000000 0x40400000 0x40800000\n", {2, 3, 4, 1.5f}, 0, 0},
      {7, "u32 0 4\nu32 0x40A00000\n", {1.5f, 1.5f, 1.5f, 5}, 0, 1},
      {6, "u32 0\nu32 0x40000000 0x40400000 0x40800000 0x40A00000\nu32 2\n", {2, 3, 4, 5}, 1, 0},
      {6, "u32 0\nu32 0x40000000 0x40400000 0x40800000 0x40A00000\nu32 0\n", {2, 3, 4, 5}, 0, 0},
  };
  for (const auto& c : cases) {
    const uint32_t s = Chunk(c.version, c.head + AssetParams2D(0x18280186u) + "u32 0 1\nu16 8 0\nfill 16 0xAB\n");
    const uint32_t a = Parse(s);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(float(A(a)->values[i]), c.values[i]) << c.version << " " << i;
    EXPECT_EQ(float(A(a)->value4), c.values[3]);
    EXPECT_EQ(A(a)->gamma, c.gamma);
    EXPECT_EQ(A(a)->fourthValuePresent, c.fourth);
    EXPECT_EQ(A(a)->formatFlag, 1);
    EXPECT_EQ(Word(s), kAssetEndMark) << c.head;  // exactly the chunk read
  }
}

TEST_F(TextureAssets, Full2DBuildReadsPixelsAndPointsTheHeaderAtThem) {
  const uint32_t s = Chunk(7, "u32 0 0\n" + AssetParams2D(0x1A200154u) + "u32 8 2\nu16 4 4\nbytes 000102030405060708090a0b0c0d0e0f\n");
  xdk::d3d::CallTrace::SetEnabled(true);
  const uint32_t a = Parse(s);
  EXPECT_EQ(A(a)->formatFlag, 0);
  ASSERT_EQ(g_asset_header_calls.size(), 1u);
  EXPECT_EQ(g_asset_header_calls[0].name, "2d");
  const std::vector<uint32_t> params = {8, 8, 1, 0, 0x1A200154u, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint32_t>(g_asset_header_calls[0].args.begin(), g_asset_header_calls[0].args.begin() + 10), params);
  EXPECT_EQ(g_asset_header_calls[0].args[10], uint32_t(A(a)->header));
  EXPECT_EQ(uint32_t(A(a)->dataOffset), 4u + 4 + 40 + 12);
  EXPECT_EQ(uint32_t(A(a)->dataSize), 16u);
  EXPECT_EQ(uint32_t(A(a)->builtSize), 16u);
  EXPECT_EQ(uint32_t(A(a)->residentOffset), 8u);
  EXPECT_EQ(uint32_t(A(a)->residentLevels), 2u);
  EXPECT_EQ(uint32_t(A(a)->residentWidth), 4u);
  const uint32_t pixels = A(a)->pixels;
  EXPECT_EQ(pixels % 4096, 0u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(Load<uint8_t>(pixels + i), i);
  const auto calls = xdk::d3d::CallTrace::Take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().name, "XGOffsetResourceAddress");
  EXPECT_EQ(uint32_t(calls.back().r[0]), uint32_t(A(a)->header));
  EXPECT_EQ(uint32_t(calls.back().r[1]), pixels);
  EXPECT_TRUE(logs_.Contains("layout size") == false);
  // Freed: both words cleared.
  Call(&vel_TextureAsset_FreeData, a);
  EXPECT_EQ(uint32_t(A(a)->header), 0u);
  EXPECT_EQ(uint32_t(A(a)->pixels), 0u);
}

TEST_F(TextureAssets, CubeAndVolumeLayouts) {
  // A cube: 32 parameter bytes, then the 12-byte resident block.
  g_asset_layout_size = 8;
  uint32_t s = Chunk(7, "u32 1 0\nu32 16 5 0 0x1A200154 0 0 0 0\nu32 0 1\nu16 4 0\nfill 8 0x77\n");
  uint32_t a = Parse(s);
  EXPECT_EQ(A(a)->formatFlag, 0);
  ASSERT_EQ(g_asset_header_calls.size(), 1u);
  EXPECT_EQ(g_asset_header_calls[0].name, "cube");
  EXPECT_EQ(std::vector<uint32_t>(g_asset_header_calls[0].args.begin(), g_asset_header_calls[0].args.begin() + 8),
            (std::vector<uint32_t>{16, 5, 0, 0x1A200154u, 0, 0, 0, 0}));
  EXPECT_EQ(uint32_t(A(a)->residentWidth), 4u);
  EXPECT_EQ(Load<uint8_t>(A(a)->pixels + 7), 0x77);
  EXPECT_EQ(Word(s), kAssetEndMark);
  // A volume: 40 parameter bytes, no resident block, the pixels after them.
  g_asset_header_calls.clear();
  s = Chunk(7, "u32 2 0\nu32 4 4 2 1 0 0x1A200154 0 0 0 0\nfill 8 0x66\n");
  a = Parse(s);
  ASSERT_EQ(g_asset_header_calls.size(), 1u);
  EXPECT_EQ(g_asset_header_calls[0].name, "volume");
  EXPECT_EQ(std::vector<uint32_t>(g_asset_header_calls[0].args.begin(), g_asset_header_calls[0].args.begin() + 10),
            (std::vector<uint32_t>{4, 4, 2, 1, 0, 0x1A200154u, 0, 0, 0, 0}));
  EXPECT_EQ(uint32_t(A(a)->dataOffset), 4u + 4 + 40);
  EXPECT_EQ(Load<uint8_t>(A(a)->pixels), 0x66);
  EXPECT_EQ(Word(s), kAssetEndMark);
}

TEST_F(TextureAssets, ResidentBuildsFromTheStreamAndFromASource) {
  // Resident offset 0x15000: the resident pixels start there in the data.
  g_asset_layout_size = 16;
  const std::string chunk = "u32 0 0\n" + AssetParams2D(0x1A200154u) + "u32 0x15000 2\nu16 4 2\nfill 0x15000 0x01\nfill 16 0x02\n";
  const uint32_t s = Chunk(7, chunk);
  const uint32_t resident = Parse(s, true);
  ASSERT_EQ(g_asset_header_calls.size(), 1u);
  EXPECT_EQ(std::vector<uint32_t>(g_asset_header_calls[0].args.begin(), g_asset_header_calls[0].args.begin() + 3),
            (std::vector<uint32_t>{4, 2, 2}));  // the resident width, height and levels
  EXPECT_EQ(uint32_t(A(resident)->builtSize), 16u);
  EXPECT_EQ(uint32_t(A(resident)->dataSize), 16u + 0x15000);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(Load<uint8_t>(A(resident)->pixels + i), 0x02);
  EXPECT_FALSE(logs_.Contains("layout size"));

  // The full build with that resident asset as source: the stream gives only
  // the bytes before the resident offset, the tail comes from the source.
  for (uint32_t i = 0; i < 16; ++i) Store<uint8_t>(A(resident)->pixels + i, uint8_t(0x30 + i));
  g_asset_layout_size = 0x15010;
  const uint32_t full = Alloc(sizeof(TextureAsset));
  std::memcpy(vel::mem::at<uint8_t>(full), vel::mem::at<uint8_t>(resident), sizeof(TextureAsset));
  A(full)->header = 0u;
  A(full)->pixels = 0u;
  const uint32_t s2 = Chunk(7, chunk);
  Call(&vel_TextureAsset_Build2DOrCube, full, s2, uint64_t(12), resident);
  const uint32_t p = A(full)->pixels;
  EXPECT_EQ(Load<uint8_t>(p), 0x01);
  EXPECT_EQ(Load<uint8_t>(p + 0x14FFF), 0x01);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(Load<uint8_t>(p + 0x15000 + i), 0x30 + i);
  // The stream stopped at the resident offset: the next bytes are the resident ones.
  EXPECT_EQ(Word(s2), 0x02020202u);

  // And the resident build from a source copies from the source's pixels at the offset.
  const uint32_t again = Alloc(sizeof(TextureAsset));
  std::memcpy(vel::mem::at<uint8_t>(again), vel::mem::at<uint8_t>(resident), sizeof(TextureAsset));
  g_asset_layout_size = 16;
  Call(&vel_TextureAsset_Build2DOrCubeAlternate, again, s2, uint64_t(12), full);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(Load<uint8_t>(A(again)->pixels + i), 0x30 + i);
}

TEST_F(TextureAssets, PixelReadsStayInsideTheChunkAndNoResidentPartIsRefused) {
  // The layout wants 64 bytes; the chunk holds 16.
  g_asset_layout_size = 64;
  const uint32_t s = Chunk(7, "u32 0 0\n" + AssetParams2D(0x1A200154u) + "u32 0 1\nu16 8 8\nfill 16 0x44\n");
  const uint32_t a = Parse(s);
  EXPECT_TRUE(logs_.Contains("layout size 64 bytes, chunk holds 16"));
  EXPECT_EQ(Load<uint8_t>(A(a)->pixels + 15), 0x44);
  EXPECT_EQ(Load<uint8_t>(A(a)->pixels + 16), 0);
  EXPECT_EQ(Word(s), kAssetEndMark);  // nothing read past the chunk
  // A chunk holding more than the layout: a warning, and the extra bytes unread.
  logs_.Clear();
  g_asset_layout_size = 8;
  const uint32_t s2 = Chunk(7, "u32 0 0\n" + AssetParams2D(0x1A200154u) + "u32 0 1\nu16 8 8\nfill 12 0x44\n");
  Parse(s2);
  EXPECT_TRUE(logs_.Contains("layout size 8 bytes, chunk holds 12"));
  // A resident offset of 0xFFFFFFFF: the resident build is refused.
  logs_.Clear();
  g_asset_header_calls.clear();
  const uint32_t s3 = Chunk(7, "u32 0 0\n" + AssetParams2D(0x1A200154u) + "u32 0xFFFFFFFF 1\nu16 8 8\nfill 8\n");
  const uint32_t r = Parse(s3, true);
  EXPECT_TRUE(logs_.Contains("resident build refused"));
  EXPECT_TRUE(g_asset_header_calls.empty());
  EXPECT_EQ(uint32_t(A(r)->header), 0u);
  EXPECT_EQ(uint32_t(A(r)->pixels), 0u);
}

TEST_F(TextureAssets, BindSampler0TakesGammaOffOnlyForTheBind) {
  MakeRendererDevice();
  const uint32_t a = Alloc(sizeof(TextureAsset));
  const uint32_t header = Alloc(64);
  A(a)->header = header;
  const struct {
    uint32_t fetch;
    uint32_t remove;
    uint32_t after;
  } cases[] = {
      {0x0000000Cu, 1, 0x000000FCu},  // X gamma, removed: all three fields gamma afterwards
      {0x0000000Cu, 0, 0x0000000Cu},  // not asked: unchanged
      {0x00000008u, 1, 0x00000008u},  // X not gamma: unchanged
  };
  for (const auto& c : cases) {
    Store<uint32_t>(header + 28, c.fetch);
    Cache()->textures[0] = 0u;
    xdk::d3d::CallTrace::SetEnabled(true);
    xdk::d3d::CallTrace::Take();
    Call(&vel_TextureAsset_BindSampler0, a, c.remove);
    EXPECT_EQ(Load<uint32_t>(header + 28), c.after);
    EXPECT_EQ(uint32_t(Cache()->textures[0]), header);
    bool bound = false;
    for (const auto& t : xdk::d3d::CallTrace::Take()) bound |= t.name == "D3DDevice_SetTexture" && t.r[2] == header;
    EXPECT_TRUE(bound);
  }
  // No texture: sampler 0 gets nothing.
  A(a)->header = 0u;
  Call(&vel_TextureAsset_BindSampler0, a, 1u);
  EXPECT_EQ(uint32_t(Cache()->textures[0]), 0u);
}

}  // namespace
}  // namespace tavel::test
