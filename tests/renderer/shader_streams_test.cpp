// Shader streams: vertex and pixel shader records read from a material's
// stream into cached nodes (key forms, padding, a second load taking a
// reference and skipping the bytes, empty pixel shaders, payloads too large
// for the slots skipped with the stream kept in step).
#include <string>
#include <thread>
#include <vector>

#include "chunk_stream.h"
#include "base/thread_data.h"
#include "d3d/call_trace.h"
#include "kiln/system/xthread.h"
#include "shader_cache_fixture.h"

namespace tavel::test {
namespace {

using vel::renderer::ShaderCacheNode;

constexpr uint32_t kShaderStreamEndMark = 0x5EED5EEDu;

class ShaderStreams : public ShaderCache {
 protected:
  void SetUp() override {
    ShaderCache::SetUp();
    // The test thread's scratch stack, which the vertex loader borrows.
    GiveScratch(4096);
    xdk::d3d::CallTrace::SetEnabled(true);
  }
  void TearDown() override {
    xdk::d3d::CallTrace::SetEnabled(false);
    xdk::d3d::CallTrace::Take();
    ShaderCache::TearDown();
  }
  // A memory stream over the written script, followed by an end mark.
  uint32_t Stream(const std::string& script) {
    const auto bytes = WriteChunks(script + "u32 0x5EED5EED\n");
    const uint32_t data = Alloc(uint32_t(bytes.size()) + 16);
    for (size_t i = 0; i < bytes.size(); ++i) Store<uint8_t>(data + uint32_t(i), bytes[i]);
    const uint32_t s = Alloc(sizeof(BUMemStream));
    LayoutMemStream(s, data, uint32_t(bytes.size()));
    return s;
  }
  uint32_t NextWord(uint32_t s) { return Call<uint32_t>(&vel_BUStream_Read32, s); }
  ShaderCacheNode* N(uint32_t n) { return vel::mem::at<ShaderCacheNode>(n); }
  uint32_t VSNodes() { return Load<uint32_t>(0x82500D68u + 8); }
};

// A vertex record: leading block of 6 bytes (two pad bytes follow), the
// 64-bit key after a zero key word, a 40-byte object and 64 bytes of
// microcode.
const char kVertexRecord[] =
    "u32 6\nbytes 0a0b0c0d0e0f\nalign 4\n"
    "u32 0\nu32 0x12345678 0x9ABCDEF0\n"
    "u32 40 64\nfill 40 0x11\nfill 64 0x22\n";

TEST_F(ShaderStreams, VertexShaderRecordMakesANodeAndASecondLoadReferencesIt) {
  const uint32_t s = Stream(kVertexRecord);
  const uint32_t n = Call<uint32_t>(&vel_ShaderStream_LoadVertexShaderCached, s);
  ASSERT_NE(n, 0u);
  EXPECT_EQ(NextWord(s), kShaderStreamEndMark);
  EXPECT_EQ(uint64_t(N(n)->key), 0x123456789ABCDEF0ull);
  EXPECT_EQ(uint32_t(N(n)->refCount), 1u);
  const uint32_t header = N(n)->header;
  EXPECT_EQ(uint32_t(N(n)->object), header);
  EXPECT_EQ(uint32_t(N(n)->vertexShader), header + 32);  // the leading block rounded up to 32
  const uint8_t lead[] = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Load<uint8_t>(header + i), lead[i]);
  EXPECT_EQ(Load<uint8_t>(header + 32), 0x11);
  EXPECT_EQ(Load<uint8_t>(header + 32 + 39), 0x11);
  EXPECT_EQ(Load<uint8_t>(N(n)->microcode + 63), 0x22);
  const auto calls = xdk::d3d::CallTrace::Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "XGRegisterVertexShader");
  EXPECT_EQ(uint32_t(calls[0].r[0]), header + 32);
  EXPECT_EQ(uint32_t(calls[0].r[1]), uint32_t(N(n)->microcode));
  EXPECT_EQ(BucketHead(0x82500D68u, 0x123456789ABCDEF0ull), n);
  EXPECT_EQ(VSNodes(), 1u);
  // The scratch stack is given back.
  const uint32_t td = vel::base::ThreadData(ctx(), base());
  EXPECT_EQ(vel::mem::at<MTStaticThreadData>(td)->scratchUsed, 0u);

