// Asynchronous read streams over files read by worker threads.
#include <fmt/format.h>

#include "io_fixture.h"
#include "stream/bu_stream.h"
#include "stream/compressed_block.h"

namespace tavel::test {
namespace {

class Streams : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    vel::files::LayOutFileClasses(ctx(), base());
    Store<uint32_t>(vel::files::kFileMgr + 0x1C, 1);
    Double(vel::stream::kAllocSaveGameData, +[](PPCContext& c, uint8_t* b) { c.r3.u64 = vel::memory::Alloc(c, b, c.r3.u32); });
    for (uint32_t q = 0; q < 3; ++q) ASSERT_EQ(Call<uint32_t>(&vel_Thread_Create, Queue(q), 0u, 0x10000u + 172, 0u), 1u);
  }
  void TearDown() override {
    for (uint32_t q = 0; q < 3; ++q) Call(&vel_STWorkerQueue_DeletingDestructor, Queue(q), 0u);
    IoTest::TearDown();
  }
  uint32_t OpenStream(const std::string& path, uint32_t records = 2, uint32_t flags = 1) {
    uint32_t s = Alloc(96);
    Call(&vel_STIOStream_SetWindow, s, 0u, records);
    Call<uint32_t>(&vel_Stream_Open, s, AllocString(path), flags, 1u, 0xFFFFFFFFu);
    return s;
  }
  // Reads through the stream's own read and waits for its job.
  std::string StreamRead(uint32_t s, uint64_t at, uint32_t n) {
    uint32_t dest = Alloc(n + 8);
    EXPECT_EQ(Call<uint32_t>(&vel_STIOStream_Read, s, dest, n, at, 0u), n);
    if (uint32_t j = Load<uint32_t>(s + 60)) {
      uint32_t r = Load<uint32_t>(j + 76);
      EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, Load<uint32_t>(r + 4), 10000u), 0u);
    }
    return Bytes(dest, n);
  }
};

TEST_F(Streams, RecordCountZeroIsOneAndAMissingFileFailsTheWaitedOpen) {
  uint32_t s = Alloc(96);
  Call(&vel_STIOStream_SetWindow, s, 3u, 0u);
  EXPECT_EQ(Load<uint32_t>(s + 52), 1u);
  EXPECT_EQ(Load<uint32_t>(s), vel::files::kStreamClass);
  EXPECT_EQ(Load<uint64_t>(s + 8), ~0ull);
  EXPECT_EQ(Call<uint32_t>(&vel_Stream_Open, s, AllocString("t:\\missing.bin"), 1u, 1u, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(Load<uint32_t>(s + 92), 2u);
  EXPECT_EQ(Load<uint8_t>(s + 44), 1u);
  EXPECT_EQ(Load<uint32_t>(s + 48), 0u);  // no records left
  Call(&vel_STIOStream_Close, s);
}

TEST_F(Streams, SequentialReadsThroughTheWindow) {
  std::string data = Pattern(100000);
  WriteFile(temp_ / "t" / "seq.bin", data);
  uint32_t s = OpenStream("t:\\seq.bin");
  ASSERT_EQ(Load<uint64_t>(s + 8), 100000u);
  uint32_t dest = Alloc(100000);
  EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read, s, dest, 100000u), 100000u);
  EXPECT_EQ(Bytes(dest, 100000), data);
  EXPECT_EQ(Load<uint8_t>(s + 44), 0u);
  Call(&vel_STIOStream_Close, s);
}

TEST_F(Streams, ReadListSendsReadAheadOverTheGap) {
  WriteFile(temp_ / "t" / "list.bin", Pattern(300000));
  uint32_t s = OpenStream("t:\\list.bin");
  uint32_t ranges = Alloc(32);
  Store<uint64_t>(ranges, 0);
  Store<uint32_t>(ranges + 8, 100);
  Store<uint64_t>(ranges + 16, 200000);
  Store<uint32_t>(ranges + 24, 100);
  EXPECT_EQ(Call<uint64_t>(&vel_STIOStream_IssueNext, s, uint64_t(100)), 0u);  // no list yet: its own block
  Call(&vel_STIOStream_SetReadList, s, ranges, 2u);
  EXPECT_EQ(Call<uint64_t>(&vel_STIOStream_IssueNext, s, uint64_t(32768)), 196608u);
  EXPECT_EQ(Call<uint64_t>(&vel_STIOStream_IssueNext, s, uint64_t(196608)), 196608u);
  Call(&vel_STIOStream_Close, s);
}

