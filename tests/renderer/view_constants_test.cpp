// View and world shader constants against a double-precision reference
// (Eigen): the registers written, the overlap in pixel c3, pending masks,
// the null world and the absence of caching.
#include <Eigen/Dense>
#include <cmath>

#include "renderer_fixture.h"

namespace tavel::test {
namespace {

using Mat = Eigen::Matrix4d;

class ViewConstants : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    MakeRendererDevice();
  }
  uint32_t StoreMatrix(const Mat& m) {
    const uint32_t a = Alloc(64);
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) Store<float>(a + 16 * r + 4 * c, float(m(r, c)));
    }
    return a;
  }
  // Checks registers start.. of a stage against rows of m.
  void ExpectRows(bool pixel, uint32_t start, const Mat& m, int rows, int first_row = 0) {
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < 4; ++c) {
        const float got = pixel ? float(Dev()->pixelConstants[start + r][c]) : float(Dev()->vertexConstants[start + r][c]);
        const double want = m(first_row + r, c);
        EXPECT_NEAR(got, want, 1e-5 * std::max(1.0, std::abs(want)))
            << (pixel ? "pixel c" : "vertex c") << start + r << "[" << c << "]";
      }
    }
  }
  static Mat Rounded(const Mat& m) {  // the matrices as the guest holds them
    Mat r;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) r(i, j) = double(float(m(i, j)));
    }
    return r;
  }
};

Mat ViewMatrix() {
  // Row-vector convention: rotation about y by 0.4, then a translation in row 3.
  Mat v = Mat::Identity();
  const double c = std::cos(0.4), s = std::sin(0.4);
  v(0, 0) = c;
  v(0, 2) = -s;
  v(2, 0) = s;
  v(2, 2) = c;
  v(3, 0) = 1.5;
  v(3, 1) = -2.0;
  v(3, 2) = 7.25;
  return v;
}

Mat ProjectionMatrix() {
  Mat p = Mat::Zero();
  p(0, 0) = 1.2;
  p(1, 1) = 1.8;
  p(2, 2) = 1.0 / (1.0 - 100.0);
  p(2, 3) = -1.0;
  p(3, 2) = 0.1 * 100.0 / (0.1 - 100.0);
  return p;
}

TEST_F(ViewConstants, ViewAndProjectionFillBothStages) {
  const Mat v = Rounded(ViewMatrix()), p = Rounded(ProjectionMatrix());
  const uint32_t va = StoreMatrix(v), pa = StoreMatrix(p);
  xdk::d3d::CallTrace::Take();
  Call(&vel_GfxDevice_SetViewAndProjection, va, pa);
  const Mat vp = v * p;
  ExpectRows(false, 0, vp.transpose(), 4);
  ExpectRows(false, 7, v.transpose(), 4);
  // Pixel c0..c3 written after c3..c6: c3 holds transpose(view)'s last row.
  ExpectRows(true, 0, v.transpose(), 4);
  ExpectRows(true, 4, vp.transpose(), 3, 1);
  ExpectRows(true, 7, v.inverse().transpose(), 3);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(Load<float>(0x82496E3Cu + 16 * r + 4 * c), vp(r, c), 1e-5 * std::max(1.0, std::abs(vp(r, c))));
      EXPECT_EQ(Load<float>(0x82496E7Cu + 16 * r + 4 * c), float(v(r, c)));
      EXPECT_EQ(Load<float>(0x82496EBCu + 16 * r + 4 * c), float(p(r, c)));
    }
  }
  // Pending masks: one bit per 4-register group written.
  std::vector<uint64_t> masks;
  for (const auto& call : xdk::d3d::CallTrace::Take()) {
    if (call.name.find("ShaderConstantFN") != std::string::npos) masks.push_back(call.r[4]);
  }
  // vertex c0..c3, pixel c3..c6, vertex c7..c10, pixel c0..c3, pixel c7..c9
  const std::vector<uint64_t> want = {0x8000000000000000ull, 0xC000000000000000ull, 0x6000000000000000ull,
                                      0x8000000000000000ull, 0x6000000000000000ull};
  EXPECT_EQ(masks, want);
}

TEST_F(ViewConstants, WorldMatrixAndTheNullWorld) {
  const Mat v = Rounded(ViewMatrix());
  Call(&vel_GfxDevice_SetViewAndProjection, StoreMatrix(v), StoreMatrix(Rounded(ProjectionMatrix())));
  Mat w = Mat::Identity();
  w(0, 0) = 2.0;
  w(1, 2) = 0.5;
  w(3, 0) = -3.0;
  w(3, 1) = 4.0;
  w = Rounded(w);
  const uint32_t wa = StoreMatrix(w);
  xdk::d3d::CallTrace::Take();
  for (int pass = 0; pass < 2; ++pass) {  // nothing is cached: both calls write
    Call(&vel_GfxDevice_SetMatrixShaderConstants, wa);
    ExpectRows(false, 4, w.transpose(), 3);
    ExpectRows(false, 11, (w * v).transpose(), 4);
  }
  EXPECT_EQ(TakeNames().size(), 2u * 4u);  // transpose, c4..c6, multiply-transpose, c11..c14
  Call(&vel_GfxDevice_SetMatrixShaderConstants, 0u);
  ExpectRows(false, 4, Mat::Identity(), 3);
  ExpectRows(false, 11, v.transpose(), 4);
}

}  // namespace
}  // namespace tavel::test