  const uint32_t s2 = Stream(kVertexRecord);
  EXPECT_EQ(Call<uint32_t>(&vel_ShaderStream_LoadVertexShaderCached, s2), n);
  EXPECT_EQ(uint32_t(N(n)->refCount), 2u);
  EXPECT_EQ(NextWord(s2), kShaderStreamEndMark);  // ends exactly after the microcode
  EXPECT_TRUE(xdk::d3d::CallTrace::Take().empty());
  EXPECT_EQ(VSNodes(), 1u);
}

TEST_F(ShaderStreams, KeyWordFormsAndPadding) {
  const struct {
    std::string record;
    uint64_t key;
  } cases[] = {
      {"u32 4\nbytes 01020304\nu32 1\nu32 8 4\nfill 8\nfill 4\n", 0x0000000100000000ull},  // no pad after 4
      {"u32 5\nbytes 0102030405\nalign 4\nu32 0\nu32 0 7\nu32 8 4\nfill 8\nfill 4\n", 7ull},
      {"u32 0\nu32 0xFFFFFFFF\nu32 9 5\nfill 9\nalign 4\nfill 5\nalign 4\n", 0xFFFFFFFF00000000ull},  // pads
  };
  for (const auto& c : cases) {
    const uint32_t s = Stream(c.record);
    const uint32_t n = Call<uint32_t>(&vel_ShaderStream_LoadVertexShaderCached, s);
    ASSERT_NE(n, 0u);
    EXPECT_EQ(uint64_t(N(n)->key), c.key);
    EXPECT_EQ(NextWord(s), kShaderStreamEndMark) << c.key;
  }
}

TEST_F(ShaderStreams, PixelShaderRecords) {
  // An empty pixel shader: a node without payload, the stream right after T.
  const uint32_t s = Stream("u32 3\nu32 0 99\n");
  const uint32_t n = Call<uint32_t>(&vel_ShaderStream_LoadPixelShaderCached, s);
  ASSERT_NE(n, 0u);
  EXPECT_EQ(uint32_t(N(n)->header), 0u);
  EXPECT_EQ(uint32_t(N(n)->object), 0u);
  EXPECT_EQ(uint64_t(N(n)->key), 3ull << 32);
  EXPECT_EQ(NextWord(s), kShaderStreamEndMark);
  // A pixel shader with an object of 30 bytes (two pad bytes) and 12 of microcode.
  const char record[] = "u32 0\nu32 0 0x44\nu32 30 12\nfill 30 0x33\nalign 4\nfill 12 0x55\n";
  const uint32_t p = Call<uint32_t>(&vel_ShaderStream_LoadPixelShaderCached, Stream(record));
  ASSERT_NE(p, 0u);
  EXPECT_EQ(uint32_t(N(p)->object), uint32_t(N(p)->header));
  EXPECT_EQ(Load<uint8_t>(N(p)->header + 29), 0x33);
  EXPECT_EQ(Load<uint8_t>(N(p)->microcode + 11), 0x55);
  const auto calls = xdk::d3d::CallTrace::Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "XGRegisterPixelShader");
  // Loaded again: the same node, one more reference, the bytes skipped.
  const uint32_t s3 = Stream(record);
  EXPECT_EQ(Call<uint32_t>(&vel_ShaderStream_LoadPixelShaderCached, s3), p);
  EXPECT_EQ(uint32_t(N(p)->refCount), 2u);
  EXPECT_EQ(NextWord(s3), kShaderStreamEndMark);
}

