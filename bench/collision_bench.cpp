// Box against box: the engine's pair routine (vel_PSBoxShape_CollideBox:
// the 15-axis separation test, incident-face clipping and contact
// selection) against libccd's penetration routines (MPR, and GJK with EPA)
// on the same random overlapping pairs, in one run so the ratios hold on a
// noisy machine. The pair record's manifold has a contact threshold below
// any separation, so the engine routine computes every contact but stores
// none: both sides measure the geometry only. Items are box pairs.
#include <benchmark/benchmark.h>
#include <ccd/ccd.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "collision_fixture.h"
#include "physics/collision/shape_records.h"

namespace {

constexpr int kPairs = 1024;

struct HostBox {
  std::array<std::array<double, 3>, 3> axis;  // rows: the box's axes in world space
  std::array<double, 3> pos;
  std::array<double, 3> half;
};

// Random rotations (from random unit quaternions), half extents in
// [0.5, 2], and B's centre closer to A's than the sum of their smallest half
// extents, so every pair overlaps.
std::vector<std::pair<HostBox, HostBox>> MakePairs() {
  std::mt19937 rng(47);
  std::uniform_real_distribution<double> unit(-1, 1), half(0.5, 2.0), frac(0.0, 0.9);
  auto box = [&](std::array<double, 3> pos) {
    double q[4], n = 0;
    for (double& c : q) c = unit(rng), n += c * c;
    n = std::sqrt(n);
    for (double& c : q) c /= n;
    double w = q[0], x = q[1], y = q[2], z = q[3];
    HostBox b;
    b.axis = {{{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
               {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
               {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}}};
    b.pos = pos;
    b.half = {half(rng), half(rng), half(rng)};
    return b;
  };
  std::vector<std::pair<HostBox, HostBox>> pairs;
  for (int i = 0; i < kPairs; ++i) {
    HostBox a = box({0, 0, 0});
    HostBox b = box({0, 0, 0});
    double reach = std::min({a.half[0], a.half[1], a.half[2]}) + std::min({b.half[0], b.half[1], b.half[2]});
    double d[3], n = 0;
    for (double& c : d) c = unit(rng), n += c * c;
    double len = frac(rng) * reach / std::sqrt(n);
    for (int k = 0; k < 3; ++k) b.pos[k] = d[k] * len;
    pairs.push_back({a, b});
  }
  return pairs;
}

// libccd's support: the box corner farthest along the direction.
void BoxSupport(const void* obj, const ccd_vec3_t* dir, ccd_vec3_t* out) {
  const auto* b = static_cast<const HostBox*>(obj);
  double p[3] = {b->pos[0], b->pos[1], b->pos[2]};
  for (int i = 0; i < 3; ++i) {
    double along = b->axis[i][0] * dir->v[0] + b->axis[i][1] * dir->v[1] + b->axis[i][2] * dir->v[2];
    double s = along >= 0 ? b->half[i] : -b->half[i];
    for (int k = 0; k < 3; ++k) p[k] += s * b->axis[i][k];
  }
  ccdVec3Set(out, p[0], p[1], p[2]);
}

void BoxCenter(const void* obj, ccd_vec3_t* out) {
  const auto* b = static_cast<const HostBox*>(obj);
  ccdVec3Set(out, b->pos[0], b->pos[1], b->pos[2]);
}

// Guest memory with the collision tests' set-up, the pairs as guest box
// shapes, and a pair record whose manifold keeps nothing.
class BoxBench : public tavel::test::CollisionTest {
 public:
  BoxBench() {
    SetUp();
    pairs_ = MakePairs();
    uint32_t a = MakeBody(0.5f, 1), b = MakeBody(0.5f, 1);
    uint32_t m = NewManifold(a, b);
    M(m)->threshold = -1e30f;
    pair_ = Alloc(20);
    Rec<PSShapePairRecord>(pair_)->manifold = m;
    Rec<PSShapePairRecord>(pair_)->respond = 1;
    for (const auto& [ha, hb] : pairs_) guest_.push_back({Guest(ha), Guest(hb)});
  }
  void TestBody() override {}
  uint32_t Guest(const HostBox& h) {
    uint32_t s = Alloc(192);
    Call(&vel_PSTransform_Construct, s);
    auto* box = Rec<PSBoxShape>(s);
    box->base.type = vel::physics::kShapeBox;
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) box->base.world[4 * i + k] = float(h.axis[i][k]);
      box->base.world[12 + i] = float(h.pos[i]);
      box->halfExtents[i] = float(h.half[i]);
    }
    return s;
  }
  PPCContext& context() { return ctx(); }
  uint8_t* membase() { return base(); }

  std::vector<std::pair<HostBox, HostBox>> pairs_;
  std::vector<std::pair<uint32_t, uint32_t>> guest_;
  uint32_t pair_ = 0;
};

BoxBench& Bench() {
  static BoxBench* bench = new BoxBench;  // lives as long as the process
  return *bench;
}

void BM_EngineCollideBox(benchmark::State& state) {
  BoxBench& b = Bench();
  PPCContext& ctx = b.context();
  uint8_t* base = b.membase();
  size_t i = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    const auto& [x, y] = b.guest_[i];
    hits += vel::guest::Call<uint32_t>(&vel_PSBoxShape_CollideBox, ctx, base, x, y, b.pair_);
    i = (i + 1) % b.guest_.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["contact_share"] = double(hits) / double(state.iterations());
}

template <bool kMpr>
void BM_CcdPenetration(benchmark::State& state) {
  BoxBench& b = Bench();
  ccd_t ccd;
  CCD_INIT(&ccd);
  ccd.support1 = BoxSupport;
  ccd.support2 = BoxSupport;
  ccd.center1 = BoxCenter;
  ccd.center2 = BoxCenter;
  ccd.max_iterations = 100;
  ccd.epa_tolerance = 1e-4;
  ccd.mpr_tolerance = 1e-4;
  size_t i = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    const auto& [x, y] = b.pairs_[i];
    ccd_real_t depth;
    ccd_vec3_t dir, pos;
    int r = kMpr ? ccdMPRPenetration(&x, &y, &ccd, &depth, &dir, &pos)
                 : ccdGJKPenetration(&x, &y, &ccd, &depth, &dir, &pos);
    hits += r == 0;
    benchmark::DoNotOptimize(depth);
    i = (i + 1) % b.pairs_.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["contact_share"] = double(hits) / double(state.iterations());
}

}  // namespace

BENCHMARK(BM_EngineCollideBox);
BENCHMARK_TEMPLATE(BM_CcdPenetration, true)->Name("BM_CcdMprPenetration");
BENCHMARK_TEMPLATE(BM_CcdPenetration, false)->Name("BM_CcdGjkEpaPenetration");
BENCHMARK_MAIN();
