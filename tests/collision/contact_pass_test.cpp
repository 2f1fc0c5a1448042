// The contact pass: the pair filter, the dispatch by kinds, body pairs,
// body/compound and compound pairs with their manifold bookkeeping, spring
// systems, and part indices outside a compound's count.
#include <map>
#include <set>
#include <utility>

#include "base/thread_data.h"
#include "call_recorder.h"
#include "collision_fixture.h"
#include "physics/collision/contact_pass.h"

namespace tavel::test {
namespace {

namespace cpt = vel::physics::pass;

constexpr uint32_t kPassCollide = cpt::kCollidePrimitivePairs;
constexpr uint32_t kPassSpring = cpt::kSpringSysCollide;

// Per-object answers of the PSObject's filter slots.
struct PassAnswers {
  bool active = true;
  int32_t state = 0;
  bool fixed = false;
  uint32_t mask = 1;
  int32_t group = 0;
};
std::map<uint32_t, PassAnswers> g_pass_answers;
std::set<std::pair<uint32_t, uint32_t>> g_pass_joined;  // (A, B) joined by a constraint of A

class ContactPassTest : public CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    g_recorder = &recorder_;
    g_pass_answers.clear();
    g_pass_joined.clear();
    table_ = Alloc(4 * kRecordingSlots);
    FillRecordingTable(base(), table_, std::make_index_sequence<kRecordingSlots>{});
    auto answer = [](auto field) {
      return [field](PPCContext& c, uint8_t*) { c.r3.u64 = uint32_t(field(g_pass_answers[c.r3.u32])); };
    };
    recorder_.slot_effects[cpt::kSlotActive] = answer([](const PassAnswers& a) { return a.active; });
    recorder_.slot_effects[cpt::kSlotState] = answer([](const PassAnswers& a) { return a.state; });
    recorder_.slot_effects[cpt::kSlotFixed] = answer([](const PassAnswers& a) { return a.fixed; });
    recorder_.slot_effects[cpt::kSlotCollideMask] = answer([](const PassAnswers& a) { return a.mask; });
    recorder_.slot_effects[cpt::kSlotGroup] = answer([](const PassAnswers& a) { return a.group; });
    Double(kPassCollide, &RecordRoutine<kPassCollide>);
    Double(kPassSpring, &RecordRoutine<kPassSpring>);
    // The joint test is the body's own (by name); the test answers it.
    Double(kiln::runtime::GuestAddressOfName("vel_PSObject_IsNotJoinedTo"), +[](PPCContext& c, uint8_t*) {
      c.r3.u64 = g_pass_joined.count({c.r3.u32, c.r4.u32}) ? 0u : 1u;
    });
    auto* t = Rec<MTStaticThreadData>(vel::base::ThreadData(ctx(), base()));
    t->scratchBase = Alloc(4096);
    t->scratchCapacity = 4096;
    t->scratchUsed = 0;
    Store<uint32_t>(vel::physics::kWorldContactMgr, mgr_block_);
    holder_ = Alloc(16);
    uint32_t broadphase = Alloc(72);
    Store<uint32_t>(broadphase + cpt::kBroadphasePairs, holder_);
    Store<uint32_t>(cpt::kWorldBroadphase, broadphase);
  }
  void TearDown() override {
    g_recorder = nullptr;
    CollisionTest::TearDown();
  }
  MTStaticThreadData* Thread() { return Rec<MTStaticThreadData>(vel::base::ThreadData(ctx(), base())); }

