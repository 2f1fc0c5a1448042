// Buffered streams: file streams over the virtual file system (window
// boundaries, sizes 0, 0x8000 and 0x8001, repositioning, writing), memory
// streams (straddling values, growth) and text mode.
#include <random>

#include "stream_fixture.h"

namespace tavel::test {
namespace {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST_F(StreamTest, FileStreamReadsWholeFilesAcrossHalves) {
  for (uint32_t size : {1u, 0x8000u, 0x8001u, 0x12345u}) {
    auto bytes = RandomBytes(size, size);
    WriteHostFile("data.bin", bytes);
    uint32_t s = NewFileStream();
    ASSERT_EQ(Call<uint32_t>(&vel_BUFileStream_Open, s, AllocString("game:/DATA.bin"), 1u), 1u);
    EXPECT_EQ(uint64_t(St(s)->size), size);
    uint32_t dest = Alloc(size + 64);
    uint32_t got = 0;
    for (uint32_t step = 1; got < size; step = step * 3 + 7) {
      uint32_t n = std::min(step, size - got);
      EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read, s, dest + got, n), n);
      got += n;
    }
    EXPECT_EQ(LoadBytes(dest, size), bytes) << size;
    EXPECT_FALSE(St(s)->failed);
    // At the end: a further read gives nothing and does not fail the stream.
    EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read, s, dest, 4u), 0u);
    EXPECT_FALSE(St(s)->failed);
    if (size == 0x8001u) {
      EXPECT_EQ(uint32_t(St(s)->end), 1u);
    }
    if (size == 0x8000u) {
      EXPECT_EQ(uint64_t(St(s)->windowPos), 0u);
    }
    Call(&vel_BUFileStream_Close, s);
    EXPECT_EQ(vel::mem::at<BUFileStream>(s)->handle.get(), 0u);
  }
}

// The inline read takes strictly fewer bytes than remain; a read of exactly
// what remains goes the slow way, which moves the window on.
TEST_F(StreamTest, ReadOfExactlyTheRestMovesTheWindow) {
  auto bytes = RandomBytes(0x10000, 7);
  WriteHostFile("w.bin", bytes);
  struct Case { uint32_t count, window_pos, pos; } cases[] = {{0x7FFF, 0, 0x7FFF}, {0x8000, 0x8000, 0}};
  for (const Case& c : cases) {
    uint32_t s = NewFileStream(), dest = Alloc(0x8000);
    ASSERT_EQ(Call<uint32_t>(&vel_BUFileStream_Open, s, AllocString("game:\\w.bin"), 1u), 1u);
    EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read, s, dest, 1u), 1u);  // the first half is in
    EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read, s, dest + 1, c.count - 1), c.count - 1);
    EXPECT_EQ(uint64_t(St(s)->windowPos), c.window_pos) << c.count;
    EXPECT_EQ(uint32_t(St(s)->pos), c.pos) << c.count;
    EXPECT_EQ(LoadBytes(dest, c.count), std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.count));
    EXPECT_FALSE(St(s)->failed);
    Call(&vel_BUFileStream_Close, s);
  }
}

TEST_F(StreamTest, EmptyAndMissingFiles) {
  WriteHostFile("empty.bin", {});
  uint32_t s = NewFileStream(), dest = Alloc(16);
  ASSERT_EQ(Call<uint32_t>(&vel_BUFileStream_Open, s, AllocString("game:\\empty.bin"), 1u), 1u);
  EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read, s, dest, 8u), 0u);
  EXPECT_FALSE(St(s)->failed);
  EXPECT_EQ(Call<uint32_t>(&vel_BUStream_ReadInt8BufEnd, s), 0u);
  EXPECT_TRUE(St(s)->failed);
  uint32_t t = NewFileStream();
  EXPECT_EQ(Call<uint32_t>(&vel_BUFileStream_Open, t, AllocString("game:\\none.bin"), 1u), 0u);
  EXPECT_TRUE(St(t)->failed);
  EXPECT_EQ(Call<uint32_t>(&vel_BUFileStream_Open, NewFileStream(), 0u, 1u), 0u);
}

TEST_F(StreamTest, ValuesStraddlingTheWindowAreBigEndian) {
  auto bytes = RandomBytes(0x10010, 3);
  WriteHostFile("v.bin", bytes);
  auto be32 = [&](size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  for (uint32_t start : {0x7FFCu, 0x7FFDu, 0x7FFEu, 0x7FFFu}) {
    uint32_t s = NewFileStream(), skip = Alloc(0x8000);
    Call<uint32_t>(&vel_BUFileStream_Open, s, AllocString("game:\\v.bin"), 1u);
    Call<uint32_t>(&vel_BUStream_Read, s, skip, start);
    EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read32, s), be32(start)) << start;
    EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read32, s), be32(start + 4)) << start;
    EXPECT_FALSE(St(s)->failed);
    Call(&vel_BUFileStream_Close, s);
  }
}

