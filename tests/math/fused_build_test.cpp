// The two builds of the fused maths: the choice made from the processor, the
// forcing hook, and the same bits from both builds.
#include <cstring>
#include <vector>

#include "d3dx/d3dx_math.h"
#include "math_fixture.h"

namespace tavel::test {
namespace {

using M4f = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;
using M3f = Eigen::Matrix<float, 3, 3, Eigen::RowMajor>;

class FusedBuild : public MathTest {
 protected:
  void TearDown() override {
    vel::math::ResetBuild();
    MathTest::TearDown();
  }
  std::vector<uint32_t> Words(uint32_t address, uint32_t count) {
    std::vector<uint32_t> words(count);
    for (uint32_t i = 0; i < count; ++i) words[i] = Load<uint32_t>(address + 4 * i);
    return words;
  }
  // Runs `call` on each build and answers the words it left at out.
  template <typename F>
  std::pair<std::vector<uint32_t>, std::vector<uint32_t>> OnBoth(uint32_t out, uint32_t words, F call) {
    auto run = [&](vel::math::Build build) {
      EXPECT_TRUE(vel::math::ForceBuild(build));
      for (uint32_t i = 0; i < words; ++i) Store<uint32_t>(out + 4 * i, 0xDEADBEEFu);
      call();
      return Words(out, words);
    };
    auto plain = run(vel::math::Build::kPlain);
    return {plain, run(vel::math::Build::kFused)};
  }
};

TEST_F(FusedBuild, TheProcessorChoosesAndTestsCanForceEitherBuild) {
  vel::math::ResetBuild();
  EXPECT_EQ(vel::math::UseFusedBuild(), vel::math::ProcessorHasFma());
  EXPECT_TRUE(vel::math::ForceBuild(vel::math::Build::kPlain));
  EXPECT_FALSE(vel::math::UseFusedBuild());
  EXPECT_EQ(vel::math::ForceBuild(vel::math::Build::kFused), vel::math::ProcessorHasFma());
  EXPECT_EQ(vel::math::UseFusedBuild(), vel::math::ProcessorHasFma());
#if defined(__x86_64__)
  // The machines this runs on have the instruction, so both builds are tested.
  EXPECT_TRUE(vel::math::ProcessorHasFma());
#endif
}

// Random inputs whose fused and separately rounded results differ: the two
// builds still agree bit for bit (fmaf is exactly rounded in both).
TEST_F(FusedBuild, BothBuildsGiveTheSameBits) {
  if (!vel::math::ProcessorHasFma()) GTEST_SKIP() << "this processor has no FMA instruction";
  uint32_t out = Alloc(64);
  for (int n = 0; n < 500; ++n) {
    M3f a = M3f::NullaryExpr([&] { return Uniform(-3, 3); });
    M3f b = M3f::NullaryExpr([&] { return Uniform(-3, 3); });
    uint32_t ga = Matrix(a), gb = Matrix(b);
    auto [plain, fused] = OnBoth(out, 9, [&] { Call(&vel_BUMatrix33_Multiply, ga, out, gb); });
    ASSERT_EQ(plain, fused) << "3x3 product " << n;
    std::tie(plain, fused) = OnBoth(out, 9, [&] { Call(&vel_BUMatrix33_Invert, ga, out); });
    ASSERT_EQ(plain, fused) << "3x3 inverse " << n;

    M4f p = M4f::NullaryExpr([&] { return Uniform(-10, 10); });
    M4f q = M4f::NullaryExpr([&] { return Uniform(-10, 10); });
    uint32_t gp = Matrix(p), gq = Matrix(q);
    std::tie(plain, fused) = OnBoth(out, 16, [&] { Call(&xdk::D3DXMatrixMultiply, out, gp, gq); });
    ASSERT_EQ(plain, fused) << "4x4 product " << n;
    uint32_t axis = Vec(RandomVec(-5, 5));
    float angle = Uniform(-6.3f, 6.3f);
    std::tie(plain, fused) = OnBoth(out, 16, [&] { Call(&xdk::D3DXMatrixRotationAxis, out, axis, angle); });
    ASSERT_EQ(plain, fused) << "rotation " << n;
    uint32_t from = Vec(RandomUnit()), to = Vec(RandomUnit());
    std::tie(plain, fused) = OnBoth(out, 16, [&] { Call(&vel_BUMatrix_FromTwoVectors, out, from, to); });
    ASSERT_EQ(plain, fused) << "from two vectors " << n;
  }
}

}  // namespace
}  // namespace tavel::test
