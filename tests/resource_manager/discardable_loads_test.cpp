// Loading discardable data out of packages: taking hold of a package, the
// stream priority, one load (Link, failure report, loaded flags), the model
// hand-off list and its bound, and reading a chunk into memory.
#include "manager_fixture.h"

#include "files/files/file_records.h"
#include "files/packages/packages.h"
#include "files/resources/loading_thread.h"
#include "logic/logic.h"
#include "resource_types/chunk.h"

namespace tavel::test {
namespace {

using namespace vel::resources;

struct DlEvent {
  uint32_t instance, event, handle;
};
std::vector<DlEvent> g_dl_events;
uint32_t g_dl_link = 1, g_dl_loaded = 1;
std::vector<uint32_t> g_dl_priorities;  // stream priority seen by the load
std::vector<std::pair<uint32_t, uint32_t>> g_dl_chunk_loads;  // (resource, first payload word)

class DiscardableLoadsTest : public ManagerTest {
 protected:
  static constexpr uint32_t kIndex = 12;

  void SetUp() override {
    ManagerTest::SetUp();
    Construct();
    g_dl_events.clear();
    g_dl_priorities.clear();
    g_dl_chunk_loads.clear();
    g_dl_link = 1;
    g_dl_loaded = 1;
    Store<uint32_t>(kCurrentPackage, 0);
    for (uint32_t t = 0; t < 30; ++t) Store<uint32_t>(kResourceTypeTable + 20 * t + 16, 0xFFFFFFFFu);
    SlotDouble(6, "link", +[](PPCContext& c, uint8_t*) { c.r3.u64 = g_dl_link; });
    SlotDouble(10, "load from chunk", +[](PPCContext& c, uint8_t* b) {
      uint32_t resource = c.r3.u32, stream = c.r5.u32;
      uint32_t word = vel::guest::Call<uint32_t>(&vel_BUStream_Read32, c, b, stream);
      g_dl_chunk_loads.push_back({resource, word});
    });
    Double(vel::packages::kExtDispatchEvent, +[](PPCContext& c, uint8_t* b) {
      g_dl_events.push_back({c.r3.u32, c.r4.u32, vel::base::Load32(b, c.r5.u32)});
    });
    Double(0x820F3130u, +[](PPCContext& c, uint8_t*) { c.r3.u64 = c.r3.u32 == 0x1234 ? g_dl_object : 0; });
    // The package with an open read stream.
    package_ = Alloc(sizeof(PKPackage));
    std::memset(vel::mem::at<uint8_t>(package_), 0, sizeof(PKPackage));
    vel::mem::at<PKPackage>(package_)->index = kIndex;
    vel::base::InitLock(ctx(), base(), package_ + offsetof(PKPackage, lock));
    Store<uint32_t>(vel::packages::kPackageTable + 4 * kIndex, package_);
    vel::base::InitLock(ctx(), base(), vel::packages::kPackageLock);
    file_ = Alloc(sizeof(STFile));
    std::memset(vel::mem::at<uint8_t>(file_), 0, sizeof(STFile));
    vel::mem::at<STFile>(file_)->open = 1;
    stream_ = Alloc(sizeof(STIOStream));
    std::memset(vel::mem::at<uint8_t>(stream_), 0, sizeof(STIOStream));
    vel::mem::at<STIOStream>(stream_)->file = file_;
    vel::mem::at<PKPackage>(package_)->stream = stream_;
    // The listener's object and its logic instance.
    g_dl_object = Alloc(sizeof(GOGameObj));
    std::memset(vel::mem::at<uint8_t>(g_dl_object), 0, sizeof(GOGameObj));
    vel::mem::at<GOGameObj>(g_dl_object)->logicInstance = 0x7700;
    // The memory stream's failed test (class slot 1, not known in the image
    // table yet) answers the stream's failed byte, as the stream base does.
    Store<uint32_t>(vel::stream::kMemStreamTable + 4, vel::guest::AddressOf(&vel_BUStream_Fail));
    vel::base::InitLock(ctx(), base(), kCompletedModelLock);
    Store<uint32_t>(kCompletedModelCount, 0);
  }
  static inline uint32_t g_dl_object = 0;

