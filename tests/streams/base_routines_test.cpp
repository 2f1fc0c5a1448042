// File checks (package or compressed twin by write time), debug files and
// folders, the random tables, the time base factors, the shortest-arc
// rotation and the second TLS entry.
#include <cmath>
#include <filesystem>

#include "base_routines/base_routines.h"
#include "stream_fixture.h"
#include "xdk/xdk.h"
#include "xdk/xdk_files.h"

namespace tavel::test {
namespace {

namespace fs = std::filesystem;

TEST_F(StreamTest, PkzNameAndTwinChoice) {
  uint32_t dest = Alloc(512);
  struct Name { const char* in; const char* out; } names[] = {
      {"game:\\a.pak", "game:\\a.pkz"}, {"B.PaK", "B.pkz"}, {".pak", nullptr}, {"a.pa", nullptr}, {"x.pkg", nullptr},
  };
  for (auto& n : names) {
    Store<uint8_t>(dest, 0x55);
    EXPECT_EQ(Call<uint32_t>(&FileCheck_PkzName, AllocString(n.in), dest), n.out ? 1u : 0u) << n.in;
    if (n.out) EXPECT_EQ(xdk::ReadGuestString(base(), dest), n.out);
    else EXPECT_EQ(Load<uint8_t>(dest), 0x55) << "destination left alone";
  }

  auto touch = [&](const char* name, int seconds) {
    WriteHostFile(name, {1, 2, 3});
    fs::last_write_time(dir_ / name, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000 + seconds))));
  };
  auto choose = [&](const char* path) {
    Call(&FileCheck_ExistsOrNewer, AllocString(path), dest);
    return xdk::ReadGuestString(base(), dest);
  };
  touch("both.pak", 10);
  touch("both.pkz", 5);
  EXPECT_EQ(choose("game:\\both.pak"), "game:\\both.pak") << "package later";
  touch("both.pkz", 10);
  EXPECT_EQ(choose("game:\\both.pak"), "game:\\both.pkz") << "equal times keep the twin";
  touch("both.pkz", 20);
  EXPECT_EQ(choose("game:\\both.pak"), "game:\\both.pkz");
  touch("twin.pkz", 0);
  EXPECT_EQ(choose("game:\\twin.pak"), "game:\\twin.pkz") << "only the twin";
  touch("solo.pak", 0);
  EXPECT_EQ(choose("game:\\solo.pak"), "game:\\solo.pak") << "missing twin has time 0";
  EXPECT_EQ(choose("game:\\none.pak"), "game:\\none.pak");
  touch("x.pkz", 0);
  EXPECT_EQ(choose("game:\\x.txt"), "game:\\x.txt");
  EXPECT_EQ(choose("pak"), "pak");

  // Write times: a missing file reads as 0; kinds are converted before the comparison.
  uint32_t a = Alloc(12), b = Alloc(12);
  Call(&FileCheck_GetWriteTime, a, AllocString("game:\\nothing"));
  EXPECT_EQ(Load<uint64_t>(a), 0u);
  Call(&FileCheck_GetWriteTime, a, AllocString("game:\\solo.pak"));
  EXPECT_EQ(Load<uint8_t>(a + 8), 0);
  uint64_t t = uint64_t(Load<uint32_t>(a)) | uint64_t(Load<uint32_t>(a + 4)) << 32;
  EXPECT_EQ(t, (1700000000ull + 11644473600ull) * 10000000ull);
  Call<uint32_t>(&xdk::FileTimeToLocalFileTime, a, b);
  Store<uint8_t>(b + 8, 1);
  EXPECT_EQ(Call<uint32_t>(&FileCheck_IsNewer, a, b), 0u) << "the same instant in local time";
  EXPECT_EQ(Call<uint32_t>(&FileCheck_IsNewer, b, a), 0u);
  Store<uint32_t>(a, Load<uint32_t>(a) + 1);
  EXPECT_EQ(Call<uint32_t>(&FileCheck_IsNewer, a, b), 1u);
}

