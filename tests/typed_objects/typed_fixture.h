// Fixture for the typed game objects: the game-object fixture with the
// timer and zone pools started small, the timer handle table as static
// construction leaves it, and the engine words the timer step reads.
#pragma once

#include <cstring>

#include "../gameobj/gameobj_fixture.h"
#include "engine/engine.h"
#include "globals/globals.h"
#include "logic/typed_objects.h"

namespace tavel::test {

class TypedObjectTest : public GameObjTest {
 protected:
  void SetUp() override {
    GameObjTest::SetUp();
    StartUp(vel::logic::pools::kTimer, 4, 2);
    StartUp(vel::logic::pools::kZone, 2, 1);
    vel::globals::ConstructHandleTable(ctx(), base(), vel::logic::timer::kHandleTable,
                                       vel::logic::timer::kHandleSlots);
    Store<float>(vel::engine::kMaxFrame, kStepLimit);
    Store<float>(vel::logic::timer::kSecondStep, 0.05f);
    Store<float>(vel::logic::timer::kTimeScale, 1.0f);
  }
  static constexpr float kStepLimit = 0.1f;  // the test's choice of the image's step limit

  GOTimer* T(uint32_t t) { return Rec<GOTimer>(t); }
  GOZone* Z(uint32_t z) { return Rec<GOZone>(z); }
  uint32_t TimerSlot(uint32_t handle) { return vel::logic::timer::kHandleTable + 0x14 + 8 * (handle >> 16); }
};

}  // namespace tavel::test
