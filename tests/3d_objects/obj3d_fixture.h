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

  // A 3D object record (in an 832-byte block) with its own instance data.
  uint32_t NewObject() {
    const uint32_t o = Alloc(832), d = Alloc(288);
    std::memset(R<uint8_t>(o), 0, 832);
    Call(&vel_3dObjInstanceData_Init, d);
    R<Obj3d>(o)->go.type = 258u;
    R<Obj3d>(o)->go.bone = 0xFF;
    R<Obj3d>(o)->go.handle = 0xFFFFFFFFu;
    R<Obj3d>(o)->ownInstanceData = d;
    R<Obj3d>(o)->instanceData = d;
    SetMatrix(o + 32, Diag(1));
    SetMatrix(o + 96, Diag(1));
    return o;
  }
  // A plain game object (type 257) that can be a child.
  uint32_t NewGameObject() {
    const uint32_t o = Alloc(288);
    std::memset(R<uint8_t>(o), 0, 288);
    R<GOGameObj>(o)->type = 257u;
    R<GOGameObj>(o)->bone = 0xFF;
    return o;
  }
  // Puts `child` at the head of `parent`'s child list.
  void Link(uint32_t parent, uint32_t child) {
    R<GOGameObj>(child)->parent = parent;
    R<GOGameObj>(child)->nextSibling = R<GOGameObj>(parent)->firstChild;
    R<GOGameObj>(parent)->firstChild = child;
  }
  struct M4 {
    float m[4][4];
  };
  static M4 Diag(float s, float tx = 0, float ty = 0, float tz = 0) {
    return {{{s, 0, 0, 0}, {0, s, 0, 0}, {0, 0, s, 0}, {tx, ty, tz, 1}}};
  }
  void SetMatrix(uint32_t at, const M4& m) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) Store<float>(at + 16 * r + 4 * c, m.m[r][c]);
  }
  void ExpectMatrix(uint32_t at, const M4& want) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(Load<float>(at + 16 * r + 4 * c), want.m[r][c]) << r << "," << c;
  }
  // A class table whose every slot records its calls (slot n).
  uint32_t RecordingTable() {
    const uint32_t t = Alloc(4 * kRecordingSlots);
    FillRecordingTable(base(), t, std::make_index_sequence<kRecordingSlots>{});
    return t;
  }

  CallRecorder recorder_;
};

}  // namespace tavel::test
