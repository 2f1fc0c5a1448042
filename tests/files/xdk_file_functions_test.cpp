// The development kit's ReadFile/WriteFile (synchronous and overlapped),
// GetOverlappedResult, DeleteFileA, the find functions and the C runtime's
// sscanf, strcpy_s, wcscpy, wcsncpy, toupper and access.
#include "files_fixture.h"
#include "kiln/vfs.h"
#include "xdk/xdk.h"
#include "xdk/xdk_file_io.h"
#include "xdk/xdk_files.h"

namespace tavel::test {
namespace {

namespace fs = std::filesystem;

class XdkFiles : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    fs::create_directories(temp_ / "t");
    ASSERT_TRUE(kiln::vfs::Mount("t", temp_ / "t"));
  }
  uint32_t Open(const char* path, uint32_t access, uint32_t disposition) {
    return Call<uint32_t>(&xdk::CreateFileA, AllocString(path), access, 0u, 0u, disposition, 0u, 0u);
  }
  uint32_t LastError() { return Call<uint32_t>(&xdk::GetLastError); }
};

TEST_F(XdkFiles, SynchronousReadsMoveThePositionAndEndWithZeroBytes) {
  WriteFile(temp_ / "t" / "a.bin", "0123456789");
  uint32_t h = Open("t:\\a.bin", xdk::kGenericRead, 3);
  ASSERT_NE(h, xdk::kInvalidHandleValue);
  uint32_t buf = Alloc(16), done = Alloc(4);
  struct Step {
    uint32_t count, done;
    const char* bytes;
  } steps[] = {{4, 4, "0123"}, {8, 6, "456789"}, {4, 0, ""}};
  for (auto s : steps) {
    EXPECT_EQ(Call<uint32_t>(&xdk::ReadFile, h, buf, s.count, done, 0u), 1u);
    EXPECT_EQ(Load<uint32_t>(done), s.done);
    EXPECT_EQ(GuestText(buf, s.done), s.bytes);
  }
  // A handle opened for reading does not write.
  EXPECT_EQ(Call<uint32_t>(&xdk::WriteFile, h, buf, 1u, done, 0u), 0u);
  EXPECT_EQ(LastError(), 5u);
  Call<uint32_t>(&xdk::CloseHandle, h);
}

TEST_F(XdkFiles, OverlappedTransfersCompleteWithStatusLengthAndEvent) {
  uint32_t h = Open("t:\\b.bin", xdk::kGenericRead | xdk::kGenericWrite, 1);
  ASSERT_NE(h, xdk::kInvalidHandleValue);
  uint32_t event = Call<uint32_t>(&xdk::CreateEventA, 0u, 1u, 0u, 0u);
  uint32_t o = Alloc(20), buf = AllocString("abcdef"), done = Alloc(4), bytes = Alloc(4);
  Store<uint32_t>(o, xdk::kStatusPending);
  Store<uint32_t>(o + 8, 2);  // offset 2
  Store<uint32_t>(o + 16, event);
  EXPECT_EQ(Call<uint32_t>(&xdk::WriteFile, h, buf, 6u, done, o), 1u);
  EXPECT_EQ(Load<uint32_t>(o), 0u);
  EXPECT_EQ(Load<uint32_t>(o + 4), 6u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, event, 0u), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::GetOverlappedResult, h, o, bytes, 1u), 1u);
  EXPECT_EQ(Load<uint32_t>(bytes), 6u);
  EXPECT_EQ(ReadFile(temp_ / "t" / "b.bin"), std::string("\0\0abcdef", 8));

  // Read at offset 6: two bytes; at offset 8 (the end): end of file.
  uint32_t in = Alloc(8);
  Store<uint32_t>(o + 8, 6);
  EXPECT_EQ(Call<uint32_t>(&xdk::ReadFile, h, in, 8u, done, o), 1u);
  EXPECT_EQ(Load<uint32_t>(o + 4), 2u);
  EXPECT_EQ(GuestText(in, 2), "ef");
  Store<uint32_t>(o + 8, 8);
  EXPECT_EQ(Call<uint32_t>(&xdk::ReadFile, h, in, 8u, done, o), 0u);
  EXPECT_EQ(LastError(), 38u);
  EXPECT_EQ(Load<uint32_t>(o), xdk::kStatusEndOfFile);
  EXPECT_EQ(Call<uint32_t>(&xdk::GetOverlappedResult, h, o, bytes, 1u), 0u);
  EXPECT_EQ(LastError(), 38u);
  EXPECT_EQ(Load<uint32_t>(bytes), 0u);
  Call<uint32_t>(&xdk::CloseHandle, h);
}

