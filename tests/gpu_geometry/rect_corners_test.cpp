// Rectangle corners: the right-angle test, half floats and the fourth corner
// per host format, with saturation at the integer ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gpu/draw/rect_corners.h"

namespace {

using namespace vel::gpu;

TEST(GpuRectCorners, RightAngleCornerFromPositions) {
  struct Case {
    float x[3], y[3];
    uint32_t d;
  };
  const Case cases[] = {
      {{0, 10, 0}, {0, 0, 5}, 0},    // right angle at vertex 0
      {{0, 10, 10}, {0, 0, 5}, 1},   // at vertex 1
      {{0, 10, 0}, {0, 5, 5}, 2},    // at vertex 2
      {{0, 0, 0}, {0, 0, 0}, 0},     // degenerate: all equal, no corner strictly smaller
  };
  for (const Case& c : cases) EXPECT_EQ(RectRightAngleCorner(c.x, c.y), c.d);
}

TEST(GpuRectCorners, HalfFloats) {
  EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
  EXPECT_EQ(HalfToFloat(0xC000), -2.0f);
  EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));  // smallest subnormal
  EXPECT_EQ(HalfToFloat(0x03FF), std::ldexp(1023.0f, -24));
  EXPECT_TRUE(std::isinf(HalfToFloat(0x7C00)));
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7C01)));
  EXPECT_EQ(HalfToFloat(0x7BFF), 65504.0f);
  for (uint16_t h : {0x0000, 0x0001, 0x03FF, 0x0400, 0x3C00, 0x3C01, 0x7BFF, 0xBC00}) {
    EXPECT_EQ(FloatToHalf(HalfToFloat(h)), h) << std::hex << h;
  }
  EXPECT_EQ(FloatToHalf(70000.0f), 0x7C00);
}

TEST(GpuRectCorners, FourthCornerByFormat) {
  // 32-bit floats (format 16: two components).
  const float fa[2] = {10, 0}, fb[2] = {0, 5}, fd[2] = {0, 0};
  float fo[2] = {};
  ASSERT_TRUE(WriteFourthCornerElement(16, reinterpret_cast<const uint8_t*>(fa), reinterpret_cast<const uint8_t*>(fb),
                                       reinterpret_cast<const uint8_t*>(fd), reinterpret_cast<uint8_t*>(fo)));
  EXPECT_EQ(fo[0], 10.0f);
  EXPECT_EQ(fo[1], 5.0f);
  // Half floats (format 26): 1 + 2 - 0.5 = 2.5.
  const uint16_t ha[2] = {0x3C00, 0}, hb[2] = {0x4000, 0}, hd[2] = {0x3800, 0};
  uint16_t ho[2] = {};
  ASSERT_TRUE(WriteFourthCornerElement(26, reinterpret_cast<const uint8_t*>(ha), reinterpret_cast<const uint8_t*>(hb),
                                       reinterpret_cast<const uint8_t*>(hd), reinterpret_cast<uint8_t*>(ho)));
  EXPECT_EQ(HalfToFloat(ho[0]), 2.5f);
  // 8-bit colours (format 20) saturate at 0 and 255.
  const uint8_t ca[4] = {200, 0, 100, 255}, cb[4] = {200, 0, 100, 0}, cd[4] = {10, 10, 100, 0};
  uint8_t co[4] = {};
  ASSERT_TRUE(WriteFourthCornerElement(20, ca, cb, cd, co));
  EXPECT_EQ(co[0], 255);
  EXPECT_EQ(co[1], 0);
  EXPECT_EQ(co[2], 100);
  EXPECT_EQ(co[3], 255);
  // 16-bit integers (format 45) saturate at 65535.
  const uint16_t ua = 60000, ub = 60000, ud = 1;
  uint16_t uo = 0;
  ASSERT_TRUE(WriteFourthCornerElement(45, reinterpret_cast<const uint8_t*>(&ua), reinterpret_cast<const uint8_t*>(&ub),
                                       reinterpret_cast<const uint8_t*>(&ud), reinterpret_cast<uint8_t*>(&uo)));
  EXPECT_EQ(uo, 65535);
  // A format outside the table leaves the copy.
  uint8_t keep[4] = {1, 2, 3, 4};
  EXPECT_FALSE(WriteFourthCornerElement(99, ca, cb, cd, keep));
  EXPECT_EQ(keep[0], 1);
}

}  // namespace
