// The gamma ramp against a Python computation of the curve's formulas: both
// ramp forms, the format table, the last piece-wise delta, clamping, and a
// parameter change that lands during a rebuild.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kiln/function_registry.h"
#include "renderer/gfx_context.h"
#include "renderer_fixture.h"

namespace tavel::test {
namespace {

using vel::renderer::GfxContext;

// The front buffer's format as the level-description double reports it.
uint32_t g_front_format = 0;
// When set, the double changes P1 and raises the dirty byte, as the logic
// thread may do while a rebuild runs.
bool g_change_during_rebuild = false;

void FakeLevelDesc(PPCContext& ctx, uint8_t* base) {
  kiln::memory::Store<uint32_t>(base, ctx.r5.u32, g_front_format);
  if (g_change_during_rebuild) {
    auto* g = reinterpret_cast<GfxContext*>(kiln::memory::Translate(base, vel::renderer::kGfxContext));
    g->displayParam[0] = 0.25f;
    g->gammaDirty = 1;
  }
}

struct GammaConstant {
  const char* name;
  uint32_t address;
  double value;
  bool is_double;
};
// c0, c12, c20 and c24 are the image's known 1, 0, 2 and 0.5.
const GammaConstant kGammaConstants[] = {
    {"c0", 0x82067AB4, 1.0, false},        {"c12", 0x82067AC0, 0.0, false},
    {"c20", 0x82067AC8, 2.0, false},       {"c24", 0x82067ACC, 0.5, false},
    {"c100", 0x82067B18, 65535.0, false},  {"c112", 0x82067B24, 0.25, false},
    {"c120", 0x82067B2C, 0.75, false},     {"c152", 0x82067B4C, 0.5, false},
    {"c156", 0x82067B50, 0.6, false},      {"c160", 0x82067B54, 0.3, false},
    {"c172", 0x82067B60, 1.0, false},      {"d492", 0x82067CA0, 2.0, true},
    {"c500", 0x82067CA8, 1.0 / 255.0, false}, {"c504", 0x82067CAC, 1.0, false},
    {"e0", 0x82067C70, 0.055, false},      {"e64", 0x82067CB0, 0.0031308, false},
    {"e68", 0x82067CB4, 12.92, false},     {"d72", 0x82067CB8, 1.0 / 2.4, true},
    {"e80", 0x82067CC0, 1.055, false},
};

class Gamma : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    Double(kiln::runtime::GuestAddressOfName("D3DTexture_GetLevelDesc"), &FakeLevelDesc);
    g_change_during_rebuild = false;
    for (const auto& c : kGammaConstants) {
      if (c.is_double) {
        Store<double>(c.address, c.value);
      } else {
        Store<float>(c.address, float(c.value));
      }
    }
    device_ = MakeRendererDevice();
    Ctx()->device = device_;
    Ctx()->frontBuffer = Alloc(52);
  }
  GfxContext* Ctx() { return vel::mem::at<GfxContext>(vel::renderer::kGfxContext); }

  void SetParams(float p1, float p2, float p3) {
    Ctx()->displayParam[0] = p1;
    Ctx()->displayParam[1] = p2;
    Ctx()->displayParam[2] = p3;
    Ctx()->gammaDirty = 1;
  }

  static std::vector<uint16_t> Reference(bool piecewise, bool shaping, float p1, float p2, float p3) {
    std::ostringstream cmd;
    cmd.precision(17);
    cmd << "python3 " TAVEL_RENDERER_TEST_DIR "/gamma_reference.py " << piecewise << ' ' << shaping << ' '
        << double(p1) << ' ' << double(p2) << ' ' << double(p3);
    for (const auto& c : kGammaConstants) cmd << ' ' << c.name << '=' << c.value;
    std::vector<uint16_t> out;
    FILE* pipe = popen(cmd.str().c_str(), "r");
    if (pipe == nullptr) return out;
    unsigned v = 0;
    while (fscanf(pipe, "%u", &v) == 1) out.push_back(uint16_t(v));
    pclose(pipe);
    return out;
  }

  std::vector<uint16_t> DeviceRamp() {
    std::vector<uint16_t> out;
    for (int ch = 0; ch < 3; ++ch) {
      for (int i = 0; i < 256; ++i) out.push_back(Dev()->gamma[ch][i]);
    }
    return out;
  }
};

