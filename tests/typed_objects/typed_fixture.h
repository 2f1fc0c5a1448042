// Fixture for the typed game objects: the game-object fixture with the
// timer and zone pools started small, the timer handle table as static
// construction leaves it, and the engine words the timer step reads.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../gameobj/gameobj_fixture.h"
#include "engine/engine.h"
#include "globals/globals.h"
#include "logic/typed_objects.h"

namespace tavel::test {

// Runs a reference script of this folder on `input`; its output lines.
inline std::vector<std::string> RunReference(const std::string& script, const std::string& input) {
  const std::string dir = ::testing::TempDir();
  const std::string in = dir + "/" + script + "_" + std::to_string(::getpid()) + ".txt";
  const std::string out = in + ".out";
  std::ofstream(in) << input;
  const std::string cmd = "python3 " TAVEL_SUPPORT_DIR "/../typed_objects/" + script + " " + in + " " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<std::string> lines;
  std::ifstream r(out);
  for (std::string line; std::getline(r, line);) lines.push_back(line);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return lines;
}

class TypedObjectTest : public GameObjTest {
 protected:
  void SetUp() override {
    GameObjTest::SetUp();
    StartUp(vel::logic::pools::kTimer, 4, 2);
    StartUp(vel::logic::pools::kZone, 2, 1);
    StartUp(vel::logic::pools::kSpline, 2, 1);
    Store<float>(vel::logic::spline::kEps, kEps);
    Store<float>(vel::logic::spline::kTHi, kTHi);
    Store<float>(vel::math::k::kMinusOneA, -1.0f);
    vel::globals::ConstructHandleTable(ctx(), base(), vel::logic::timer::kHandleTable,
                                       vel::logic::timer::kHandleSlots);
    Store<float>(vel::engine::kMaxFrame, kStepLimit);
    Store<float>(vel::logic::timer::kSecondStep, 0.05f);
    Store<float>(vel::logic::timer::kTimeScale, 1.0f);
  }
  static constexpr float kStepLimit = 0.1f;  // the test's choice of the image's step limit
  static constexpr float kEps = 1.0e-4f, kTHi = 0.9999f;  // the test's choice of the spline thresholds

  GOTimer* T(uint32_t t) { return Rec<GOTimer>(t); }
  GOZone* Z(uint32_t z) { return Rec<GOZone>(z); }
  uint32_t TimerSlot(uint32_t handle) { return vel::logic::timer::kHandleTable + 0x14 + 8 * (handle >> 16); }
};

}  // namespace tavel::test
