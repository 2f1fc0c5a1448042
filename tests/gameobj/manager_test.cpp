// The game-object manager: construction (chunk loader 4, the child-handle
// table, the twelve pools in order, the deactivatable list), destruction and
// destroying every object, and the class-table slot the shutdown calls.
#include <gtest/gtest.h>

#include "gameobj_fixture.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;

constexpr uint32_t kMgr = g::kManager, kLoaders = 0x8249AD40u, kHashClear = 0x820F62F8u;
constexpr uint32_t kAnInitPools = 5;  // recorded tag of the by-name neighbour
// Block set-ups of the other object kinds, in the construction's order (the
// plain objects' own pool, eighth, is real).
constexpr uint32_t kGrows[] = {0x8214A190u, 0x820E6400u, 0x820E64B0u, 0x820E6568u, 0x820E77E0u, 0x820ECB20u,
                               0x820ECBD8u, 0x820F75F8u, 0x820FB730u, 0x820F9F78u, 0x820FA318u};

class ManagerTest : public GameObjTest {
 protected:
  void SetUp() override {
    GameObjTest::SetUp();
    DoubleGrows(std::make_index_sequence<11>());
    Double(kHashClear, &RecordRoutine<kHashClear>);
    Synthetic("vel_AN_InitPools", &RecordRoutine<kAnInitPools>);
    std::memset(vel::mem::at<uint8_t>(kMgr), 0xEE, sizeof(GOGameObjMgr));
    for (uint32_t d : {0x825015D0u, 0x824E70E4u, 0x824E711Cu, 0x824E7154u, 0x824E718Cu, 0x824E71C4u, 0x824E71FCu,
                       0x824E7234u, 0x824F728Cu, 0x824FF354u, 0x824F72C4u, 0x824F72FCu}) {
      std::memset(vel::mem::at<uint8_t>(d), 0, 56);
      Store<uint32_t>(d + 0x30, 99);  // slots in use: construction clears it
    }
    vel::base::InitLock(ctx(), base(), 0x824E7234u + 0x18, 4000);  // the generic pool's lock
  }
  template <size_t... N>
  void DoubleGrows(std::index_sequence<N...>) {
    (Double(kGrows[N], &RecordRoutine<kGrows[N]>), ...);
  }
  GOGameObjMgr* M() { return Rec<GOGameObjMgr>(kMgr); }
};