  void LoadDouble() {
    PPCFunc* fn = +[](PPCContext& c, uint8_t* b) {
      g_dl_priorities.push_back(static_cast<uint32_t>(vel::mem::at<STIOStream>(c.r3.u32)->priority));
      (void)b;
      c.r3.u64 = g_dl_loaded;
    };
    DoubleName(kLoaderLoadDiscardableData, fn);
  }
  uint32_t Record(uint32_t resource, uint32_t offset, uint32_t index, uint32_t level) {
    uint32_t rec = Alloc(24);
    std::memset(vel::mem::at<uint8_t>(rec), 0, 24);
    auto* r = vel::mem::at<RZDiscardableWorkRecord>(rec);
    r->resource = resource;
    r->dataOffset = offset;
    r->package = static_cast<uint16_t>(index);
    r->level = level;
    return rec;
  }
  uint32_t Acquire(uint32_t index, uint8_t* failed) {
    uint32_t fail = Alloc(4);
    Store<uint8_t>(fail, 0);
    uint32_t p = Call<uint32_t>(&vel_RZDiscardableDataLoadingThread_AcquirePackage, index, fail);
    *failed = Load<uint8_t>(fail);
    return p;
  }
  uint32_t ProcessLoad(uint32_t rec) {
    return Call<uint32_t>(&vel_RZDiscardableDataLoadingThread_ProcessLoad, kLoadingThread, rec) & 0xFF;
  }
  uint32_t PkgFlags() { return vel::packages::Flags(base(), package_); }
  // A stream over chunk bytes with room for the read stream's file word.
  uint32_t ChunkStream(const std::vector<uint8_t>& bytes) {
    uint32_t data = Alloc(static_cast<uint32_t>(bytes.size()) + 16);
    std::memcpy(vel::mem::at<uint8_t>(data), bytes.data(), bytes.size());
    uint32_t s = Alloc(sizeof(STIOStream));
    std::memset(vel::mem::at<uint8_t>(s), 0, sizeof(STIOStream));
    LayoutMemStream(s, data, static_cast<uint32_t>(bytes.size()));
    return s;
  }
  bool LoadNow(uint32_t stream, uint32_t rec, bool keep) {
    return (Call<uint32_t>(&vel_RZDiscardableDataLoadingThread_LoadDiscardableData, stream, rec, package_, keep ? 1u : 0u) &
            0xFF) != 0;
  }