TEST_F(XdkFiles, DeleteAndFind) {
  for (const char* name : {"Save1.dat", "save2.DAT", "other.txt"}) WriteFile(temp_ / "t" / "d" / name, "x");
  fs::create_directories(temp_ / "t" / "d" / "sub");
  uint32_t record = Alloc(296);
  uint32_t h = Call<uint32_t>(&xdk::FindFirstFileA, AllocString("t:\\d\\*.dat"), record);
  ASSERT_NE(h, xdk::kInvalidHandleValue);
  std::vector<std::string> names{GuestText(record + 36)};
  EXPECT_EQ(Load<uint32_t>(record), xdk::kFileAttributeNormal);
  EXPECT_EQ(Load<uint32_t>(record + 32), 1u);  // size low
  while (Call<uint32_t>(&xdk::FindNextFileA, h, record) == 1) names.push_back(GuestText(record + 36));
  EXPECT_EQ(LastError(), 18u);
  EXPECT_EQ(names, (std::vector<std::string>{"Save1.dat", "save2.DAT"}));
  EXPECT_EQ(Call<uint32_t>(&xdk::FindClose, h), 1u);
  EXPECT_EQ(Call<uint32_t>(&xdk::FindFirstFileA, AllocString("t:\\d\\*.none"), record), xdk::kInvalidHandleValue);
  EXPECT_EQ(LastError(), 2u);
  EXPECT_EQ(Call<uint32_t>(&xdk::FindFirstFileA, AllocString("t:\\nope\\*"), record), xdk::kInvalidHandleValue);
  EXPECT_EQ(LastError(), 3u);

  EXPECT_EQ(Call<uint32_t>(&xdk::DeleteFileA, AllocString("t:\\d\\SAVE1.DAT")), 1u);
  EXPECT_FALSE(fs::exists(temp_ / "t" / "d" / "Save1.dat"));
  EXPECT_EQ(Call<uint32_t>(&xdk::DeleteFileA, AllocString("t:\\d\\Save1.dat")), 0u);
  EXPECT_EQ(LastError(), 2u);
  EXPECT_EQ(Call<uint32_t>(&xdk::DeleteFileA, AllocString("t:\\d\\sub")), 0u);
  EXPECT_EQ(LastError(), 5u);
  EXPECT_EQ(Call<int32_t>(&xdk::access, AllocString("t:\\d\\other.txt"), 0u), 0);
  EXPECT_EQ(Call<int32_t>(&xdk::access, AllocString("t:\\d\\missing"), 0u), -1);
}

TEST_F(XdkFiles, Sscanf) {
  struct Case {
    const char* text;
    const char* format;
    int result;
    uint32_t a, b;
  } cases[] = {
      {"4D5307E6", "%08X", 1, 0x4D5307E6, 0},
      {"  12 -7", "%d %d", 2, 12, uint32_t(-7)},
      {"0x1F,9", "%i,%u", 2, 0x1F, 9},
      {"123456", "%3d%d", 2, 123, 456},
      {"12 x", "%d %d", 1, 12, 0},
      {"", "%d", -1, 0, 0},
      {"abc", "%x%n", 1, 0xABC, 3},
  };
  for (const auto& c : cases) {
    uint32_t a = Alloc(4), b = Alloc(4);
    int r = Call<int32_t>(&xdk::sscanf, AllocString(c.text), AllocString(c.format), a, b);
    EXPECT_EQ(r, c.result) << c.text << " " << c.format;
    EXPECT_EQ(Load<uint32_t>(a), c.a) << c.text;
    EXPECT_EQ(Load<uint32_t>(b), c.b) << c.text;
  }
  uint32_t word = Alloc(16);
  EXPECT_EQ(Call<int32_t>(&xdk::sscanf, AllocString("name 5"), AllocString("%s"), word), 1);
  EXPECT_EQ(GuestText(word), "name");
}

TEST_F(XdkFiles, StringCopies) {
  struct Case {
    uint32_t size;
    const char* src;
    uint32_t result;
    const char* dest;
  } cases[] = {{6, "hello", 0, "hello"}, {5, "hello", 34, ""}, {1, "", 0, ""}, {0, "x", 22, "zz"}};
  for (const auto& c : cases) {
    uint32_t dest = AllocString("zz");
    EXPECT_EQ(Call<uint32_t>(&xdk::strcpy_s, dest, c.size, AllocString(c.src)), c.result) << c.size;
    EXPECT_EQ(GuestText(dest), c.dest) << c.size;
  }
  uint32_t src = Alloc(8), dest = Alloc(16);
  for (int i = 0; i < 3; ++i) Store<uint16_t>(src + 2 * i, uint16_t(0x3041 + i));
  for (int i = 0; i < 8; ++i) Store<uint16_t>(dest + 2 * i, 0xFFFF);
  EXPECT_EQ(Call<uint32_t>(&xdk::wcsncpy, dest, src, 5u), dest);
  EXPECT_EQ(Load<uint16_t>(dest + 4), 0x3043u);
  EXPECT_EQ(Load<uint16_t>(dest + 6), 0u);
  EXPECT_EQ(Load<uint16_t>(dest + 8), 0u);
  EXPECT_EQ(Load<uint16_t>(dest + 10), 0xFFFFu);
  EXPECT_EQ(Call<uint32_t>(&xdk::wcsncpy, dest, src, 2u), dest);
  EXPECT_EQ(Load<uint16_t>(dest + 4), 0x3043u);  // no NUL when the source is longer
  EXPECT_EQ(Call<uint32_t>(&xdk::wcscpy, dest, src), dest);
  EXPECT_EQ(Load<uint16_t>(dest + 6), 0u);
  for (auto [in, out] : {std::pair{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'{', '{'}, {'`', '`'}}) {
    EXPECT_EQ(Call<int32_t>(&xdk::toupper, int32_t(in)), int32_t(out));
  }
}

}  // namespace
}  // namespace tavel::test
