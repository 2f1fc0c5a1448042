// The console's _vsnprintf: numeric formats against glibc's snprintf on a
// table of formats, and the truncation rules (no terminator when cut).
#include <bit>
#include <cstdio>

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

}  // namespace
}  // namespace tavel::test