  uint32_t package_ = 0, stream_ = 0, file_ = 0;
};

// Index >= 4096, an empty slot and a package going away fail; the package
// being mounted needs 0x400 (its 0x4 does not matter), any other needs 0x4
// clear. Success marks it held (0x20) and takes its lock.
TEST_F(DiscardableLoadsTest, AcquireRules) {
  struct Case {
    const char* name;
    uint32_t index, flags;
    bool current, ok;
  } cases[] = {{"index 4096", 4096, 0, false, false},      {"empty slot", 13, 0, false, false},
               {"going away", kIndex, 0x2, false, false},  {"other, being loaded", kIndex, 0x4, false, false},
               {"other, idle", kIndex, 0x0, false, true},  {"current without 0x400", kIndex, 0x4, true, false},
               {"current with 0x400", kIndex, 0x404, true, true}};
  for (const auto& c : cases) {
    vel::mem::at<PKPackage>(package_)->flags = c.flags;
    Store<uint32_t>(kCurrentPackage, c.current ? package_ : 0);
    uint8_t failed = 0;
    uint32_t p = Acquire(c.index, &failed);
    EXPECT_EQ(p != 0, c.ok) << c.name;
    EXPECT_EQ(failed, c.ok ? 0 : 1) << c.name;
    if (p != 0) {
      EXPECT_NE(PkgFlags() & 0x20, 0u) << c.name;
      EXPECT_NE(Load<uint32_t>(package_ + offsetof(PKPackage, lock)), 0u) << c.name;
      vel::packages::AndFlags(base(), package_, ~0x20u);
      vel::base::Unlock(ctx(), base(), package_ + offsetof(PKPackage, lock));
    }
  }
}

// Stream priority by level (7 -> 20); a finished load marks 0x80, releases
// the package (0x20 clear, lock free) and reports nothing.
TEST_F(DiscardableLoadsTest, StreamPriorityByLevel) {
  LoadDouble();
  const std::pair<uint32_t, uint32_t> table[] = {{0, 10}, {1, 20}, {2, 30}, {3, 40}, {7, 20}};
  for (auto [level, priority] : table) {
    g_dl_priorities.clear();
    uint32_t r = Res(4, 0x50 + level);
    EXPECT_EQ(ProcessLoad(Record(r, 64, kIndex, level)), 1u);
    EXPECT_EQ(g_dl_priorities, std::vector<uint32_t>{priority}) << level;
    EXPECT_NE(Flags(r) & kFlagLoadAttempted, 0u);
  }
  EXPECT_EQ(M()->loader.currentPackage, kIndex);
  EXPECT_EQ(PkgFlags() & 0x20, 0u);
  EXPECT_EQ(Load<uint32_t>(package_ + offsetof(PKPackage, lock)), 0u);
  EXPECT_TRUE(g_dl_events.empty());
}

// Link false: finished without reading and without 0x80. A failed load:
// event 126 with the resource's handle, once, to the listener's instance;
// with the listener -1 nothing is sent. Both finish (no retry).
TEST_F(DiscardableLoadsTest, LinkAndFailureReport) {
  LoadDouble();
  uint32_t r = Res(4, 1);
  g_dl_link = 0;
  EXPECT_EQ(ProcessLoad(Record(r, 64, kIndex, 1)), 1u);
  EXPECT_TRUE(g_dl_priorities.empty());
  EXPECT_EQ(Flags(r) & kFlagLoadAttempted, 0u);

  g_dl_link = 1;
  g_dl_loaded = 0;
  EXPECT_EQ(ProcessLoad(Record(r, 64, kIndex, 1)), 1u);
  EXPECT_TRUE(g_dl_events.empty());  // listener -1
  EXPECT_NE(Flags(r) & kFlagLoadAttempted, 0u);
  M()->loadFailureListener = 0x1234;
  EXPECT_EQ(ProcessLoad(Record(r, 64, kIndex, 1)), 1u);
  ASSERT_EQ(g_dl_events.size(), 1u);
  EXPECT_EQ(g_dl_events[0].instance, 0x7700u);
  EXPECT_EQ(g_dl_events[0].event, 126u);
  EXPECT_EQ(g_dl_events[0].handle, static_cast<uint32_t>(R(r)->handle));
  EXPECT_EQ(Flags(r) & kFlagResident, 0u);
}

// Reading the data: offset 0 fails; the chunk at the offset goes to the
// class's load with the stream; models go to the render thread's list
// (reference, queued acquisition at priority 1, 0x2) unless kept here;
// other types are marked loaded at once. A full list (256) leaves the
// model marked loaded here, nothing written past it.
TEST_F(DiscardableLoadsTest, LoadsAndTheModelHandOff) {
  auto bytes = WriteChunks("fill 32 0xEE\nchunk 40\nchunk 41\nu32 0xABC\nend\nend\n");
  uint32_t stream = ChunkStream(bytes);
  uint32_t tex = Res(4, 1), model = Res(3, 2), kept = Res(3, 3);
  EXPECT_FALSE(LoadNow(stream, Record(tex, 0, kIndex, 1), false));
  EXPECT_TRUE(LoadNow(stream, Record(tex, 32, kIndex, 1), false));
  EXPECT_EQ(g_dl_chunk_loads, (std::vector<std::pair<uint32_t, uint32_t>>{{tex, 0xABC}}));
  EXPECT_NE(Flags(tex) & kFlagResident, 0u);

  EXPECT_TRUE(LoadNow(stream, Record(kept, 32, kIndex, 1), true));
  EXPECT_NE(Flags(kept) & kFlagResident, 0u);
  EXPECT_EQ(Load<uint32_t>(kCompletedModelCount), 0u);

  EXPECT_TRUE(LoadNow(stream, Record(model, 32, kIndex, 1), false));
  EXPECT_EQ(Flags(model) & (kFlagResident | kFlagFollowsLoad), kFlagFollowsLoad);
  EXPECT_EQ(Load<uint32_t>(kCompletedModelCount), 1u);
  EXPECT_EQ(Load<uint32_t>(kCompletedModelEntries), model);
  EXPECT_EQ(R(model)->refCount, 2u);  // the list's and the queued request's
  EXPECT_EQ(M()->queue.count, 1u);
  EXPECT_EQ(vel::mem::at<RefResRequest>(M()->queue.head)->priority, 1u);

  // The render thread never empties the list: 256 entries, then the 257th
  // model is marked loaded here.
  std::vector<uint32_t> models;
  for (uint32_t i = 1; i < 257; ++i) {
    uint32_t m = Res(3, 0x100 + i);
    models.push_back(m);
    EXPECT_TRUE(LoadNow(stream, Record(m, 32, kIndex, 1), false));
  }
  EXPECT_EQ(Load<uint32_t>(kCompletedModelCount), 256u);
  EXPECT_EQ(Load<uint32_t>(kCompletedModelEntries + 4 * 255), models[254]);
  EXPECT_EQ(Flags(models[255]) & (kFlagResident | kFlagFollowsLoad), kFlagResident);
  EXPECT_EQ(R(models[255])->refCount, 0u);
}

// Reading into memory: a payload size whose sum with the header would not
// fit fails with nothing allocated; a good chunk lands in a block the
// memory stream covers, positioned after what was already read.
TEST_F(DiscardableLoadsTest, ReadChunkToMemory) {
  auto bytes = WriteChunks("fill 16\nchunk 40\nchunk 41\nu32 0x11 0x22\nend\nend\n");
  uint32_t stream = ChunkStream(bytes);
  uint32_t chunk = Alloc(sizeof(LDChunk)), sub = Alloc(sizeof(LDChunk));
  std::memset(vel::mem::at<uint8_t>(chunk), 0, sizeof(LDChunk));
  std::memset(vel::mem::at<uint8_t>(sub), 0, sizeof(LDChunk));
  CallAt<uint64_t>(vel::stream::kStreamSetPos, stream, uint64_t{16}, 0u);
  ASSERT_EQ(Call<uint32_t>(&vel_LDChunk_Read, chunk, stream), 1u);
  ASSERT_EQ(Call<uint32_t>(&vel_LDChunk_ReadSub, chunk, sub, stream), 1u);
  uint32_t mem = Alloc(sizeof(BUMemStream));
  std::memset(vel::mem::at<uint8_t>(mem), 0, sizeof(BUMemStream));
  Store<uint32_t>(mem, vel::stream::kMemStreamTable);
  uint32_t var = Alloc(4);

  uint32_t used = UsedBytes();
  vel::mem::at<LDChunk>(sub)->header.size = 0xFFFFFFF8u;
  Store<uint32_t>(var, 16);
  EXPECT_EQ(Call<uint32_t>(&vel_RZDiscardableDataLoadingThread_ReadChunkToMemory, mem, sub, stream, var), 0u);
  EXPECT_EQ(UsedBytes(), used);

  vel::mem::at<LDChunk>(sub)->header.size = 8;
  vel::mem::at<LDChunk>(sub)->end = 16 + 12 + 12 + 8;
  Store<uint32_t>(var, 16 + 12);  // the sub-chunk's first byte
  CallAt<uint64_t>(vel::stream::kStreamSetPos, stream, uint64_t{16 + 12 + 12}, 0u);
  uint32_t block = Call<uint32_t>(&vel_RZDiscardableDataLoadingThread_ReadChunkToMemory, mem, sub, stream, var);
  ASSERT_NE(block, 0u);
  EXPECT_EQ(Load<uint32_t>(var), 0u);
  EXPECT_EQ(vel::mem::at<LDChunk>(sub)->end, 20u);
  EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read32, mem), 0x11u);
  EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read32, mem), 0x22u);
}

