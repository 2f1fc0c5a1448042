// Static construction of the engine's globals and their teardown at exit:
// every constructor of the globals' tables against poisoned memory with a
// recording atexit, the tables and values built at start, and the
// destructors' edge cases.
#include <algorithm>
#include <mutex>

#include "../resources/resource_fixture.h"
#include "files/resources/request_queue.h"
#include "globals/globals.h"
#include "kiln/system/kernel_state.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

enum Kind { kStartUpPool, kSelfGrowing, kLock, kPayloadSmall, kPayloadLarge, kHandleTable };
struct Global {
  uint32_t ctor;
  const char* name;
  Kind kind;
  uint32_t address;
  uint32_t value;  // growth of a self-growing pool, slots of a handle table
  uint32_t dtor;
};
// The constructors of the engine's globals (pools, locks, payload pools, handle tables).
const Global kGlobals[] = {
{0x8237F760, "BUPool48_1A40", kStartUpPool, 0x824E6724, 0, 0x82383C60},
{0x8237F7E0, "BUPool_675C", kStartUpPool, 0x824E675C, 0, 0x82383D20},
{0x8237F860, "BUPool528_50F8", kStartUpPool, 0x824E6794, 0, 0x82383DE0},
{0x8237F8E0, "BUPool96_5310", kStartUpPool, 0x824E67CC, 0, 0x82383EA0},
{0x8237F960, "BUPool80_8768", kStartUpPool, 0x824E6804, 0, 0x82383F60},
{0x8237F9E0, "BUPool592_A8B0", kStartUpPool, 0x824E683C, 0, 0x82384020},
{0x8237FA60, "APIAudioParameters", kStartUpPool, 0x824E6874, 0, 0x823840E0},
{0x8237FD98, "BUPool160_C248", kStartUpPool, 0x824E7004, 0, 0x82384230},
{0x8237FE18, "BUPool32_EE90", kStartUpPool, 0x824E703C, 0, 0x823842F0},
{0x8237FE98, "BUPool_2970", kSelfGrowing, 0x82552970, 4096, 0x823843B0},
{0x8237FF18, "BUPool48_F7E8", kStartUpPool, 0x824E7074, 0, 0x82384470},
{0x8237FF98, "BUPool64_FA00", kStartUpPool, 0x824E70AC, 0, 0x82384530},
{0x82380018, "GO3dObjNode832", kStartUpPool, 0x824E70E4, 0, 0x823845F0},
{0x82380098, "Node288", kStartUpPool, 0x824E711C, 0, 0x823846B0},
{0x82380118, "Node80", kStartUpPool, 0x824E7154, 0, 0x82384770},
{0x82380198, "GOCameraNode", kStartUpPool, 0x824E718C, 0, 0x82384830},
{0x82380218, "GOEmitterNode", kStartUpPool, 0x824E71C4, 0, 0x823848F0},
{0x82380298, "GOEmitterSlotNode", kStartUpPool, 0x824E71FC, 0, 0x823849B0},
{0x82380318, "Node288B", kStartUpPool, 0x824E7234, 0, 0x82384A70},
{0x82380440, "BUPool20_6510", kSelfGrowing, 0x825529A8, 4096, 0x82384B50},
{0x823804C0, "GOZoneNode", kStartUpPool, 0x824F728C, 0, 0x82384C10},
{0x82380540, "GOSplineNode", kStartUpPool, 0x824F72C4, 0, 0x82384CD0},
{0x823805C0, "LogicDataNode", kStartUpPool, 0x824F72FC, 0, 0x82384D90},
{0x823806E8, "GO3dObjNode", kStartUpPool, 0x824FF354, 0, 0x82384E70},
{0x82380768, "GRLightNode", kStartUpPool, 0x824FF38C, 0, 0x82384F30},
{0x823807E8, "GRLightingProxyNode", kStartUpPool, 0x824FF3C4, 0, 0x82384FF0},
{0x823808C8, "RTRecordNode", kSelfGrowing, 0x825529E0, 64, 0x823850C0},
{0x82380948, "ShaderBundleNode", kStartUpPool, 0x82500AAC, 0, 0x82385180},
{0x82380F68, "VSCacheNode", kStartUpPool, 0x82500CE4, 0, 0x823854B0},
{0x82380FE8, "PSCacheNode", kStartUpPool, 0x82500D1C, 0, 0x82385570},
{0x82381248, "ClipCamNode", kStartUpPool, 0x82501598, 0, 0x823856B0},
{0x823812C8, "g_CasterInfosPoolLock", kStartUpPool, 0x825015D0, 0, 0x82385770},
{0x82381348, "RZInstanceNode", kStartUpPool, 0x82501608, 0, 0x82385830},
{0x823813C8, "BUPool144_26B0", kStartUpPool, 0x82501640, 0, 0x823858F0},
{0x82381448, "RZSoundBankNode", kStartUpPool, 0x82501678, 0, 0x823859B0},
{0x823814C8, "RZSoundTypeNode", kStartUpPool, 0x825016B0, 0, 0x82385A70},
{0x82381548, "RZAudioReverbNode", kStartUpPool, 0x825016E8, 0, 0x82385B30},
{0x823815C8, "RZSoundEventNode", kStartUpPool, 0x82501720, 0, 0x82385BF0},
{0x82381648, "RZAudioSampleNode", kStartUpPool, 0x82501758, 0, 0x82385CB0},
{0x823816C8, "RZAudioCueNode", kStartUpPool, 0x82501790, 0, 0x82385D70},
{0x82381748, "BUPool128_6AF0", kStartUpPool, 0x825017C8, 0, 0x82385E30},
{0x823817C8, "BUPool112_6D08", kStartUpPool, 0x82501800, 0, 0x82385EF0},
{0x82381848, "RZSplineNode", kStartUpPool, 0x82501838, 0, 0x82385FB0},
{0x823818C8, "RZCurveNode", kStartUpPool, 0x82501870, 0, 0x82386070},
{0x82381948, "BUPool224_9B78", kStartUpPool, 0x825018A8, 0, 0x82386130},
{0x823819C8, "BUPool32_B4F8", kStartUpPool, 0x825018E0, 0, 0x823861F0},
{0x82381A48, "RZFontNode", kStartUpPool, 0x82501918, 0, 0x823862B0},
{0x82381AC8, "RZGeometryNode", kStartUpPool, 0x82501950, 0, 0x82386370},
{0x82381B48, "BUPool32_E2E0", kStartUpPool, 0x82501988, 0, 0x82386430},
{0x82381BC8, "RZHAnimNode", kStartUpPool, 0x825019C0, 0, 0x823864F0},
{0x82381C48, "BUPool208_0360", kStartUpPool, 0x825019F8, 0, 0x823865B0},
{0x82381D20, "RZVFXMaterialNode", kStartUpPool, 0x82501A44, 0, 0x82386690},
{0x82381DA0, "RZAudioSnapshotNode", kStartUpPool, 0x82501A7C, 0, 0x82386750},
{0x82381E20, "RZParticleTypeNode", kStartUpPool, 0x82501AB4, 0, 0x82386810},
{0x82381FF8, "RZTextStyleNode", kStartUpPool, 0x82531B34, 0, 0x82386930},
{0x82382078, "RZTextureNode", kStartUpPool, 0x82531B6C, 0, 0x823869F0},
{0x823820F8, "BUPool20_FB18", kSelfGrowing, 0x82552A18, 4096, 0x82386AB0},
{0x82382178, "BUPool20_0078", kSelfGrowing, 0x82552A50, 4096, 0x82386B70},
{0x823822A0, "BUPool96_DFD0", kStartUpPool, 0x82541BC4, 0, 0x82386C50},
{0x823823B8, "BUPool336_0FB8", kStartUpPool, 0x82541D1C, 0, 0x82386D30},
{0x82382438, "BUPool48_65A0", kStartUpPool, 0x82541D54, 0, 0x82386DF0},
{0x823824B8, "BUPool80_7C10", kStartUpPool, 0x82541D8C, 0, 0x82386EB0},
{0x82382538, "BUPool32_8DD0", kStartUpPool, 0x82541DC4, 0, 0x82386F70},
{0x823825B8, "BUPool32_8FE8", kStartUpPool, 0x82541DFC, 0, 0x82387030},
{0x82382638, "BUPool256_A7A8", kStartUpPool, 0x82541E34, 0, 0x823870F0},
{0x823826B8, "BUPool272_ADA0", kStartUpPool, 0x82541E6C, 0, 0x823871B0},
{0x82382738, "BUPool64_B7A8", kStartUpPool, 0x82541EA4, 0, 0x82387270},
{0x823827B8, "BUPool48_C240", kStartUpPool, 0x82541EDC, 0, 0x82387330},
{0x82382838, "ANAnimMgr", kStartUpPool, 0x82541F14, 0, 0x823873F0},
{0x823828B8, "BUPool20_FDF0", kSelfGrowing, 0x82552A88, 4096, 0x823874B0},
{0x82382A20, "BUPool32_3518", kStartUpPool, 0x82542210, 0, 0x82387630},
{0x82382AA0, "BUPool288_3730", kStartUpPool, 0x82542248, 0, 0x823876F0},
{0x82382B20, "BUPool704_6BE8", kStartUpPool, 0x82542280, 0, 0x823877B0},
{0x82382BA0, "BUPool544_7A80", kStartUpPool, 0x825422B8, 0, 0x82387870},
{0x82382C20, "BUPool128_A5A0", kStartUpPool, 0x825422F0, 0, 0x82387930},
{0x82382CA0, "BUPool192_8530", kStartUpPool, 0x82542328, 0, 0x823879F0},
{0x82382D20, "BUPool176_99E0", kStartUpPool, 0x82542360, 0, 0x82387AB0},
{0x82382DA0, "BUPool112_E2A0", kStartUpPool, 0x82542398, 0, 0x82387B70},
{0x82382E20, "BUPool96_1580", kStartUpPool, 0x825423D0, 0, 0x82387C30},
{0x82382EA0, "BUPool128_3D08", kStartUpPool, 0x82542408, 0, 0x82387CF0},
{0x82382F20, "PSEnvColPrimInstances", kStartUpPool, 0x82542440, 0, 0x82387DB0},
{0x82382FA0, "BUPool240_14E8", kStartUpPool, 0x82542478, 0, 0x82387E70},
{0x82383020, "PSRequestUtils", kStartUpPool, 0x825424B0, 0, 0x82387F30},
{0x82383168, "BUPool128_DF70", kStartUpPool, 0x82551224, 0, 0x82388038},
{0x823831E8, "BUPool48_E188", kStartUpPool, 0x8255125C, 0, 0x823880F8},
{0x82383300, "PSSoftBody", kStartUpPool, 0x825513B4, 0, 0x823881D8},
{0x82383380, "BUPool1072_A0F0", kStartUpPool, 0x825513EC, 0, 0x82388298},
{0x82383400, "BUPool960_AD48", kStartUpPool, 0x82551424, 0, 0x82388358},
{0x82383480, "BUPool608_E8F8", kStartUpPool, 0x8255145C, 0, 0x82388418},
{0x82383B58, "SharedPool48", kStartUpPool, 0x823A9AC0, 0, 0x823884D8},
{0x8237FCE8, "DebugTextFileLock", kLock, 0x824E68AC, 0, 0x823841F0},
{0x8237FD40, "ColPrimFlagsLock", kLock, 0x824E6FF0, 0, 0x82384210},
{0x82381068, "VSCacheMapLock", kLock, 0x82500D54, 0, 0x82385630},
{0x823810F8, "PSCacheMapLock", kLock, 0x82500D74, 0, 0x82385670},
{0x82381CC8, "ResourceTypeLock_1A30", kLock, 0x82501A30, 0, 0x82386670},
{0x82381EA0, "ResourceMgrLock_1AEC", kLock, 0x82501AEC, 0, 0x823868D0},
{0x82381EF8, "ResourceLock", kLock, 0x82501B00, 0, 0x823868F0},
{0x823829C8, "StaticThreadDataLock", kLock, 0x82541F4C, 0, 0x82387610},
{0x823809C8, "ShaderHeaderPool512", kPayloadSmall, 0x82500AE4, 0, 0x82385240},
{0x82380A40, "ShaderHeaderPool1024", kPayloadSmall, 0x82500B10, 0, 0x82385298},
{0x82380AB8, "ShaderHeaderPool2048", kPayloadSmall, 0x82500B3C, 0, 0x823852F0},
{0x82380B30, "ShaderHeaderPool4096", kPayloadSmall, 0x82500B68, 0, 0x82385348},
{0x82380BA8, "ShaderHeaderPool6144", kPayloadLarge, 0x82500B94, 0, 0x823853A0},
{0x82380C20, "ShaderHeaderPool8192", kPayloadLarge, 0x82500BBC, 0, 0x823853F8},
{0x82380C98, "ShaderMicrocodePool512", kPayloadSmall, 0x82500BE4, 0, 0x82385450},
{0x82380D10, "ShaderMicrocodePool1024", kPayloadSmall, 0x82500C10, 0, 0x82385460},
{0x82380D88, "ShaderMicrocodePool2048", kPayloadSmall, 0x82500C3C, 0, 0x82385470},
{0x82380E00, "ShaderMicrocodePool4096", kPayloadSmall, 0x82500C68, 0, 0x82385480},
{0x82380E78, "ShaderMicrocodePool6144", kPayloadLarge, 0x82500C94, 0, 0x82385490},
{0x82380EF0, "ShaderMicrocodePool8192", kPayloadLarge, 0x82500CBC, 0, 0x823854A0},
{0x82380398, "ObjectHandleTable", kHandleTable, 0x824E7270, 8192, 0x82384B30},
{0x82380640, "TimerHandleTable", kHandleTable, 0x824F7338, 4096, 0x82384E50},
{0x82381F50, "ResourceHandleTable", kHandleTable, 0x82501B18, 24576, 0x82386910},
{0x823821F8, "AnimTreeHandleTable", kHandleTable, 0x82531BA8, 8192, 0x82386C30},
{0x82382320, "CutsceneHandleTable", kHandleTable, 0x82541C00, 32, 0x82386D10},
{0x823830D0, "PhysicsModuleHandleTable", kHandleTable, 0x8254D208, 2048, 0x82388018},
{0x82383268, "SpringSysHandleTable", kHandleTable, 0x82551298, 32, 0x823881B8}
};