TEST_F(ManagerTest, ConstructionSetsUpTablesLocksPoolsAndTheDeactivatableList) {
  rec_.calls.clear();
  Call(&vel_GOGameObjMgrBC_Construct, kMgr);
  EXPECT_EQ(M()->classTable, 0x820686BCu);
  EXPECT_EQ(Load<uint32_t>(kLoaders + 16), kMgr);
  EXPECT_EQ(M()->childFree, 2048u);
  EXPECT_EQ(M()->childHint, 0u);
  EXPECT_EQ(M()->childSlots[0].serial, 1u);
  EXPECT_EQ(M()->childSlots[2047].serial, 1u);
  EXPECT_EQ(M()->childSlots[2047].pointer, 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_Object_AllocChildHandle, g::kChildHandleTable, 0x1234u), 1u);
  for (uint32_t n = 0; n < 7; ++n) {
    EXPECT_EQ(M()->lists[n].first | M()->lists[n].last | M()->lists[n].count, 0u);
    EXPECT_EQ(M()->worldLists[n], 0u);
  }
  EXPECT_EQ(M()->names.bucketCount, 109u);
  EXPECT_EQ(M()->names.entries, 0u);
  uint32_t buckets = M()->names.buckets;
  ASSERT_NE(buckets, 0u);
  for (uint32_t b : {0u, 108u}) {
    EXPECT_EQ(Load<uint32_t>(buckets + 20 * b + 0x00), buckets + 20 * b);
    EXPECT_EQ(Load<uint32_t>(buckets + 20 * b + 0x04), buckets + 20 * b);
    EXPECT_EQ(Load<uint32_t>(buckets + 20 * b + 0x10), 0u);
  }
  EXPECT_EQ(M()->firstBlock | M()->killCount | M()->requestCount, 0u);
  for (uint32_t a = 0; a < 16; ++a) EXPECT_EQ(M()->animated[a], 0u);
  // The animation pools first, then the twelve pools in table order.
  std::vector<std::string> names = rec_.Names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "00000005");
  std::vector<uint32_t> grows;
  for (const auto& c : rec_.calls)
    if (c.target != kAnInitPools) grows.push_back(c.target);
  EXPECT_EQ(grows, std::vector<uint32_t>(std::begin(kGrows), std::end(kGrows)));
  struct Pool {
    uint32_t descriptor, first, growth;
  };
  const Pool pools[] = {{0x825015D0u, 256, 16}, {0x824E70E4u, 512, 16}, {0x824E711Cu, 256, 16},
                        {0x824E7154u, 256, 16}, {0x824E718Cu, 8, 4},    {0x824E71C4u, 256, 16},
                        {0x824E71FCu, 768, 128}, {0x824E7234u, 512, 64}, {0x824F728Cu, 12, 4},
                        {0x824FF354u, 8, 4},    {0x824F72C4u, 8, 4},    {0x824F72FCu, 768, 128}};
  for (const Pool& p : pools) {
    EXPECT_EQ(Load<uint32_t>(p.descriptor), p.first) << std::hex << p.descriptor;
    EXPECT_EQ(Load<uint32_t>(p.descriptor + 4), p.growth) << std::hex << p.descriptor;
    EXPECT_NE(Load<uint8_t>(p.descriptor + 0x2C) & 0x80, 0) << std::hex << p.descriptor;
    EXPECT_EQ(Load<uint32_t>(p.descriptor + 0x30), 0u) << std::hex << p.descriptor;
  }
  size_t i = 0;
  for (const auto& c : rec_.calls) {
    if (c.target == kAnInitPools) continue;
    EXPECT_EQ(c.r[0], pools[i < 7 ? i : i + 1].first) << i;
    ++i;
  }
  EXPECT_NE(Rec<vel::memory::BUPool>(0x824E7234u)->firstPage, 0u);  // the plain pool's first block is real
  uint32_t list = M()->deactivatable;
  ASSERT_NE(list, 0u);
  EXPECT_EQ(Load<uint32_t>(list), 0xFFFFFFFFu);
  auto* a = Rec<BUArray>(list + 0x10);
  EXPECT_EQ(a->capacity, 500u);
  EXPECT_EQ(a->count, 0u);
  EXPECT_EQ(a->growStep, 32u);
  EXPECT_NE(a->data, 0u);
  EXPECT_EQ(Load<uint8_t>(list + 0x28), 1);
}