  // The PSObject of a body, a compound or a spring system.
  void Object(uint32_t object, uint32_t kind, uint32_t flags = 0) {
    Store<uint32_t>(object, table_);
    Store<uint32_t>(object + cpt::kObjectFlags, flags);
    Store<uint32_t>(object + cpt::kObjectKind, kind);
    g_pass_answers[object] = PassAnswers{};
  }
  // A rigid body with its box; returns the body (its PSObject lies at +776).
  uint32_t Body(float lo, float hi) {
    uint32_t b = MakeBody(1, 1);
    Place(b, 0, 0, 0);
    Box(b, lo, hi);
    Object(b + cpt::kBodyObject, cpt::kKindBody);
    return b;
  }
  void Box(uint32_t body, float lo, float hi) {
    for (int k = 0; k < 3; ++k) {
      B(body)->boundsMin[k] = lo;
      B(body)->boundsMax[k] = hi;
    }
  }
  // A compound whose bone bodies have these boxes [lo, lo + 1] and part indices 0..n-1.
  uint32_t Compound(std::vector<float> lows) {
    uint32_t c = Alloc(200);
    Object(c, cpt::kKindCompound);
    uint32_t subs = Alloc(4 * uint32_t(lows.size()) + 4);
    for (uint32_t i = 0; i < lows.size(); ++i) {
      uint32_t s = MakeBody(1, 1);
      Place(s, 0, 0, 0);
      B(s)->bodyMode = 1;
      Box(s, lows[i], lows[i] + 1);
      Store<uint16_t>(s + vel::physics::kBodyPartIndex, uint16_t(i));
      Store<uint32_t>(subs + 4 * i, s);
    }
    Store<uint32_t>(c + cpt::kCompoundSubBodies, subs);
    Store<uint32_t>(c + cpt::kCompoundSubBodyCount, uint32_t(lows.size()));
    return c;
  }
  uint32_t Sub(uint32_t compound, uint32_t i) {
    return Load<uint32_t>(Load<uint32_t>(compound + cpt::kCompoundSubBodies) + 4 * i);
  }
  // The broad phase's pair list over these objects.
  std::vector<uint32_t> Pairs(const std::vector<std::pair<uint32_t, uint32_t>>& objects) {
    uint32_t n = uint32_t(objects.size());
    uint32_t pairs = Alloc(36 * n + 4);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t pair = pairs + 36 * i;
      uint32_t pa = Alloc(32), pb = Alloc(32);
      Store<uint32_t>(pa, objects[i].first);
      Store<uint32_t>(pb, objects[i].second);
      Store<uint32_t>(pair, pa);
      Store<uint32_t>(pair + 4, pb);
      MakeManifoldArray(pair);
      out.push_back(pair);
    }
    Store<uint32_t>(holder_ + cpt::kPairArray, pairs);
    Store<uint32_t>(holder_ + cpt::kPairCount, n);
    return out;
  }
  void MakeManifoldArray(uint32_t pair) {
    auto* a = Rec<BUArray>(pair + 8);
    a->capacity = 8;
    a->count = 0;
    a->growStep = 4;
    a->minCapacity = 8;
    a->data = Alloc(32);
  }
  uint32_t Count(uint32_t pair) { return Rec<BUArray>(pair + 8)->count; }
  uint32_t At(uint32_t pair, uint32_t i) { return Load<uint32_t>(Rec<BUArray>(pair + 8)->data + 4 * i); }
  // A manifold already kept by a pair.
  uint32_t Keep(uint32_t pair, uint32_t a, uint32_t b) {
    uint32_t m = NewManifold(a, b);
    Store<uint32_t>(Rec<BUArray>(pair + 8)->data + 4 * Count(pair), m);
    Rec<BUArray>(pair + 8)->count = Count(pair) + 1;
    return m;
  }
  std::set<std::pair<uint32_t, uint32_t>> Bodies(uint32_t pair) {
    std::set<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i < Count(pair); ++i) out.insert({M(At(pair, i))->bodyA, M(At(pair, i))->bodyB});
    return out;
  }
  std::set<uint32_t> Collided() {
    std::set<uint32_t> out;
    for (const auto& c : recorder_.To(kPassCollide)) out.insert(c.r[2]);
    return out;
  }
  void Pass() { Call(&vel_PhysicsWorld_CollideContactPairs); }
  // Leaves the pair its first manifold only, fills the free scratch stack's
  // first bytes with a pattern and runs the pass; returns the scratch base.
  uint32_t PassOverPattern(uint32_t pair, uint32_t bytes) {
    while (Count(pair) > 1) {
      uint32_t extra = At(pair, 1);
      Rec<BUArray>(pair + 8)->count = 1;
      Call(&vel_PSContactMgr_DestroyManifold, mgr_block_, extra);
    }
    uint32_t scratch = Thread()->scratchBase + Thread()->scratchUsed;
    std::memset(kiln::memory::Translate(base(), scratch), 0xA5, bytes);
    Pass();
    return scratch;
  }
  bool PatternKept(uint32_t from, uint32_t to) {
    for (uint32_t a = from; a < to; ++a) {
      if (Load<uint8_t>(a) != 0xA5) return false;
    }
    return true;
  }

  CallRecorder recorder_;
  uint32_t table_ = 0, holder_ = 0;
};