std::vector<uint32_t> g_exits;
constexpr uint8_t kFill = 0xA5;
constexpr uint32_t kFillWord = 0xA5A5A5A5u;

class GlobalsTest : public ResourceTest {
 protected:
  void SetUp() override {
    ResourceTest::SetUp();
    g_exits.clear();
    Double(vel::globals::kAtexit, +[](PPCContext& c, uint8_t*) {
      g_exits.push_back(c.r3.u32);
      c.r3.s64 = 0;
    });
  }
  void Fill(uint32_t address, uint32_t size, uint8_t byte = kFill) {
    std::memset(vel::mem::at<uint8_t>(address), byte, size);
  }
  void ExpectLock(uint32_t lock, const char* name) {
    EXPECT_EQ(Load<uint32_t>(lock), 0u) << name;
    EXPECT_EQ(Load<uint32_t>(lock + 4), 4000u) << name;
    for (uint32_t w = 8; w < 20; w += 4) EXPECT_EQ(Load<uint32_t>(lock + w), 0u) << name << " +" << w;
  }
  bool HandleIsOpen(uint32_t handle) { return runtime().kernel_state().LookupHandle(handle) != nullptr; }
  uint32_t UsedBytes() { return Heap(General())->used + Heap(Small())->used; }
};

// Every constructor of the tables: the words its family writes, poison left
// everywhere else, bit 7 by variant with bits 0-6 kept, and exactly its own
// destructor registered.
TEST_F(GlobalsTest, ConstructorsWriteTheirGlobalsAndRegisterTheirDestructor) {
  for (const auto& g : kGlobals) {
    g_exits.clear();
    uint32_t size = g.kind == kHandleTable    ? 0x1C + 8 * g.value
                    : g.kind == kLock         ? 20
                    : g.kind == kPayloadSmall ? 44
                    : g.kind == kPayloadLarge ? 40
                                              : 56;
    Fill(g.address - 4, size + 8);
    if (g.kind == kStartUpPool || g.kind == kSelfGrowing)
      Store<uint8_t>(g.address + 0x2C, g.kind == kStartUpPool ? 0xD5 : 0x55);
    CallAt(g.ctor);
    ASSERT_EQ(g_exits.size(), 1u) << g.name;
    EXPECT_EQ(g_exits[0], g.dtor) << g.name;
    EXPECT_EQ(Load<uint32_t>(g.address - 4), kFillWord) << g.name;
    EXPECT_EQ(Load<uint32_t>(g.address + size), kFillWord) << g.name;
    uint32_t a = g.address;
    switch (g.kind) {
      case kStartUpPool:
      case kSelfGrowing: {
        ExpectLock(a + 0x18, g.name);
        EXPECT_EQ(Load<uint32_t>(a + 0x30), 0u) << g.name;
        EXPECT_EQ(Load<uint32_t>(a + 0x34), 0u) << g.name;
        EXPECT_EQ(Load<uint8_t>(a + 0x2C), 0x55 | (g.kind == kSelfGrowing ? 0x80 : 0)) << g.name;
        EXPECT_EQ(Load<uint32_t>(a + 0x00), g.kind == kSelfGrowing ? 0u : kFillWord) << g.name;
        EXPECT_EQ(Load<uint32_t>(a + 0x04), g.kind == kSelfGrowing ? g.value : kFillWord) << g.name;
        for (uint32_t w = 0x08; w <= 0x14; w += 4) EXPECT_EQ(Load<uint32_t>(a + w), kFillWord) << g.name << " +" << w;
        EXPECT_EQ(Load<uint8_t>(a + 0x2D), kFill) << g.name;
        break;
      }
      case kLock:
        ExpectLock(a, g.name);
        break;
      case kPayloadSmall:
      case kPayloadLarge: {
        bool large = g.kind == kPayloadLarge;
        uint32_t lock = a + (large ? 0x10 : 0x14);
        ExpectLock(lock, g.name);
        EXPECT_EQ(Load<uint32_t>(a + 0x0C), 0u) << g.name;
        if (!large) EXPECT_EQ(Load<uint32_t>(a + 0x10), 0u) << g.name;
        EXPECT_EQ(Load<uint8_t>(lock + 0x14), 0) << g.name;
        for (uint32_t w = 0; w <= 8; w += 4) EXPECT_EQ(Load<uint32_t>(a + w), kFillWord) << g.name;
        EXPECT_EQ(Load<uint8_t>(lock + 0x15), kFill) << g.name;
        break;
      }
      case kHandleTable: {
        ExpectLock(a, g.name);
        for (uint32_t i = 0; i < g.value; ++i) {
          ASSERT_EQ(Load<uint32_t>(a + 0x14 + 8 * i), 1u) << g.name << " slot " << i;
          ASSERT_EQ(Load<uint32_t>(a + 0x18 + 8 * i), 0u) << g.name << " slot " << i;
        }
        EXPECT_EQ(Load<uint32_t>(a + 0x14 + 8 * g.value), g.value) << g.name;
        EXPECT_EQ(Load<uint32_t>(a + 0x18 + 8 * g.value), 0u) << g.name;
        break;
      }
    }
  }
}

