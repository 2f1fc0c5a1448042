// Compressed package files written here with the host zlib (deflate with a
// sync flush, never finished), parsed and inflated through the guest reader,
// compared byte for byte; damaged headers, tables and pages are refused.
#include <zlib.h>

#include <random>

#include "stream/compressed_block.h"
#include "stream_fixture.h"

namespace tavel::test {
namespace {

constexpr uint32_t kPage = 0x8000;

struct Pkz {
  std::vector<uint8_t> file;
  std::vector<uint32_t> shares;
};

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = uint8_t(x >> 24); v[at + 1] = uint8_t(x >> 16); v[at + 2] = uint8_t(x >> 8); v[at + 3] = uint8_t(x);
}

// How many bytes a page's compressed bytes yield when inflated as far as
// they go (the page may end inside a block).
uint32_t Decodable(const std::vector<uint8_t>& page, uint32_t cap) {
  std::vector<uint8_t> out(cap);
  z_stream z{};
  inflateInit(&z);
  z.next_in = const_cast<Bytef*>(page.data());
  z.avail_in = uint32_t(page.size());
  z.next_out = out.data();
  z.avail_out = cap;
  inflate(&z, Z_SYNC_FLUSH);
  uint32_t n = uint32_t(z.total_out);
  inflateEnd(&z);
  return n;
}

// Writes data as a .pkz the way the format describes: every page but the
// last is filled to the page size with a sync-flushed, unfinished zlib
// stream; a page's share is what its bytes yield, cut to a multiple of 4 and
// at most `cap`.
Pkz WritePkz(const std::vector<uint8_t>& data, uint32_t cap) {
  std::vector<std::vector<uint8_t>> pages;
  Pkz out;
  size_t at = 0;
  do {
    uint32_t n = uint32_t(std::min<size_t>(cap, data.size() - at));
    z_stream z{};
    deflateInit(&z, 1);
    std::vector<uint8_t> page(kPage);
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = n;
    z.next_out = page.data();
    z.avail_out = kPage;
    deflate(&z, Z_SYNC_FLUSH);
    bool last = z.avail_in == 0 && z.avail_out > 0 && at + n == data.size();
    page.resize(kPage - z.avail_out);
    deflateEnd(&z);
    uint32_t share = last ? n : std::min(Decodable(page, cap + 64), n) & ~3u;
    pages.push_back(page);
    at += share;
    out.shares.push_back(uint32_t(at));
  } while (at < data.size());
  uint32_t total = uint32_t(data.size()), n = uint32_t(pages.size());
  uint32_t m = total / kPage + (total % kPage ? 1 : 0);
  uint32_t compressed = uint32_t((n - 1) * kPage + pages.back().size());
  std::vector<uint8_t>& f = out.file;
  f.assign(kPage + n * kPage, 0);
  uint32_t largest = 0;
  for (uint32_t i = 0; i < n; ++i) largest = std::max(largest, out.shares[i] - (i ? out.shares[i - 1] : 0));
  uint32_t words[7] = {0xBABEB1B0u, kPage, kPage, largest, n, compressed, total};
  for (int i = 0; i < 7; ++i) Put32(f, 4 * i, words[i]);
  for (uint32_t i = 0; i < n; ++i) Put32(f, 28 + 4 * i, out.shares[i]);
  for (uint32_t k = 0; k < m; ++k) {
    uint32_t last = std::min((k + 1) * kPage, total) - 1;
    uint32_t page = 0;
    while (out.shares[page] <= last) ++page;
    Put32(f, 28 + 4 * n + 4 * k, page);
  }
  for (uint32_t i = 0; i < n; ++i) std::copy(pages[i].begin(), pages[i].end(), f.begin() + kPage + i * kPage);
  return out;
}

std::vector<uint8_t> Compressible(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = "abcdefgh  \n"[rng() % 11];
  return v;
}

std::vector<uint8_t>* g_file = nullptr;
std::vector<uint32_t> g_read_offsets;  // file offsets the read routine was asked for

class PkzTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    reader_ = Alloc(sizeof(CompressedBlockReader));
    // The file layer's read routine: (context, buffer, count, offset).
    read_ = 0x8E7F0000u;
    Double(read_, +[](PPCContext& c, uint8_t* b) {
      uint32_t buffer = c.r4.u32, count = c.r5.u32, offset = c.r6.u32;
      g_read_offsets.push_back(offset);
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t v = offset + i < g_file->size() ? (*g_file)[offset + i] : 0;
        kiln::memory::Store<uint8_t>(b, buffer + i, v);
      }
    });
  }
  uint32_t Parse(std::vector<uint8_t>& file, uint32_t buffer_size) {
    g_file = &file;
    g_read_offsets.clear();
    uint32_t buffer = Alloc(buffer_size);
    StoreBytes(buffer, std::vector<uint8_t>(file.begin(), file.begin() + std::min<size_t>(buffer_size, file.size())));
    return Call<uint32_t>(&CompressedBlock_ParseHeader, reader_, buffer, buffer_size, 0x1234u, read_);
  }
  std::vector<uint8_t> InflateAll(const Pkz& p, uint32_t reader) {
    std::vector<uint8_t> out;
    uint32_t n = uint32_t(p.shares.size());
    uint32_t compressed = Load<uint32_t>(reader + 20);
    uint32_t in = Alloc(kPage), dest = Alloc(Load<uint32_t>(reader + 12) + 16);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t count = i + 1 < n ? kPage : compressed - (n - 1) * kPage;
      StoreBytes(in, std::vector<uint8_t>(p.file.begin() + kPage + i * kPage, p.file.begin() + kPage + i * kPage + count));
      Store<uint32_t>(reader + 40, dest);
      EXPECT_EQ(Call<uint32_t>(&CompressedBlock_InflatePage, i, in, count, reader), 1u) << i;
      auto got = LoadBytes(dest, Load<uint32_t>(reader + 44));
      out.insert(out.end(), got.begin(), got.end());
    }
    return out;
  }
  uint32_t reader_ = 0, read_ = 0;
};