TEST_F(ShaderStreams, PayloadsAboveTheLargestSlotAreSkippedInStep) {
  const struct {
    bool vertex;
    std::string record;
  } cases[] = {
      // 32 (leading block) + 8161 object bytes: 8193 header bytes.
      {true, "u32 4\nbytes 01020304\nu32 9\nu32 8161 4\nfill 8161\nalign 4\nfill 4\n"},
      {true, "u32 0\nu32 9\nu32 8 8193\nfill 8\nfill 8193\nalign 4\n"},  // microcode too large
      {false, "u32 9\nu32 8193 4\nfill 8193\nalign 4\nfill 4\n"},
  };
  for (const auto& c : cases) {
    logs_.Clear();
    const uint32_t s = Stream(c.record);
    EXPECT_EQ(Call<uint32_t>(c.vertex ? &vel_ShaderStream_LoadVertexShaderCached
                                      : &vel_ShaderStream_LoadPixelShaderCached,
                             s),
              0u);
    EXPECT_EQ(NextWord(s), kShaderStreamEndMark);
    EXPECT_TRUE(logs_.Contains("record skipped"));
    EXPECT_EQ(Load<uint32_t>((c.vertex ? 0x82500D68u : 0x82500D88u) + 8), 0u);  // nothing left indexed
  }
  // The largest slot itself still loads: 32 + 8160 = 8192.
  const uint32_t s = Stream("u32 4\nbytes 01020304\nu32 9\nu32 8160 4\nfill 8160\nfill 4\n");
  EXPECT_NE(Call<uint32_t>(&vel_ShaderStream_LoadVertexShaderCached, s), 0u);
  EXPECT_EQ(NextWord(s), kShaderStreamEndMark);
}

// Two threads loading and releasing one key: every load finds or makes a
// node, every release drops its reference, and the key ends unindexed.
using ShaderStreamsStress = ShaderStreams;
TEST_F(ShaderStreamsStress, TwoThreadsLoadAndReleaseOneKey) {
  constexpr int kRounds = 200;
  const std::string record = "u32 0\nu32 0\nu32 0 0x77\nu32 8 4\nfill 8\nfill 4\n";
  xdk::d3d::CallTrace::SetEnabled(false);
  // One copy of the bytes, read through a stream record of its own per load.
  const uint32_t first = Stream(record);
  const auto* m = vel::mem::at<BUMemStream>(first);
  const uint32_t data = m->base.window, size = m->base.end;
  std::vector<uint32_t> streams[2];
  for (auto& list : streams) {
    for (int i = 0; i < kRounds; ++i) {
      const uint32_t s = Alloc(sizeof(BUMemStream));
      LayoutMemStream(s, data, size);
      list.push_back(s);
    }
  }
  auto work = [](PPCContext& cx, uint8_t* bs, const std::vector<uint32_t>& list) {
    for (uint32_t s : list) {
      const uint32_t n = vel::guest::Call<uint32_t>(&vel_ShaderStream_LoadVertexShaderCached, cx, bs, s);
      if (n != 0) vel::guest::Call(&vel_ShaderCacheNode_ReleaseVertexShader, cx, bs, n);
    }
  };
  const uint32_t other_scratch = Alloc(4096);
  std::thread other([&] {
    auto th = kiln::system::XThread::BindCurrent(0x10000, "loader");
    uint8_t* bs = kiln::memory::VirtualMembase();
    auto* t = vel::mem::at<MTStaticThreadData>(vel::base::ThreadData(th->context(), bs));
    t->scratchBase = other_scratch;
    t->scratchCapacity = 4096;
    t->scratchUsed = 0;
    work(th->context(), bs, streams[1]);
    kiln::system::XThread::UnbindCurrent();
  });
  work(ctx(), base(), streams[0]);
  other.join();
  EXPECT_EQ(VSNodes(), 0u);
  EXPECT_EQ(BucketHead(0x82500D68u, 0x77ull), 0u);
}

}  // namespace
}  // namespace tavel::test
