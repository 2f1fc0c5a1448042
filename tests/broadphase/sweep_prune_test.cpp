// The sweep-and-prune broad phase against a brute-force overlap of the same
// quantised boxes, its invariants, and the Parts' edge cases.
#include <map>
#include <random>

#include "broadphase_fixture.h"

namespace tavel::test {
namespace {

struct SpModelObject {
  uint32_t address, flags, owner, kind;
};

class SweepPruneTest : public BroadphaseTest {
 protected:
  // Every invariant of the arrays, the proxies and the free list; returns the
  // in-use indices.
  std::set<uint32_t> CheckInvariants() {
    const uint32_t n = Bp()->count;
    std::set<uint32_t> used;
    for (uint32_t k = 0; k < 3; ++k) {
      PSBroadphaseEndpoint* ep = Axis(k);
      EXPECT_EQ(uint32_t(ep[0].value), 0u);
      EXPECT_EQ(uint32_t(ep[0].proxy), 0u);
      EXPECT_EQ(uint32_t(ep[2 * n + 1].value), bpq::kSentinelMax);
      EXPECT_EQ(uint32_t(ep[2 * n + 1].proxy), 0u);
      EXPECT_EQ(uint32_t(Proxy(0)->maxIdx[k]), 2 * n + 1);
      EXPECT_EQ(uint32_t(Proxy(0)->minIdx[k]), 0u);
      for (uint32_t i = 1; i <= 2 * n; ++i) {
        EXPECT_LE(uint32_t(ep[i - 1].value), uint32_t(ep[i].value)) << "axis " << k << " entry " << i;
        const uint32_t p = ep[i].proxy;
        EXPECT_NE(p, 0u);
        used.insert(p);
        const bool isMax = (ep[i].value & 1u) != 0;
        EXPECT_EQ(isMax ? uint32_t(Proxy(p)->maxIdx[k]) : uint32_t(Proxy(p)->minIdx[k]), i);
      }
    }
    EXPECT_EQ(used.size(), n);
    std::set<uint32_t> free;
    for (uint32_t f = Bp()->firstFree; f != 0; f = Proxy(f)->minIdx[0]) {
      EXPECT_TRUE(free.insert(f).second) << "free list loops at " << f;
      EXPECT_EQ(used.count(f), 0u);
      if (free.size() > 4000) break;
    }
    EXPECT_EQ(free.size() + used.size(), 4000u);
    for (uint32_t u : used) {
      EXPECT_LE(u, uint32_t(Bp()->highest));
      EXPECT_EQ(uint32_t(Proxy(u)->index), u);
    }
    return used;
  }

  // Pairs whose stored quantised boxes overlap on all three axes and that the
  // pairing rules allow.
  std::multiset<std::pair<uint32_t, uint32_t>> BrutePairs(const std::set<uint32_t>& used,
                                                          const std::map<uint32_t, SpModelObject>& objects) {
    struct Q {
      uint32_t i, lo[3], hi[3];
    };
    std::vector<Q> boxes;
    for (uint32_t u : used) {
      Q q{u, {}, {}};
      for (uint32_t k = 0; k < 3; ++k) {
        q.lo[k] = Axis(k)[Proxy(u)->minIdx[k]].value;
        q.hi[k] = Axis(k)[Proxy(u)->maxIdx[k]].value;
      }
      boxes.push_back(q);
    }
    std::sort(boxes.begin(), boxes.end(), [](const Q& a, const Q& b) { return a.lo[0] < b.lo[0]; });
    std::multiset<std::pair<uint32_t, uint32_t>> out;
    for (size_t a = 0; a < boxes.size(); ++a) {
      for (size_t b = a + 1; b < boxes.size() && boxes[b].lo[0] <= boxes[a].hi[0]; ++b) {
        const Q &x = boxes[a], &y = boxes[b];
        if (!(x.lo[1] <= y.hi[1] && y.lo[1] <= x.hi[1] && x.lo[2] <= y.hi[2] && y.lo[2] <= x.hi[2])) continue;
        const SpModelObject &ox = objects.at(x.i), &oy = objects.at(y.i);
        if ((ox.flags | oy.flags) & 0x200) continue;
        if ((ox.flags ^ oy.flags) & 0x80) continue;
        if (ox.owner == oy.owner && ((ox.kind == 2 && oy.kind == 0) || (ox.kind == 0 && oy.kind == 2))) continue;
        out.insert({std::min(x.i, y.i), std::max(x.i, y.i)});
      }
    }
    return out;
  }
};

std::array<float, 3> SpCorner(std::array<float, 3> c, std::array<float, 3> h, float sign) {
  return {c[0] + sign * h[0], c[1] + sign * h[1], c[2] + sign * h[2]};
}

TEST_F(SweepPruneTest, RandomOperationsMatchBruteForce) {
  std::mt19937 rng(51);
  std::uniform_real_distribution<float> pos(-1100.0f, 1100.0f), half(0.5f, 220.0f), jitter(-15.0f, 15.0f);
  std::uniform_int_distribution<int> pick(0, 99);
  const uint32_t flagChoices[] = {0, 0, 0, 0, 0x80, 0x200};
  const uint32_t ownerChoices[] = {0x1000, 0x2000, 0x3000};
  std::map<uint32_t, SpModelObject> objects;
  std::map<uint32_t, std::pair<std::array<float, 3>, std::array<float, 3>>> boxes;  // centre, half size

  auto addOne = [&] {
    std::array<float, 3> c{pos(rng), pos(rng), pos(rng)}, h{half(rng), half(rng), half(rng)};
    SpModelObject o{0, flagChoices[pick(rng) % 6], ownerChoices[pick(rng) % 3], uint32_t(pick(rng) % 3)};
    o.address = Object(o.flags, o.owner, o.kind);
    const int32_t e = Add(SpCorner(c, h, -1), SpCorner(c, h, 1), o.address);
    ASSERT_GT(e, 0);
    EXPECT_EQ(objects.count(uint32_t(e)), 0u);
    objects[uint32_t(e)] = o;
    boxes[uint32_t(e)] = {c, h};
  };
  auto anyIndex = [&] {
    auto it = boxes.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, boxes.size() - 1)(rng));
    return it->first;
  };