TEST_F(PkzTest, PagesInflateByteExact) {
  for (size_t size : {size_t(100), size_t(0x10000), size_t(0x25003)}) {
    auto data = Compressible(size, uint32_t(size));
    Pkz p = WritePkz(data, 0x40000);
    uint32_t n = uint32_t(p.shares.size()), m = uint32_t(size / kPage + (size % kPage ? 1 : 0));
    EXPECT_EQ(Parse(p.file, kPage), 28 + 4 * n + 4 * m);
    EXPECT_EQ(InflateAll(p, reader_), data) << size;
    // The seek entry of the last, partial window names the last page.
    EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(reader_ + 36) + 4 * (m - 1)), n - 1);
    // A copied header reads the same pages.
    uint32_t copy = Alloc(sizeof(CompressedBlockReader));
    EXPECT_EQ(Call<int32_t>(&CompressedBlock_CopyHeader, copy, reader_), Z_OK);
    EXPECT_EQ(InflateAll(p, copy), data);
    Call(&CompressedBlock_EndInflate, copy);
    Call(&CompressedBlock_EndInflate, reader_);
  }
}

TEST_F(PkzTest, TablesCompletedThroughWholeBufferReads) {
  auto data = Compressible(0x90000, 2);
  Pkz p = WritePkz(data, 0x40000);
  uint32_t n = uint32_t(p.shares.size()), m = 18;
  auto file_word = [&](uint32_t at) {
    return uint32_t(p.file[at]) << 24 | uint32_t(p.file[at + 1]) << 16 | uint32_t(p.file[at + 2]) << 8 | p.file[at + 3];
  };
  // Buffers of 32 and 48 bytes: the header and a word or five of the tables
  // come with the buffer, the rest of the tables through the read routine,
  // whole buffers at consecutive offsets, two reads or more.
  for (uint32_t buffer : {32u, 48u}) {
    EXPECT_EQ(Parse(p.file, buffer), 28 + 4 * n + 4 * m) << buffer;
    uint32_t reads = (28 + 4 * (n + m) - 1) / buffer;
    ASSERT_GE(reads, 2u);
    ASSERT_EQ(g_read_offsets.size(), reads) << buffer;
    for (uint32_t k = 0; k < reads; ++k) EXPECT_EQ(g_read_offsets[k], (k + 1) * buffer) << buffer;
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(reader_ + 32) + 4 * i), p.shares[i]);
    for (uint32_t k = 0; k < m; ++k)
      EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(reader_ + 36) + 4 * k), file_word(28 + 4 * (n + k))) << k;
    EXPECT_EQ(InflateAll(p, reader_), data);
    Call(&CompressedBlock_EndInflate, reader_);
  }
}

TEST_F(PkzTest, EmptyFileHasNoSeekEntries) {
  Pkz p = WritePkz({}, 0x1000);
  EXPECT_EQ(Parse(p.file, kPage), 28u + 4u);
}

