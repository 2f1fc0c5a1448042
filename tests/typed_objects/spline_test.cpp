// Splines: construction, the world cache, the rebuild against a Python
// reference, its limits, the queries and the node reader.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "chunk_stream.h"
#include "resource_types/chunk.h"
#include "typed_fixture.h"

namespace tavel::test {
namespace {

namespace sl = vel::logic::spline;
using namespace gameobj_test;
using P3 = std::array<float, 3>;

class SplineTest : public TypedObjectTest {
 protected:
  GOSpline* S(uint32_t s) { return Rec<GOSpline>(s); }
  GOSplineNode* Node(uint32_t s, uint32_t k) { return Rec<GOSplineNode>(S(s)->nodes + 44 * k); }
  GOSplineSample* Sample(uint32_t s, uint32_t i) { return Rec<GOSplineSample>(S(s)->samples + 16 * i); }
  GOSplineBox* Box(uint32_t s, uint32_t b) { return Rec<GOSplineBox>(S(s)->segmentBoxes + 24 * b); }

  uint32_t NewSpline() {
    uint32_t s = Call<uint32_t>(&vel_GOSpline_New);
    EXPECT_NE(s, 0u);
    Call(&vel_GOSpline_Init, s, 0x5u);
    return s;
  }
  // A spline through `points` with its handles at one and two thirds of each
  // chord (straight segments), rebuilt with S.
  uint32_t Straight(const std::vector<P3>& points, uint32_t per, bool closed, bool rebuild = true) {
    uint32_t s = NewSpline();
    uint32_t n = static_cast<uint32_t>(points.size());
    S(s)->splineFlags = closed ? sl::kClosed : 0u;
    S(s)->nodes = sl::AllocNodes(ctx(), base(), n);
    S(s)->nodeCount = n;
    for (uint32_t k = 0; k < n; ++k) {
      const P3& p = points[k];
      const P3& next = points[(k + 1) % n];
      const P3& prev = points[(k + n - 1) % n];
      for (int c = 0; c < 3; ++c) {
        Node(s, k)->pos[c] = p[c];
        Node(s, k)->out[c] = p[c] + (next[c] - p[c]) / 3.0f;
        Node(s, k)->in[c] = p[c] + (prev[c] - p[c]) / 3.0f;
      }
      Node(s, k)->data = 0;
    }
    if (rebuild) Call(&vel_GOSpline_Rebuild, s, n, per);
    Call(&vel_GOSpline_InvalidateWorldCache, s);  // as the world-matrix update after creation does
    return s;
  }
  static std::string Hex(float f) {
    char t[16];
    std::snprintf(t, sizeof t, "%08X", std::bit_cast<uint32_t>(f));
    return t;
  }
  uint32_t Vec(float x, float y, float z, float w = 0.0f) {
    uint32_t a = Alloc(16);
    Store<float>(a, x);
    Store<float>(a + 4, y);
    Store<float>(a + 8, z);
    Store<float>(a + 12, w);
    return a;
  }
  P3 Get(uint32_t a) { return {Load<float>(a), Load<float>(a + 4), Load<float>(a + 8)}; }
  float Pos(uint32_t s, float d, uint32_t out, uint32_t tan = 0, uint32_t cursor = 0) {
    Call(&vel_GOSpline_GetPos, s, d, out, tan, cursor);
    return 0.0f;
  }
};

TEST_F(SplineTest, InitGivesAnEmptySplineWithIdentityCache) {
  uint32_t s = Call<uint32_t>(&vel_GOSpline_New);
  std::memset(vel::mem::at<uint8_t>(s), 0xCD, sizeof(GOSpline));
  Call(&vel_GOSpline_Init, s, 0x99u);
  EXPECT_EQ(Go(s)->type, 263u);
  EXPECT_EQ(Go(s)->classTable, sl::kClassTable);
  EXPECT_NE(Go(s)->flags & g::kRebuildNotify, 0u);
  for (uint32_t off : {0x11Cu, 0x120u, 0x134u, 0x138u, 0x13Cu, 0x140u, 0x144u, 0x160u, 0x164u, 0x1E8u})
    EXPECT_EQ(Load<uint32_t>(s + off), 0u) << std::hex << off;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(S(s)->world[r][c], r == c ? 1.0f : 0.0f);
  EXPECT_EQ(Load<uint32_t>(s + 0x1A8), 0xCDCDCDCDu);  // the inverse is not set here
}

TEST_F(SplineTest, RebuildMatchesTheReferenceBitForBit) {
  struct Case {
    const char* name;
    std::vector<P3> points;
    uint32_t per;
    bool closed;
  } cases[] = {
      {"open N=2 S=0", {{0, 0, 0}, {3, 6, 9}}, 0, false},
      {"open N=4 S=3", {{0, 0, 0}, {3, 0, 0}, {3, 6, -3}, {-9, 6, 12}}, 3, false},
      {"closed N=3 S=1", {{0, 0, 0}, {6, 0, 0}, {0, 3, 6}}, 1, true},
      {"closed N=4 S=7", {{0, 0, 0}, {12, 3, 0}, {12, 3, 24}, {-3, 0, 9}}, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t s = Straight(c.points, c.per, c.closed);
    std::ostringstream in;
    in << (c.closed ? 1 : 0) << " " << c.per << "\n";
    for (const P3& p : c.points) in << p[0] << " " << p[1] << " " << p[2] << "\n";
    std::vector<std::string> ref = RunReference("spline_reference.py", in.str());
    uint32_t m = S(s)->sampleCount;
    ASSERT_EQ(ref.size(), m + 4);
    uint32_t n = static_cast<uint32_t>(c.points.size());
    EXPECT_EQ(m, n + (c.closed ? n : n - 1) * c.per);
    for (uint32_t i = 0; i < m; ++i) {
      GOSplineSample* x = Sample(s, i);
      EXPECT_EQ(ref[i], Hex(x->pos[0]) + " " + Hex(x->pos[1]) + " " + Hex(x->pos[2]) + " " + Hex(x->distance)) << i;
    }
    std::string lengths = "nodes";
    for (uint32_t k = 0; k < n; ++k) lengths += " " + Hex(Node(s, k)->length);
    EXPECT_EQ(ref[m], lengths);
    EXPECT_EQ(ref[m + 1], "total " + Hex(S(s)->length));
    GOSplineBox& b = S(s)->box;
    EXPECT_EQ(ref[m + 2], "box " + Hex(b.min[0]) + " " + Hex(b.min[1]) + " " + Hex(b.min[2]) + " " + Hex(b.max[0]) +
                              " " + Hex(b.max[1]) + " " + Hex(b.max[2]));
    EXPECT_EQ(ref[m + 3], "radius " + Hex(S(s)->radius));
    // A second rebuild is bit-identical and keeps the arrays.
    std::vector<uint8_t> before(vel::mem::at<uint8_t>(S(s)->samples), vel::mem::at<uint8_t>(S(s)->samples) + 16 * m);
    uint32_t samples = S(s)->samples, boxes = S(s)->segmentBoxes, stamp = S(s)->stamp;
    Call(&vel_GOSpline_Rebuild, s, n, c.per);
    EXPECT_EQ(S(s)->samples, samples);
    EXPECT_EQ(S(s)->segmentBoxes, boxes);
    EXPECT_EQ(S(s)->stamp, stamp + 1);
    EXPECT_EQ(0, std::memcmp(before.data(), vel::mem::at<uint8_t>(samples), before.size()));
  }
}

TEST_F(SplineTest, SegmentBoxesFollowTheBoxStride) {
  // Open N=2 S=0: one box over both samples; node 1 takes the whole length.
  uint32_t a = Straight({{0, 0, 0}, {3, 0, 0}}, 0, false);
  EXPECT_EQ(S(a)->segmentCount, 1u);
  EXPECT_EQ(Box(a, 0)->min[0], 0.0f);
  EXPECT_EQ(Box(a, 0)->max[0], 3.0f);
  EXPECT_EQ(Node(a, 0)->length, 0.0f);
  EXPECT_EQ(Node(a, 1)->length, 3.0f);
  // Open N=3 S=2: D = 4, box 0 samples 0..4, box 1 samples 4..6.
  uint32_t b = Straight({{0, 0, 0}, {3, 0, 0}, {3, 3, 0}}, 2, false);
  ASSERT_EQ(S(b)->sampleCount, 7u);
  const float y4 = Sample(b, 4)->pos[1];  // sample 4 = (3, 1, 0) up to rounding
  EXPECT_EQ(Box(b, 0)->max[0], 3.0f);
  EXPECT_EQ(Box(b, 0)->max[1], y4);
  EXPECT_EQ(Box(b, 1)->min[1], y4);
  EXPECT_EQ(Box(b, 1)->max[1], 3.0f);
  // Closed N=3 S=1: D = 2; the closing chord counts in L, box 2 takes sample 0.
  uint32_t c = Straight({{0, 0, 0}, {6, 0, 0}, {6, 6, 0}}, 1, true);
  ASSERT_EQ(S(c)->sampleCount, 6u);
  EXPECT_EQ(Sample(c, 4)->distance, 12.0f);  // node 2
  EXPECT_EQ(Sample(c, 5)->distance, 12.0f + std::sqrt(18.0f));
  EXPECT_EQ(S(c)->length, Sample(c, 5)->distance + std::sqrt(18.0f));
  EXPECT_EQ(Box(c, 2)->min[0], 0.0f);
  EXPECT_EQ(Box(c, 2)->max[0], 6.0f);
  EXPECT_EQ(Box(c, 2)->min[1], 0.0f);
  // Coincident nodes: zero chords, a point box and radius 0.
  uint32_t d = Straight({{3, 3, 3}, {3, 3, 3}}, 1, false);
  EXPECT_EQ(S(d)->length, 0.0f);
  EXPECT_EQ(Node(d, 1)->length, 0.0f);
  EXPECT_EQ(S(d)->radius, 0.0f);
}

TEST_F(SplineTest, RebuildOutsideTheLimitsLeavesAnEmptyTable) {
  struct Case {
    const char* name;
    std::vector<P3> points;
    uint32_t n, per;
    bool closed;
  } cases[] = {
      {"open with one node", {{0, 0, 0}}, 1, 1, false},
      {"no nodes", {{0, 0, 0}}, 0, 1, true},
      {"S + 1 = 0", {{0, 0, 0}, {3, 0, 0}}, 2, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t s = Straight({{0, 0, 0}, {3, 0, 0}}, 1, c.closed);  // a table to lose
    ASSERT_NE(S(s)->samples, 0u);
    logs_.Clear();
    Call(&vel_GOSpline_Rebuild, s, c.n, c.per);
    EXPECT_EQ(S(s)->sampleCount, 0u);
    EXPECT_EQ(S(s)->samples, 0u);
    EXPECT_EQ(S(s)->segmentCount, 0u);
    EXPECT_EQ(S(s)->length, 0.0f);
    EXPECT_TRUE(logs_.Contains("cannot be sampled"));
    // Queries answer 0.0 / -1.0 and write nothing.
    uint32_t out = Vec(7, 7, 7), cursor = Vec(7, 7, 7);
    Call(&vel_GOSpline_GetPos, s, 1.0f, out, out, cursor);
    EXPECT_EQ(Get(out), (P3{7, 7, 7}));
    EXPECT_EQ(Get(cursor), (P3{7, 7, 7}));
    ctx().f1 = 5.0;
    Call(&vel_GOSpline_GetNearestPoint, s, Vec(1, 1, 1), Vec(0, 0, 0), out, out);
    EXPECT_EQ(ctx().f1, 0.0);
    EXPECT_EQ(Get(out), (P3{7, 7, 7}));
    Call(&vel_GOSpline_ContactWithSphere, s, Vec(0, 0, 0, 100));
    EXPECT_EQ(ctx().f1, -1.0);
  }
}

TEST_F(SplineTest, WorldCacheIsRebuiltOnceAfterInvalidation) {
  uint32_t s = Straight({{0, 0, 0}, {6, 0, 0}}, 1, false);
  EXPECT_EQ(Call<uint32_t>(&vel_GOSpline_UpdateWorldCache, s), 1u);
  EXPECT_EQ(Call<uint32_t>(&vel_GOSpline_UpdateWorldCache, s), 0u);
  Go(s)->world[3][0] = 10.0f;
  Call(&vel_GOSpline_InvalidateWorldCache, s);
  EXPECT_EQ(S(s)->splineFlags & sl::kWorldCacheStale, sl::kWorldCacheStale);
  EXPECT_EQ(Call<uint32_t>(&vel_GOSpline_UpdateWorldCache, s), 1u);
  EXPECT_EQ(S(s)->world[3][0], 10.0f);
  EXPECT_EQ(S(s)->inverse[3][0], -10.0f);
  EXPECT_EQ(S(s)->centre[0], 13.0f);
  EXPECT_EQ(S(s)->radius, 3.0f);
  S(s)->centre[0] = 99.0f;
  EXPECT_EQ(Call<uint32_t>(&vel_GOSpline_UpdateWorldCache, s), 0u);
  EXPECT_EQ(S(s)->centre[0], 99.0f);
  // A point box: below the threshold no square root, radius 0.
  uint32_t p = Straight({{3, 3, 3}, {3, 3, 3}}, 0, false);
  Call(&vel_GOSpline_InvalidateWorldCache, p);
  Call(&vel_GOSpline_UpdateWorldCache, p);
  EXPECT_EQ(S(p)->radius, 0.0f);
}

TEST_F(SplineTest, GetPosAtTheEndsInsideAndAcrossTheClosingChord) {
  // Open: (0,0,0) -> (8,0,0) -> (8,8,0), S = 3: samples every 2 units.
  uint32_t s = Straight({{0, 0, 0}, {8, 0, 0}, {8, 8, 0}}, 3, false);
  Go(s)->world[3][2] = 1.0f;  // the results come through the world matrix
  Call(&vel_GOSpline_InvalidateWorldCache, s);
  uint32_t out = Vec(0, 0, 0), tan = Vec(0, 0, 0), cursor = Alloc(12);
  const uint32_t key = s + S(s)->stamp;
  for (float d : {0.0f, -5.0f}) {
    Call(&vel_GOSpline_GetPos, s, d, out, tan, cursor);
    EXPECT_EQ(Get(out), (P3{0, 0, 1}));
    EXPECT_EQ(Get(tan), (P3{1, 0, 0}));
    EXPECT_EQ(Load<float>(cursor), 0.0f);
    EXPECT_EQ(Load<uint32_t>(cursor + 4), 0u);
    EXPECT_EQ(Load<uint32_t>(cursor + 8), key);
  }
  Call(&vel_GOSpline_GetPos, s, 16.0f, out, tan, cursor);
  EXPECT_EQ(Get(out), (P3{8, 8, 1}));
  EXPECT_EQ(Get(tan), (P3{0, 1, 0}));
  EXPECT_EQ(Load<float>(cursor), 16.0f);
  EXPECT_EQ(Load<uint32_t>(cursor + 4), 8u);
  Call(&vel_GOSpline_GetPos, s, 11.0f, out, tan, cursor);
  EXPECT_EQ(Get(out), (P3{8, 3, 1}));
  EXPECT_EQ(Load<uint32_t>(cursor + 4), 5u);
  // A sample's exact distance finds that sample.
  EXPECT_EQ(Call<uint32_t>(&vel_GOSpline_FindSample, s, 6.0f, 0u, 8u), 3u);
  EXPECT_EQ(Call<uint32_t>(&vel_GOSpline_FindSample, s, 8.0f, 0u, 8u), 4u);
  // Closed square of side 6, S = 1: between the last sample and L the
  // position runs towards sample 0; at L it is the start.
  uint32_t c = Straight({{0, 0, 0}, {6, 0, 0}, {6, 6, 0}, {0, 6, 0}}, 1, true);
  ASSERT_EQ(S(c)->length, 24.0f);
  Call(&vel_GOSpline_GetPos, c, 22.5f, out, 0u, 0u);
  EXPECT_EQ(Get(out), (P3{0, 1.5f, 0}));
  Call(&vel_GOSpline_GetPos, c, 24.0f, out, 0u, cursor);
  EXPECT_EQ(Get(out), (P3{0, 0, 0}));
  EXPECT_EQ(Load<uint32_t>(cursor + 4), 0u);
}

TEST_F(SplineTest, CursorNarrowsTheSearchAndForeignCursorsAreIgnored) {
  std::vector<P3> pts;
  for (int i = 0; i < 9; ++i) pts.push_back({3.0f * i, 0, 0});
  uint32_t s = Straight(pts, 2, false);  // samples every 1 unit, M = 25
  uint32_t cursor = Alloc(12), out = Vec(0, 0, 0), plain = Vec(0, 0, 0);
  for (float d = 0.25f; d < 24.0f; d += 0.5f) {
    Call(&vel_GOSpline_GetPos, s, d, out, 0u, cursor);
    Call(&vel_GOSpline_GetPos, s, d, plain, 0u, 0u);
    EXPECT_EQ(Get(out), Get(plain)) << d;
    EXPECT_EQ(Load<uint32_t>(cursor + 4), static_cast<uint32_t>(d)) << d;
  }
  // Backward from index 0 of a spline with M >= 4: only samples 0..2 are
  // searched, so a distance beyond them ends at sample 1 (the search's
  // lower half never reaches hi).
  Store<float>(cursor, 5.0f);
  Store<uint32_t>(cursor + 4, 0);
  Call(&vel_GOSpline_GetPos, s, 4.5f, out, 0u, cursor);
  EXPECT_EQ(Load<uint32_t>(cursor + 4), 1u);
  // A cursor of another spline, or from before a rebuild, is ignored and overwritten.
  uint32_t other = Straight(pts, 2, false);
  Store<float>(cursor, 0.0f);
  Store<uint32_t>(cursor + 4, 20);
  Store<uint32_t>(cursor + 8, other + S(other)->stamp);
  Call(&vel_GOSpline_GetPos, s, 3.5f, out, 0u, cursor);
  EXPECT_EQ(Load<uint32_t>(cursor + 4), 3u);
  EXPECT_EQ(Load<uint32_t>(cursor + 8), s + S(s)->stamp);
  Call(&vel_GOSpline_Rebuild, s, 9u, 2u);
  Store<float>(cursor, 0.0f);
  Store<uint32_t>(cursor + 4, 20);
  Store<uint32_t>(cursor + 8, s + S(s)->stamp - 1);
  Call(&vel_GOSpline_GetPos, s, 3.5f, out, 0u, cursor);
  EXPECT_EQ(Load<uint32_t>(cursor + 4), 3u);
  // A cursor left at the last sample and a backward query stay in the table.
  Call(&vel_GOSpline_GetPos, s, 24.0f, out, 0u, cursor);
  ASSERT_EQ(Load<uint32_t>(cursor + 4), 24u);
  Call(&vel_GOSpline_GetPos, s, 23.5f, out, 0u, cursor);
  EXPECT_EQ(Load<uint32_t>(cursor + 4), 23u);
}

TEST_F(SplineTest, NearestPointCases) {
  uint32_t s = Straight({{0, 0, 0}, {6, 0, 0}, {6, 6, 0}}, 2, false);  // L = 12
  uint32_t ones = Vec(1, 1, 1), out = Vec(0, 0, 0), tan = Vec(0, 0, 0);
  Call(&vel_GOSpline_GetNearestPoint, s, ones, Vec(-5, 1, 0), out, tan);
  EXPECT_EQ(ctx().f1, 0.0);
  EXPECT_EQ(Get(out), (P3{0, 0, 0}));
  Call(&vel_GOSpline_GetNearestPoint, s, ones, Vec(6, 20, 0), out, tan);
  EXPECT_EQ(ctx().f1, 1.0);
  EXPECT_EQ(Get(out), (P3{6, 6, 0}));
  Call(&vel_GOSpline_GetNearestPoint, s, ones, Vec(3, 1, 0), out, tan);
  EXPECT_EQ(ctx().f1, 0.25);
  EXPECT_EQ(Get(out), (P3{3, 0, 0}));
  EXPECT_EQ(Get(tan), (P3{1, 0, 0}));
  // Zero weights: every sample equally near, sample 0 wins.
  Call(&vel_GOSpline_GetNearestPoint, s, Vec(0, 0, 0), Vec(6, 6, 0), out, 0u);
  EXPECT_EQ(ctx().f1, 0.0);
  // Closed: a point just before sample 0 clamps to 0.0.
  uint32_t c = Straight({{0, 0, 0}, {6, 0, 0}, {6, 6, 0}, {0, 6, 0}}, 1, true);
  Call(&vel_GOSpline_GetNearestPoint, c, ones, Vec(-1, 0.5f, 0), out, 0u);
  EXPECT_EQ(ctx().f1, 0.0);
}

TEST_F(SplineTest, SphereSegmentIntersection) {
  struct Case {
    const char* name;
    P3 a, d;
    float cx, r;
    uint32_t hit;
    float e;
  } cases[] = {
      {"enters", {0, 0, 0}, {10, 0, 0}, 5, 1, 1, 4},
      {"starts inside", {5, 0, 0}, {10, 0, 0}, 5, 1, 0, -1},
      {"moving away", {7, 0, 0}, {10, 0, 0}, 5, 1, 0, 0},
      {"ends before", {0, 0, 0}, {3, 0, 0}, 5, 1, 0, 4},
      {"reaches exactly", {0, 0, 0}, {4, 0, 0}, 5, 1, 1, 4},
      {"misses", {0, 2, 0}, {10, 0, 0}, 5, 1, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t e = Vec(0, 0, 0);
    uint32_t hit = Call<uint32_t>(&vel_BUSphere_IntersectSegment, Vec(c.cx, 0, 0, c.r), Vec(c.a[0], c.a[1], c.a[2]),
                                  Vec(c.d[0], c.d[1], c.d[2]), e);
    EXPECT_EQ(hit, c.hit) << c.name;
    if (c.e != 0.0f) EXPECT_EQ(Load<float>(e), c.e) << c.name;
  }
}

TEST_F(SplineTest, ContactWithSphere) {
  uint32_t s = Straight({{0, 0, 0}, {6, 0, 0}, {6, 6, 0}}, 2, false);  // L = 12
  Call(&vel_GOSpline_UpdateWorldCache, s);
  Call(&vel_GOSpline_ContactWithSphere, s, Vec(100, 0, 0, 1));
  EXPECT_EQ(ctx().f1, -1.0);
  // First contact on the second segment, at x = 6, y = 3 - 1.
  Call(&vel_GOSpline_ContactWithSphere, s, Vec(6, 3, 0, 1));
  EXPECT_EQ(ctx().f1, double(8.0f / 12.0f));
  // Touching only the line from the last sample (6, 6) back to sample 0 of
  // an open spline (inside segment box 0): no contact.
  Call(&vel_GOSpline_ContactWithSphere, s, Vec(1.2f, 0.8f, 0, 0.3f));
  EXPECT_EQ(ctx().f1, -1.0);
  // On a closed spline the chord from its last sample (2, 2) to sample 0 is
  // real: the contact is on it.
  uint32_t c = Straight({{0, 0, 0}, {6, 0, 0}, {6, 6, 0}}, 2, true);
  Call(&vel_GOSpline_UpdateWorldCache, c);
  ASSERT_EQ(S(c)->sampleCount, 9u);
  Call(&vel_GOSpline_ContactWithSphere, c, Vec(1.2f, 0.8f, 0, 0.3f));
  EXPECT_GT(ctx().f1, Sample(c, 8)->distance / S(c)->length);
  EXPECT_LT(ctx().f1, 1.0);
  // A sphere holding a chord's start but not its end: the chord before it
  // (ending inside) reports the contact.
  Call(&vel_GOSpline_ContactWithSphere, s, Vec(2, 0, 0, 0.5f));
  EXPECT_EQ(ctx().f1, double(1.5f / 12.0f));
}

TEST_F(SplineTest, ReadNodesTakesGeometryAndOptionalNodeData) {
  constexpr uint32_t kDataRead = 0x820DEB48u;
  Double(kDataRead, &RecordRoutine<kDataRead>);
  rec_.effects[kDataRead] = [this](PPCContext& c, uint8_t*) { Store<uint32_t>(c.r6.u32, 0xDA7Au); };
  std::string script = "chunk 2500\n";
  const float nodes[3][3] = {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}};
  for (int k = 0; k < 3; ++k) {
    script += "chunk 2503\nchunk 1\n";
    for (int h = 0; h < 3; ++h) {  // in, pos, out
      for (int c = 0; c < 3; ++c) {
        float v = nodes[k][c];
        if (h == 0) v = v + (nodes[(k + 2) % 3][c] - v) / 3.0f;
        if (h == 2) v = v + (nodes[(k + 1) % 3][c] - v) / 3.0f;
        char t[32];
        std::snprintf(t, sizeof t, "u32 %u\n", std::bit_cast<uint32_t>(v));
        script += t;
      }
    }
    script += "end\n";
    if (k == 1) script += "chunk 5009\nu32 1\nend\n";
    script += "end\n";
  }
  script += "end\n";
  std::vector<uint8_t> bytes = WriteChunks(script);
  uint32_t data = Alloc(static_cast<uint32_t>(bytes.size()));
  std::memcpy(vel::mem::at<uint8_t>(data), bytes.data(), bytes.size());
  uint32_t stream = Alloc(sizeof(BUMemStream));
  LayoutMemStream(stream, data, static_cast<uint32_t>(bytes.size()));
  uint32_t container = Alloc(sizeof(LDChunk)), first = Alloc(sizeof(LDChunk));
  ASSERT_EQ(CallAt<uint32_t>(0x82161098u, container, stream), 1u);
  ASSERT_EQ(CallAt<uint32_t>(0x82161118u, container, first, stream), 1u);
  uint32_t s = NewSpline();
  S(s)->nodeCount = 3;
  S(s)->perSegment = 1;
  Call(&vel_GOSpline_ReadNodes, s, container, first, stream);
  ASSERT_NE(S(s)->nodes, 0u);
  EXPECT_EQ(Node(s, 2)->pos[1], 3.0f);
  EXPECT_EQ(Node(s, 1)->out[1], 1.0f);
  EXPECT_EQ(Node(s, 0)->data, 0u);
  EXPECT_EQ(Node(s, 1)->data, 0xDA7Au);
  EXPECT_EQ(Node(s, 2)->data, 0u);
  EXPECT_EQ(rec_.To(kDataRead).size(), 1u);
  EXPECT_EQ(S(s)->sampleCount, 5u);
  EXPECT_EQ(S(s)->length, 6.0f);
}

TEST_F(SplineTest, DestroyReleasesNodeDataAndReturnsTheSlot) {
  uint32_t s = Straight({{0, 0, 0}, {3, 0, 0}, {3, 3, 0}}, 1, false);
  Node(s, 1)->data = 0x1234;
  uint32_t used = Pool(vel::logic::pools::kSpline)->usedCount;
  rec_.calls.clear();
  EXPECT_EQ(Call<uint32_t>(&vel_GOSpline_DeletingDestroy, s, 1u), s);
  std::vector<uint32_t> released;
  for (const auto& c : rec_.To(logic_test::kDestroyType)) released.push_back(c.r[0]);
  released.resize(3);  // then the common destructor releases the record's own
  EXPECT_EQ(released, (std::vector<uint32_t>{0, 0x1234, 0}));
  EXPECT_EQ(Pool(vel::logic::pools::kSpline)->usedCount, used - 1);
}

}  // namespace
}  // namespace tavel::test