TEST_F(StreamTest, DebugFilesAndFolders) {
  Call(&DebugFile_CreateDirectories, AllocString("game:\\logs\\deep\\file.txt"), 1u);
  EXPECT_TRUE(fs::is_directory(dir_ / "logs" / "deep"));
  EXPECT_FALSE(fs::exists(dir_ / "logs" / "deep" / "file.txt"));
  Call(&DebugFile_CreateDirectories, AllocString("game:\\one\\two"), 0u);
  EXPECT_TRUE(fs::is_directory(dir_ / "one" / "two"));
  Call(&DebugFile_CreateDirectories, AllocString("game:\\one\\two\\"), 0u);  // existing folders: no error
  EXPECT_TRUE(fs::is_directory(dir_ / "one" / "two"));

  uint32_t path = AllocString("game:\\logs\\deep\\file.txt");
  Call(&DebugFile_AppendText, path, AllocString("first %d\n"));
  Call(&DebugFile_AppendText, path, AllocString("second\n"));
  auto bytes = ReadHostFile("logs/deep/file.txt");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first %d\nsecond\n");
  Call(&DebugFile_AppendText, AllocString("game:\\missing\\x.txt"), AllocString("lost"));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(StreamTest, RandomTablesFollowTheRuntimeGenerator) {
  Call(&xdk::srand, 7u);
  Call(&vel_BURandom_InitTables);
  uint32_t perm = Load<uint32_t>(vel::base_routines::kRandomPermutation);
  uint32_t floats = Load<uint32_t>(vel::base_routines::kRandomFloats);
  ASSERT_NE(perm, 0u);
  ASSERT_NE(floats, 0u);
  // The generator of the C runtime, independently.
  uint32_t state = 7;
  auto rand = [&] {
    state = state * 214013u + 2531011u;
    return int((state >> 16) & 0x7FFF);
  };
  const float s = 1.0f / 32767.0f;
  std::vector<uint32_t> want(256);
  for (uint32_t i = 0; i < 256; ++i) {
    want[i] = i;
    float r = float(rand()) * s;
    EXPECT_EQ(Load<float>(floats + 4 * i), float(double(r) * 2.0 - 1.0)) << i;
  }
  for (uint32_t i = 0; i < 256; ++i) std::swap(want[i], want[255 * uint32_t(int(float(rand()) * s))]);
  std::vector<uint32_t> got(256);
  for (uint32_t i = 0; i < 256; ++i) got[i] = Load<uint32_t>(perm + 4 * i);
  EXPECT_EQ(got, want);
  Call(&vel_BURandom_FreeTables);
  EXPECT_EQ(Load<uint32_t>(vel::base_routines::kRandomPermutation), 0u);
  EXPECT_EQ(Load<uint32_t>(vel::base_routines::kRandomFloats), 0u);
}

TEST_F(StreamTest, TimeBaseAndTlsEntry) {
  Call(&vel_BUTimer_InitFrequency);
  float f = float(Call<uint64_t>(&xdk::KeQueryPerformanceFrequency));
  EXPECT_EQ(Load<float>(vel::base_routines::kTimerFrequency), f);
  EXPECT_EQ(Load<float>(vel::base_routines::kSecondsPerTick), 1.0f / f);
  Store<uint32_t>(vel::base::kTlsSlotWord, 0xABCDu);
  Call(&vel_MTThreadMgr_AllocTlsSlotEntry);
  EXPECT_NE(Load<uint32_t>(vel::base::kTlsSlotWord), 0xABCDu);
}

TEST_F(GuestTest, ShortestArcRotation) {
  auto vec = [&](float x, float y, float z) {
    uint32_t a = Alloc(16);
    Store<float>(a, x), Store<float>(a + 4, y), Store<float>(a + 8, z);
    return a;
  };
  auto q = [&](uint32_t a) {
    return std::vector<float>{Load<float>(a), Load<float>(a + 4), Load<float>(a + 8), Load<float>(a + 12)};
  };
  uint32_t out = Alloc(16);
  // Onto itself: (0, 0, 0, s / 2) with s = sqrt((1 + 1) * 2).
  Call(&vel_BUQuaternion_FromTwoVectors, out, vec(0, 1, 0), vec(0, 1, 0));
  EXPECT_EQ(q(out), (std::vector<float>{0, 0, 0, 1}));
  // x onto y: a quarter turn about z.
  Call(&vel_BUQuaternion_FromTwoVectors, out, vec(1, 0, 0), vec(0, 1, 0));
  auto r = q(out);
  EXPECT_FLOAT_EQ(r[2], std::sqrt(0.5f));
  EXPECT_FLOAT_EQ(r[3], std::sqrt(0.5f));
  EXPECT_EQ(r[0], 0.0f);
  // Opposite: the fixed half-turn (0, 1, 0, 0).
  Call(&vel_BUQuaternion_FromTwoVectors, out, vec(1, 0, 0), vec(-1, 0, 0));
  EXPECT_EQ(q(out), (std::vector<float>{0, 1, 0, 0}));
  // The output may be an input.
  uint32_t u = vec(0, 0, 1);
  Call(&vel_BUQuaternion_FromTwoVectors, u, u, vec(0, 1, 0));
  EXPECT_FLOAT_EQ(Load<float>(u), -std::sqrt(0.5f));
  EXPECT_FLOAT_EQ(Load<float>(u + 12), std::sqrt(0.5f));
}

}  // namespace
}  // namespace tavel::test