TEST_F(ManagerTest, DestructionFreesBlocksAndObjectsAndLeavesNoLoaderEntry) {
  Call(&vel_GOGameObjMgrBC_Construct, kMgr);
  Store<uint32_t>(kLoaders + 4 * 9, kMgr);  // a second registry entry naming it
  uint32_t blocks[2];
  for (uint32_t i = 0; i < 2; ++i) {
    blocks[i] = Alloc(20);
    Store<uint32_t>(blocks[i] + 0x08, Call<uint32_t>(&vel_Object_AllocChildHandle, g::kChildHandleTable, blocks[i]));
  }
  Store<uint32_t>(blocks[0] + 0x10, blocks[1]);
  M()->firstBlock = blocks[0];
  // Two plain objects and a 3D object on their lists, of a recording class.
  uint32_t table = Load<uint32_t>(Recording());
  uint32_t objs[3];
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t type = i == 2 ? 258 : 257;
    objs[i] = Alloc(0x140);
    Call(&vel_GOGameObj_Construct, objs[i], i, type);
    Store<uint32_t>(objs[i], table);
    GOObjectList& l = M()->lists[type - 257];
    if (l.last != 0) {
      Go(l.last)->next = objs[i];
      Go(objs[i])->prev = l.last;
    } else {
      l.first = objs[i];
    }
    l.last = objs[i];
    l.count = l.count + 1;
  }
  Double(0x820F0EA8u, &RecordRoutine<0x820F0EA8u>);
  rec_.calls.clear();
  Call(&vel_GOGameObjMgrBC_Destruct, kMgr);
  EXPECT_EQ(Args(g::kFreeBlockRecordAddr), (std::vector<uint32_t>{blocks[0], blocks[1]}));
  EXPECT_EQ(M()->childFree, 2048u);
  EXPECT_EQ(M()->firstBlock, 0u);
  EXPECT_EQ(Args(0x820F0EA8u), (std::vector<uint32_t>{objs[0], objs[1], objs[2]}));
  auto removes = rec_.To(4, true), destroys = rec_.To(0, true);
  ASSERT_EQ(destroys.size(), 3u);
  ASSERT_EQ(removes.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(removes[i].r[0], objs[i]);
    EXPECT_EQ(destroys[i].r[0], objs[i]);
    EXPECT_EQ(destroys[i].r[1], 1u);
  }
  EXPECT_NE(Load<uint32_t>(objs[2] + 0x12C) & 0x10000000u, 0u);
  for (uint32_t n = 0; n < 7; ++n) EXPECT_EQ(M()->lists[n].first | M()->lists[n].last | M()->lists[n].count, 0u);
  EXPECT_EQ(Args(kHashClear), std::vector<uint32_t>{kMgr + 0x74});
  EXPECT_EQ(M()->classTable, 0x82068EF4u);
  for (uint32_t i = 0; i < 64; ++i) EXPECT_NE(Load<uint32_t>(kLoaders + 4 * i), kMgr) << i;
  EXPECT_EQ(M()->deactivatable, 0u);
}

// Without a deactivatable-objects list (its allocation failed) the code
// that reads the list word passes the 0 over.
TEST_F(ManagerTest, AMissingDeactivatableListIsPassedOver) {
  Call(&vel_GOGameObjMgrBC_Construct, kMgr);
  M()->deactivatable = 0;
  uint32_t o = Alloc(0x140);
  Call(&vel_GOGameObj_Construct, o, 0u, 257u);
  Go(o)->flags = g::kEnabled;
  Go(o)->autoDeactivate[1] = 5.0f;
  Call(&vel_GOGameObj_ResetAutoDeactivationMargin, o);
  Call(&vel_GOGameObj_SetEnabled, o, 0u);
  Call(&vel_GOGameObj_SetEnabled, o, 1u);
  EXPECT_NE(Go(o)->flags & g::kEnabled, 0u);
}

// The engine's shutdown calls slot 0 of the manager's class with 0: it is
// destroyed in place and its record is not freed.
TEST_F(ManagerTest, SlotZeroWithZeroDestroysInPlace) {
  Call(&vel_GOGameObjMgrBC_Construct, kMgr);
  vel::guest::CallVirtual(ctx(), base(), kMgr, 0, 0u);
  EXPECT_EQ(M()->classTable, 0x82068EF4u);
  EXPECT_EQ(Load<uint32_t>(kLoaders + 16), 0u);
  EXPECT_EQ(Load<uint32_t>(0x820686BCu + 4), 0x820F35B0u);  // slot 1 reads object libraries
  Call(&vel_GOGameObjMgrBC_Construct, kMgr);
  EXPECT_EQ(Call<uint32_t>(&vel_GOGameObjMgrBC_DeletingDestructAlt, kMgr, 0u), kMgr);
  EXPECT_EQ(M()->classTable, 0x82068EF4u);
}

}  // namespace
}  // namespace tavel::test
