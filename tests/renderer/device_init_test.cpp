// Device initialisation: present parameters and aspect classes for the
// display sizes around the area thresholds, the main targets' EDRAM
// placement, the generated sphere and cone against a double-precision
// computation, and initialisation when the device cannot be created.
#include <array>
#include <cmath>

#include "renderer/device_init.h"
#include "renderer/gfx_context.h"
#include "renderer/render_app.h"
#include "renderer_fixture.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

using namespace vel::renderer;

class DeviceInit : public RendererEngineTest {
 protected:
  GfxContext* G() { return vel::mem::at<GfxContext>(kGfxContext); }
  // Aspect constants: standard K184, wide K468, class limits K48, K200, K204.
  void Aspects(float standard, float wide, float k48, float k200, float k204) {
    SetK(184, standard);
    SetK(468, wide);
    SetK(48, k48);
    SetK(200, k200);
    SetK(204, k204);
    G()->standardAspect = standard;
  }
};

TEST_F(DeviceInit, PresentParametersAroundTheAreaThresholds) {
  Aspects(4.0f / 3.0f, 16.0f / 9.0f, 0.0f, 1.25f, 1.6f);
  const struct {
    uint32_t W, H, w, h, bw, bh;
    uint8_t scaled;
    uint32_t aspect_class;
  } cases[] = {
      {1280, 720, 1120, 632, 1120, 632, 0, 3},  // exactly 921,600: both the chosen size
      {1280, 721, 1120, 632, 1120, 632, 0, 3},
      {1024, 768, 960, 720, 1024, 768, 1, 1},   // between the thresholds: narrow, scaled
      {1280, 600, 1120, 632, 1280, 600, 1, 3},  // 768,000, wide
      {1106, 640, 1106, 640, 1106, 640, 0, 3},  // exactly 707,840: keeps its own size
      {1107, 640, 1120, 632, 1107, 640, 1, 3},  // 708,480: the middle rule
      {640, 480, 640, 480, 640, 480, 0, 1},
      {600, 500, 600, 500, 600, 500, 0, 0},     // 1.2 <= K200
  };
  for (const auto& c : cases) {
    Call(&vel_GfxDevice_SetupPresentParams, c.W, c.H);
    EXPECT_EQ(uint32_t(G()->displayWidth), c.w) << c.W << "x" << c.H;
    EXPECT_EQ(uint32_t(G()->displayHeight), c.h) << c.W << "x" << c.H;
    EXPECT_EQ(uint32_t(G()->backBufferWidth), c.bw);
    EXPECT_EQ(uint32_t(G()->backBufferHeight), c.bh);
    EXPECT_EQ(G()->scaled, c.scaled) << c.W << "x" << c.H;
    EXPECT_EQ(uint32_t(G()->aspectClass), c.aspect_class) << c.W << "x" << c.H;
    EXPECT_EQ(float(G()->aspect), float(c.w) / float(c.h));
    EXPECT_EQ(Load<uint32_t>(kGfxContext + 0x3C), c.bw);
    EXPECT_EQ(Load<uint32_t>(kGfxContext + 0x3C + 0x04), c.bh);
    EXPECT_EQ(Load<uint32_t>(kGfxContext + 0x3C + 0x08), 0x1A20AB55u);
    EXPECT_EQ(Load<uint32_t>(kGfxContext + 0x3C + 0x28), 0x1A220197u);
    EXPECT_EQ(Load<uint32_t>(kGfxContext + 0x3C + 0x34), 2u);
    EXPECT_EQ(uint32_t(G()->createDeviceArg), 1u);
  }
  // A tie between the two aspect values counts as wide: 1.5 is 0.5 from 1 and 2.
  Aspects(1.0f, 2.0f, 0.0f, 1.25f, 1.6f);
  Call(&vel_GfxDevice_SetupPresentParams, 1200u, 800u);
  EXPECT_EQ(uint32_t(G()->displayWidth), 1120u);
  // Class limits on both sides: a = 1120/632 = 1.77215...
  const float a = 1120.0f / 632.0f;
  const struct {
    float k48, k200, k184, k204;
    uint32_t aspect_class;
  } limits[] = {
      {a, 3.0f, 3.0f, 3.0f, 4},  // a <= K48: class 4 with the standard value
      {0.0f, a, 3.0f, 3.0f, 0},
      {0.0f, std::nextafter(a, 0.0f), 3.0f, 3.0f, 1},
      {0.0f, 1.0f, a, 3.0f, 1},
      {0.0f, 1.0f, std::nextafter(a, 0.0f), a, 2},
      {0.0f, 1.0f, 1.2f, std::nextafter(a, 0.0f), 3},
  };
  for (const auto& l : limits) {
    Aspects(l.k184, 16.0f / 9.0f, l.k48, l.k200, l.k204);  // 1280 x 720 is always wide
    Call(&vel_GfxDevice_SetupPresentParams, 1280u, 720u);
    EXPECT_EQ(uint32_t(G()->aspectClass), l.aspect_class) << l.k48 << " " << l.k200 << " " << l.k184;
    EXPECT_EQ(float(G()->aspect), l.aspect_class == 4 ? l.k184 : a);
  }
}