TEST_F(StreamTest, FileSetPosMovesToAnyOffset) {
  auto bytes = RandomBytes(0x14000, 5);
  WriteHostFile("p.bin", bytes);
  uint32_t s = NewFileStream(), dest = Alloc(64);
  Call<uint32_t>(&vel_BUFileStream_Open, s, AllocString("game:\\p.bin"), 1u);
  for (uint32_t target : {0x9001u, 0x123u, 0x13FF0u, 0x8000u}) {
    EXPECT_EQ(Call<uint64_t>(&vel_BUFileStream_SetPos, s, uint64_t(target)), target);
    uint32_t n = std::min<uint32_t>(32, uint32_t(bytes.size()) - target);
    EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read, s, dest, n), n);
    EXPECT_EQ(LoadBytes(dest, n), std::vector<uint8_t>(bytes.begin() + target, bytes.begin() + target + n));
  }
  EXPECT_FALSE(St(s)->failed);
}

TEST_F(StreamTest, FileStreamWritesAndCloseFlushes) {
  auto bytes = RandomBytes(0x9003, 9);
  uint32_t s = NewFileStream(), src = Alloc(uint32_t(bytes.size()));
  StoreBytes(src, bytes);
  ASSERT_EQ(Call<uint32_t>(&vel_BUFileStream_Open, s, AllocString("game:\\out.bin"), 2u), 1u);
  EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Write, s, src, 0x10u), 0x10u);
  EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Write, s, src + 0x10, uint32_t(bytes.size()) - 0x10), bytes.size() - 0x10);
  Call(&vel_BUFileStream_Close, s);
  EXPECT_EQ(ReadHostFile("out.bin"), bytes);
  Call(&vel_BUFileStream_Close, s);  // closing a closed stream changes nothing
  EXPECT_EQ(St(s)->mode.get(), 0);
}

TEST_F(StreamTest, TextModeDropsAndInsertsCarriageReturns) {
  uint32_t buf = Alloc(64);
  StoreBytes(buf, {'a', '\r', '\n', 'b'});
  uint32_t s = Alloc(sizeof(BUMemStream)), dest = Alloc(16);
  auto* st = St(s);
  st->vtable = vel::stream::kMemStreamTable;
  st->window = buf;
  st->end = 64;
  st->size = 64;
  st->textMode = 1;
  EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read, s, dest, 4u), 3u);
  EXPECT_EQ(LoadBytes(dest, 3), (std::vector<uint8_t>{'a', '\n', 'b'}));
  struct Case { std::vector<uint8_t> in, out; } cases[] = {
      {{'a', '\n', 'b'}, {'a', '\r', '\n', 'b'}},
      {{'a', '\r', '\n', 'b'}, {'a', '\r', '\n', 'b'}},
      {{'\n'}, {'\r', '\n'}},
  };
  for (auto& c : cases) {
    st->pos = 0;
    uint32_t src = Alloc(8);
    StoreBytes(src, c.in);
    EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Write, s, src, uint32_t(c.in.size())), c.out.size());
    EXPECT_EQ(LoadBytes(buf, uint32_t(c.out.size())), c.out);
  }
}

TEST_F(StreamTest, GrowingMemoryStreamAppendsZeroChunks) {
  uint32_t s = Alloc(sizeof(BUMemStream));
  auto* m = vel::mem::at<BUMemStream>(s);
  m->base.vtable = vel::stream::kMemStreamTable;
  m->base.mode = 3;
  m->base.sizeTracking = 1;
  m->chunkSize = 5;
  m->owning = 1;
  uint32_t src = Alloc(16);
  StoreBytes(src, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Write, s, src, 12u), 12u);
  EXPECT_EQ(uint64_t(m->base.size), 12u);
  // Far past the end: chunks are appended, zero-filled.
  EXPECT_EQ(Call<uint32_t>(&vel_BUMemStream_SetPos, s, 23u), 23u);
  EXPECT_EQ(uint64_t(m->base.windowPos), 20u);
  EXPECT_EQ(Load<uint8_t>(m->base.window + 3), 0);
  // Back to the start, then a 32-bit value straddling chunks 0 and 1.
  EXPECT_EQ(Call<uint32_t>(&vel_BUMemStream_SetPos, s, 3u), 3u);
  EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read32, s), 0x04050607u);
  EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read32, s), 0x08090A0Bu);
}

TEST_F(StreamTest, DriveMappingsAndPathTranslation) {
  uint32_t dest = Alloc(4096);
  Call(&vel_BUFileStream_SetDriveMapping, uint32_t('x'), AllocString("game:/mods"));
  struct Case { const char* in; const char* out; } cases[] = {
      {"x:/a/b.pak", "game:\\mods\\a\\b.pak"},
      {"X:c.pak", "game:\\mods\\c.pak"},
      {"y:/c.pak", "y:\\c.pak"},
      {"plain/file.txt", "d:\\plain\\file.txt"},
  };
  for (auto& c : cases) {
    Call(&vel_BUFileStream_TranslatePath, dest, AllocString(c.in));
    EXPECT_EQ(xdk::ReadGuestString(base(), dest), c.out) << c.in;
  }
  Call(&vel_BUFileStream_SetDriveMapping, uint32_t('x'), AllocString(""));
  EXPECT_EQ(Load<uint32_t>(vel::stream::kDriveMappings + 4 * 23), 0u);
  Call(&vel_BUFileStream_SetDriveMapping, uint32_t('1'), AllocString("z"));  // outside A-Z: ignored
}

}  // namespace
}  // namespace tavel::test