// The handle tables end at their fixed addresses, with their free counts at the
// listed addresses; the resource table then hands out slot 0, serial 1.
TEST_F(GlobalsTest, HandleTablesEndAtTheirListedAddresses) {
  struct End {
    uint32_t ctor, freeCount, slots, end;
  } ends[] = {{0x82380398, 0x824F7284, 8192, 0},
              {0x82380640, 0x824FF34C, 4096, 0},
              {0x82381F50, 0x82531B2C, 24576, 0x82531B34},
              {0x823821F8, 0x82541BBC, 8192, 0},
              {0x82382320, 0x82541D14, 32, 0x82541C00 + 0x11C},
              {0x823830D0, 0x8255121C, 2048, 0},
              {0x82383268, 0x825513AC, 32, 0x82551298 + 0x11C}};
  for (const auto& e : ends) {
    Fill(e.freeCount, 8);
    CallAt(e.ctor);
    EXPECT_EQ(Load<uint32_t>(e.freeCount), e.slots);
    EXPECT_EQ(Load<uint32_t>(e.freeCount + 4), 0u);
    if (e.end) EXPECT_EQ(e.freeCount + 8, e.end);
  }
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_AllocHandle), 0x00000001u);
  EXPECT_EQ(Load<uint32_t>(0x82531B2C), 24575u);
}

