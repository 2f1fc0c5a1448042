// The console's fprintf over a stream opened through the virtual file system:
// wide fields go to the file whole, without a host buffer of their size.
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "stream_fixture.h"
#include "xdk/xdk_files.h"

namespace tavel::test {
namespace {

long PeakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class FprintfTest : public StreamTest {
 protected:
  uint32_t Open(const char* path, const char* mode) {
    return Call<uint32_t>(&xdk::fopen, AllocString(path), AllocString(mode));
  }
};

TEST_F(FprintfTest, WideFieldsReachTheFileWhole) {
  constexpr uint32_t kWidth = 20'000'000;
  uint32_t file = Open("game:\\Logs.txt", "w");
  ASSERT_NE(file, 0u);
  auto start = std::chrono::steady_clock::now();
  // Right-aligned, zero-padded after the sign and left-aligned fields.
  int32_t n = Call<int32_t>(&xdk::fprintf, file, AllocString("%20000000d|%-20000000s|%+020000000d\n"), 42u,
                            AllocString("ab"), uint32_t(-7));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(Call<int32_t>(&xdk::fclose, file), 0);
  const uint64_t size = 3ull * kWidth + 3;
  EXPECT_EQ(uint64_t(n), size);
  ASSERT_EQ(std::filesystem::file_size(dir_ / "Logs.txt"), size);

  std::ifstream in(dir_ / "Logs.txt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto only = [&](size_t from, size_t count, char c) {
    return text.find_first_not_of(c, from) >= from + count;
  };
  EXPECT_TRUE(only(0, kWidth - 2, ' '));
  EXPECT_EQ(text.substr(kWidth - 2, 3), "42|");
  EXPECT_EQ(text.substr(kWidth + 1, 2), "ab");
  EXPECT_TRUE(only(kWidth + 3, kWidth - 2, ' '));
  EXPECT_EQ(text.substr(2 * kWidth + 1, 2), "|-");
  EXPECT_TRUE(only(2 * kWidth + 3, kWidth - 2, '0'));
  EXPECT_EQ(text.substr(3 * kWidth + 1), "7\n");
}

// A field of a billion characters costs no host memory of its size; two of
// two billion exceed what the int result can hold and report a failure.
TEST_F(FprintfTest, HugeWidthsUseBoundedMemory) {
  std::filesystem::create_symlink("/dev/null", dir_ / "null");
  uint32_t file = Open("game:\\null", "w");
  ASSERT_NE(file, 0u);
  long before = PeakRssKiB();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call<int32_t>(&xdk::fprintf, file, AllocString("%1000000000d"), 5u), 1'000'000'000);
  EXPECT_LT(PeakRssKiB() - before, 64 * 1024);
  EXPECT_EQ(Call<int32_t>(&xdk::fprintf, file, AllocString("%2000000000d%2000000000d"), 1u, 2u), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Call<int32_t>(&xdk::fclose, file), 0);
}

// A stream that cannot be written and a handle that names no stream give -1.
TEST_F(FprintfTest, FailuresGiveMinusOne) {
  WriteHostFile("ro.txt", {'x'});
  uint32_t file = Open("game:\\ro.txt", "r");
  ASSERT_NE(file, 0u);
  EXPECT_EQ(Call<int32_t>(&xdk::fprintf, file, AllocString("%5000d"), 1u), -1);
  EXPECT_EQ(Call<int32_t>(&xdk::fclose, file), 0);
  EXPECT_EQ(ReadHostFile("ro.txt"), std::vector<uint8_t>{'x'});
  EXPECT_EQ(Call<int32_t>(&xdk::fprintf, file, AllocString("late")), -1);
}

}  // namespace
}  // namespace tavel::test