TEST_F(DeviceInit, DepthSurfaceFollowsTheColourSurfaceInEdram) {
  G()->device = MakeRendererDevice();
  G()->backBufferWidth = 1120u;
  G()->backBufferHeight = 632u;
  TakeNames();
  Call(&GfxCreateMainTargets);
  std::vector<xdk::d3d::TracedCall> surfaces;
  for (const auto& t : xdk::d3d::CallTrace::Take()) {
    if (t.name == "D3DDevice_CreateSurface") surfaces.push_back(t);
  }
  ASSERT_EQ(surfaces.size(), 2u);
  EXPECT_EQ(uint32_t(surfaces[0].r[2]), 0x182801B6u);
  EXPECT_EQ(uint32_t(surfaces[1].r[2]), 0x1A220197u);
  EXPECT_EQ(Load<uint32_t>(uint32_t(surfaces[1].r[4])), 560u);  // 14 x 80 x 640 x 4 / 5120
  EXPECT_NE(uint32_t(G()->frontBuffer), 0u);
  EXPECT_NE(uint32_t(G()->mainColour), 0u);
  EXPECT_NE(uint32_t(G()->mainDepth), 0u);
}

using Vec3 = std::array<double, 3>;
void SphereReference(int depth, Vec3 a, Vec3 b, Vec3 c, std::vector<Vec3>& out) {
  if (depth == 0) {
    out.insert(out.end(), {a, b, c});
    return;
  }
  auto mid = [](Vec3 p, Vec3 q) {
    Vec3 m{p[0] + q[0], p[1] + q[1], p[2] + q[2]};
    const double n = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    return Vec3{m[0] / n, m[1] / n, m[2] / n};
  };
  const Vec3 ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
  SphereReference(depth - 1, a, ab, ca, out);
  SphereReference(depth - 1, ab, bc, ca, out);
  SphereReference(depth - 1, ab, b, bc, out);
  SphereReference(depth - 1, ca, bc, c, out);
}