// A self-growing pool of 20-byte slots and growth 4096 grows a page of
// 4096 * 20 + 32 = 81952 bytes on its first Alloc, owned by the pool.
TEST_F(GlobalsTest, SelfGrowingPoolGrowsOnFirstAlloc) {
  CallAt(0x823828B8);  // BUPool20_FDF0: the entity-name map's nodes
  uint32_t before = UsedBytes();
  uint32_t node = Call<uint32_t>(&vel_PKPackagePool_Alloc);
  auto* p = Pool(vel::resources::pools::kPKPackagePool);
  uint32_t page = p->firstPage;
  ASSERT_NE(page, 0u);
  EXPECT_EQ(node, page + 32);
  EXPECT_EQ(static_cast<uint32_t>(p->capacity), 4096u);
  EXPECT_EQ(Header(page)->sizeWord & vel::memory::kSizeMask, 81952u);
  EXPECT_GE(UsedBytes() - before, 81952u);
  // Its teardown frees the page (bit 7 set: the first page is the pool's own).
  Call(&vel_PKPackagePool_Free, node);
  CallAt(0x823874B0);
  EXPECT_EQ(UsedBytes(), before);
  EXPECT_EQ(static_cast<uint32_t>(p->firstPage), 0u);
}

// The shader cache maps: 4096 empty buckets from the calling thread's heap.
TEST_F(GlobalsTest, ShaderCacheMaps) {
  for (auto [ctor, map, dtor] :
       {std::tuple{0x823810C0u, 0x82500D68u, 0x82385650u}, std::tuple{0x82381150u, 0x82500D88u, 0x82385690u}}) {
    g_exits.clear();
    Fill(map, 12);
    CallAt(ctor);
    auto* m = vel::mem::at<ShaderCacheMap>(map);
    ASSERT_NE(static_cast<uint32_t>(m->buckets), 0u);
    EXPECT_EQ(static_cast<uint32_t>(m->bucketCount), 4096u);
    EXPECT_EQ(static_cast<uint32_t>(m->nodes), 0u);
    for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(Load<uint32_t>(m->buckets + 4 * i), 0u);
    EXPECT_EQ(g_exits, std::vector<uint32_t>{dtor});
    uint32_t used = UsedBytes();
    CallAt(dtor);
    EXPECT_LT(UsedBytes(), used);
  }
}