  for (int i = 0; i < 400; ++i) addOne();
  for (int batch = 0; batch < 30; ++batch) {
    for (int op = 0; op < 120; ++op) {
      const int r = pick(rng);
      if (r < 10 && boxes.size() < 3000) {
        addOne();
      } else if (r < 20 && !boxes.empty()) {
        const uint32_t e = anyIndex();
        Remove(e);
        boxes.erase(e);
        objects.erase(e);
      } else if (!boxes.empty()) {
        const uint32_t e = anyIndex();
        auto& [c, h] = boxes[e];
        if (r < 30) {  // teleport
          c = {pos(rng), pos(rng), pos(rng)};
        } else if (r < 40) {  // grow only
          for (float& v : h) v += std::abs(jitter(rng));
        } else if (r < 50) {  // shrink only
          for (float& v : h) v = std::max(0.25f, v - std::abs(jitter(rng)));
        } else {
          for (float& v : c) v += jitter(rng);
        }
        SetBox(e, SpCorner(c, h, -1), SpCorner(c, h, 1));
      }
    }
    const std::set<uint32_t> used = CheckInvariants();
    ASSERT_EQ(used.size(), boxes.size());
    const auto brute = BrutePairs(used, objects);
    ASSERT_EQ(CachedPairs(), brute) << "batch " << batch;
    EXPECT_GT(brute.size(), 100u);  // the boxes are dense enough to exercise the pairing
  }
}

TEST_F(SweepPruneTest, FullBroadPhaseRefusesTheNextProxy) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-990.0f, 990.0f);
  const uint32_t object = Object();
  std::map<uint32_t, SpModelObject> objects;
  for (uint32_t i = 1; i <= 4000; ++i) {
    std::array<float, 3> c{pos(rng), pos(rng), pos(rng)};
    ASSERT_EQ(Add(SpCorner(c, {40, 40, 40}, -1), SpCorner(c, {40, 40, 40}, 1), object), int32_t(i));
    objects[i] = {object, 0, 0, 0};
  }
  std::vector<uint8_t> before(base() + Bp()->axes[0], base() + Bp()->axes[0] + 8 * 8002);
  const uint32_t pairs = Cache()->count;
  EXPECT_EQ(Add({0, 0, 0}, {1, 1, 1}, object), -1);
  EXPECT_EQ(uint32_t(Bp()->count), 4000u);
  EXPECT_EQ(uint32_t(Bp()->firstFree), 0u);
  EXPECT_EQ(Cache()->count, pairs);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), base() + Bp()->axes[0]));
  const std::set<uint32_t> used = CheckInvariants();
  const auto brute = BrutePairs(used, objects);
  EXPECT_EQ(CachedPairs(), brute);
  EXPECT_GT(brute.size(), 256u);  // the cache grew past its first capacity
}

