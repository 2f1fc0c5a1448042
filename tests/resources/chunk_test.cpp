// The chunk reader over streams written by tests/support/chunk_writer.py, and
// the base stream's repositioning.
#include <functional>

#include "resource_fixture.h"
#include "resource_types/chunk.h"

namespace tavel::test {
namespace {

std::atomic<int> g_chunk_test_seeks{0};

class ChunkTest : public ResourceTest {
 public:
  void SetUp() override {
    ResourceTest::SetUp();
    g_chunk_test_seeks = 0;
    // Counts the seeks the reader asks for, then seeks.
    Double(vel::stream::kStreamSetPos, +[](PPCContext& c, uint8_t* b) {
      ++g_chunk_test_seeks;
      vel_BUStream_SetPos(c, b);
    });
  }
  uint32_t Reader(bool finished = false) {
    uint32_t r = Alloc(32);
    vel::mem::at<LDChunk>(r)->finished = finished ? 1 : 0;
    return r;
  }
  LDChunk* C(uint32_t r) { return vel::mem::at<LDChunk>(r); }
  uint32_t Read(uint32_t r) { return Call<uint32_t>(&vel_LDChunk_Read, r, s_); }
  uint32_t Sub(uint32_t p, uint32_t r) { return Call<uint32_t>(&vel_LDChunk_ReadSub, p, r, s_); }
  uint32_t End(uint32_t r) { return Call<uint32_t>(&vel_LDChunk_End, r, s_); }
  uint32_t Skip(uint32_t r) { return Call<uint32_t>(&vel_LDChunk_Skip, r, s_); }
  void Take(uint32_t n) {
    uint32_t d = Alloc(n + 16);
    Call<uint32_t>(&vel_BUStream_Read, s_, d, n);
  }
  uint64_t Pos() { return StreamPos(s_); }

