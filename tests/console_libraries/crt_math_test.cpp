// The C runtime's double-precision maths: argument and result registers,
// guest addresses and the special values of C.
#include <cmath>
#include <limits>
#include <numbers>

#include "guest_fixture.h"
#include "xdk/crt_math.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

using CrtMath = GuestTest;

struct OneArgCase {
  const char* name;
  PPCFunc* fn;
  double x;
  double want;  // NaN: any NaN
};

TEST_F(CrtMath, OneArgumentFunctionsTakeF1AndAnswerInF1) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const OneArgCase cases[] = {
      {"acos(1)", &xdk::acos, 1.0, 0.0},
      {"acos(-1)", &xdk::acos, -1.0, std::numbers::pi},
      {"acos(0.5)", &xdk::acos, 0.5, std::numbers::pi / 3},
      {"acos(1.5)", &xdk::acos, 1.5, nan},
      {"exp(0)", &xdk::exp, 0.0, 1.0},
      {"exp(1)", &xdk::exp, 1.0, std::numbers::e},
      {"exp(-inf)", &xdk::exp, -inf, 0.0},
      {"exp(1000)", &xdk::exp, 1000.0, inf},
      {"floor(-0.5)", &xdk::floor, -0.5, -1.0},
      {"floor(0.5)", &xdk::floor, 0.5, 0.0},
      {"floor(-2)", &xdk::floor, -2.0, -2.0},
      {"floor(2.999)", &xdk::floor, 2.999, 2.0},
      {"log(e)", &xdk::log, std::numbers::e, 1.0},
      {"log(1)", &xdk::log, 1.0, 0.0},
      {"log(0)", &xdk::log, 0.0, -inf},
      {"log(-1)", &xdk::log, -1.0, nan},
      {"log(100)", &xdk::log, 100.0, 2 * std::numbers::ln10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double got = Call<double>(c.fn, c.x);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else if (std::isinf(c.want)) {
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_NEAR(got, c.want, 4e-16 * std::max(1.0, std::fabs(c.want))) << got;
    }
  }
  // The sign of floor's zero follows the argument's.
  EXPECT_TRUE(std::signbit(Call<double>(&xdk::floor, -0.0)));
  // The natural logarithm is reached at its guest address.
  EXPECT_NEAR(CallAt<double>(0x8233CBF0u, std::exp(2.5)), 2.5, 1e-15);
  EXPECT_EQ(kiln::runtime::GuestAddressOfName("log"), 0x8233CBF0u);
}

struct TwoArgCase {
  const char* name;
  double a, b;  // f1, f2
  double want;
  bool negative_zero = false;
};

TEST_F(CrtMath, Atan2TakesYInF1AndXInF2) {
  constexpr double pi = std::numbers::pi;
  const TwoArgCase cases[] = {
      {"atan2(1, 0)", 1.0, 0.0, pi / 2},
      {"atan2(0, 1)", 0.0, 1.0, 0.0},
      {"atan2(1, -1)", 1.0, -1.0, 3 * pi / 4},
      {"atan2(-1, -1)", -1.0, -1.0, -3 * pi / 4},
      {"atan2(+0, -0)", 0.0, -0.0, pi},
      {"atan2(-0, -0)", -0.0, -0.0, -pi},
      {"atan2(-0, +0)", -0.0, 0.0, 0.0, true},
      {"atan2(+0, +0)", 0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double got = Call<double>(&xdk::atan2, c.a, c.b);
    EXPECT_NEAR(got, c.want, 1e-15);
    EXPECT_EQ(std::signbit(got), c.negative_zero || c.want < 0);
  }
}

TEST_F(CrtMath, PowTakesBaseInF1AndExponentInF2) {
  const TwoArgCase cases[] = {
      {"pow(2, 10)", 2.0, 10.0, 1024.0},
      {"pow(10, -2)", 10.0, -2.0, 0.01},
      {"pow(-2, 3)", -2.0, 3.0, -8.0},
      {"pow(-2, 2)", -2.0, 2.0, 4.0},
      {"pow(nan, 0)", std::nan(""), 0.0, 1.0},
      {"pow(1, nan)", 1.0, std::nan(""), 1.0},
      {"pow(0, -1)", 0.0, -1.0, std::numeric_limits<double>::infinity()},
      {"pow(9, 0.5)", 9.0, 0.5, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double got = Call<double>(&xdk::pow, c.a, c.b);
    if (std::isinf(c.want)) {
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_NEAR(got, c.want, 1e-15);
    }
  }
  // A negative base with a non-integer exponent has no real result.
  EXPECT_TRUE(std::isnan(Call<double>(&xdk::pow, -8.0, 1.0 / 3.0)));
}

// XMemCpy copies like memcpy (overlap as if through a buffer) and returns
// the destination.
TEST_F(CrtMath, XMemCpyCopiesAndReturnsTheDestination) {
  uint32_t a = Alloc(64);
  for (uint32_t i = 0; i < 32; ++i) Store<uint8_t>(a + i, uint8_t(i + 1));
  EXPECT_EQ(Call<uint32_t>(&xdk::XMemCpy, a + 32, a, 20u), a + 32);
  for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(Load<uint8_t>(a + 32 + i), i + 1);
  EXPECT_EQ(Load<uint8_t>(a + 52), 0);
  // Overlapping forward copy.
  EXPECT_EQ(Call<uint32_t>(&xdk::XMemCpy, a + 4, a, 16u), a + 4);
  for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(Load<uint8_t>(a + 4 + i), i + 1);
}

}  // namespace
}  // namespace tavel::test
