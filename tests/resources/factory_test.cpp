// The resource factory over all 28 factory types.
#include <map>

#include "resource_fixture.h"
#include "resource_types/pools.h"
#include "resource_types/resource_classes.h"

namespace tavel::test {
namespace {

using namespace vel::resources;
namespace rt = vel::resource_types;
namespace pools = vel::resource_types::pools;

constexpr uint32_t kFill = 0xCDCDCDCDu;  // what a test allocator's element holds
constexpr uint32_t kOne = 0x3F800000u, kZero = 0;

std::vector<uint32_t> g_factory_test_tags;  // heap tag on top when a stand-in allocator ran
std::vector<std::pair<uint32_t, uint32_t>> g_factory_test_constructed;  // (object, CRC) of stand-in constructors

uint32_t FactoryTestTopTag(PPCContext& c, uint8_t* b) {
  auto* rec = vel::base::Rec<MTStaticThreadData>(b, vel::base::ThreadData(c, b));
  uint32_t n = rec->tagCount;
  return n == 0 ? 0xFFu : rec->tags[n - 1];
}

// A stand-in pool allocator of a subsystem not written yet: 1 KiB of kFill.
void FactoryTestAlloc(PPCContext& c, uint8_t* b) {
  g_factory_test_tags.push_back(FactoryTestTopTag(c, b));
  uint32_t e = vel::memory::Alloc(c, b, 1024);
  std::memset(kiln::memory::Translate(b, e), 0xCD, 1024);
  c.r3.u64 = e;
}

struct Word {
  uint32_t offset, value;
  uint8_t width = 4;
};
struct FactoryCase {
  uint32_t type;
  uint32_t storage;  // 0 none, 1 heap, 2 pool, 3 stand-in pool, 4 stand-in allocator and constructor
  uint32_t classTable;
  int16_t keepFrames;
  std::vector<Word> words;
};

std::vector<Word> Range(uint32_t from, uint32_t to, uint32_t value) {
  std::vector<Word> w;
  for (uint32_t at = from; at <= to; at += 4) w.push_back({at, value});
  return w;
}
std::vector<Word> Join(std::initializer_list<std::vector<Word>> parts) {
  std::vector<Word> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<FactoryCase> FactoryCases() {
  return {
      {0, 1, rt::kType0Class, 0, Join({{{76, 0, 1}, {136, 0}, {140, 0}, {144, 0}, {156, 0xFFFFFFFFu}, {340, 0xFFFFFFFFu}}})},
      {1, 3, rt::kPhysicsDataClass, 0,
       Join({Range(76, 92, 0), {{96, 0, 2}, {98, 0, 2}, {100, 1}, {104, 0}, {108, 0}}, Range(112, 128, kZero),
             Range(132, 160, 0), {{164, 0, 2}, {166, 0, 2}, {168, 1}, {172, 0}, {176, 0}, {180, kFill}, {184, 0},
             {188, 0}, {192, 0xFFFFFFFFu}}})},
      {2, 3, rt::kModelClass, 3,
       Join({{{76, 0xFFFFFFFFu}, {92, kFill}, {120, 1}, {164, 1}, {172, 0, 1}}, Range(176, 208, 0),
             Range(212, 640, 0), {{644, kFill}}})},
      {3, 3, rt::kTextureClass, 3, Join({{{76, 0xFFFFFFFFu}}, Range(80, 96, 0), {{100, kFill}}, Range(104, 116, 0)})},
      {4, 3, rt::kHAnimClass, 0,
       Join({{{76, 0xFFFFFFFFu}, {80, 0}, {84, kFill}, {144, 0}, {148, 0}, {152, 1}, {156, 0}, {160, 0}, {164, 1}},
             Range(168, 188, 0), {{192, 4000}, {196, 0}, {204, 0}, {208, kFill}}})},
      {5, 3, rt::kSplineClass, 0, {{76, 0xFFFFFFFFu}, {80, 0xFFFFFFFFu}, {84, 0}, {88, 0}, {92, kFill}}},
      {6, 3, rt::kFontClass, 0, Join({Range(76, 88, 0), Range(92, 100, kZero), {{104, kFill}}})},
      {7, 3, rt::kParticleTypeClass, 0,
       Join({{{76, kFill}}, Range(80, 108, kZero), Range(304, 312, 0),
             {{316, kZero}, {320, kOne}, {324, kZero}}, Range(328, 340, 0), {{344, kFill}, {348, 1}, {352, 0}}})},
      {8, 3, rt::kSoundEventClass, 0, Join({Range(76, 96, 0), {{100, kFill}}})},
      {9, 0, 0, 0, {}},
      {10, 4, 0, 0, {}},
      {11, 2, rt::kSoundTypeClass, 0, Range(0x4C, 0x94, 0)},
      {12, 3, rt::kAudioCueClass, 0, Join({Range(76, 112, 0), {{116, 0, 2}, {118, 0, 2}}})},
      {13, 2, rt::kAudioSampleClass, 0,
       {{76, 0xFFFFFFFFu}, {80, 0}, {84, 0xFFFFFFFFu}, {88, 0}, {92, 0}, {96, 0}}},
      {14, 2, rt::kAudioCategoryClass, 0,
       Join({Range(0x4C, 0x60, 0), {{0x64, 0}}, Range(0x68, 0x7C, kOne), {{0x80, kZero}}, Range(0x84, 0xC4, 0)})},
      {15, 0, 0, 0, {}},
      {16, 3, rt::kMotionTrailClass, 0, Join({Range(560, 568, kZero), {{572, kFill}, {580, 0}}})},
      {17, 0, 0, 0, {}},
      {18, 0, 0, 0, {}},
      {19, 0, 0, 0, {}},
      {20, 3, rt::kAudioSnapshotClass, 0, {{76, kFill}}},
      {21, 3, rt::kAudioReverbClass, 0, {{76, kFill}}},
      {22, 2, rt::kInstanceClass, 0, {{0x60, 0}, {0x64, 0}, {0x68, 0}}},
      {23, 4, 0, 0, {}},
      {24, 3, rt::kTextStyleClass, 0, Join({{{76, kFill}}, Range(80, 88, 0), Range(92, 136, kZero), {{140, kFill}}})},
      {25, 1, rt::kHashedTableClass, 0, Range(80, 88, 0)},
      {26, 3, rt::kCurveClass, 0, Join({Range(76, 88, 0), {{92, kFill}}})},
      {27, 1, rt::kType27Class, 0, {{76, 0}, {80, 0}}},
  };
}

class FactoryTest : public ResourceTest {
 protected:
  void SetUp() override {
    ResourceTest::SetUp();
    InitRegistry();
    g_factory_test_tags.clear();
    g_factory_test_constructed.clear();
    for (uint32_t a : {pools::kAllocBUPool208_0360, pools::kAllocRZGeometryNode, pools::kAllocRZTextureNode,
                       pools::kAllocRZHAnimNode, pools::kAllocRZSplineNode, pools::kAllocRZFontNode,
                       pools::kAllocRZParticleTypeNode, pools::kAllocRZSoundEventNode, pools::kAllocBUPool224_9B78,
                       pools::kAllocRZAudioCueNode, pools::kAllocRZVFXMaterialNode, pools::kAllocRZAudioSnapshotNode,
                       pools::kAllocRZAudioReverbNode, pools::kAllocRZTextStyleNode, pools::kAllocRZCurveNode,
                       rt::kType23Alloc}) {
      Double(a, &FactoryTestAlloc);
    }
    auto record = +[](PPCContext& c, uint8_t*) { g_factory_test_constructed.push_back({c.r3.u32, c.r4.u32}); };
    Double(rt::kCutsceneConstruct, record);
    if (!kiln::runtime::FindFunctionByName(rt::kType23ConstructName)) {
      kiln::runtime::AssignSyntheticAddress(rt::kType23ConstructName, record);
    }
    for (const auto* row : {&pools::kRZSoundTypeNode, &pools::kRZAudioSampleNode, &pools::kRZSoundBankNode,
                            &pools::kRZInstanceNode, &pools::kBUPool144_26B0}) {
      StartUp(*row, 4, 2);
    }
  }
  uint32_t Create(uint32_t crc, uint32_t type) {
    return Call<uint32_t>(&vel_RZResourceFactory_CreateByType, crc, type);
  }
  uint32_t HeapOf(uint32_t user) { return Header(user)->heap; }
  uint32_t Registered() { return vel::mem::at<RZResourceRegistry>(kRegistry)->count; }
  uint32_t FreeHandles() { return vel::mem::at<RZResourceHandleTable>(kHandleTable)->freeCount; }
};

TEST_F(FactoryTest, EveryType) {
  for (const auto& c : FactoryCases()) {
    SCOPED_TRACE("factory type " + std::to_string(c.type));
    uint32_t crc = 0x1000 + c.type;
    uint32_t registered = Registered(), handles = FreeHandles();
    size_t tags = g_factory_test_tags.size(), constructed = g_factory_test_constructed.size();
    uint32_t r = Create(crc, c.type);
    if (c.storage == 0) {
      EXPECT_EQ(r, 0u);
      EXPECT_EQ(Registered(), registered);
      EXPECT_EQ(FreeHandles(), handles);
      EXPECT_EQ(g_factory_test_tags.size(), tags);
      continue;
    }
    ASSERT_NE(r, 0u);
    if (c.storage == 4) {  // constructed elsewhere: the stand-in got the object and the name
      ASSERT_EQ(g_factory_test_constructed.size(), constructed + 1);
      EXPECT_EQ(g_factory_test_constructed.back(), (std::pair<uint32_t, uint32_t>{r, crc}));
      continue;
    }
    if (c.storage == 3) {
      ASSERT_EQ(g_factory_test_tags.size(), tags + 1);
      EXPECT_EQ(g_factory_test_tags.back(), 0u);  // heap tag 0 pushed around the pool's allocator
    }
    if (c.storage == 1) {
      EXPECT_EQ(Header(r)->sizeWord & vel::memory::kSizeMask, c.type == 0 ? 360u : c.type == 25 ? 92u : 84u);
    }
    EXPECT_EQ(R(r)->typeCode, c.type + 1);
    EXPECT_EQ(R(r)->classTable, c.classTable);
    EXPECT_EQ(R(r)->nameCrc, crc);
    EXPECT_EQ(R(r)->handle, kNoHandle);  // named: no handle
    EXPECT_EQ(R(r)->keepFrames, c.keepFrames);
    EXPECT_EQ(R(r)->flags, kFlagConstructed);
    EXPECT_EQ(R(r)->refCount, 0u);
    EXPECT_EQ(Registered(), registered + 1);
    uint32_t found = Call<uint32_t>(&vel_RZResourceMgrBC_FindRecord, kResourceMgr, c.type + 1, crc);
    EXPECT_EQ(found, r);
    if (c.type > 0) {
      EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_FindRecord, kResourceMgr, c.type, crc), 0u);
    }
    for (const auto& w : c.words) {
      uint32_t got = w.width == 4 ? Load<uint32_t>(r + w.offset)
                     : w.width == 2 ? Load<uint16_t>(r + w.offset)
                                    : Load<uint8_t>(r + w.offset);
      EXPECT_EQ(got, w.value) << "at +" << w.offset;
    }
  }
  // Unnamed resources get a handle.
  for (uint32_t type : {3u, 13u, 27u}) {
    uint32_t r = Create(kUnnamed, type);
    ASSERT_NE(r, 0u);
    EXPECT_NE(R(r)->handle, kNoHandle);
    EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_GetResourceByHandle, static_cast<uint32_t>(R(r)->handle)), r);
  }
}

