// Skinning 10,000 vertices with four influences each over 64 bones
// (positions, normals and tangents) through vel_3dObj_SkinVertices, against
// a plain host loop doing the same arithmetic on the same data in host
// arrays, measured in the same run. The counter ratio is the guest routine's
// time over the host loop's.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "obj3d_fixture.h"

namespace {

constexpr uint32_t kVertices = 10000, kBones = 64;

class Skinning : public tavel::test::Obj3dTest {
 public:
  Skinning() {
    SetUp();
    SetTuning("mesh vertex: byte weight scale W", 1.0f / 255.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    object_ = NewObject();
    const uint32_t skeleton = Alloc(96), descriptors = Alloc(kBones * 148), bones = Alloc(kBones * 144);
    Store<uint32_t>(skeleton + 80, kBones);
    Store<uint32_t>(skeleton + 76, descriptors);
    host_bind_.resize(kBones);
    host_bone_.resize(kBones);
    for (uint32_t j = 0; j < kBones; ++j) {
      M4 a = Diag(1, unit(rng), unit(rng), unit(rng)), b = Diag(1.0f + 0.1f * unit(rng), unit(rng), unit(rng), 0);
      a.m[0][1] = 0.1f * unit(rng), b.m[1][2] = 0.1f * unit(rng);
      SetMatrix(descriptors + 148 * j + 64, a);
      SetMatrix(bones + 144 * j, b);
      host_bind_[j] = a, host_bone_[j] = b;
    }
    auto* d = R<Obj3dInstanceData>(R<Obj3d>(object_)->instanceData);
    d->skeleton = skeleton;
    d->bones = bones;
    records_ = Alloc(44 * kVertices);
    host_records_.resize(kVertices);
    for (uint32_t v = 0; v < kVertices; ++v) {
      HostRecord& h = host_records_[v];
      for (float& f : h.f) f = unit(rng);
      for (int k = 0; k < 4; ++k) h.index[k] = uint8_t(rng() % kBones);
      h.weight[0] = 100, h.weight[1] = 80, h.weight[2] = 50, h.weight[3] = 25;
      for (uint32_t i = 0; i < 9; ++i) Store<float>(records_ + 44 * v + 4 * i, h.f[i]);
      for (uint32_t k = 0; k < 4; ++k) {
        Store<uint8_t>(records_ + 44 * v + 36 + k, h.index[k]);
        Store<uint8_t>(records_ + 44 * v + 40 + k, h.weight[k]);
      }
    }
    matrix_ = Alloc(64);
    SetMatrix(matrix_, Diag(1, 5, 6, 7));
    host_matrix_ = Diag(1, 5, 6, 7);
    pos_ = Alloc(12 * kVertices), nrm_ = Alloc(12 * kVertices), tan_ = Alloc(12 * kVertices);
    host_out_.resize(size_t{kVertices} * 9);
  }
  void TestBody() override {}
  void Guest() {
    vel::guest::Call(&vel_3dObj_SkinVertices, ctx(), base(), object_, pos_, nrm_, tan_, kVertices, records_,
                     matrix_);
  }
  // The same arithmetic on host arrays (native floats, no byte swaps).
  void Host() {
    std::array<M4, kBones> s;
    for (uint32_t j = 0; j < kBones; ++j) {
      for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c) {
          const auto& a = host_bind_[j].m;
          const auto& b = host_bone_[j].m;
          s[j].m[i][c] = a[i][0] * b[0][c] + a[i][1] * b[1][c] + a[i][2] * b[2][c] + a[i][3] * b[3][c];
        }
    }
    const auto& m = host_matrix_.m;
    for (uint32_t v = 0; v < kVertices; ++v) {
      const HostRecord& h = host_records_[v];
      float acc[9] = {};
      for (int k = 0; k < 4; ++k) {
        const float w = h.weight[k] * (1.0f / 255.0f);
        if (w == 0.0f) break;
        const auto& x = s[h.index[k]].m;
        for (int part = 0; part < 3; ++part) {
          const float* in = h.f + 3 * part;
          const float t = part == 0 ? 1.0f : 0.0f;
          for (int c = 0; c < 3; ++c)
            acc[3 * part + c] += w * (in[0] * x[0][c] + in[1] * x[1][c] + in[2] * x[2][c] + t * x[3][c]);
        }
      }
      float* out = &host_out_[size_t{v} * 9];
      for (int part = 0; part < 3; ++part) {
        const float* in = acc + 3 * part;
        const float t = part == 0 ? 1.0f : 0.0f;
        for (int c = 0; c < 3; ++c) out[3 * part + c] = in[0] * m[0][c] + in[1] * m[1][c] + in[2] * m[2][c] + t * m[3][c];
      }
    }
    benchmark::DoNotOptimize(host_out_.data());
  }

 private:
  struct HostRecord {
    float f[9];
    uint8_t index[4], weight[4];
  };
  uint32_t object_ = 0, records_ = 0, matrix_ = 0, pos_ = 0, nrm_ = 0, tan_ = 0;
  std::vector<M4> host_bind_, host_bone_;
  M4 host_matrix_;
  std::vector<HostRecord> host_records_;
  std::vector<float> host_out_;
};

Skinning& TheSkinning() {
  static Skinning* s = new Skinning;  // lives as long as the process
  return *s;
}

template <typename F>
double SecondsPerRun(F&& f, int runs) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / runs;
}

void BM_SkinVertices(benchmark::State& state) {
  Skinning& s = TheSkinning();
  for (auto _ : state) {
    s.Guest();
    benchmark::ClobberMemory();
  }
  const double guest = SecondsPerRun([&] { s.Guest(); }, 20), host = SecondsPerRun([&] { s.Host(); }, 20);
  state.counters["ratio"] = guest / host;
}
BENCHMARK(BM_SkinVertices)->Unit(benchmark::kMillisecond);

void BM_SkinVerticesHostBaseline(benchmark::State& state) {
  Skinning& s = TheSkinning();
  for (auto _ : state) s.Host();
}
BENCHMARK(BM_SkinVerticesHostBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