// A refused block leaves the map without table and buckets, logged.
TEST_F(GlobalsTest, ShaderCacheMapWithoutMemory) {
  Heap(General())->flags = 0;
  Heap(Small())->flags = 0;
  while (MMAlloc(0x10000) != 0) {
  }
  while (MMAlloc(0x100) != 0) {
  }
  uint32_t map = Alloc(12);
  Fill(map, 12);
  Call(&vel_ShaderCacheMap_Init, map);
  EXPECT_EQ(Load<uint32_t>(map), 0u);
  EXPECT_EQ(Load<uint32_t>(map + 4), 0u);
  EXPECT_EQ(Load<uint32_t>(map + 8), 0u);
  EXPECT_TRUE(logs_.Contains("no memory for the shader cache map"));
}

// Movie draw records: P, Q, R, R, P, P, R, Q, Q, Q, Q, R whatever the
// constants are, Q copied bit for bit (here a signalling NaN).
TEST_F(GlobalsTest, MovieRecordsAndSlots) {
  constexpr uint32_t P = 0xBF800000u, Q = 0x7FA00001u, R = 0x3E800000u;
  Store<uint32_t>(0x82067AB0, P);
  Store<uint32_t>(0x82067AB4, Q);
  Store<uint32_t>(0x82067AC0, R);
  Fill(0x82500D98, 16 * 120);
  Fill(0x82501518, 32 * 4);
  CallAt(0x82381188);
  CallAt(0x82381220);
  EXPECT_TRUE(g_exits.empty());
  const uint32_t want[12] = {P, Q, R, R, P, P, R, Q, Q, Q, Q, R};
  for (uint32_t k = 0; k < 16; ++k) {
    uint32_t rec = 0x82500D98 + 120 * k;
    EXPECT_EQ(Load<uint32_t>(rec), 0u);
    for (uint32_t w = 0x04; w < 0x14; w += 4) EXPECT_EQ(Load<uint32_t>(rec + w), kFillWord);
    for (uint32_t w = 0x14; w <= 0x40; w += 4) EXPECT_EQ(Load<uint32_t>(rec + w), 0u);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(Load<uint32_t>(rec + 0x44 + 4 * i), want[i]) << k << " " << i;
    EXPECT_EQ(Load<uint16_t>(rec + 0x74), 0u);
    EXPECT_EQ(Load<uint16_t>(rec + 0x76), 0xA5A5u);
  }
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(Load<uint32_t>(0x82501518 + 4 * i), 0u);
}

