// Replica state messages: written by one replica and read by another in the
// same guest memory, with and without type checking; the logic-state words'
// shift; changed bits; an index that names no table (255 among them); a
// message cut short.
#include <string>

#include "replica_fixture.h"

namespace tavel::test {
namespace {

class ReplicaWire : public ReplicaTest {
 protected:
  // Base modes: position 1, orientation 1, velocity 2, word A 1, word B 2,
  // owner 4. Registered: INT32 mode 2, BOOL mode 2, FLOAT mode 1, INT64 mode 0.
  uint32_t RegisterWireTable(uint32_t index) {
    return Register(index, {1, 1, 2, 1, 2, 4},
                    {{vel::online::kInt32, 2}, {vel::online::kBool, 2}, {vel::online::kFloat, 1}, {vel::online::kInt64, 0}});
  }
  uint32_t Counted(uint32_t buffer) {
    Buf(buffer)->refCount = 100;
    return buffer;
  }
  uint32_t Writer() {
    RegisterWireTable(9);
    const uint32_t w = NewReplica(true);
    Call(&vel_OLReplica_AllocFieldStorage, w, 9u);
    OLReplica* r = R(w);
    for (int i = 0; i < 3; ++i) {
      r->state.position[i] = 1.5f + float(i);
      r->state.velocity[i] = -2.25f * float(i + 1);
    }
    r->state.logicStateA = 0xFFFFu;
    r->state.logicStateB = 0x00012345u;
    r->state.owner = 4;
    const uint32_t s = r->fieldStorage;
    Store<int32_t>(s, -77);
    Store<uint32_t>(s + 4, 2);
    Store<float>(s + 8, 3.75f);
    Store<uint64_t>(s + 16, 0x0102030405060708ull);
    return w;
  }
};

TEST_F(ReplicaWire, AStateMessageCarriesTheChangedFieldsToAnotherReplica) {
  for (bool typed : {false, true}) {
    const uint32_t w = Writer();
    // Velocity, word B and the INT32 marked; the owner not.
    R(w)->kit.changedMask = (1u << 2) | (1u << 4) | (1u << 8);
    const uint32_t out = Counted(NewBuffer(typed));
    Call(&vel_OLReplica_WriteState, w + 8, out);
    EXPECT_EQ(uint32_t(Buf(out)->refCount), 99u) << "the reference handed over is given back";
    EXPECT_EQ(uint32_t(R(w)->state.logicStateA), 0xFFFFu) << "the writer's words are as before";
    EXPECT_EQ(uint32_t(R(w)->state.logicStateB), 0x00012345u);

    const uint32_t r = NewReplica(false);
    const uint32_t in = Counted(ReaderOf(out));
    EXPECT_TRUE(Call<bool>(&vel_OLReplica_ReadState, r + 8, in)) << typed;
    EXPECT_EQ(uint32_t(R(r)->fieldTableIndex), 9u);
    ASSERT_NE(uint32_t(R(r)->fieldStorage), 0u);
    EXPECT_EQ(uint32_t(R(r)->compareCopy), 0u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(float(R(r)->state.position[i]), float(R(w)->state.position[i]));
      EXPECT_EQ(float(R(r)->state.velocity[i]), float(R(w)->state.velocity[i]));
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(float(R(r)->state.rows[i][j]), i == j ? 1.0f : 0.0f, 1e-6f);
    }
    EXPECT_EQ(uint32_t(R(r)->state.logicStateA), 0xFFFFu) << "0xFFFF travels as 0 and comes back";
    EXPECT_EQ(uint32_t(R(r)->state.logicStateB), 0x2345u) << "the upper half is cleared";
    EXPECT_EQ(uint32_t(R(r)->state.owner), 0u) << "a mode-4 field without its mark is not sent";
    const uint32_t s = R(r)->fieldStorage;
    EXPECT_EQ(Load<int32_t>(s), -77);
    EXPECT_EQ(Load<uint32_t>(s + 4), 1u) << "a BOOL of mode 2 goes out without a changed bit";
    EXPECT_EQ(Load<float>(s + 8), 3.75f);
    EXPECT_NE(Load<uint64_t>(s + 16), 0x0102030405060708ull) << "mode 0 is never sent";
    EXPECT_EQ(Buf(in)->readPos, Buf(in)->bitCount) << "the reader took every bit";
  }
}

TEST_F(ReplicaWire, ClearedMarksCostOneBitEach) {
  const uint32_t w = Writer();
  R(w)->kit.changedMask = 0;
  const uint32_t quiet = Counted(NewBuffer(false));
  Call(&vel_OLReplica_WriteState, w + 8, quiet);
  R(w)->kit.changedMask = 1u << 8;
  const uint32_t marked = Counted(NewBuffer(false));
  Call(&vel_OLReplica_WriteState, w + 8, marked);
  // The INT32 adds its 32 bits behind its changed bit.
  EXPECT_EQ(Buf(marked)->bitCount - Buf(quiet)->bitCount, 32u);
  // Flag bit, index 8, position 96, identity orientation 35, velocity bit,
  // word A 32, word B bit, owner bit, INT32 bit, BOOL 1, FLOAT 32.
  EXPECT_EQ(uint32_t(Buf(quiet)->bitCount), 1u + 8 + 96 + 35 + 1 + 32 + 1 + 1 + 1 + 1 + 32);
  // A dirty-bit byte with bit 5 set sends one false bit whatever the mask.
  T(R(w)->fieldTable)->baseFields[2].dirtyBit = 0x22;
  R(w)->kit.changedMask = 0xFFFFFFFFu;
  const uint32_t none = Counted(NewBuffer(false));
  Call(&vel_OLReplica_WriteBaseFields, w, none);
  const std::string bits = Bits(none);
  EXPECT_EQ(bits.size(), 96u + 35 + 1 + 32 + 1 + 32 + 1 + 32);
  EXPECT_EQ(bits.substr(96 + 35, 1), "0");
}

TEST_F(ReplicaWire, AnIndexNamingNoTableBindsNothing) {
  // Index 255 lies past the registry (its next word is the replica
  // listener); index 12 is an empty slot.
  for (uint32_t index : {255u, 12u}) {
    const uint32_t w = Writer();
    R(w)->fieldTableIndex = index;
    const uint32_t out = Counted(NewBuffer(true));
    Call(&vel_OLReplica_WriteState, w + 8, out);
    Mgr()->replicaListener = 0x00ABCDEFu;
    const uint32_t used = Heap(General())->used;
    const uint32_t r = NewReplica(false);
    const uint32_t used_by_replica = Heap(General())->used - used;
    EXPECT_TRUE(Call<bool>(&vel_OLReplica_ReadState, r + 8, Counted(ReaderOf(out))));
    EXPECT_EQ(uint32_t(R(r)->fieldTable), 0u);
    EXPECT_EQ(uint32_t(R(r)->fieldTableIndex), 0u);
    EXPECT_EQ(uint32_t(R(r)->fieldStorage), 0u);
    EXPECT_EQ(Heap(General())->used - used, used_by_replica) << "nothing allocated by the read";
    EXPECT_EQ(uint32_t(Mgr()->replicaListener), 0x00ABCDEFu);
  }
}

TEST_F(ReplicaWire, WithoutATableNothingIsWrittenAndTheReadSucceeds) {
  const uint32_t w = NewReplica(true);
  const uint32_t out = Counted(NewBuffer(false));
  Call(&vel_OLReplica_WriteState, w + 8, out);
  EXPECT_EQ(uint32_t(Buf(out)->bitCount), 1u);
  const uint32_t r = NewReplica(false);
  EXPECT_TRUE(Call<bool>(&vel_OLReplica_ReadState, r + 8, Counted(ReaderOf(out))));
  EXPECT_EQ(uint32_t(R(r)->fieldTable), 0u);
}

TEST_F(ReplicaWire, AMessageCutShortFails) {
  const uint32_t w = Writer();
  R(w)->kit.changedMask = 1u << 8;
  const uint32_t out = Counted(NewBuffer(false));
  Call(&vel_OLReplica_WriteState, w + 8, out);
  const uint32_t full = Buf(out)->bitCount;
  // Cut inside the registered fields, inside the base fields, after the index.
  for (uint32_t cut : {full - 1, full - 40, 1u + 8 + 50, 1u + 8}) {
    const uint32_t in = Alloc(sizeof(NetSdkBitBuffer));
    Call(&NetSdkBitBuffer_FromBits, in, uint32_t(Buf(out)->data), cut);
    const uint32_t r = NewReplica(false);
    EXPECT_FALSE(Call<bool>(&vel_OLReplica_ReadState, r + 8, Counted(in))) << cut;
  }
}

}  // namespace
}  // namespace tavel::test