TEST_F(ContactPassTest, PairFilterRulesInOrder) {
  uint32_t x = Alloc(200), y = Alloc(200);
  struct Row {
    const char* name;
    PassAnswers ax, ay;
    uint32_t fx, fy;
    uint8_t expected;
  };
  const PassAnswers kDefault{};
  const Row rows[] = {
      {"both active", kDefault, kDefault, 0, 0, 1},
      {"only Y active", {false}, kDefault, 0, 0, 1},
      {"neither active", {false}, {false}, 0, 0, 0},
      {"X held (state 4)", {true, 4}, kDefault, 0, 0, 0},
      {"Y held (state 4)", kDefault, {true, 4}, 0, 0, 0},
      {"state 3 passes", {true, 3}, {true, 3}, 0, 0, 1},
      {"both fixed", {true, 0, true}, {true, 0, true}, 0, 0, 0},
      {"one fixed", {true, 0, true}, kDefault, 0, 0, 1},
      {"masks share no bit", {true, 0, false, 0x6}, {true, 0, false, 0x9}, 0, 0, 0},
      {"masks share one bit", {true, 0, false, 0x6}, {true, 0, false, 0xC}, 0, 0, 1},
      {"same group 5", {true, 0, false, 1, 5}, {true, 0, false, 1, 5}, 0, 0, 0},
      {"same group 0", {true, 0, false, 1, 0}, {true, 0, false, 1, 0}, 0, 0, 1},
      {"groups 5 and 6", {true, 0, false, 1, 5}, {true, 0, false, 1, 6}, 0, 0, 1},
      {"group -1 both", {true, 0, false, 1, -1}, {true, 0, false, 1, -1}, 0, 0, 0},
      {"both never paired", kDefault, kDefault, 0x20000000u, 0x20000000u, 0},
      {"one never paired", kDefault, kDefault, 0x20000000u, 0x10000000u, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Object(x, cpt::kKindBody, row.fx);
    Object(y, cpt::kKindBody, row.fy);
    g_pass_answers[x] = row.ax;
    g_pass_answers[y] = row.ay;
    EXPECT_EQ(Call<uint8_t>(&vel_PhysicsWorld_PairMayCollide, x, y), row.expected);
  }
  // Neither active: nothing else is asked.
  recorder_.calls.clear();
  g_pass_answers[x] = {false};
  g_pass_answers[y] = {false};
  Call<uint8_t>(&vel_PhysicsWorld_PairMayCollide, x, y);
  EXPECT_EQ(recorder_.calls.size(), 2u);
}

TEST_F(ContactPassTest, DispatchByKindsAndSpringSystems) {
  uint32_t a = Body(0, 1), b = Body(0.5f, 2), c = Body(0, 1), d = Body(5, 6);
  uint32_t comp = Compound({0});
  uint32_t spring = Alloc(400), spring2 = Alloc(400);
  Object(spring + cpt::kSpringSysObject, cpt::kKindSpringSys);
  Object(spring2 + cpt::kSpringSysObject, cpt::kKindSpringSys);
  uint32_t oa = a + cpt::kBodyObject, ob = b + cpt::kBodyObject, oc = c + cpt::kBodyObject;
  uint32_t od = d + cpt::kBodyObject;
  uint32_t os = spring + cpt::kSpringSysObject, os2 = spring2 + cpt::kSpringSysObject;
  Store<uint32_t>(B(d)->owner + vel::physics::kObjectFlags, 0x4);  // no spring contact for d
  g_pass_answers[oc].mask = 0;  // filtered out
  auto pairs = Pairs({{oa, ob}, {oa, oc}, {comp, ob}, {os, oa}, {oa, os}, {os, od}, {os, os2}, {os, comp}, {comp, os}});
  Pass();
  EXPECT_EQ(Bodies(pairs[0]), (std::set<std::pair<uint32_t, uint32_t>>{{a, b}}));
  EXPECT_EQ(Count(pairs[1]), 0u);
  EXPECT_EQ(Bodies(pairs[2]), (std::set<std::pair<uint32_t, uint32_t>>{{b, Sub(comp, 0)}}));  // the body first
  auto springs = recorder_.To(kPassSpring);
  ASSERT_EQ(springs.size(), 2u);  // d's owner is flagged 0x4; spring/spring and spring/compound do nothing
  for (const auto& call : springs) {
    EXPECT_EQ(call.r[0], spring);
    EXPECT_EQ(call.r[1], a);
  }
  for (uint32_t i = 3; i < pairs.size(); ++i) EXPECT_EQ(Count(pairs[i]), 0u);
  // A new manifold is not collided in the step that makes a body pair's one.
  EXPECT_EQ(Collided(), (std::set<uint32_t>{At(pairs[2], 0)}));
}

TEST_F(ContactPassTest, SpringSystemSkipsBodiesWhoseOwnerIsFlagged2Or4Or8) {
  uint32_t spring = Alloc(400);
  Object(spring + cpt::kSpringSysObject, cpt::kKindSpringSys);
  uint32_t body = Body(0, 1);
  Pairs({{spring + cpt::kSpringSysObject, body + cpt::kBodyObject}});
  const struct {
    uint32_t ownerFlags;
    bool called;
  } rows[] = {{0x0, true}, {0x1, true}, {0x2, false}, {0x4, false}, {0x8, false}, {0x10, true}, {0xF1, true}, {0xF9, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ownerFlags);
    recorder_.calls.clear();
    Store<uint32_t>(B(body)->owner + vel::physics::kObjectFlags, row.ownerFlags);
    Pass();
    EXPECT_EQ(recorder_.To(kPassSpring).size(), row.called ? 1u : 0u);
  }
  B(body)->owner = 0;  // no owner: nothing to ask
  recorder_.calls.clear();
  Pass();
  EXPECT_EQ(recorder_.To(kPassSpring).size(), 1u);
}

TEST_F(ContactPassTest, BodyPairMakesOneManifoldThenRefreshesAndCollides) {
  uint32_t a = Body(0, 1), b = Body(0, 1);
  auto pairs = Pairs({{a + cpt::kBodyObject, b + cpt::kBodyObject}});
  g_pass_joined.insert({a, b});
  Pass();
  EXPECT_EQ(Count(pairs[0]), 0u);  // joined by A's constraint
  EXPECT_EQ(Mgr()->count, 0);
  g_pass_joined.clear();
  g_pass_joined.insert({b, a});  // only A's constraints are asked about
  Pass();
  ASSERT_EQ(Count(pairs[0]), 1u);
  EXPECT_EQ(Mgr()->count, 1);
  EXPECT_TRUE(recorder_.To(kPassCollide).empty());
  uint32_t m = At(pairs[0], 0);
  Pass();
  EXPECT_EQ(Count(pairs[0]), 1u);
  auto collides = recorder_.To(kPassCollide);
  ASSERT_EQ(collides.size(), 1u);
  EXPECT_EQ(collides[0].r[0], a + 168);
  EXPECT_EQ(collides[0].r[1], b + 168);
  EXPECT_EQ(collides[0].r[2], m);
}

TEST_F(ContactPassTest, BodyPairDropsPointsOfFlaggedPrimitivesWhenTheFirstBodyAsks) {
  uint32_t a = Body(0, 1), b = Body(0, 1);
  auto pairs = Pairs({{a + cpt::kBodyObject, b + cpt::kBodyObject}});
  uint32_t m = Keep(pairs[0], a, b);
  uint32_t primsA = Alloc(236 * 2), primsB = Alloc(236);
  Store<uint32_t>(primsA + 236 + 4, 0x10000000u);  // A's primitive 1
  Store<uint32_t>(primsB + 4, 0x10000000u);        // B's primitive 0
  Store<uint32_t>(a + 168, primsA);
  Store<uint32_t>(a + 180, 2);
  Store<uint32_t>(b + 168, primsB);
  Store<uint32_t>(b + 180, 1);
  // (A's primitive, B's primitive): flagged A, flagged B, neither, B's index beyond its count.
  const std::pair<uint16_t, uint16_t> made[] = {{1, 5}, {0, 0}, {0, 7}, {0, 1}};
  auto fill = [&] {
    for (const auto& p : made) AddPoint(m, 0.0f, 0, 1, 0, p.first, p.second);
  };
  fill();
  Pass();  // A without 0x80000 keeps them all
  EXPECT_EQ(M(m)->count, 4u);
  B(a)->bodyFlags = 0x80000u;
  Pass();
  ASSERT_EQ(M(m)->count, 2u);
  std::set<uint16_t> kept;
  for (uint32_t i = 0; i < 2; ++i) kept.insert(P(M(m)->points[i])->primitiveB);
  EXPECT_EQ(kept, (std::set<uint16_t>{7, 1}));
  // B's flags do not ask for it.
  B(a)->bodyFlags = 0;
  B(b)->bodyFlags = 0x80000u;
  Call(&vel_PSContactManifold_RemovePoint, m, 0u);
  Call(&vel_PSContactManifold_RemovePoint, m, 0u);
  fill();
  Pass();
  EXPECT_EQ(M(m)->count, 4u);
}

TEST_F(ContactPassTest, CompoundPairDropsSeparatedMakesNewAndCollidesOnlyThose) {
  // X: [0, 1] and [2, 3]; Y: [1, 2] (touching both of X's) and [20, 21].
  uint32_t x = Compound({0, 2}), y = Compound({1, 20});
  auto pairs = Pairs({{x, y}});
  uint32_t x0 = Sub(x, 0), x1 = Sub(x, 1), y0 = Sub(y, 0), y1 = Sub(y, 1);
  uint32_t kept = Keep(pairs[0], x0, y0);  // touching: kept, and not made twice
  Keep(pairs[0], x1, y1);  // separated
  uint32_t destroyedBefore = g_collision_destroyed;
  Pass();
  EXPECT_EQ(g_collision_destroyed - destroyedBefore, 1u);
  EXPECT_EQ(Bodies(pairs[0]), (std::set<std::pair<uint32_t, uint32_t>>{{x0, y0}, {x1, y0}}));
  EXPECT_EQ(At(pairs[0], 0), kept);
  std::set<uint32_t> expected{At(pairs[0], 0), At(pairs[0], 1)};
  EXPECT_EQ(Collided(), expected);
  EXPECT_EQ(Thread()->scratchUsed, 0u);  // the boxes and the bytes went back
  // The next step keeps both and makes none.
  recorder_.calls.clear();
  Pass();
  EXPECT_EQ(Count(pairs[0]), 2u);
  EXPECT_EQ(Collided(), expected);
  // Boxes apart by a hair on one axis do not overlap.
  B(y1)->boundsMin[0] = 3.0001f;
  B(y1)->boundsMin[1] = 2.0f;
  B(y1)->boundsMin[2] = 2.0f;
  Pass();
  EXPECT_EQ(Count(pairs[0]), 2u);
  B(y1)->boundsMin[0] = 3.0f;
  Pass();
  EXPECT_EQ(Bodies(pairs[0]).count({x1, y1}), 1u);
}

TEST_F(ContactPassTest, BodyCompoundPairInBothOrdersAndTheBoneFlag) {
  uint32_t a = Body(0, 1);
  uint32_t comp = Compound({0.5f, 1.0f, 3.0f});  // sub 1 touches A exactly, sub 2 is apart
  uint32_t s0 = Sub(comp, 0), s1 = Sub(comp, 1);
  auto pairs = Pairs({{a + cpt::kBodyObject, comp}});
  Pass();
  EXPECT_EQ(Bodies(pairs[0]), (std::set<std::pair<uint32_t, uint32_t>>{{a, s0}, {a, s1}}));
  EXPECT_EQ(recorder_.To(kPassCollide).size(), 2u);  // new manifolds are collided in the same pass
  // A flagged 0x8 makes no manifold for a bone flagged 0x1, but keeps an existing one.
  uint32_t b = Body(0, 1);
  B(b)->bodyFlags = 0x8;
  Store<uint16_t>(s0 + vel::physics::kBodyBoneFlags, 0x1);
  Store<uint16_t>(s1 + vel::physics::kBodyBoneFlags, 0x2);
  auto pairs2 = Pairs({{comp, b + cpt::kBodyObject}});
  Keep(pairs2[0], b, s0);
  Pass();
  EXPECT_EQ(Bodies(pairs2[0]), (std::set<std::pair<uint32_t, uint32_t>>{{b, s0}, {b, s1}}));
  // Once s0's box separates its manifold goes; back in touch, it gets none
  // while b carries 0x8, and one without it.
  Box(s0, 5, 6);
  Pass();
  EXPECT_EQ(Bodies(pairs2[0]), (std::set<std::pair<uint32_t, uint32_t>>{{b, s1}}));
  Box(s0, 0.5f, 1.5f);
  Pass();
  EXPECT_EQ(Bodies(pairs2[0]), (std::set<std::pair<uint32_t, uint32_t>>{{b, s1}}));
  B(b)->bodyFlags = 0;
  Pass();
  EXPECT_EQ(Bodies(pairs2[0]), (std::set<std::pair<uint32_t, uint32_t>>{{b, s0}, {b, s1}}));
}

TEST_F(ContactPassTest, PartIndexBeyondTheCompoundMarksNothing) {
  uint32_t a = Body(0, 1);
  uint32_t comp = Compound({0.5f});
  uint32_t s0 = Sub(comp, 0);
  auto pairs = Pairs({{a + cpt::kBodyObject, comp}});
  uint32_t m = Keep(pairs[0], a, s0);
  // Index n - 1 = 0 marks its byte: no second manifold.
  Pass();
  EXPECT_EQ(Count(pairs[0]), 1u);
  // Index n (and one far beyond) writes nothing past the byte block; the
  // manifold is kept and the sub-body gets a new one beside it.
  for (uint16_t forged : {uint16_t(1), uint16_t(40)}) {
    SCOPED_TRACE(forged);
    Store<uint16_t>(s0 + vel::physics::kBodyPartIndex, forged);
    uint32_t scratch = PassOverPattern(pairs[0], 64);
    EXPECT_TRUE(PatternKept(scratch + 1, scratch + 64));
    EXPECT_EQ(At(pairs[0], 0), m);
    EXPECT_EQ(Bodies(pairs[0]), (std::set<std::pair<uint32_t, uint32_t>>{{a, s0}}));
    EXPECT_EQ(Count(pairs[0]), 2u);
  }
}

TEST_F(ContactPassTest, CompoundPartIndexBeyondEitherCountMarksNothing) {
  uint32_t x = Compound({0}), y = Compound({0.5f});
  uint32_t x0 = Sub(x, 0), y0 = Sub(y, 0);
  auto pairs = Pairs({{x, y}});
  Keep(pairs[0], x0, y0);
  // Rows of the bytes are X's part index: (0, 0) is the only byte. Scratch:
  // 16 bytes of marks, then X's and Y's box (32 bytes each): 80 bytes used.
  for (auto forged : {std::pair<uint16_t, uint16_t>{100, 0}, {0, 100}, {0, 1}}) {
    SCOPED_TRACE(forged.first * 1000 + forged.second);
    Store<uint16_t>(x0 + vel::physics::kBodyPartIndex, forged.first);
    Store<uint16_t>(y0 + vel::physics::kBodyPartIndex, forged.second);
    uint32_t scratch = PassOverPattern(pairs[0], 256);
    EXPECT_TRUE(PatternKept(scratch + 80, scratch + 256));
    EXPECT_TRUE(PatternKept(scratch + 1, scratch + 16));
    EXPECT_EQ(Count(pairs[0]), 2u);  // kept, and a new one beside it
  }
}

}  // namespace
}  // namespace tavel::test