TEST_F(SweepPruneTest, FirstProxyTakesEntriesOneAndTwo) {
  EXPECT_EQ(Add({-1, -2, -3}, {1, 2, 3}, Object()), 1);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(uint32_t(Proxy(1)->minIdx[k]), 1u);
    EXPECT_EQ(uint32_t(Proxy(1)->maxIdx[k]), 2u);
    EXPECT_EQ(uint32_t(Axis(k)[3].value), bpq::kSentinelMax);
    EXPECT_EQ(uint32_t(Proxy(0)->maxIdx[k]), 3u);
  }
  EXPECT_EQ(Cache()->count, 0u);
  EXPECT_EQ(uint32_t(Bp()->highest), 1u);
  EXPECT_EQ(uint32_t(Bp()->firstFree), 2u);
}

TEST_F(SweepPruneTest, IdenticalBoxesPairOnceAndOverlapOnTwoAxesDoesNot) {
  const uint32_t o = Object();
  Add({0, 0, 0}, {10, 10, 10}, o);
  Add({0, 0, 0}, {10, 10, 10}, o);
  EXPECT_EQ(CachedPairs(), (std::multiset<std::pair<uint32_t, uint32_t>>{{1, 2}}));
  // Overlaps on axes 0 and 1 only.
  Add({0, 0, 20}, {10, 10, 30}, o);
  EXPECT_EQ(Cache()->count, 1u);
  CheckInvariants();
  // An identical box moving away on axis 2 ends the pair; coming back begins it again.
  SetBox(2, {0, 0, 11}, {10, 10, 19});
  EXPECT_EQ(Cache()->count, 0u);
  SetBox(2, {0, 0, 0}, {10, 10, 10});
  EXPECT_EQ(CachedPairs(), (std::multiset<std::pair<uint32_t, uint32_t>>{{1, 2}}));
}

TEST_F(SweepPruneTest, GrowOnlyReportsBegunShrinkOnlyEndedUnchangedNothing) {
  const uint32_t o = Object();
  Add({0, 0, 0}, {10, 10, 10}, o);
  Add({20, 0, 0}, {30, 10, 10}, o);
  Add({40, 0, 0}, {50, 10, 10}, o);
  EXPECT_EQ(Cache()->count, 0u);
  SetBox(2, {5, 0, 0}, {45, 10, 10});  // grows over both neighbours
  EXPECT_EQ(CachedPairs(), (std::multiset<std::pair<uint32_t, uint32_t>>{{1, 2}, {2, 3}}));
  SetBox(2, {15, 0, 0}, {35, 10, 10});  // shrinks off both
  EXPECT_EQ(Cache()->count, 0u);

  SetBox(2, {5, 0, 0}, {45, 10, 10});
  std::vector<uint8_t> axes[3];
  for (uint32_t k = 0; k < 3; ++k) axes[k].assign(base() + Bp()->axes[k], base() + Bp()->axes[k] + 64);
  SetBox(2, {5, 0, 0}, {45, 10, 10});  // unchanged
  for (uint32_t k = 0; k < 3; ++k) EXPECT_TRUE(std::equal(axes[k].begin(), axes[k].end(), base() + Bp()->axes[k]));
  EXPECT_EQ(Cache()->count, 2u);
  SetBox(1, {0, 0, 0}, {10, 10, 10});  // unchanged as well
  EXPECT_EQ(Cache()->count, 2u);
}

TEST_F(SweepPruneTest, SortStepsReportOnlyWhenAsked) {
  const uint32_t o = Object();
  Add({0, 0, 0}, {10, 10, 10}, o);
  Add({20, 0, 0}, {30, 10, 10}, o);
  PSBroadphaseEndpoint* ep = Axis(0);
  // An even coordinate inside proxy 1's range on axis 0.
  const uint32_t inside = ((ep[Proxy(1)->minIdx[0]].value + ep[Proxy(1)->maxIdx[0]].value) / 2) & ~1u;
  const uint32_t above = ep[Proxy(2)->minIdx[0]].value;
  auto moveMin = [&](uint32_t value, bool down, uint32_t report) {
    ep[Proxy(2)->minIdx[0]].value = value;
    Call(down ? &vel_PSBroadphase_SortMinDown : &vel_PSBroadphase_SortMinUp, bp_, 0u,
         uint32_t(Proxy(2)->minIdx[0]), report);
  };
  moveMin(inside, true, 0);
  EXPECT_EQ(Cache()->count, 0u);
  EXPECT_EQ(uint32_t(Proxy(2)->minIdx[0]), 2u);
  EXPECT_EQ(uint32_t(Proxy(1)->maxIdx[0]), 3u);
  moveMin(above, false, 0);
  EXPECT_EQ(uint32_t(Proxy(2)->minIdx[0]), 3u);
  moveMin(inside, true, 0x100);  // only the low byte counts
  EXPECT_EQ(Cache()->count, 0u);
  moveMin(above, false, 1);
  moveMin(inside, true, 1);
  EXPECT_EQ(CachedPairs(), (std::multiset<std::pair<uint32_t, uint32_t>>{{1, 2}}));
  moveMin(above, false, 0);  // ending without reporting keeps the pair
  EXPECT_EQ(Cache()->count, 1u);
  moveMin(inside, true, 0);
  moveMin(above, false, 1);
  EXPECT_EQ(Cache()->count, 0u);
  CheckInvariants();
}