TEST_F(DeviceInit, SphereAndConeMatchADoublePrecisionComputation) {
  SetK(32, -1.0f);
  SetK(36, 1.0f);
  SetK(48, 0.0f);
  const uint32_t record = Alloc(0x14);
  Call(&vel_GfxDevice_BuildSphereAndConeMeshes, record);
  EXPECT_EQ(Load<uint32_t>(record + 8), 384u);
  EXPECT_EQ(Load<uint32_t>(record + 12), 60u);
  EXPECT_EQ(Load<float>(record + 16), 1.0f);
  const uint32_t sphere = Load<uint32_t>(record), cone = Load<uint32_t>(record + 4);
  auto vertex = [&](uint32_t array, uint32_t i) {
    return Vec3{Load<float>(array + 12 * i), Load<float>(array + 12 * i + 4), Load<float>(array + 12 * i + 8)};
  };
  const Vec3 xa{-1, 0, 0}, ya{0, -1, 0}, za{0, 0, -1}, xb{1, 0, 0}, yb{0, 1, 0}, zb{0, 0, 1};
  std::vector<Vec3> want;
  for (const auto& f : {std::array<Vec3, 3>{ya, xa, za}, {ya, za, xb}, {ya, xb, zb}, {ya, zb, xa},
                        {yb, za, xa}, {yb, xa, zb}, {yb, zb, xb}, {yb, xb, za}}) {
    SphereReference(2, f[0], f[1], f[2], want);
  }
  ASSERT_EQ(want.size(), 384u);
  for (uint32_t i = 0; i < 384; ++i) {
    const Vec3 v = vertex(sphere, i);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], want[i][k], 2e-7) << i;
    // On the radius within 2 ULP of 1.
    const float r = std::sqrt(float(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    EXPECT_LE(std::fabs(r - 1.0f), 2 * std::numeric_limits<float>::epsilon()) << i;
  }
  // One winding: every triangle's normal points the same way relative to the centre.
  int outward = 0;
  for (uint32_t t = 0; t < 128; ++t) {
    const Vec3 p = vertex(sphere, 3 * t), q = vertex(sphere, 3 * t + 1), s = vertex(sphere, 3 * t + 2);
    const Vec3 u{q[0] - p[0], q[1] - p[1], q[2] - p[2]}, w{s[0] - p[0], s[1] - p[1], s[2] - p[2]};
    const Vec3 n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    outward += (n[0] * p[0] + n[1] * p[1] + n[2] * p[2]) > 0 ? 1 : -1;
  }
  EXPECT_EQ(std::abs(outward), 128);
  // The cone: ten sides from the apex, ten cap triangles at height 1.
  auto ring = [](int k) {
    const double t = k * 36.0 * 3.14159265358979323846 / 180.0;
    return Vec3{std::cos(t), 1.0, std::sin(t)};
  };
  for (int k = 1; k <= 10; ++k) {
    const Vec3 side[3] = {{0, 0, 0}, ring(k), ring(k - 1)};
    const Vec3 cap[3] = {{0, 1, 0}, ring(k - 1), ring(k)};
    for (int j = 0; j < 3; ++j) {
      const Vec3 s = vertex(cone, 3 * (k - 1) + j), c = vertex(cone, 30 + 3 * (k - 1) + j);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(s[i], side[j][i], 1e-6) << k << "/" << j;
        EXPECT_NEAR(c[i], cap[j][i], 1e-6) << k << "/" << j;
      }
    }
  }
}

TEST_F(DeviceInit, FailedDeviceCreationStillSignalsDisplayInitialised) {
  // The process's one device exists already, so creating another fails.
  MakeTestDevice();
  auto* app = vel::mem::at<RenderAppContext>(kRenderAppContext);
  const uint32_t event = Call<uint32_t>(&xdk::CreateEventA, 0u, 1u, 0u, 0u);
  app->displayInitialised = event;
  Aspects(4.0f / 3.0f, 16.0f / 9.0f, 0.0f, 1.25f, 1.6f);
  Double(0x8212C3A0u, +[](PPCContext&, uint8_t*) {});  // the command executor's sub-object
  Call(&vel_GfxContext_Construct, kGfxContext);
  EXPECT_EQ(Call<uint32_t>(&vel_GfxDevice_InitDisplay), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, event, 0u), 0u);  // signalled
  EXPECT_EQ(uint32_t(G()->device), 0u);
  EXPECT_EQ(uint32_t(G()->deviceCreated), 1u);
  EXPECT_EQ(G()->stateCache.initialised, 0);
  EXPECT_EQ(Load<uint32_t>(0x824E63F8u), 0u);
  EXPECT_EQ(uint32_t(G()->frontBuffer), 0u);
  EXPECT_TRUE(logs_.Contains("could not be created"));
  // The display size still reaches the engine.
  EXPECT_EQ(Load<uint32_t>(kRenderAppContext + 0x0FFE8), uint32_t(G()->displayWidth));
  EXPECT_EQ(Load<uint32_t>(0x824AB948u), uint32_t(G()->backBufferWidth));
  Call(&xdk::CloseHandle, event);
}

}  // namespace
}  // namespace tavel::test