// Render-target records, thread data slots, the wall-crawl registry and the
// debug file streams.
TEST_F(GlobalsTest, RecordArraysAndRegistry) {
  Fill(0x824FF414, 96 * 35);
  Fill(0x825001C4, 92 * 25);
  CallAt(0x82380868);
  CallAt(0x82380898);
  for (uint32_t k = 0; k < 35; ++k) {
    EXPECT_EQ(Load<uint32_t>(0x824FF414 + 96 * k), 0u);
    EXPECT_EQ(Load<uint32_t>(0x824FF414 + 96 * k + 4), kFillWord);
  }
  for (uint32_t k = 0; k < 25; ++k) EXPECT_EQ(Load<uint32_t>(0x825001C4 + 92 * k), 0u);
  EXPECT_EQ(g_exits, (std::vector<uint32_t>{0x823850B0, 0x823850B8}));

  g_exits.clear();
  Fill(0x82541F60, 4 * 172);
  CallAt(0x82382938);
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t r = 0x82541F60 + 172 * k;
    for (uint32_t w : {0x04u, 0x14u, 0x18u, 0x1Cu, 0x24u}) EXPECT_EQ(Load<uint32_t>(r + w), 0u) << k << " " << w;
    EXPECT_EQ(Load<uint8_t>(r + 0x20), 0);
    EXPECT_EQ(Load<uint32_t>(r + 0x08), kFillWord);
    EXPECT_EQ(Load<uint8_t>(r + 0x21), kFill);
  }
  EXPECT_EQ(g_exits, std::vector<uint32_t>{0x823875A0});

  g_exits.clear();
  Fill(0x825424E8, 32 * 1336);
  Fill(0x8254CBE8, 4);
  Fill(0x8254D1EC, 28);
  EXPECT_EQ(CallAt<uint32_t>(0x82202A18), 0x825424E8u);
  CallAt(0x823830A0);
  ExpectLock(0x8254D1F4, "wall-crawl registry");
  for (uint32_t k = 0; k < 32; ++k) {
    uint32_t r = 0x825424E8 + 1336 * k;
    EXPECT_EQ(Load<uint32_t>(r), 0xFFFFFFFFu);
    for (uint32_t e = 0; e < 12; ++e) EXPECT_EQ(Load<uint32_t>(r + 4 + 108 * e), r + 0x514);
    EXPECT_EQ(Load<uint32_t>(r + 8), 0u);
    EXPECT_EQ(Load<uint32_t>(r + 0x514), 0u);
    EXPECT_EQ(Load<uint32_t>(r + 0x530), 0u);
    EXPECT_EQ(Load<uint32_t>(r + 0x534), 0xFFFFFFFFu);
  }
  EXPECT_EQ(Load<uint32_t>(0x8254CBE8), 0u);
  EXPECT_EQ(Load<uint32_t>(0x8254D1EC), 0xFFFFFFFFu);
  EXPECT_EQ(Load<uint32_t>(0x8254D1F0), 0u);
  EXPECT_EQ(g_exits, std::vector<uint32_t>{0x82387FF0});

  g_exits.clear();
  Fill(0x824E68C0, 10 * 176);
  CallAt(0x8237FAE0);
  for (uint32_t k = 0; k < 10; ++k) {
    uint32_t s = 0x824E68C0 + 176 * k;
    EXPECT_EQ(Load<uint32_t>(s), 0x820680E8u);
    EXPECT_EQ(Load<uint32_t>(s + 4), kFillWord);
    for (uint32_t w : {0x08u, 0x0Cu, 0x10u, 0x14u, 0x18u, 0x1Cu, 0x20u, 0x38u, 0x48u, 0x4Cu, 0x50u, 0x80u, 0x84u,
                       0x90u, 0x98u, 0x9Cu, 0xA8u, 0xACu})
      EXPECT_EQ(Load<uint32_t>(s + w), 0u) << k << " " << w;
    EXPECT_EQ(Load<uint32_t>(s + 0x24), 0u);
    EXPECT_EQ(Load<uint8_t>(s + 0x2C), 0);
    EXPECT_EQ(Load<uint8_t>(s + 0x30), 0);
    EXPECT_EQ(Load<uint8_t>(s + 0x2D), kFill);
    EXPECT_EQ(Load<uint32_t>(s + 0x54), kFillWord);
  }
  EXPECT_EQ(g_exits, std::vector<uint32_t>{0x823841A0});
}

