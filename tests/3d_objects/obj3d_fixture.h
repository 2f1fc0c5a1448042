// Shared set-up of the 3D object tests: the engine's memory manager, the
// three node pools started as the game-object framework starts them (small
// counts where a test asks), and recording doubles for neighbours reached by
// name.
#pragma once

#include <cstring>

#include "3d_objects/records.h"
#include "base/record.h"
#include "call_recorder.h"
#include "engine_fixture.h"
#include "kiln/function_registry.h"

namespace tavel::test {

class Obj3dTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
    g_recorder = &recorder_;
    for (const auto* row : {&vel::objects3d::kObjectPool, &vel::objects3d::kInstanceDataPool,
                            &vel::objects3d::kColorKeyPool}) {
      std::memset(static_cast<void*>(Pool(row->descriptor)), 0, sizeof(vel::memory::BUPool));
      Pool(row->descriptor)->lock.spinCount = 4000u;
    }
  }
  void TearDown() override {
    g_recorder = nullptr;
    EngineTest::TearDown();
  }
  vel::memory::BUPool* Pool(uint32_t descriptor) { return vel::base::Rec<vel::memory::BUPool>(base(), descriptor); }
  vel::memory::BUPoolPage* Page(uint32_t page) { return vel::base::Rec<vel::memory::BUPoolPage>(base(), page); }
  void StartPool(const vel::memory::PoolRow& row, uint32_t initial, uint32_t growth) {
    vel::memory::StartUpPool(ctx(), base(), row, initial, growth);
  }
  // Puts `fn` at the guest address of a neighbour reached by name (giving
  // the name a synthetic address while nothing is registered under it).
  void DoubleName(const char* name, PPCFunc* fn) {
    if (kiln::runtime::GuestAddressOfName(name) == 0) {
      kiln::runtime::AssignSyntheticAddress(name, fn);
    } else {
      Double(kiln::runtime::GuestAddressOfName(name), fn);
    }
  }
  template <typename T>
  T* R(uint32_t address) {
    return vel::base::Rec<T>(base(), address);
  }

  CallRecorder recorder_;
};

}  // namespace tavel::test
