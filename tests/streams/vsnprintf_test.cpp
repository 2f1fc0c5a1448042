// The console's _vsnprintf: numeric formats against glibc's snprintf on a
// table of formats, and the truncation rules (no terminator when cut).
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "stream_fixture.h"

namespace tavel::test {
namespace {

TEST_F(GuestTest, VsnprintfNumbersMatchGlibc) {
  struct Int { const char* format; int32_t value; } ints[] = {
      {"%d", 0}, {"%d", -2147483647 - 1}, {"%5d", 42}, {"%-5d|", 42}, {"%05d", -42}, {"%+d", 7}, {"% d", 7},
      {"%u", -1}, {"%x", 0xBEEF}, {"%#X", 0xBEEF}, {"%08x", 0x1234}, {"%o", 8}, {"%#o", 8}, {"%.3d", 5},
      {"%i", -19}, {"%c", 'Q'}, {"%10.4d", -12},
  };
  uint32_t dest = Alloc(256), args = Alloc(16);
  for (auto& c : ints) {
    char want[256];
    int n = std::snprintf(want, sizeof want, c.format, c.value);
    Store<uint64_t>(args, uint64_t(int64_t(c.value)));
    EXPECT_EQ(Call<int32_t>(&xdk::_vsnprintf, dest, 200u, AllocString(c.format), args), n) << c.format;
    EXPECT_EQ(xdk::ReadGuestString(base(), dest), want) << c.format;
  }
  struct Dbl { const char* format; double value; } doubles[] = {
      {"%f", 3.14159}, {"%.2f", 2.675}, {"%10.3f", -1.5}, {"%e", 12345.678}, {"%E", 1e-10}, {"%g", 0.0001},
      {"%g", 123456789.0}, {"%G", 1e20}, {"%.0f", 2.5}, {"%+.1f", 0.05}, {"%08.2f", -3.3}, {"%f", 1e300},
      {"%#.0f", 1.0}, {"%.10g", 1.0 / 3},
  };
  for (auto& c : doubles) {
    char want[512];
    int n = std::snprintf(want, sizeof want, c.format, c.value);
    Store<uint64_t>(args, std::bit_cast<uint64_t>(c.value));
    uint32_t big = Alloc(512);
    EXPECT_EQ(Call<int32_t>(&xdk::_vsnprintf, big, 500u, AllocString(c.format), args), n) << c.format;
    EXPECT_EQ(xdk::ReadGuestString(base(), big), want) << c.format;
  }
  // long is 32 bits on the console.
  Store<uint64_t>(args, uint64_t(int64_t(-3)));
  Call<int32_t>(&xdk::_vsnprintf, dest, 200u, AllocString("%ld"), args);
  EXPECT_EQ(xdk::ReadGuestString(base(), dest), "-3");
  // Truncation: exactly count characters carry no terminator; more give -1.
  Store<uint64_t>(args, 12345);
  Store<uint8_t>(dest + 5, 0x7E);
  EXPECT_EQ(Call<int32_t>(&xdk::_vsnprintf, dest, 5u, AllocString("%d"), args), 5);
  EXPECT_EQ(Load<uint8_t>(dest + 5), 0x7E);
  EXPECT_EQ(Call<int32_t>(&xdk::_vsnprintf, dest, 3u, AllocString("%d"), args), -1);
  EXPECT_EQ(xdk::ReadGuestString(base(), dest, 3), "123");
}

// Widths and precisions far past any fixed working buffer come out whole,
// as glibc prints them: padding on either side, zero padding after the sign
// or "0x", integer precision zeros, float digits past what a double holds.
TEST_F(GuestTest, VsnprintfWideFieldsMatchGlibc) {
  enum Kind { kInt, kInt64, kDouble, kString };
  struct Case {
    const char* format;
    Kind kind;
    int64_t i = 0;
    double d = 0;
    const char* s = "";
  } cases[] = {
      {"%20000d|", kInt, 42},
      {"%-20000d|", kInt, -42},
      {"%020000d", kInt, -42},
      {"%+.3000d", kInt, 7},
      {"%2000.1500d", kInt, -123},
      {"%#0900x", kInt, 0xBEEF},
      {"%#-900X|", kInt, 0xBEEF},
      {"%#.700o", kInt, 8},
      {"%800u", kInt, -1},
      {"%1000lld", kInt64, INT64_MIN},
      {"%-700c|", kInt, 'Q'},
      {"%-600s|", kString, 0, 0, "left"},
      {"%600s", kString, 0, 0, "right"},
      {"%0600s", kString, 0, 0, "spaces, not zeros"},
      {"%900.3s", kString, 0, 0, "cut to three"},
      {"%1500.2f", kDouble, 0, 3.14159},
      {"%-1500e|", kDouble, 0, -2.5e-300},
      {"%01500.3f", kDouble, 0, -1.5},
      {"%+01500g", kDouble, 0, 1e20},
      {"%0700a", kDouble, 0, -1.0},
      {"%01000f", kDouble, 0, INFINITY},
      {"%-1000f|", kDouble, 0, -NAN},
      {"%.1200f", kDouble, 0, 5e-324},  // every one of a double's 1074 fraction digits, then zeros
      {"%.1300e", kDouble, 0, 5e-324},
      {"%.1300e", kDouble, 0, 1.0 / 3},
      {"%#.1500g", kDouble, 0, 0.1},
      {"%#.1500G", kDouble, 0, 1e-30},
      {"%.1500g", kDouble, 0, 0.1},
      {"%.1200a", kDouble, 0, 1.0 / 3},
      {"%2000.1300f", kDouble, 0, 123.0},
  };
  constexpr uint32_t kRoom = 24000;
  uint32_t dest = Alloc(kRoom), args = Alloc(16);
  std::string want(kRoom, '\0');
  for (const Case& c : cases) {
    int n = 0;
    switch (c.kind) {
      case kInt:
        n = std::snprintf(want.data(), kRoom, c.format, static_cast<int32_t>(c.i));
        Store<uint64_t>(args, static_cast<uint64_t>(c.i));
        break;
      case kInt64:
        n = std::snprintf(want.data(), kRoom, c.format, static_cast<long long>(c.i));
        Store<uint64_t>(args, static_cast<uint64_t>(c.i));
        break;
      case kDouble:
        n = std::snprintf(want.data(), kRoom, c.format, c.d);
        Store<uint64_t>(args, std::bit_cast<uint64_t>(c.d));
        break;
      case kString:
        n = std::snprintf(want.data(), kRoom, c.format, c.s);
        Store<uint64_t>(args, AllocString(c.s));
        break;
    }
    ASSERT_LT(n, int(kRoom)) << c.format;
    EXPECT_EQ(Call<int32_t>(&xdk::_vsnprintf, dest, kRoom, AllocString(c.format), args), n) << c.format;
    EXPECT_EQ(xdk::ReadGuestString(base(), dest, kRoom), want.c_str()) << c.format;
  }

  // '*' takes the width and precision from the arguments; a negative width
  // pads on the right, a negative precision counts as none.
  struct Star {
    const char* format;
    int32_t width, precision;
  } stars[] = {{"%*.*d|", 5000, 3000}, {"%*.*d|", -5000, 10}, {"%*.*d|", 700, -1}};
  for (const Star& c : stars) {
    int n = std::snprintf(want.data(), kRoom, c.format, c.width, c.precision, -77);
    uint32_t list = Alloc(24);
    Store<uint64_t>(list, uint64_t(int64_t(c.width)));
    Store<uint64_t>(list + 8, uint64_t(int64_t(c.precision)));
    Store<uint64_t>(list + 16, uint64_t(int64_t(-77)));
    EXPECT_EQ(Call<int32_t>(&xdk::_vsnprintf, dest, kRoom, AllocString(c.format), list), n) << c.width;
    EXPECT_EQ(xdk::ReadGuestString(base(), dest, kRoom), want.c_str()) << c.width;
  }

  // sprintf has no count: the whole field is stored, with its terminator.
  std::snprintf(want.data(), kRoom, "<%-3000.2f>", 2.5);
  // A variadic double travels whole in an integer slot.
  EXPECT_EQ(Call<int32_t>(&xdk::sprintf, dest, AllocString("<%-3000.2f>"), std::bit_cast<uint64_t>(2.5)), 3002);
  EXPECT_EQ(xdk::ReadGuestString(base(), dest, kRoom), want.c_str());
}

// A field wider than the destination is cut at the count like any other
// result: nothing is stored past it, and a width of two billion costs
// neither time nor memory beyond what the destination takes.
TEST_F(GuestTest, VsnprintfHugeFieldsStopAtTheCount) {
  uint32_t dest = Alloc(128), args = Alloc(16);
  struct Case {
    const char* format;
    std::string want;  // the first 64 characters
  } cases[] = {
      {"%2000000000d", std::string(64, ' ')},
      {"%-2000000000d", "42" + std::string(62, ' ')},
      {"%-02000000000d", "42" + std::string(62, ' ')},
      {"%02000000000d", std::string(64, '0')},
      {"%.2000000000d", std::string(64, '0')},
      {"ab%.99999999999999999999d", "ab" + std::string(62, '0')},  // saturates, does not wrap
      {"%-600s|", "42" + std::string(62, ' ')},
  };
  Store<uint64_t>(args, 42);
  uint32_t text = AllocString("42");
  for (const Case& c : cases) {
    Store<uint64_t>(args, std::string_view(c.format).find('s') != std::string_view::npos ? text : 42u);
    std::memset(kiln::memory::Translate(base(), dest), 0x7E, 128);
    EXPECT_EQ(Call<int32_t>(&xdk::_vsnprintf, dest, 64u, AllocString(c.format), args), -1) << c.format;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kiln::memory::Translate(base(), dest)), 64), c.want)
        << c.format;
    EXPECT_EQ(Load<uint8_t>(dest + 64), 0x7E) << c.format;
  }
}

}  // namespace
}  // namespace tavel::test