// The time base: F = the frequency as a float, C / F from it (expected bits
// computed with Python's struct '>f' for the counter's 50 MHz and C = 1.0).
TEST_F(GlobalsTest, TimeBaseConstants) {
  Store<uint32_t>(0x82001488, 0x3F800000u);
  CallAt(0x82383B50);
  EXPECT_EQ(Load<uint32_t>(0x823A9634), 0x4C3EBC20u);
  EXPECT_EQ(Load<uint32_t>(0x823A9630), 0x32ABCC77u);
  EXPECT_TRUE(g_exits.empty());
}

// End to end: every one of the 127 constructors in guest-address order (as
// the initialiser list would call them, with the memory manager serving),
// pools set up and used, the main thread's record registered last as the
// memory start-up does, then the exit list: nothing fails loudly, the two
// map blocks and every pool page go back, and no kernel handle is left.
TEST_F(GlobalsTest, ConstructionThenExitList) {
  Double(vel::globals::kAtexit, &xdk::atexit);
  std::vector<uint32_t> ctors = {0x823810C0, 0x82381150, 0x82381188, 0x82381220, 0x82380868,
                                 0x82380898, 0x82382938, 0x823830A0, 0x82383B50, 0x8237FAE0};
  for (const auto& g : kGlobals) ctors.push_back(g.ctor);
  std::sort(ctors.begin(), ctors.end());
  ASSERT_EQ(std::adjacent_find(ctors.begin(), ctors.end()), ctors.end());
  ASSERT_EQ(ctors.size(), 127u);
  size_t handles = runtime().kernel_state().handle_count();
  uint32_t before = UsedBytes();
  for (uint32_t c : ctors) CallAt(c);
  EXPECT_GT(UsedBytes(), before);  // the two shader cache maps
  Call(&xdk::atexit, 0x82387570u);
  // Pools in use: a start-up pool set up by its owner, a self-growing one.
  StartUp(vel::resources::pools::kRefResRequestPool, 128, 128);
  for (int i = 0; i < 200; ++i) Call<uint32_t>(&vel_RefResRequest_Alloc);
  EXPECT_NE(Call<uint32_t>(&vel_PKPackagePool_Alloc), 0u);
  EXPECT_NE(Call<uint32_t>(&vel_StringIdPool_Alloc), 0u);
  xdk::crt::RunExitList(ctx(), base());
  EXPECT_EQ(UsedBytes(), before);
  EXPECT_EQ(runtime().kernel_state().handle_count(), handles);
  EXPECT_EQ(Load<uint32_t>(vel::resources::pools::kRefResRequestPool.descriptor + 0x0C), 0u);
}

}  // namespace
}  // namespace tavel::test