// A type above 27 answers 0 with a log line and changes nothing.
TEST_F(FactoryTest, TypesAbove27) {
  for (uint32_t type : {28u, 29u, 0xFFFFFFFFu}) {
    logs_.Clear();
    EXPECT_EQ(Create(0x42, type), 0u);
    EXPECT_EQ(logs_.Count("does not exist"), 1u);
  }
  EXPECT_EQ(Registered(), 0u);
}

// Pool pages come from heap 0 although the calling thread has tag 1 pushed;
// heap types take the thread's tag.
TEST_F(FactoryTest, PoolGrowsFromHeapZero) {
  Call(&vel_MMMemoryMgr_PushHeapTag, 1u);
  auto* pool = Pool(pools::kRZAudioSampleNode);
  for (int i = 0; i < 4; ++i) ASSERT_NE(Create(0x2000 + i, 13), 0u);
  uint32_t before = pool->lastPage;
  ASSERT_NE(Create(0x3000, 13), 0u);
  ASSERT_NE(pool->lastPage, before);
  EXPECT_EQ(HeapOf(pool->lastPage), General());
  uint32_t heap_object = Create(0x3001, 0);  // 360 bytes with tag 1: the small heap
  EXPECT_EQ(HeapOf(heap_object), Small());
  Call(&vel_MMMemoryMgr_PopHeapTag);
  uint32_t plain = Create(0x3002, 0);  // tag 0: 360 bytes go to the general heap
  EXPECT_EQ(HeapOf(plain), General());
}

// An exhausted pool gives no resource and registers nothing.
TEST_F(FactoryTest, ExhaustedPoolRegistersNothing) {
  StartUp(pools::kRZInstanceNode, 1, 0);
  EXPECT_NE(Create(0x1, 22), 0u);
  uint32_t registered = Registered(), handles = FreeHandles();
  EXPECT_EQ(Create(0x2, 22), 0u);
  EXPECT_EQ(Create(kUnnamed, 22), 0u);
  EXPECT_EQ(Registered(), registered);
  EXPECT_EQ(FreeHandles(), handles);
}

}  // namespace
}  // namespace tavel::test
