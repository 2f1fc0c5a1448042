// The broad phase's box query against a brute-force overlap of the same
// quantised boxes, with the caller's positions computed as the Part defines
// them.
#include <random>

#include "broadphase_fixture.h"

namespace tavel::test {
namespace {

class BoxQueryTest : public BroadphaseTest {
 protected:
  struct Result {
    std::vector<uint8_t> marks;
    uint32_t lowest, highest;
  };
  // Positions from the sorted arrays: the first end point not below qmin,
  // the last not above qmax (never below the first).
  Result Query(const uint32_t qmin[3], const uint32_t qmax[3]) {
    const uint32_t n = Bp()->count;
    const uint32_t minPos = Alloc(12), maxPos = Alloc(12), lo = Alloc(12), hi = Alloc(12);
    for (uint32_t k = 0; k < 3; ++k) {
      PSBroadphaseEndpoint* ep = Axis(k);
      uint32_t first = 1;
      while (first < 2 * n + 1 && ep[first].value < qmin[k]) ++first;
      uint32_t last = 2 * n;
      while (last > 0 && ep[last].value > qmax[k]) --last;
      Store<uint32_t>(minPos + 4 * k, first);
      Store<uint32_t>(maxPos + 4 * k, std::max(first, last));
      Store<uint32_t>(lo + 4 * k, qmin[k]);
      Store<uint32_t>(hi + 4 * k, qmax[k]);
    }
    const uint32_t marks = Alloc(4004), lowest = Alloc(4), highest = Alloc(4);
    Store<uint32_t>(lowest, 0xFFFFFFFFu);
    Store<uint32_t>(highest, 0u);
    Call(&vel_PSBroadphase_QueryBox, bp_, marks, minPos, maxPos, lo, hi, lowest, highest);
    return {std::vector<uint8_t>(base() + marks, base() + marks + 4001), Load<uint32_t>(lowest),
            Load<uint32_t>(highest)};
  }
  bool Overlaps(uint32_t p, const uint32_t qmin[3], const uint32_t qmax[3]) {
    for (uint32_t k = 0; k < 3; ++k) {
      if (Axis(k)[Proxy(p)->maxIdx[k]].value < qmin[k] || Axis(k)[Proxy(p)->minIdx[k]].value > qmax[k]) return false;
    }
    return true;
  }
};

TEST_F(BoxQueryTest, MarksMatchBruteForceOnRandomBoxes) {
  std::mt19937 rng(5151);
  std::uniform_real_distribution<float> pos(-900.0f, 900.0f), half(1.0f, 150.0f);
  const uint32_t o = Object();
  const uint32_t count = 600;
  for (uint32_t i = 0; i < count; ++i) {
    float c[3] = {pos(rng), pos(rng), pos(rng)}, h[3] = {half(rng), half(rng), half(rng)};
    Add({c[0] - h[0], c[1] - h[1], c[2] - h[2]}, {c[0] + h[0], c[1] + h[1], c[2] + h[2]}, o);
  }
  const uint32_t out = Alloc(12);
  int hits = 0;
  for (int q = 0; q < 200; ++q) {
    float c[3] = {pos(rng), pos(rng), pos(rng)};
    // Small and large boxes, so both walks are taken.
    const float h = q % 2 ? 30.0f : 700.0f;
    uint32_t qmin[3], qmax[3];
    Call(&vel_PSBroadphase_QuantizePoint, bp_, out, Vec3({c[0] - h, c[1] - h, c[2] - h}), 0u);
    for (uint32_t k = 0; k < 3; ++k) qmin[k] = Load<uint32_t>(out + 4 * k);
    Call(&vel_PSBroadphase_QuantizePoint, bp_, out, Vec3({c[0] + h, c[1] + h, c[2] + h}), 1u);
    for (uint32_t k = 0; k < 3; ++k) qmax[k] = Load<uint32_t>(out + 4 * k);
    const Result r = Query(qmin, qmax);
    for (uint32_t p = 1; p <= count; ++p) {
      const bool expect = Overlaps(p, qmin, qmax);
      ASSERT_EQ(r.marks[p], expect ? 1 : 0) << "query " << q << " proxy " << p;
      if (expect) {
        ++hits;
        EXPECT_LE(r.lowest, p);
        EXPECT_GE(r.highest, p);
      }
    }
    EXPECT_EQ(r.marks[0], 0);
  }
  EXPECT_GT(hits, 1000);
}

TEST_F(BoxQueryTest, EmptyAndMissingQueries) {
  const uint32_t qmin[3] = {0x100, 0x100, 0x100}, qmax[3] = {0x201, 0x201, 0x201};
  // An empty broad phase leaves the outputs untouched.
  Result r = Query(qmin, qmax);
  EXPECT_EQ(r.lowest, 0xFFFFFFFFu);
  EXPECT_EQ(r.highest, 0u);
  // A box overlapping nothing leaves every mark 0.
  Add({500, 500, 500}, {600, 600, 600}, Object());
  r = Query(qmin, qmax);
  EXPECT_EQ(std::count(r.marks.begin(), r.marks.end(), 1), 0);
}

// A proxy above the box on the walked axis but overlapping on the other two
// ends unmarked yet widens the range; one reaching across the box is marked.
TEST_F(BoxQueryTest, ProxyBeyondTheWalkedAxisWidensTheRange) {
  const uint32_t o = Object();
  Add({-10, -10, -10}, {10, 10, 10}, o);       // 1: reaches across the box on every axis
  Add({-10, -10, -10}, {10, 10, 10}, o);       // 2: the same
  Add({-10, -10, 500}, {10, 10, 600}, o);      // 3: above the box on axis 2 only
  const uint32_t out = Alloc(12);
  uint32_t qmin[3], qmax[3];
  Call(&vel_PSBroadphase_QuantizePoint, bp_, out, Vec3({-1, -1, -1}), 0u);
  for (uint32_t k = 0; k < 3; ++k) qmin[k] = Load<uint32_t>(out + 4 * k);
  Call(&vel_PSBroadphase_QuantizePoint, bp_, out, Vec3({1, 1, 1}), 1u);
  for (uint32_t k = 0; k < 3; ++k) qmax[k] = Load<uint32_t>(out + 4 * k);
  // minPos = 3 on every axis but 2, where it is also 3; maxPos is 2 on axes 0 and 1.
  // All minPos tie -> top axis 1; 2n - 3 = 3 is not below maxPos -> bottom walk on axis 1.
  const Result r = Query(qmin, qmax);
  EXPECT_EQ(r.marks[1], 1);
  EXPECT_EQ(r.marks[2], 1);
  EXPECT_EQ(r.marks[3], 0);
}

}  // namespace
}  // namespace tavel::test
