// Fixture for the logic manager: the engine base layer, the logic pools
// started with small counts, the resource and game-object neighbours doubled,
// and a fake game-logic module: the class lookup word names a test lookup
// that answers a test factory, whose logic objects have a recording class
// table (slots 0-5: r3 is the object, r4 the argument).
#pragma once

#include <cstring>
#include <thread>

#include "../engine_base/engine_fixture.h"
#include "../jobs/call_recorder.h"
#include "logic/logic.h"
#include "memory/pool_row.h"

namespace tavel::test {

namespace logic_test {
// Recorded targets of the doubles (routines keep their guest address).
inline constexpr uint32_t kLookup = 1, kFactory = 2;
inline constexpr uint32_t kResourceByHandle = 0x82087060u, kResourceRelease = 0x82172C38u,
                          kDestroyType = 0x820DE8D0u, kLeaveAllStates = 0x820DBD08u, kStartLogic = 0x820F0758u;
inline constexpr uint32_t kMissingHandle = 0x0BAD0BADu;  // the double finds no resource for it
}  // namespace logic_test

class LogicTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
    g_recorder = &rec_;
    using namespace logic_test;
    namespace lp = vel::logic::pools;
    StartUp(lp::kInstance, 4, 2);
    StartUp(lp::kMessage, 8, 4);
    StartUp(lp::kDelayed, 4, 2);
    resource_ = Alloc(0x100);
    std::memcpy(vel::mem::at<char>(resource_ + 0x4C), "TestClass", 10);
    Double(kResourceByHandle, &RecordRoutine<kResourceByHandle>);
    rec_.effects[kResourceByHandle] = [this](PPCContext& c, uint8_t*) {
      c.r3.u64 = c.r3.u32 == 0xFFFFFFFFu || c.r3.u32 == logic_test::kMissingHandle ? 0 : resource_;
    };
    Double(kResourceRelease, &RecordRoutine<kResourceRelease>);
    Double(kDestroyType, &RecordRoutine<kDestroyType>);
    Double(kLeaveAllStates, &RecordRoutine<kLeaveAllStates>);
    Store<uint32_t>(vel::logic::kClassLookupWord, Synthetic("logic test lookup", &RecordRoutine<kLookup>));
    factory_ = Synthetic("logic test factory", &RecordRoutine<kFactory>);
    rec_.effects[kLookup] = [this](PPCContext& c, uint8_t*) { c.r3.u64 = known_class_ ? factory_ : 0; };
    rec_.effects[kFactory] = [this](PPCContext& c, uint8_t*) { c.r3.u64 = MakeObject(object_flags_); };
    class_table_ = Alloc(4 * 8);
    FillRecordingTable(base(), class_table_, std::make_index_sequence<6>());
    // The engine context's locks and the handle table's start values, as
    // the engine's construction leaves them.
    for (uint32_t lock : {0x58u, 0x6Cu, 0x80u, 0x38D4u}) vel::base::InitLock(ctx(), base(), kE + lock, 4000);
    vel::base::InitLock(ctx(), base(), kHandleLock, 4000);
    for (uint32_t i = 0; i < 8192; ++i) Store<uint32_t>(kHandleSlots + 8 * i, 1);
    Store<uint32_t>(kHandleFree, 8192);
    Store<uint32_t>(kHandleHint, 0);
    Rec<MTStaticThreadData>(vel::base::ThreadData(ctx(), base()))->currentContext = kE + 0x40;
  }
  static constexpr uint32_t kE = vel::logic::kEngineContext;
  static constexpr uint32_t kHandleLock = 0x824E7270u, kHandleSlots = 0x824E7284u, kHandleFree = 0x824F7284u,
                            kHandleHint = 0x824F7288u;
  static constexpr uint32_t kObjectLists = 0x824AB9B4u, kPackageTable = 0x824C8DF0u;
  template <typename T>
  T* Rec(uint32_t a) { return vel::base::Rec<T>(base(), a); }
  GLEngineContext* E() { return Rec<GLEngineContext>(kE); }
  GOGameObj* G(uint32_t o) { return Rec<GOGameObj>(o); }

  // A game object of a type, appended to its world list when asked.
  uint32_t MakeGameObject(uint32_t type = 257, bool listed = false) {
    uint32_t o = Alloc(288);
    G(o)->handle = 0xFFFFFFFFu;
    G(o)->type = type;
    if (listed) {
      uint32_t list = kObjectLists + 12 * (type - 257);
      uint32_t last = Load<uint32_t>(list + 4);
      if (last != 0) G(last)->next = o; else Store<uint32_t>(list, o);
      Store<uint32_t>(list + 4, o);
      Store<uint32_t>(list + 8, Load<uint32_t>(list + 8) + 1);
    }
    return o;
  }
  // A game object with a logic instance whose logic object records events.
  uint32_t MakeLogicObject(uint32_t type = 257, bool listed = false) {
    uint32_t o = MakeGameObject(type, listed);
    uint32_t i = NewInstance();
    I(i)->object = o;
    I(i)->logicObject = MakeObject(0);
    I(i)->flags = vel::logic::kCreated | vel::logic::kStarted;
    G(o)->logicInstance = i;
    return o;
  }
  uint32_t HandleOf(uint32_t o) {
    if (G(o)->handle == 0xFFFFFFFFu) G(o)->handle = Call<uint32_t>(&vel_Handle_Alloc, o);
    return G(o)->handle;
  }
  void TearDown() override {
    g_recorder = nullptr;
    EngineTest::TearDown();
  }

  // Puts `fn` at the address of a neighbour reached by name: a synthetic one
  // while nothing is registered under the name, else over the registered one.
  static uint32_t Synthetic(const char* name, PPCFunc* fn) {
    if (!kiln::runtime::FindFunctionByName(name)) {
      kiln::runtime::AssignSyntheticAddress(name, fn);
    } else {
      kiln::runtime::SetFunction(kiln::runtime::GuestAddressOfName(name), fn);
    }
    return kiln::runtime::GuestAddressOfName(name);
  }

  vel::memory::BUPool* Pool(const vel::memory::PoolRow& row) {
    return vel::base::Rec<vel::memory::BUPool>(base(), row.descriptor);
  }
  vel::memory::BUPoolPage* Page(uint32_t page) { return vel::base::Rec<vel::memory::BUPoolPage>(base(), page); }
  void StartUp(const vel::memory::PoolRow& row, uint32_t initial, uint32_t growth) {
    auto* p = Pool(row);
    std::memset(static_cast<void*>(p), 0, sizeof(*p));
    p->lock.spinCount = 4000;
    vel::memory::StartUpPool(ctx(), base(), row, initial, growth);
  }

  // A logic object of the test class (an engine allocation, as the module's are).
  uint32_t MakeObject(uint32_t flags) {
    uint32_t o = Call<uint32_t>(&vel_GLAPIUtil_MemoryAllocForLogic, 0x40u);
    std::memset(vel::mem::at<uint8_t>(o), 0, 0x40);
    Store<uint32_t>(o, class_table_);
    Store<uint32_t>(o + 0x0C, flags);
    return o;
  }
  uint32_t NewInstance() {
    uint32_t i = Call<uint32_t>(&vel_GLLogicInstance_Alloc);
    Call(&vel_GLLogicInstance_Construct, i);
    return i;
  }
  GLLogicInstance* I(uint32_t i) { return vel::base::Rec<GLLogicInstance>(base(), i); }
  MTStaticThreadData* Thread() { return vel::base::Rec<MTStaticThreadData>(base(), vel::base::ThreadData(ctx(), base())); }

  CallRecorder rec_;
  uint32_t resource_ = 0, factory_ = 0, class_table_ = 0;
  bool known_class_ = true;
  uint32_t object_flags_ = 0;
};

}  // namespace tavel::test