TEST_F(Gamma, BothRampFormsMatchTheFormulasForThreeParameterSets) {
  const float sets[3][3] = {{0.0f, 0.0f, 0.0f}, {0.2f, 0.1f, -0.3f}, {-0.4f, -0.05f, -1.0f}};
  struct Form {
    uint32_t format;
    bool piecewise, shaping;
    const char* call;
  };
  const Form forms[] = {{0x18280106u, false, false, "D3DDevice_SetGammaRamp"},
                        {0x18287F36u, true, true, "D3DDevice_SetPWLGamma"}};
  for (const auto& p : sets) {
    for (const auto& form : forms) {
      SCOPED_TRACE(testing::Message() << p[0] << "," << p[1] << "," << p[2] << " format " << std::hex << form.format);
      g_front_format = form.format;
      SetParams(p[0], p[1], p[2]);
      Call(&vel_GfxDevice_ApplyGammaRamp);
      EXPECT_EQ(Ctx()->gammaDirty, 0);
      const auto names = TakeNames();
      ASSERT_EQ(names, std::vector<std::string>{form.call});
      const auto expected = Reference(form.piecewise, form.shaping, p[0], p[1], p[2]);
      ASSERT_EQ(expected.size(), 768u);
      EXPECT_EQ(DeviceRamp(), expected);
      if (form.piecewise) {
        for (int ch = 0; ch < 3; ++ch) {
          EXPECT_EQ(uint16_t(Dev()->gamma[ch][254] + Dev()->gamma[ch][255]), 0xFFFF);  // last delta
        }
      }
    }
  }
  // The neutral set is the identity curve: T[i] = i / 255, so the encoded
  // 256-entry ramp is monotonic from 0 and ends at c100 * E(1) truncated.
  g_front_format = 0x28280106u;
  SetParams(0, 0, 0);
  Call(&vel_GfxDevice_ApplyGammaRamp);
  EXPECT_EQ(uint16_t(Dev()->gamma[0][0]), 0u);
  EXPECT_EQ(uint16_t(Dev()->gamma[2][255]), 65534u);  // 65535 * (1.055 - 0.055) in single precision
}

TEST_F(Gamma, FormatTableChoosesFormAndShaping) {
  struct Row {
    uint32_t format;
    bool piecewise, shaping;
  };
  const Row rows[] = {{0x18280106u, false, false}, {0x28280106u, false, false}, {0x18287F06u, false, true},
                      {0x28287F06u, false, true},  {0x18280136u, true, false},  {0x28280136u, true, false},
                      {0x18287F36u, true, true},   {0x28287F36u, true, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.format);
    g_front_format = r.format;
    SetParams(0.3f, 0.2f, -0.2f);
    Call(&vel_GfxDevice_ApplyGammaRamp);
    TakeNames();
    EXPECT_EQ(DeviceRamp(), Reference(r.piecewise, r.shaping, 0.3f, 0.2f, -0.2f));
  }
  // Any other format: the device's ramp stays, the dirty byte is cleared.
  for (int ch = 0; ch < 3; ++ch) Dev()->gamma[ch][7] = 0x1234;
  g_front_format = 0x18280107u;
  SetParams(0.3f, 0.2f, -0.2f);
  Call(&vel_GfxDevice_ApplyGammaRamp);
  EXPECT_TRUE(TakeNames().empty());
  EXPECT_EQ(uint16_t(Dev()->gamma[1][7]), 0x1234);
  EXPECT_EQ(Ctx()->gammaDirty, 0);
}

TEST_F(Gamma, CurveIsClampedBeforeEncoding) {
  // c504 = 0.5: every value of the upper half of a neutral curve clamps to
  // it; an offset of -0.5 pushes the lower half under c12 = 0.
  Store<float>(0x82067CAC, 0.5f);
  g_front_format = 0x18280106u;
  SetParams(0.0f, 0.0f, 0.0f);
  Call(&vel_GfxDevice_ApplyGammaRamp);
  const uint16_t top = Dev()->gamma[0][255];
  EXPECT_EQ(uint16_t(Dev()->gamma[0][200]), top);
  EXPECT_LT(uint16_t(Dev()->gamma[0][100]), top);
  SetParams(0.0f, -1.0f, 0.0f);  // o = -0.5
  Call(&vel_GfxDevice_ApplyGammaRamp);
  EXPECT_EQ(uint16_t(Dev()->gamma[0][0]), 0u);
  EXPECT_EQ(uint16_t(Dev()->gamma[0][127]), 0u);
  EXPECT_GT(uint16_t(Dev()->gamma[0][129]), 0u);
}

TEST_F(Gamma, ChangeDuringRebuildIsKeptForTheNextOne) {
  g_front_format = 0x18280106u;
  SetParams(0.0f, 0.0f, 0.0f);
  g_change_during_rebuild = true;
  Call(&vel_GfxDevice_ApplyGammaRamp);
  EXPECT_EQ(Ctx()->gammaDirty, 1);  // the change stays pending
  EXPECT_EQ(DeviceRamp(), Reference(false, false, 0.0f, 0.0f, 0.0f));
  g_change_during_rebuild = false;
  Call(&vel_GfxDevice_ApplyGammaRamp);
  EXPECT_EQ(Ctx()->gammaDirty, 0);
  EXPECT_EQ(DeviceRamp(), Reference(false, false, 0.25f, 0.0f, 0.0f));
}

TEST_F(Gamma, EncodeValueOnBothSidesOfTheLinearLimit) {
  const float limit = 0.0031308f;
  const float below = std::nextafter(limit, 0.0f), above = std::nextafter(limit, 1.0f);
  EXPECT_EQ(Call<double>(&vel_GfxDevice_EncodeGammaValue, double(limit)), double(12.92f * limit));
  EXPECT_EQ(Call<double>(&vel_GfxDevice_EncodeGammaValue, double(below)), double(12.92f * below));
  EXPECT_EQ(Call<double>(&vel_GfxDevice_EncodeGammaValue, double(above)),
            double(float(double(1.055f) * std::pow(double(above), 1.0 / 2.4) - double(0.055f))));
  EXPECT_EQ(Call<double>(&vel_GfxDevice_EncodeGammaValue, 1.0), double(float(double(1.055f) - double(0.055f))));
}

}  // namespace
}  // namespace tavel::test