// The idle sweep closes the stream of a package unused for longer than
// the idle time and leaves a recently used one, one being loaded and one
// going away; the held flag is set only while it looks.
TEST_F(DiscardableLoadsTest, IdleSweepClosesIdleStreams) {
  static std::vector<uint32_t> closed;
  closed.clear();
  uint32_t table = Alloc(64);
  for (uint32_t s = 0; s < 16; ++s) Store<uint32_t>(table + 4 * s, 0);
  Store<uint32_t>(table + 4 * kStreamClose,
                  kiln::runtime::AssignSyntheticAddress("idle sweep test close", +[](PPCContext& c, uint8_t*) {
                    closed.push_back(c.r3.u32);
                  }));
  Store<uint32_t>(stream_, table);
  struct Case {
    const char* name;
    float idle;
    uint32_t flags;
    bool closes;
  } cases[] = {{"idle", kIdleStreamSeconds + 1.0f, 0, true},
               {"at the limit", kIdleStreamSeconds, 0, false},
               {"recent", 0.5f, 0, false},
               {"being loaded", kIdleStreamSeconds + 1.0f, 0x4, false},
               {"going away", kIdleStreamSeconds + 1.0f, 0x2, false}};
  for (const auto& c : cases) {
    closed.clear();
    vel::mem::at<PKPackage>(package_)->time = c.idle;
    vel::mem::at<PKPackage>(package_)->flags = c.flags;
    Call(&vel_RZDiscardableDataLoadingThread_CloseIdleStreams, kLoadingThread);
    EXPECT_EQ(closed.size(), c.closes ? 1u : 0u) << c.name;
    EXPECT_EQ(PkgFlags(), c.flags) << c.name;
  }
}

}  // namespace
}  // namespace tavel::test