TEST_F(Streams, ReadsAcrossRecordsAtTheEndAndDeferred) {
  std::string data = Pattern(131072);
  WriteFile(temp_ / "t" / "r.bin", data);
  uint32_t s = OpenStream("t:\\r.bin");
  // Fill both records (blocks 0 and 1), then a range across them.
  EXPECT_EQ(StreamRead(s, 0, 10), data.substr(0, 10));
  EXPECT_EQ(StreamRead(s, 32768, 10), data.substr(32768, 10));
  EXPECT_EQ(StreamRead(s, 32000, 2000), data.substr(32000, 2000));
  // Nothing at the very end; past it, nothing.
  EXPECT_EQ(Call<uint32_t>(&vel_STIOStream_Read, s, Alloc(8), 0u, uint64_t(131072), 0u), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_STIOStream_Read, s, Alloc(8), 2u, uint64_t(131071), 0u), 0u);
  // Six deferred reads of consecutive pieces of a block no record holds:
  // five fill one job, the sixth sends it and takes its data from the record.
  std::vector<uint32_t> dests;
  for (int i = 0; i < 6; ++i) {
    dests.push_back(Alloc(100));
    EXPECT_EQ(Call<uint32_t>(&vel_STIOStream_Read, s, dests.back(), 100u, uint64_t(70000 + 100 * i), 1u), 100u);
    uint32_t j = Load<uint32_t>(s + 60);
    ASSERT_NE(j, 0u);
    EXPECT_LE(Load<uint32_t>(j + 72), 5u);
  }
  uint32_t j = Load<uint32_t>(s + 60);
  if (!(Load<uint32_t>(j + 92) & vel::files::job::kSubmitted)) Call(&vel_STRequest_Submit, j);
  for (uint32_t i = 0; i < 2; ++i) {
    uint32_t r = Load<uint32_t>(Load<uint32_t>(s + 48) + 4 * i);
    EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, Load<uint32_t>(r + 4), 10000u), 0u);
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Bytes(dests[i], 100), data.substr(70000 + 100 * i, 100)) << i;
  Call(&vel_STIOStream_Close, s);
}

TEST_F(Streams, APkzTwinReadsLikeItsPlainFile) {
  fs::path pkz = temp_ / "t" / "twin.pkz", raw = temp_ / "t" / "twin.bin";
  Run(fmt::format("python3 {}/write_pkz.py '{}' '{}' 300000 9", STREAMS_TEST_DIR, pkz.string(), raw.string()));
  uint32_t a = OpenStream("t:\\twin.pkz"), b = OpenStream("t:\\twin.bin");
  ASSERT_EQ(Load<uint64_t>(a + 8), 300000u);
  struct Case {
    uint64_t at;
    uint32_t n;
  } cases[] = {{0, 100}, {32760, 20}, {65530, 40000}, {299990, 10}, {150000, 1}};
  for (auto c : cases) {
    uint32_t da = Alloc(c.n), db = Alloc(c.n);
    Call<uint64_t>(&vel_BUStream_SetPos, a, c.at, 0u);
    Call<uint64_t>(&vel_BUStream_SetPos, b, c.at, 0u);
    EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read, a, da, c.n), c.n) << c.at;
    EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read, b, db, c.n), c.n) << c.at;
    EXPECT_EQ(Bytes(da, c.n), Bytes(db, c.n)) << c.at;
  }
  Call(&vel_STIOStream_Close, a);
  Call(&vel_STIOStream_Close, b);
}

}  // namespace
}  // namespace tavel::test