  uint32_t s_ = 0;
};

struct ChunkCase {
  const char* name;
  const char* script;
  std::function<void(ChunkTest&)> run;
};

TEST_F(ChunkTest, EdgeCases) {
  const ChunkCase cases[] = {
      {"zero-size chunk", "chunk 7\nend\nchunk 8\nend\n",
       [](ChunkTest& t) {
         uint32_t r = t.Reader();
         EXPECT_EQ(t.Read(r), 1u);
         EXPECT_EQ(t.C(r)->header.id, 7u);
         EXPECT_EQ(t.C(r)->next, 12u);
         EXPECT_EQ(t.C(r)->end, 12u);
         EXPECT_EQ(t.End(r), 0u);
         EXPECT_EQ(g_chunk_test_seeks.load(), 0);
       }},
      {"payload read to its exact end", "chunk 7 5 3\nu32 1 2\nend\n",
       [](ChunkTest& t) {
         uint32_t r = t.Reader();
         EXPECT_EQ(t.Read(r), 1u);
         EXPECT_EQ(t.C(r)->header.Version(), 5u);
         EXPECT_EQ(t.C(r)->header.word, 0x00050003u);
         t.Take(8);
         EXPECT_EQ(t.End(r), 0u);
         EXPECT_EQ(t.C(r)->finished, 1);
         EXPECT_EQ(t.End(r), 0u);
         EXPECT_EQ(g_chunk_test_seeks.load(), 0);
       }},
      {"4 bytes past the end: End seeks back", "chunk 7\nu32 1\nend\nu32 9\n",
       [](ChunkTest& t) {
         uint32_t r = t.Reader();
         t.Read(r);
         t.Take(8);
         EXPECT_EQ(t.End(r), 2u);
         EXPECT_EQ(t.Pos(), 16u);
         EXPECT_EQ(t.C(r)->finished, 1);
       }},
      {"4 bytes past the end: Skip stays", "chunk 7\nu32 1\nend\nu32 9\n",
       [](ChunkTest& t) {
         uint32_t r = t.Reader();
         t.Read(r);
         t.Take(8);
         EXPECT_EQ(t.Skip(r), 1u);
         EXPECT_EQ(t.Pos(), 20u);
         EXPECT_EQ(t.C(r)->finished, 1);
         EXPECT_EQ(g_chunk_test_seeks.load(), 0);
       }},
      {"untouched chunk skipped", "chunk 7\nfill 40\nend\nchunk 8\nend\n",
       [](ChunkTest& t) {
         uint32_t r = t.Reader();
         t.Read(r);
         EXPECT_EQ(t.Skip(r), 1u);
         EXPECT_EQ(t.Pos(), 52u);
         EXPECT_EQ(t.Read(r), 1u);
         EXPECT_EQ(t.C(r)->header.id, 8u);
       }},
      {"header cut short", "chunk 7\nend\ntruncate 8\n",
       [](ChunkTest& t) {
         uint32_t r = t.Reader(true);
         t.C(r)->end = 99;
         EXPECT_EQ(t.Read(r), 0u);
         EXPECT_EQ(t.C(r)->end, 99u);
         EXPECT_EQ(t.C(r)->finished, 1);
       }},
      {"partly read sub-chunk", "chunk 1\nchunk 2\nu32 1 2 3\nend\nchunk 3\nu32 4\nend\nend\n",
       [](ChunkTest& t) {
         uint32_t p = t.Reader(), s = t.Reader(true);
         t.Read(p);
         EXPECT_EQ(t.Sub(p, s), 1u);
         EXPECT_EQ(t.C(s)->header.id, 2u);
         t.Take(2);
         EXPECT_EQ(t.Sub(p, s), 1u);
         EXPECT_EQ(t.C(s)->header.id, 3u);
         EXPECT_EQ(t.C(s)->next, 48u);
         EXPECT_EQ(t.C(s)->end, 52u);
         EXPECT_EQ(t.C(p)->next, 52u);
         EXPECT_EQ(t.Sub(p, s), 0u);
       }},
      {"read past a sub-chunk", "chunk 1\nchunk 2\nu32 1\nend\nchunk 3\nu32 4\nend\nend\n",
       [](ChunkTest& t) {
         uint32_t p = t.Reader(), s = t.Reader(true);
         t.Read(p);
         t.Sub(p, s);
         t.Take(10);  // into the next sub-chunk's header
         EXPECT_EQ(t.Sub(p, s), 1u);
         EXPECT_EQ(t.C(s)->header.id, 3u);
         EXPECT_EQ(t.Pos(), 40u);
       }},
      {"sub-chunks of 0, 5 and 12 bytes",
       "chunk 1\nchunk 2\nend\nchunk 3\nfill 5\nend\nchunk 4\nfill 12\nend\nend\n",
       [](ChunkTest& t) {
         uint32_t p = t.Reader(), s = t.Reader(true);
         t.Read(p);
         for (uint32_t id = 2; id <= 4; ++id) {
           EXPECT_EQ(t.Sub(p, s), 1u);
           EXPECT_EQ(t.C(s)->header.id, id);
         }
         EXPECT_EQ(t.C(p)->next, t.C(p)->end);
         EXPECT_EQ(t.Sub(p, s), 0u);
         EXPECT_EQ(t.End(p), 0u);
       }},
      {"parent with an empty payload", "chunk 1\nend\nchunk 2\nend\n",
       [](ChunkTest& t) {
         uint32_t p = t.Reader(), s = t.Reader(true);
         t.Read(p);
         EXPECT_EQ(t.Sub(p, s), 0u);
         EXPECT_EQ(g_chunk_test_seeks.load(), 0);
       }},
      {"stream ends inside a sub-chunk header", "chunk 1\nchunk 2\nfill 4\nend\nend\ntruncate 18\n",
       [](ChunkTest& t) {
         uint32_t p = t.Reader(), s = t.Reader(true);
         EXPECT_EQ(t.Read(p), 1u);
         EXPECT_EQ(t.Sub(p, s), 0u);
         EXPECT_EQ(t.C(p)->next, 12u);
       }},
      {"a seek that cannot arrive", "chunk 1\nfill 4\nend\nheader 2 0 100\nu32 5\n",
       [](ChunkTest& t) {
         uint32_t first = t.Reader(), r = t.Reader();
         t.Read(first);
         t.Skip(first);
         EXPECT_EQ(t.Read(r), 1u);  // states 100 bytes, 4 are there
         EXPECT_EQ(t.Skip(r), 3u);
         EXPECT_EQ(t.C(r)->finished, 0);
         EXPECT_EQ(t.End(r), 3u);
         EXPECT_EQ(t.C(r)->finished, 0);
       }},
      {"unfinished sub-chunk past the stream", "chunk 1\nheader 2 0 100\nend\n",
       [](ChunkTest& t) {
         uint32_t p = t.Reader(), s = t.Reader(true);
         t.Read(p);
         EXPECT_EQ(t.Sub(p, s), 1u);
         EXPECT_EQ(t.Sub(p, s), 0u);  // the seek to its end does not arrive
         EXPECT_EQ(t.C(s)->finished, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_chunk_test_seeks = 0;
    s_ = MemStream(WriteChunks(c.script));
    c.run(*this);
  }
}

// The base class's chunk operation passes over the chunk (slot 1 of the
// class table, the package in r6 ignored); its deleting destructor takes the
// handler out of every table slot that names it.
TEST_F(ChunkTest, HandlerBaseClass) {
  s_ = MemStream(WriteChunks("chunk 9\nfill 20\nend\n"));
  uint32_t handler = Alloc(16);
  Store<uint32_t>(handler, vel::resource_types::kChunkHandlerClass);
  uint32_t r = Reader();
  Read(r);
  vel::guest::CallVirtual(ctx(), base(), handler, 1, r, s_, 0x1234u);
  EXPECT_EQ(Pos(), 32u);
  EXPECT_EQ(C(r)->finished, 1);
  Store<uint32_t>(vel::resource_types::kChunkHandlerTable + 4 * 3, handler);
  Store<uint32_t>(vel::resource_types::kChunkHandlerTable + 4 * 9, handler);
  Store<uint32_t>(vel::resource_types::kChunkHandlerTable + 4 * 10, 0x5555u);
  vel::guest::CallVirtual(ctx(), base(), handler, 0, 0u);
  EXPECT_EQ(Load<uint32_t>(vel::resource_types::kChunkHandlerTable + 4 * 3), 0u);
  EXPECT_EQ(Load<uint32_t>(vel::resource_types::kChunkHandlerTable + 4 * 9), 0u);
  EXPECT_EQ(Load<uint32_t>(vel::resource_types::kChunkHandlerTable + 4 * 10), 0x5555u);
}

// vel_BUStream_SetPos over a stream whose window holds bytes [100, 150) of a
// 300-byte stream; targets outside go to the stream's slot 4 (recorded).
std::vector<std::pair<uint64_t, uint32_t>> g_set_pos_outside;

class SetPosTest : public ResourceTest {
 protected:
  void SetUp() override {
    ResourceTest::SetUp();
    g_set_pos_outside.clear();
    uint32_t slot4 = kiln::runtime::AssignSyntheticAddress("ResourcesTest_SlotSetPos", +[](PPCContext& c, uint8_t* b) {
      g_set_pos_outside.push_back({c.r4.u64, c.r5.u32});
      auto* st = reinterpret_cast<BUStream*>(kiln::memory::Translate(b, c.r3.u32));
      st->windowPos = c.r4.u64;  // the derived stream moves its window there
      st->pos = 0;
      c.r3.u64 = c.r4.u64;
    });
    table_ = Alloc(32);
    Store<uint32_t>(table_ + 16, slot4);
    s_ = Alloc(sizeof(BUStream));
    auto* st = vel::mem::at<BUStream>(s_);
    st->vtable = table_;
    st->size = 300;
    st->windowPos = 100;
    st->window = Alloc(64);
    st->end = 50;
    st->pos = 10;
    st->mode = 1;
  }
  uint64_t SetPos(uint64_t offset, uint32_t origin) { return Call<uint64_t>(&vel_BUStream_SetPos, s_, offset, origin); }
  BUStream* St() { return vel::mem::at<BUStream>(s_); }
  uint32_t table_ = 0, s_ = 0;
};

TEST_F(SetPosTest, InsideTheWindowOnlyTheOffsetMoves) {
  struct Case {
    uint64_t offset;
    uint32_t origin;
    uint32_t pos;
  } cases[] = {{100, 0, 0}, {149, 0, 49}, {120, 0, 20}, {5, 1, 15}, {uint64_t(-10), 1, 0}, {39, 1, 49}};
  for (const auto& c : cases) {
    St()->pos = 10;
    EXPECT_EQ(SetPos(c.offset, c.origin), 100u + c.pos) << c.offset;
    EXPECT_EQ(St()->pos, c.pos);
  }
  EXPECT_TRUE(g_set_pos_outside.empty());
}

TEST_F(SetPosTest, OutsideTheWindowTheStreamMoves) {
  EXPECT_EQ(SetPos(150, 0), 150u);  // the window's end is outside
  EXPECT_EQ(SetPos(99, 0), 99u);
  St()->windowPos = 100;
  St()->pos = 10;
  EXPECT_EQ(SetPos(40, 1), 150u);  // relative, passed on as absolute with its origin
  ASSERT_EQ(g_set_pos_outside.size(), 3u);
  EXPECT_EQ(g_set_pos_outside[0], (std::pair<uint64_t, uint32_t>{150, 0}));
  EXPECT_EQ(g_set_pos_outside[1], (std::pair<uint64_t, uint32_t>{99, 0}));
  EXPECT_EQ(g_set_pos_outside[2], (std::pair<uint64_t, uint32_t>{150, 1}));
}

// A read-only stream of known size stops at its size; writing streams and
// streams of unknown size do not.
TEST_F(SetPosTest, ClampsReadStreamsAtTheirSize) {
  EXPECT_EQ(SetPos(300, 0), 300u);
  St()->windowPos = 100;
  EXPECT_EQ(SetPos(301, 0), 300u);
  St()->windowPos = 100;
  St()->mode = 3;
  SetPos(301, 0);
  St()->windowPos = 100;
  St()->mode = 1;
  St()->size = 0;
  SetPos(400, 0);
  ASSERT_EQ(g_set_pos_outside.size(), 4u);
  EXPECT_EQ(g_set_pos_outside[0].first, 300u);
  EXPECT_EQ(g_set_pos_outside[1].first, 300u);
  EXPECT_EQ(g_set_pos_outside[2].first, 301u);
  EXPECT_EQ(g_set_pos_outside[3].first, 400u);
}

}  // namespace
}  // namespace tavel::test