TEST_F(PkzTest, DamagedFilesAreRefused) {
  auto data = Compressible(0x30000, 4);
  struct Case { size_t at; uint32_t value; const char* what; } cases[] = {
      {0, 0x12345678u, "magic"},          {4, 0u, "page size 0"},
      {16, 0x40000000u, "page count"},    {16, 5000u, "tables past the first page"},
      {12, 0x100u, "share above the largest"}, {28, 0x2FFFFu, "falling shares"},
      {12, 0xFFFFFFFFu, "largest share of 4 GiB"},
  };
  for (auto& c : cases) {
    Pkz p = WritePkz(data, 0x40000);
    Put32(p.file, c.at, c.value);
    logs_.Clear();
    EXPECT_EQ(Parse(p.file, kPage), 0u) << c.what;
  }
  // A page that does not inflate, and one cut short, fail.
  Pkz p = WritePkz(data, 0x40000);
  ASSERT_GE(p.shares.size(), 3u);
  ASSERT_NE(Parse(p.file, kPage), 0u);
  uint32_t in = Alloc(kPage), dest = Alloc(0x40000);
  Store<uint32_t>(reader_ + 40, dest);
  StoreBytes(in, std::vector<uint8_t>(kPage, 0xFF));
  EXPECT_EQ(Call<uint32_t>(&CompressedBlock_InflatePage, 0u, in, kPage, reader_), 0u);
  StoreBytes(in, std::vector<uint8_t>(p.file.begin() + kPage, p.file.begin() + kPage + 40));
  EXPECT_EQ(Call<uint32_t>(&CompressedBlock_InflatePage, 0u, in, 40u, reader_), 0u);
  EXPECT_EQ(Call<uint32_t>(&CompressedBlock_InflatePage, 99u, in, 40u, reader_), 0u);
  // After a failure the next page inflates from its own header.
  StoreBytes(in, std::vector<uint8_t>(p.file.begin() + 2 * kPage, p.file.begin() + 3 * kPage));
  EXPECT_EQ(Call<uint32_t>(&CompressedBlock_InflatePage, 1u, in, kPage, reader_), 1u);
  uint32_t share = p.shares[1] - p.shares[0];
  EXPECT_EQ(Load<uint32_t>(reader_ + 44), share);
  EXPECT_EQ(LoadBytes(dest, share), std::vector<uint8_t>(data.begin() + p.shares[0], data.begin() + p.shares[1]));
}

// The largest share sizes the file layer's buffer: it may not exceed the
// total size, nor what one page can inflate to (1032 times the page size).
// One page, its share the whole file and the largest share; only the header
// and tables are parsed.
TEST_F(PkzTest, LargestShareIsBoundByTheFileAndThePage) {
  auto header = [](uint32_t total, uint32_t largest) {
    uint32_t m = total / kPage + (total % kPage ? 1 : 0);
    std::vector<uint8_t> f(kPage, 0);
    uint32_t words[8] = {0xBABEB1B0u, kPage, kPage, largest, 1, 100, total, total};
    for (int i = 0; i < 8; ++i) Put32(f, 4 * i, words[i]);  // header, then share[0]; seek entries are 0
    return std::pair{f, 28 + 4 + 4 * m};
  };
  const uint32_t page_bound = 1032 * kPage;
  struct Case { uint32_t total, largest; uint32_t refused_for; } cases[] = {
      {100, 100, 0},           {100, 101, 1},          {100, 0xFFFFFFFFu, 1},
      {page_bound, page_bound, 0}, {page_bound + 1, page_bound + 1, 2},
  };
  const char* const reasons[] = {"", "[pkz] damaged header: largest share above the total size",
                                 "[pkz] damaged header: largest share above what one page inflates to"};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "total " << c.total << " largest " << c.largest);
    auto [file, size] = header(c.total, c.largest);
    logs_.Clear();
    EXPECT_EQ(Parse(file, kPage), c.refused_for ? 0u : size);
    if (c.refused_for) {
      EXPECT_TRUE(logs_.Contains(reasons[c.refused_for]));
    }
  }
}

// Files written by Python's zlib (tests/streams/write_pkz.py), not by this
// code base: sizes below, at and above one page, read back byte for byte.
TEST_F(PkzTest, PythonWrittenFilesReadBackExactly) {
  for (uint32_t size : {100u, kPage, 0x25003u, 0x200000u}) {
    std::string pkz = (dir_ / "f.pkz").string(), raw = (dir_ / "f.raw").string();
    std::string cmd = "python3 " STREAMS_TEST_DIR "/write_pkz.py " + pkz + " " + raw + " " + std::to_string(size) + " 3";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Pkz p;
    p.file = ReadHostFile("f.pkz");
    auto data = ReadHostFile("f.raw");
    ASSERT_EQ(data.size(), size);
    auto word = [&](size_t at) {
      return uint32_t(p.file[at]) << 24 | uint32_t(p.file[at + 1]) << 16 | uint32_t(p.file[at + 2]) << 8 | p.file[at + 3];
    };
    uint32_t n = word(16), m = (size + kPage - 1) / kPage;
    for (uint32_t i = 0; i < n; ++i) p.shares.push_back(word(28 + 4 * i));
    ASSERT_EQ(Parse(p.file, kPage), 28 + 4 * n + 4 * m) << size;
    EXPECT_TRUE(InflateAll(p, reader_) == data) << size;
    Call(&CompressedBlock_EndInflate, reader_);
  }
}

}  // namespace
}  // namespace tavel::test
