// The overlapping-pair cache: growth, removal with the last pair moving,
// bucket chains against an independent reference of the hash, storage
// release, and the pairing rules.
#include "broadphase_fixture.h"
#include "array/bu_array.h"

namespace tavel::test {
namespace {

std::vector<uint32_t> g_pcReleased;
void PcRecordRelease(PPCContext& c, uint8_t*) { g_pcReleased.push_back(c.r3.u32); }

class PairCacheTest : public BroadphaseTest {
 protected:
  void SetUp() override {
    BroadphaseTest::SetUp();
    g_pcReleased.clear();
    Double(bpq::kManifoldRelease, &PcRecordRelease);
    object_ = Object();
  }
  // Proxy records with their own indices (the cache only reads +0 and +4).
  uint32_t FakeProxy(uint32_t index, uint32_t object = 0) {
    const uint32_t p = Alloc(32);
    Store<uint32_t>(p, object != 0 ? object : object_);
    Store<uint32_t>(p + 4, index);
    return p;
  }
  uint32_t AddPair(uint32_t a, uint32_t b) { return Call<uint32_t>(&vel_PSPairCache_AddPair, uint32_t(Bp()->pairCache), a, b); }
  uint32_t Find(uint32_t a, uint32_t b) {
    const uint32_t lo = std::min(a, b), hi = std::max(a, b);
    const uint32_t key = Load<uint32_t>(lo + 4) | (Load<uint32_t>(hi + 4) << 16);
    return Call<uint32_t>(&vel_PSPairCache_FindPair, uint32_t(Bp()->pairCache), lo, hi,
                          bpq::PairBucket(key, Cache()->capacity));
  }
  void Push(uint32_t pair, uint32_t value) {
    const uint32_t v = Alloc(4);
    Store<uint32_t>(v, value);
    Call(&vel_BUArray_PushBack4Phys, pair + 8, v);
  }
  std::vector<uint32_t> List(uint32_t pair) {
    auto* a = vel::base::Rec<BUArray>(base(), pair + 8);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < a->count; ++i) out.push_back(Load<uint32_t>(a->data + 4 * i));
    return out;
  }
  uint32_t object_ = 0;
};

// Wang's hash of the signed key, computed with Python's struct module on
// signed 32-bit values (arithmetic right shifts).
TEST(PairHashReference, MatchesPythonOnFixedAndRandomKeys) {
  const std::pair<uint32_t, uint32_t> table[] = {
      {0x00000000u, 0x00000000u}, {0x00000001u, 0x23744B91u}, {0x00010001u, 0x797A75A6u},
      {0x00020001u, 0x6D9DDF0Eu}, {0x0FA00F9Fu, 0x25DE311Cu}, {0x7FFF7FFFu, 0x506E5799u},
      {0xFFFFFFFFu, 0x2374039Au}, {0x80000000u, 0x5CE4DCE4u}, {0x3E572E0Fu, 0x4A78893Fu},
      {0xD6A74DBEu, 0x5E894A9Fu}, {0x8090C4BDu, 0x330E32BCu}, {0x8D62D777u, 0x7D266DADu},
      {0x2974BCB6u, 0x70CE9C25u}, {0x3EFF111Cu, 0x6F02DB48u}, {0xD23B9E69u, 0x430692ABu},
      {0xFE5D4775u, 0x7B03995Au},
  };
  for (auto [key, hash] : table) EXPECT_EQ(bpq::PairHash(key), hash) << std::hex << key;
}

TEST_F(PairCacheTest, SamePairInEitherOrderOnceAndChainsLaterFirst) {
  const uint32_t p1 = FakeProxy(1), p2 = FakeProxy(2);
  const uint32_t pair = AddPair(p2, p1);
  ASSERT_NE(pair, 0u);
  EXPECT_EQ(AddPair(p1, p2), pair);
  EXPECT_EQ(Cache()->count, 1u);
  EXPECT_EQ(Load<uint32_t>(pair), std::min(p1, p2));
  EXPECT_EQ(Load<uint32_t>(pair + 4), std::max(p1, p2));
  // A fresh pair's list: capacity 1, count 0, step 5, minimum 1, not owned, inline.
  auto* l = vel::base::Rec<BUArray>(base(), pair + 8);
  EXPECT_EQ((std::vector<uint32_t>{l->capacity, l->count, l->growStep, l->minCapacity, l->ownsData, l->data}),
            (std::vector<uint32_t>{1, 0, 5, 1, 0, pair + 32}));

  // Two keys sharing a bucket of the 256-entry table: the later pair heads the chain.
  std::vector<uint32_t> proxies(64);
  for (uint32_t i = 0; i < 64; ++i) proxies[i] = FakeProxy(10 + i);
  auto bucketOf = [](uint32_t i) { return bpq::PairBucket(bpq::PairKey(10, 10 + i), 256); };
  uint32_t a = 0, b = 0;
  for (uint32_t j = 2; j < 64 && b == 0; ++j) {
    for (uint32_t i = 1; i < j; ++i) {
      if (bucketOf(i) == bucketOf(j)) {
        a = i, b = j;
        break;
      }
    }
  }
  ASSERT_NE(b, 0u);
  const uint32_t first = AddPair(proxies[0], proxies[a]);
  const uint32_t second = AddPair(proxies[0], proxies[b]);
  const uint32_t head = Load<uint32_t>(Cache()->buckets + 4 * bucketOf(b));
  EXPECT_EQ(Cache()->pairs + 36 * head, second);
  EXPECT_EQ(Cache()->pairs + 36 * Load<uint32_t>(Cache()->next + 4 * head), first);
  EXPECT_EQ(Find(proxies[0], proxies[a]), first);
  EXPECT_EQ(Find(proxies[0], proxies[b]), second);
}

TEST_F(PairCacheTest, The257thPairGrowsTo384AndEveryPairStaysFindable) {
  std::vector<std::pair<uint32_t, uint32_t>> made;
  const uint32_t hub = FakeProxy(1);
  for (uint32_t i = 0; i < 257; ++i) {
    const uint32_t other = FakeProxy(2 + i);
    const uint32_t pair = AddPair(hub, other);
    ASSERT_NE(pair, 0u);
    for (uint32_t m = 0; m < i % 8; ++m) Push(pair, 0x5000 + 16 * i + m);
    made.push_back({hub, other});
    if (i == 255) {
      EXPECT_EQ(Cache()->capacity, 256u);
    }
  }
  EXPECT_EQ(Cache()->capacity, 384u);
  EXPECT_EQ(Load<uint32_t>(Cache()->pairs - 4), 384u);
  EXPECT_EQ(Cache()->count, 257u);
  for (uint32_t i = 0; i < made.size(); ++i) {
    const uint32_t pair = Find(made[i].first, made[i].second);
    ASSERT_NE(pair, 0u) << i;
    std::vector<uint32_t> expect;
    for (uint32_t m = 0; m < i % 8; ++m) expect.push_back(0x5000 + 16 * i + m);
    EXPECT_EQ(List(pair), expect) << i;
  }
  // Buckets never used read -1, and every chain link past the pairs too.
  for (uint32_t i = 257; i < 384; ++i) EXPECT_EQ(Load<uint32_t>(Cache()->next + 4 * i), 0xFFFFFFFFu);
}

TEST_F(PairCacheTest, RemovalReleasesManifoldsAndMovesTheLastPair) {
  const uint32_t a = FakeProxy(1), b = FakeProxy(2), c = FakeProxy(3), d = FakeProxy(4);
  const uint32_t ab = AddPair(a, b);
  AddPair(a, c);
  const uint32_t ad = AddPair(a, d);
  Push(ab, 0x7000);
  Push(ab, 0x7004);
  Push(ad, 0x7100);
  Push(ad, 0x7104);
  Call(&vel_PSPairCache_RemovePair, uint32_t(Bp()->pairCache), b, a);
  EXPECT_EQ(g_pcReleased, (std::vector<uint32_t>{0x7000, 0x7004}));
  EXPECT_EQ(Cache()->count, 2u);
  EXPECT_EQ(Find(a, b), 0u);
  // The last pair (a, d) moved into slot 0 with its list and stays findable.
  EXPECT_EQ(Find(a, d), ab);
  EXPECT_EQ(List(ab), (std::vector<uint32_t>{0x7100, 0x7104}));
  EXPECT_NE(Find(a, c), 0u);
  // The lock was taken and left.
  EXPECT_EQ(Load<uint32_t>(lock_ + 16), 0u);
  // Removing a pair that is not there changes nothing; the only pairs of a proxy go at once.
  Call(&vel_PSPairCache_RemovePair, uint32_t(Bp()->pairCache), b, c);
  EXPECT_EQ(Cache()->count, 2u);
  Call(&vel_PSPairCache_RemovePairsOfProxy, uint32_t(Bp()->pairCache), a);
  EXPECT_EQ(Cache()->count, 0u);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(Load<uint32_t>(Cache()->buckets + 4 * i), 0xFFFFFFFFu) << i;
}

TEST_F(PairCacheTest, GrowthToACapacityNotAboveTheCountChangesNothing) {
  const uint32_t buckets = Cache()->buckets, next = Cache()->next;
  for (uint32_t newCap : {255u, 256u}) {
    Call(&vel_PSPairCache_GrowHashTable, uint32_t(Bp()->pairCache), 256u, newCap);
    EXPECT_EQ(Cache()->buckets, buckets);
    EXPECT_EQ(Cache()->next, next);
  }
}

TEST_F(PairCacheTest, DestroyPairsFreesOwnedBuffersAndKeepsInlineOnes) {
  // Three pairs: an owned buffer, an inline one with an entry, and an empty one.
  const uint32_t array = bpq::NewPairArray(ctx(), base(), 3);
  Push(array, 1);
  Push(array, 2);  // grows: owned storage now
  auto* owned = vel::base::Rec<BUArray>(base(), array + 8);
  ASSERT_EQ(owned->ownsData, 1u);
  Push(array + 36, 3);
  const uint32_t heapUsed = Heap(General())->used + Heap(Small())->used;
  const uint32_t block = Call<uint32_t>(&vel_PSPairCache_DestroyPairs, array);
  EXPECT_EQ(block, array - 4);
  EXPECT_EQ(uint32_t(owned->data), 0u);
  auto* inl = vel::base::Rec<BUArray>(base(), array + 36 + 8);
  EXPECT_EQ(uint32_t(inl->data), array + 36 + 32);
  for (uint32_t i = 0; i < 3; ++i) {
    auto* l = vel::base::Rec<BUArray>(base(), array + 36 * i + 8);
    EXPECT_EQ(uint32_t(l->capacity), 0u);
    EXPECT_EQ(uint32_t(l->count), 0u);
  }
  EXPECT_LT(Heap(General())->used + Heap(Small())->used, heapUsed);

  // A count word of 0 or below frees only the block.
  for (uint32_t count : {0u, 0xFFFFFFFFu}) {
    const uint32_t other = bpq::NewPairArray(ctx(), base(), 1);
    Store<uint32_t>(other - 4, count);
    Store<uint32_t>(other + 8, 7);  // capacity word left alone
    EXPECT_EQ(Call<uint32_t>(&vel_PSPairCache_DestroyPairs, other), other - 4);
    EXPECT_EQ(Load<uint32_t>(other + 8), 7u);
  }
}

TEST_F(PairCacheTest, PairingRules) {
  struct Case {
    uint32_t flagsA, ownerA, kindA, flagsB, ownerB, kindB;
    bool pairs;
  } cases[] = {
      {0, 1, 0, 0, 2, 0, true},          {0x200, 1, 0, 0, 2, 0, false}, {0, 1, 0, 0x200, 2, 0, false},
      {0x80, 1, 0, 0, 2, 0, false},      {0x80, 1, 0, 0x80, 2, 0, true}, {0, 5, 2, 0, 5, 0, false},
      {0, 5, 0, 0, 5, 2, false},         {0, 5, 0, 0, 5, 0, true},       {0, 5, 2, 0, 6, 0, true},
      {0, 5, 2, 0, 5, 2, true},          {0, 5, 1, 0, 5, 2, true},       {0x100, 1, 0, 0, 2, 0, true},
  };
  uint32_t index = 100;
  for (const Case& c : cases) {
    const uint32_t a = FakeProxy(index++, Object(c.flagsA, c.ownerA, c.kindA));
    const uint32_t b = FakeProxy(index++, Object(c.flagsB, c.ownerB, c.kindB));
    const uint32_t before = Cache()->count;
    const uint32_t pair = AddPair(a, b);
    EXPECT_EQ(pair != 0, c.pairs) << c.flagsA << "/" << c.kindA << " vs " << c.flagsB << "/" << c.kindB;
    EXPECT_EQ(Cache()->count, before + (c.pairs ? 1u : 0u));
  }
}

}  // namespace
}  // namespace tavel::test

namespace tavel::test {
namespace {

// Growth without memory stops through the engine's fatal path with one line
// naming the cache, never writing through a null block.
TEST_F(PairCacheTest, GrowthWithoutMemoryIsFatal) {
  const uint32_t hub = FakeProxy(1);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_NE(AddPair(hub, FakeProxy(2 + i)), 0u);
  // Refusing heap: the heaps answer 0 when exhausted; take everything they still have.
  Heap(General())->flags = 0;
  Heap(Small())->flags = 0;
  for (uint32_t size = 1u << 22; size >= 64; size /= 2) {
    while (MMAlloc(size) != 0) {
    }
  }
  const uint32_t last = FakeProxy(300);
  EXPECT_DEATH(AddPair(hub, last), "no memory to grow the pair cache to 384 pairs");
}

}  // namespace
}  // namespace tavel::test
