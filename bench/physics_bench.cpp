// The integration pass over free rigid bodies (vel_PhysicsWorld_IntegrateObjects:
// the per-object table calls, step forces, velocity and transform integration
// on guest records) against a host loop doing the same velocity and transform
// integration with Eigen on host floats, for 1000 and 4000 bodies in one run
// so the ratios hold on a noisy machine. Items are bodies.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "base/thread_data.h"
#include "body_fixture.h"
#include "physics/bodies/body_head.h"
#include "physics/world/world_passes.h"
#include "physics/world/world_step.h"

namespace {

namespace pw = vel::physics::world;
namespace bd = vel::physics::body;

constexpr float kDt = 1.0f / 60.0f;

struct HostBody {
  Eigen::Vector3f x, v, w, g;
  Eigen::Quaternionf q;
  float inverseMass, linearDamping, angularDamping;
};

// The post-step of the body's own table (not built yet): its first call,
// the accumulator clear, stands in for it.
void BenchPostStep(PPCContext& ctx, uint8_t* base) { vel::guest::Call(&vel_PSBody_ClearForceAccumulators, ctx, base, ctx.r3.u32); }

class IntegrateBench : public tavel::test::BodyTest {
 public:
  IntegrateBench() {
    SetUp();
    Double(0x82219568u, &BenchPostStep);
    Store<float>(pw::kEngineTimeScale, 1.0f);
    auto* t = vel::base::Rec<MTStaticThreadData>(base(), vel::base::ThreadData(ctx(), base()));
    t->scratchBase = Alloc(512u << 10);
    t->scratchCapacity = 512u << 10;
    t->scratchUsed = 0;
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (uint32_t i = 0; i < 4000; ++i) {
      uint32_t b = NewBody();
      B(b)->table = bd::kBodyClass;
      B(b)->object.table = bd::kBodyObjectClass;
      B(b)->object.timeFactor = 1.0f;
      SetVec(B(b)->params.gravity, {0, -9.81f, 0});
      SetVec(B(b)->linearVelocity, {u(rng), u(rng), u(rng)});
      SetVec(B(b)->angularVelocity, {2 * u(rng), 2 * u(rng), 2 * u(rng)});
      B(b)->linearDampingFactor = 0.999f;
      B(b)->angularDampingFactor = 0.998f;
      bodies_.push_back(b);
      HostBody h;
      h.x = Eigen::Vector3f::Zero();
      h.v = GetVec(B(b)->linearVelocity);
      h.w = GetVec(B(b)->angularVelocity);
      h.g = {0, -9.81f, 0};
      h.q = Eigen::Quaternionf::Identity();
      h.inverseMass = 1.0f;
      h.linearDamping = 0.999f;
      h.angularDamping = 0.998f;
      host_.push_back(h);
    }
    list_ = Alloc(4 * 4000);
    for (uint32_t i = 0; i < 4000; ++i) Store<uint32_t>(list_ + 4 * i, bodies_[i] + 776);
    auto* w = vel::base::Rec<PhysicsWorld>(base(), pw::kWorld);
    w->objectList = pw::kWorld + 108;
    w->stepSoftList = pw::kWorld + 12;
    w->objects.data = list_;
  }
  void TestBody() override {}
  void Run(uint32_t n) {
    vel::base::Rec<PhysicsWorld>(base(), pw::kWorld)->objects.count = n;
    Call(&vel_PhysicsWorld_IntegrateObjects, kDt);
  }
  std::vector<uint32_t> bodies_;
  std::vector<HostBody> host_;
  uint32_t list_ = 0;
};

IntegrateBench& Bench() {
  static IntegrateBench* bench = new IntegrateBench;  // lives as long as the process
  return *bench;
}

void BM_GuestIntegrateObjects(benchmark::State& state) {
  IntegrateBench& b = Bench();
  const auto n = uint32_t(state.range(0));
  for (auto _ : state) b.Run(n);
  state.SetItemsProcessed(state.iterations() * n);
}

// The same work on host floats: gravity into the velocity, damping, the
// rotation by |w| dt about w, the translation by v dt.
void BM_EigenIntegrate(benchmark::State& state) {
  IntegrateBench& b = Bench();
  const auto n = size_t(state.range(0));
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) {
      HostBody& h = b.host_[i];
      h.v = (h.v + h.g * kDt) * h.linearDamping;
      h.w = h.w * h.angularDamping;
      const float s = h.w.norm();
      if (s > 0) h.q = (Eigen::Quaternionf(Eigen::AngleAxisf(s * kDt, h.w / s)) * h.q).normalized();
      h.x += h.v * kDt;
    }
    benchmark::DoNotOptimize(b.host_.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(n));
}

BENCHMARK(BM_EigenIntegrate)->Arg(1000)->Arg(4000);
BENCHMARK(BM_GuestIntegrateObjects)->Arg(1000)->Arg(4000);

}  // namespace

BENCHMARK_MAIN();