TEST_F(SweepPruneTest, QuantisationBoundsAndNullSetBox) {
  const uint32_t out = Alloc(12);
  struct Case {
    float p;
    uint32_t kind, expect;
  } cases[] = {
      {-2000.0f, 0, 0u},  {-2000.0f, 1, 1u},  {-1000.0f, 0, 0u},  {-1000.0f, 1, 1u},
      {2000.0f, 0, 0x7FFFFFFEu}, {2000.0f, 1, 0x7FFFFFFFu}, {1000.0f, 0, 0x7FFFFFFEu}, {1000.0f, 1, 0x7FFFFFFFu},
      // Single-precision references: scale 536870.9375; -999 gives 536870.9375, truncated to 536870
      // and bit 0 from the kind.
      {0.0f, 0, 0x20000000u}, {0.0f, 1, 0x20000001u}, {0.5f, 0, 0x200418C0u}, {0.5f, 1, 0x200418C1u},
      {-999.0f, 0, 0x83126u}, {-999.0f, 1, 0x83127u},
  };
  for (const Case& c : cases) {
    const uint32_t p = Vec3({c.p, c.p, c.p});
    Call(&vel_PSBroadphase_QuantizePoint, bp_, out, p, c.kind);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(Load<uint32_t>(out + 4 * k), c.expect) << c.p << " kind " << c.kind;
  }
  // A min and a max at the same point differ by exactly 1.
  Call(&vel_PSBroadphase_QuantizePoint, bp_, out, Vec3({12.3f, -7.0f, 999.9f}), 0u);
  const uint32_t m0 = Load<uint32_t>(out);
  Call(&vel_PSBroadphase_QuantizePoint, bp_, out, Vec3({12.3f, -7.0f, 999.9f}), 1u);
  EXPECT_EQ(Load<uint32_t>(out), m0 + 1);

  Add({0, 0, 0}, {1, 1, 1}, Object());
  std::vector<uint8_t> before(base() + bp_, base() + bp_ + 72);
  Call(&vel_PSBroadphase_SetProxyBox, bp_, 0u, Vec3({5, 5, 5}), Vec3({6, 6, 6}));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), base() + bp_));
  EXPECT_EQ(uint32_t(Axis(0)[1].value), 0x20000000u);
}

TEST_F(SweepPruneTest, RemovalHighestIndexAndFreeListOrder) {
  const uint32_t o = Object();
  for (int i = 0; i < 4; ++i) Add({float(i), 0, 0}, {float(i) + 5, 5, 5}, o);
  EXPECT_EQ(Cache()->count, 6u);
  Remove(2);  // not the highest
  EXPECT_EQ(uint32_t(Bp()->highest), 4u);
  EXPECT_EQ(CachedPairs(), (std::multiset<std::pair<uint32_t, uint32_t>>{{1, 3}, {1, 4}, {3, 4}}));
  Remove(4);  // the highest
  EXPECT_EQ(uint32_t(Bp()->highest), 3u);
  EXPECT_EQ(uint32_t(Bp()->count), 2u);
  CheckInvariants();
  // The last removed proxy is handed out first, then the one before it.
  EXPECT_EQ(Add({0, 0, 0}, {1, 1, 1}, o), 4);
  EXPECT_EQ(Add({0, 0, 0}, {1, 1, 1}, o), 2);
  EXPECT_EQ(Add({0, 0, 0}, {1, 1, 1}, o), 5);
  Call(&vel_PSBroadphase_RemoveProxy, bp_, 0u);  // nothing
  CheckInvariants();
}

}  // namespace
}  // namespace tavel::test
