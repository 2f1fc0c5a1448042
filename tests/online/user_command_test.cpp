// User commands: the command table, capture and loading of logic input, the
// command on the wire with and without a baseline.
#include "online/net_mgr.h"
#include "online/user_command.h"
#include "online_fixture.h"

namespace tavel::test {
namespace {

class UserCommand : public OnlineTest {
 protected:
  OLNetMgr* Mgr() { return reinterpret_cast<OLNetMgr*>(base() + vel::online::kNetMgr); }

  // Entries: BOOL (input 2), FLOAT mode 2 (input 0), RANGED_FLOAT [0, 10] at
  // 0.5 behind a changed bit (input 3). Extra fields: INT32, then a
  // RANGED_INT32 [0, 100] behind a changed bit.
  uint32_t entries_ = 0, extras_ = 0;
  void MakeTable(uint32_t bad_type = 0xFFFFFFFF) {
    entries_ = Alloc(4 * 32);
    const uint32_t types[] = {0, 7, 8, bad_type};
    const uint32_t inputs[] = {2, 0, 3, 1};
    const uint32_t modes[] = {1, 2, 3, 1};
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t e = entries_ + 32 * k;
      Store<uint32_t>(e, inputs[k]);
      Store<uint32_t>(e + 4, types[k]);
      Store<uint32_t>(e + 8, F(0));
      Store<uint32_t>(e + 12, F(10));
      Store<float>(e + 16, 0.5f);
      Store<uint32_t>(e + 24, modes[k]);
    }
    extras_ = Alloc(2 * 28);
    Store<uint32_t>(extras_, 1);
    Store<uint32_t>(extras_ + 20, 1);
    Store<uint32_t>(extras_ + 28, 5);
    Store<uint32_t>(extras_ + 28 + 8, 100);
    Store<uint32_t>(extras_ + 28 + 20, 3);
  }
  bool SetTable(uint32_t count = 3, uint32_t extra_count = 2) {
    return Call<bool>(&vel_OLNetMgr_SetCommandTable, entries_, count, extras_, extra_count);
  }
  uint32_t inputs_ = 0, companion_ = 0;
  void MakeInputs(std::initializer_list<float> values) {
    inputs_ = Alloc(4 * uint32_t(values.size()));
    companion_ = Alloc(4 * uint32_t(values.size()));
    uint32_t i = 0;
    for (float v : values) Store<float>(inputs_ + 4 * i++, v);
    Store<uint32_t>(vel::online::kLogicInputValues, inputs_);
    Store<uint32_t>(vel::online::kLogicInputCompanion, companion_);
    Store<uint32_t>(vel::online::kLogicInputCount, i);
  }
  uint32_t NewCommand() {
    uint32_t c = Alloc(28);
    Call(&vel_OLNetUserCommand_Construct, c);
    return c;
  }
  OLNetUserCommand* Cmd(uint32_t c) { return reinterpret_cast<OLNetUserCommand*>(base() + c); }
  float Value(uint32_t c, uint32_t k) { return Load<float>(Cmd(c)->inputValues + 4 * k); }
  uint32_t Held(uint32_t buffer) {
    Store<uint32_t>(buffer + 4, 2);  // the caller's reference and the one handed over
    return buffer;
  }
};

TEST_F(UserCommand, TheTableTakesOnlyBoolAndFloatEntries) {
  for (uint32_t bad : {13u, 11u}) {
    MakeTable(bad);
    EXPECT_FALSE(SetTable(4));
    EXPECT_EQ(Mgr()->commandEntries, 0u);
    EXPECT_EQ(Mgr()->commandEntryCount, 0u);
    EXPECT_EQ(Mgr()->commandExtraSize, 0u);
    EXPECT_EQ(Load<uint32_t>(entries_ + 32 + 24), 1u);  // the entries visited keep their changes
  }
  MakeTable();
  ASSERT_TRUE(SetTable());
  EXPECT_EQ(Mgr()->commandEntryCount, 3u);
  EXPECT_EQ(Mgr()->commandExtraCount, 2u);
  EXPECT_EQ(Mgr()->commandExtraSize, 8u);
  EXPECT_NE(Mgr()->commandEntries, entries_);
  EXPECT_EQ(Load<uint32_t>(Mgr()->commandEntries + 32 + 24), 1u);  // mode 2 turned into 1
  EXPECT_FLOAT_EQ(Load<float>(Mgr()->commandEntries + 64 + 16), 10.0f / 31.0f);  // fitted
  ASSERT_TRUE(SetTable());
  EXPECT_EQ(Mgr()->commandExtraSize, 16u);  // a second table adds to the size
}

TEST_F(UserCommand, CountsTooLargeForAnAllocationStoreNothing) {
  // Heaps that refuse instead of ending the program.
  for (uint32_t h : {General(), Small()}) Heap(h)->flags = Heap(h)->flags & ~vel::memory::kHeapFatalWhenExhausted;
  MakeTable();
  EXPECT_FALSE(Call<bool>(&vel_OLNetMgr_SetCommandTable, entries_, 3u, extras_, 0x0924924Au));
  EXPECT_EQ(Mgr()->commandEntries, 0u);
  EXPECT_EQ(Mgr()->commandExtraDescs, 0u);
  EXPECT_EQ(Mgr()->commandExtraSize, 0u);
  // A command with no entries gets no buffers; one with 2^30 entries neither.
  uint32_t c = NewCommand();
  EXPECT_EQ(Cmd(c)->inputValues, 0u);
  Mgr()->commandEntryCount = 1u << 30;
  EXPECT_FALSE(Call<bool>(&vel_OLNetUserCommand_AllocBuffers, c));
  EXPECT_EQ(Cmd(c)->inputValues, 0u);
  EXPECT_EQ(Cmd(c)->extraData, 0u);
  // Such a command captures, applies and reads nothing.
  Mgr()->commandEntryCount = 3;
  MakeInputs({1, 1, 1, 1});
  Call(&vel_OLNetUserCommand_CaptureInput, c);
  Call(&vel_OLNetUserCommand_ApplyWithPrevious, c);
  EXPECT_EQ(Load<float>(companion_), 0.0f);
}

TEST_F(UserCommand, CaptureRoundsAndApplyLoadsTheInputArrays) {
  MakeTable();
  ASSERT_TRUE(SetTable());
  MakeInputs({3.3f, 9.0f, 0.5f, 7.77f});
  uint32_t c = NewCommand();
  Call(&vel_OLNetUserCommand_CaptureInput, c);
  EXPECT_EQ(Value(c, 0), 0.0f);   // a BOOL of 0.5 captures ZERO
  EXPECT_EQ(Value(c, 1), 3.3f);   // FLOAT as it is
  // The fitted precision 10/31 gives 3 steps per unit (30 in 5 bits).
  EXPECT_FLOAT_EQ(Value(c, 2), 23.0f / 3.0f);
  Store<float>(inputs_ + 8, 1.0f);
  Call(&vel_OLNetUserCommand_CaptureInput, c);
  EXPECT_EQ(Value(c, 0), 1.0f);

  MakeInputs({0, 0, 0, 0});
  Call(&vel_OLNetUserCommand_ApplyWithPrevious, c);
  EXPECT_EQ(Load<float>(inputs_ + 0), 3.3f);
  EXPECT_EQ(Load<float>(inputs_ + 8), 1.0f);
  for (uint32_t i : {0u, 2u, 3u}) EXPECT_EQ(Load<float>(companion_ + 4 * i), 0.0f);
  uint32_t prev = NewCommand();
  Store<float>(Cmd(prev)->inputValues + 4, -2.0f);
  Call(&vel_OLNetUserCommand_KeepPrevious, c, prev);
  Call(&vel_OLNetUserCommand_ApplyWithPrevious, c);
  EXPECT_EQ(Load<float>(companion_), -2.0f);

  // Apply to input saves both arrays first, then writes both.
  uint32_t save_a = Alloc(16), save_b = Alloc(16);
  Store<float>(inputs_ + 4, 42.0f);
  Call(&vel_OLNetUserCommand_ApplyToInput, c, save_a, save_b);
  EXPECT_EQ(Load<float>(save_b + 4), 42.0f);
  EXPECT_EQ(Load<float>(save_a), -2.0f);
  EXPECT_EQ(Load<float>(inputs_), 3.3f);
  EXPECT_EQ(Load<float>(companion_), 3.3f);
  Call(&vel_OLNetUserCommand_Reset, c);
  EXPECT_EQ(Cmd(c)->previous, 0u);
  EXPECT_EQ(Value(c, 1), 0.0f);
}

TEST_F(UserCommand, OnTheWireWithAndWithoutABaseline) {
  MakeTable();
  ASSERT_TRUE(SetTable());
  uint32_t a = NewCommand();
  Store<float>(Cmd(a)->inputValues + 0, 1.0f);
  Store<float>(Cmd(a)->inputValues + 4, -4.5f);
  Store<float>(Cmd(a)->inputValues + 8, 5.0f);
  Store<int32_t>(Cmd(a)->extraData, -7);
  Store<int32_t>(Cmd(a)->extraData + 4, 64);
  struct Case {
    uint32_t ticks, back;
  } ticks[] = {{0, 1}, {1, 1}, {4, 4}, {5, 4}};
  for (const Case& t : ticks) {
    Cmd(a)->tickCount = t.ticks;
    uint32_t w = Held(NewBuffer(false));
    Call(&vel_OLNetUserCommand_Write, a, w, 0u);
    // taken, bool, float, changed bit + 5 bits, int32, changed bit + 7 bits, 2-bit ticks.
    EXPECT_EQ(Bits(w).size(), 1u + 1 + 32 + 6 + 32 + 8 + 2) << Bits(w);
    uint32_t b = NewCommand();
    EXPECT_TRUE(Call<bool>(&vel_OLNetUserCommand_Read, b, Held(ReaderOf(w))));
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(Value(b, k), Value(a, k));
    EXPECT_EQ(Load<int32_t>(Cmd(b)->extraData), -7);
    EXPECT_EQ(Load<int32_t>(Cmd(b)->extraData + 4), 64);
    EXPECT_EQ(Cmd(b)->tickCount, t.back);
    EXPECT_EQ(Load<uint32_t>(w + 4), 1u);  // the handed-over reference is released
  }
  // Against an equal baseline each changed-bit entry and field costs one bit.
  uint32_t w = Held(NewBuffer(true)), plain = Held(NewBuffer(true));
  Call(&vel_OLNetUserCommand_Write, a, w, a);
  Call(&vel_OLNetUserCommand_Write, a, plain, 0u);
  uint32_t tagged_ranged_float = 5 + 3 * 37 + 5, tagged_ranged_int = 5 + 2 * 37 + 7;
  EXPECT_EQ(Bits(w).size(), Bits(plain).size() - tagged_ranged_float - tagged_ranged_int);
  // An unchanged entry keeps the reader's value.
  uint32_t b = NewCommand();
  Store<float>(Cmd(b)->inputValues + 8, 9.5f);
  Store<int32_t>(Cmd(b)->extraData + 4, 3);
  EXPECT_TRUE(Call<bool>(&vel_OLNetUserCommand_Read, b, Held(ReaderOf(w))));
  EXPECT_EQ(Value(b, 8 / 4), 9.5f);
  EXPECT_EQ(Load<int32_t>(Cmd(b)->extraData + 4), 3);
  EXPECT_EQ(Value(b, 1), -4.5f);
  // A buffer too short for the kit's own field reads nothing.
  EXPECT_FALSE(Call<bool>(&vel_OLNetUserCommand_Read, b, Held(ReaderOver("", false))));
}

}  // namespace
}  // namespace tavel::test
