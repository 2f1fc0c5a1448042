// Logic manager costs against their baselines, measured in the same run:
// a logic instance from its pool and back against a 160-byte block from the
// engine heap and back; resolving a live engine handle against a plain
// big-endian load of its slot's object word.
#include <benchmark/benchmark.h>

#include "logic_fixture.h"

namespace {

class Logic : public tavel::test::LogicTest {
 public:
  Logic() {
    SetUp();
    object_ = MakeGameObject();
    handle_ = HandleOf(object_);
  }
  void TestBody() override {}
  PPCContext& Ctx() { return ctx(); }
  uint8_t* Base() { return base(); }
  uint32_t handle_ = 0, object_ = 0;
};

Logic& TheLogic() {
  static Logic* logic = new Logic;  // lives as long as the process
  return *logic;
}

void BM_InstancePool(benchmark::State& state) {
  Logic& l = TheLogic();
  for (auto _ : state) {
    uint32_t slot = vel::guest::Call<uint32_t>(&vel_GLLogicInstance_PoolAlloc, l.Ctx(), l.Base());
    vel::guest::Call(&vel_GLLogicInstance_PoolFree, l.Ctx(), l.Base(), slot);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_InstancePool);

void BM_HeapBlock160(benchmark::State& state) {
  Logic& l = TheLogic();
  for (auto _ : state) {
    uint32_t block = vel::guest::Call<uint32_t>(&vel_MMMemoryMgr_Alloc, l.Ctx(), l.Base(), 160u, 16u, 0xFFFFFFFFu, 0u);
    vel::guest::Call(&vel_MMMemoryMgr_Free, l.Ctx(), l.Base(), kiln::memory::Load<uint32_t>(l.Base(), block - 8),
                     block - 16);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HeapBlock160);

void BM_HandleResolve(benchmark::State& state) {
  Logic& l = TheLogic();
  uint32_t found = 0;
  for (auto _ : state) {
    found += vel::guest::Call<uint32_t>(&vel_Handle_Resolve, l.Ctx(), l.Base(), l.handle_, 0u, 0u, 264u, 0u);
    benchmark::ClobberMemory();
  }
  if (found == 0) state.SkipWithError("the handle did not resolve");
}
BENCHMARK(BM_HandleResolve);

void BM_SlotLoad(benchmark::State& state) {
  Logic& l = TheLogic();
  uint32_t slot_word = 0x824E7284u + 8 * (l.handle_ >> 16) + 4;
  uint32_t found = 0;
  for (auto _ : state) {
    found += kiln::memory::Load<uint32_t>(l.Base(), slot_word);
    benchmark::ClobberMemory();
  }
  if (found == 0) state.SkipWithError("the slot holds no object");
}
BENCHMARK(BM_SlotLoad);

}  // namespace

BENCHMARK_MAIN();
