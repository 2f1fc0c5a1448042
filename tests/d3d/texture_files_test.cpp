// The D3DX texture-file routines: PNG and JPEG fixtures written by zlib and
// cjpeg (tests/d3d/data/make_images.py) load at their own size with a full
// box-filtered chain; damaged files are refused with nothing created; a
// saved JPEG decodes with djpeg to the right size and close to the source.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "d3d/textures.h"
#include "d3d_fixture.h"
#include "d3dx/texture_files.h"

namespace tavel::test {
namespace {

std::vector<uint8_t> ReadFixture(const char* name) {
  std::ifstream in(std::string(TAVEL_D3D_TEST_DATA) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// rgba.png's texel (x, y) as the big-endian ARGB word the texture holds.
uint32_t PngTexel(uint32_t x, uint32_t y) {
  const uint32_t r = x * 7, g = y * 12, b = (x + y) * 4 % 256, a = 255 - x * 6;
  return a << 24 | r << 16 | g << 8 | b;
}

// Offset of the baseline frame header marker (FF C0) of a JPEG file.
size_t FrameHeaderAt(const std::vector<uint8_t>& jpg) {
  for (size_t i = 0; i + 1 < jpg.size(); ++i) {
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) return i;
  }
  ADD_FAILURE() << "no frame header";
  return 0;
}

class TextureFiles : public D3DTest {
 protected:
  static constexpr uint32_t kSentinel = 0xDEADBEEF;

  // Copies a file into guest memory and loads it with the Parts' arguments
  // (default size, default levels, box mip filter). Result: the status; the
  // texture in texture_.
  int32_t Load(const std::vector<uint8_t>& file, uint32_t width = 0xFFFFFFFE, uint32_t height = 0xFFFFFFFE) {
    const uint32_t data = Alloc(uint32_t(file.size()) + 16);
    std::memcpy(vel::mem::at<uint8_t>(data), file.data(), file.size());
    info_ = Alloc(32);
    const uint32_t out = Alloc(4);
    Store<uint32_t>(out, kSentinel);
    // The thread's first frame leaves 0x80 bytes above r1, room for five
    // stack arguments; this call passes seven, so it gets a frame of its own.
    ctx().r1.u64 -= 0x100;
    const int32_t status = Call<int32_t>(&xdk::D3DXCreateTextureFromFileInMemoryEx, device_, data,
                                         uint32_t(file.size()), width, height, 0xFFFFFFFFu, 0u, 0xFFFFFFFFu, 1u,
                                         0xFFFFFFFFu, 5u, 0u, info_, 0u, out);
    ctx().r1.u64 += 0x100;
    texture_ = Load<uint32_t>(out);
    return status;
  }
  using D3DTest::Load;

  uint32_t Texel(uint32_t level, uint32_t x, uint32_t y) {
    const auto* t = vel::mem::at<xdk::d3d::D3DTextureHeader>(texture_);
    const uint32_t address = xdk::d3d::TexelAddress(t, xdk::d3d::HeaderLayout(t), level, x, y);
    EXPECT_NE(address, 0u);
    return address ? Load<uint32_t>(address) : 0u;
  }

  void SetUp() override {
    D3DTest::SetUp();
    MakeTestDevice();
  }

  uint32_t info_ = 0, texture_ = 0;
};

TEST_F(TextureFiles, PngLoadsAtItsOwnSizeWithABoxFilteredChain) {
  ASSERT_EQ(Load(ReadFixture("rgba.png")), 0);
  const uint32_t desc = Alloc(32);
  Call(&xdk::D3DTexture_GetLevelDesc, texture_, 0u, desc);
  EXPECT_EQ(Load<uint32_t>(desc + 24), 37u);  // not rounded to a power of two
  EXPECT_EQ(Load<uint32_t>(desc + 28), 21u);
  EXPECT_EQ(Load<uint32_t>(desc + 0), 0x18280186u);
  // The full chain of the console layout: 64 (37 stored as 64) .. 1, seven levels.
  EXPECT_EQ((Load<uint32_t>(texture_ + 44) >> 6) & 0xFu, 6u);
  EXPECT_EQ(Load<uint32_t>(info_ + 0), 37u);
  EXPECT_EQ(Load<uint32_t>(info_ + 4), 21u);
  EXPECT_EQ(Load<uint32_t>(info_ + 24), 3u);  // PNG
  for (auto [x, y] : {std::pair{0u, 0u}, {36u, 20u}, {10u, 5u}, {31u, 17u}}) {
    EXPECT_EQ(Texel(0, x, y), PngTexel(x, y)) << x << "," << y;
  }
  // Level 1 texel (3, 2): the rounded mean of level 0's (6..7, 4..5), per channel.
  uint32_t expect = 0;
  for (int shift : {24, 16, 8, 0}) {
    uint32_t sum = 0;
    for (uint32_t y : {4u, 5u}) {
      for (uint32_t x : {6u, 7u}) sum += (PngTexel(x, y) >> shift) & 0xFF;
    }
    expect |= ((sum + 2) / 4) << shift;
  }
  EXPECT_EQ(Texel(1, 3, 2), expect);
  // The last level is one texel, inside the packed tail.
  const uint32_t last = Texel(6, 0, 0);
  EXPECT_NE(last, 0u);
  Call(&xdk::D3DResource_Release, texture_);
}

TEST_F(TextureFiles, GreyPngAndJpegDecodeThroughTheirLibraries) {
  ASSERT_EQ(Load(ReadFixture("gray.png")), 0);
  EXPECT_EQ(Texel(0, 5, 3), 0xFF000000u | (5u * 16 + 3) * 0x010101u);
  Call(&xdk::D3DResource_Release, texture_);

  ASSERT_EQ(Load(ReadFixture("photo.jpg")), 0);
  EXPECT_EQ(Load<uint32_t>(info_ + 24), 1u);  // JPEG
  const uint32_t desc = Alloc(32);
  Call(&xdk::D3DTexture_GetLevelDesc, texture_, 0u, desc);
  EXPECT_EQ(Load<uint32_t>(desc + 24), 64u);
  EXPECT_EQ(Load<uint32_t>(desc + 28), 48u);
  EXPECT_EQ((Load<uint32_t>(texture_ + 44) >> 6) & 0xFu, 6u);  // 64 .. 1: seven levels
  for (auto [x, y] : {std::pair{0u, 0u}, {63u, 47u}, {20u, 30u}}) {
    const uint32_t v = Texel(0, x, y);
    EXPECT_EQ(v >> 24, 255u);
    EXPECT_NEAR(double((v >> 16) & 0xFF), x * 4.0, 6.0) << x << "," << y;
    EXPECT_NEAR(double((v >> 8) & 0xFF), y * 5.0, 6.0) << x << "," << y;
    EXPECT_NEAR(double(v & 0xFF), 128.0, 6.0) << x << "," << y;
  }
  Call(&xdk::D3DResource_Release, texture_);
  // A caller's explicit size is honoured.
  ASSERT_EQ(Load(ReadFixture("rgba.png"), 16u, 8u), 0);
  Call(&xdk::D3DTexture_GetLevelDesc, texture_, 0u, desc);
  EXPECT_EQ(Load<uint32_t>(desc + 24), 16u);
  EXPECT_EQ(Load<uint32_t>(desc + 28), 8u);
  Call(&xdk::D3DResource_Release, texture_);
}

TEST_F(TextureFiles, DamagedOrUnknownFilesAreRefusedWithNothingCreated) {
  const auto png = ReadFixture("rgba.png"), jpg = ReadFixture("photo.jpg");
  auto corrupt = [](std::vector<uint8_t> f, size_t at) {
    f[at] ^= 0x5A;
    return f;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"png cut in the image data", {png.begin(), png.begin() + png.size() / 2}},
      {"png cut before its end chunk", {png.begin(), png.end() - 12}},
      {"png cut in its header", {png.begin(), png.begin() + 20}},
      {"png with a damaged image chunk", corrupt(png, png.size() / 2)},
      {"jpeg cut in the scan", {jpg.begin(), jpg.begin() + jpg.size() * 2 / 3}},
      {"jpeg cut in its header", {jpg.begin(), jpg.begin() + 40}},
      {"jpeg signature only", {jpg.begin(), jpg.begin() + 3}},
      {"jpeg with a damaged frame header", corrupt(jpg, FrameHeaderAt(jpg) + 4)},  // sample precision
      {"bitmap", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}},
      {"one byte", {0x89}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(uint32_t(Load(c.file)), 0x88760B59u);
    EXPECT_EQ(texture_, kSentinel);
    EXPECT_EQ(Load<uint32_t>(info_), 0u);
  }
}

// PSNR in dB of two RGB images of the same size.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  const double mse = se / double(a.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(TextureFiles, SavedJpegDecodesWithDjpegCloseToTheSource) {
  ASSERT_EQ(Load(ReadFixture("rgba.png")), 0);
  const uint32_t out = Alloc(4);
  ASSERT_EQ(Call<int32_t>(&xdk::D3DXSaveTextureToFileInMemory, out, 1u, texture_, 0u), 0);
  const uint32_t buffer = Load<uint32_t>(out);
  const uint32_t table = Load<uint32_t>(buffer);
  const uint32_t size = CallAt<uint32_t>(Load<uint32_t>(table + 16), buffer);
  const uint32_t data = CallAt<uint32_t>(Load<uint32_t>(table + 12), buffer);
  ASSERT_GT(size, 100u);
  const std::string path = testing::TempDir() + "saved_" + std::to_string(getpid()) + ".jpg";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(vel::mem::at<uint8_t>(data)), size);
  }
  EXPECT_EQ(CallAt<uint32_t>(Load<uint32_t>(table + 8), buffer), 0u);  // Release
  FILE* p = popen(("djpeg -pnm '" + path + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<uint8_t> ppm;
  for (int ch; (ch = std::fgetc(p)) != EOF;) ppm.push_back(uint8_t(ch));
  ASSERT_EQ(pclose(p), 0) << "djpeg failed";
  std::remove(path.c_str());
  const std::string header = "P6\n37 21\n255\n";
  ASSERT_GE(ppm.size(), header.size());
  ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + header.size()), header);
  std::vector<uint8_t> decoded(ppm.begin() + header.size(), ppm.end()), source;
  ASSERT_EQ(decoded.size(), 37u * 21 * 3);
  for (uint32_t y = 0; y < 21; ++y) {
    for (uint32_t x = 0; x < 37; ++x) {
      const uint32_t v = PngTexel(x, y);
      source.insert(source.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
  }
  EXPECT_GE(Psnr(decoded, source), 30.0);
  // Only JPEG is modelled.
  EXPECT_LT(Call<int32_t>(&xdk::D3DXSaveTextureToFileInMemory, out, 3u, texture_, 0u), 0);
  Call(&xdk::D3DResource_Release, texture_);
}

}  // namespace
}  // namespace tavel::test
