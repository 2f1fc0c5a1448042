// Building replica field tables.
#include "online/replica_table.h"
#include "online_fixture.h"

namespace tavel::test {
namespace {

class ReplicaTable : public OnlineTest {
 protected:
  OLFieldTable* Table(uint32_t t) { return reinterpret_cast<OLFieldTable*>(base() + t); }
  uint32_t Descs(std::initializer_list<std::pair<uint32_t, uint32_t>> type_mode) {
    uint32_t a = Alloc(28 * uint32_t(type_mode.size() + 1));
    uint32_t i = 0;
    for (auto [type, mode] : type_mode) {
      Store<uint32_t>(a + 28 * i, type);
      Store<uint32_t>(a + 28 * i + 4, FloatWord(0));
      Store<uint32_t>(a + 28 * i + 8, FloatWord(10));
      Store<float>(a + 28 * i + 12, 0.1f);
      Store<uint32_t>(a + 28 * i + 20, mode);
      ++i;
    }
    return a;
  }
};

TEST_F(ReplicaTable, BuildLaysOutRegisteredFieldsAndSettlesSendModes) {
  uint32_t t = Alloc(192);
  uint32_t regs = Descs({{0, 3}, {3, 2}, {8, 4}, {13, 0}});
  Store<uint32_t>(regs + 28 * 3 + 4, 5);  // text of 5 bytes
  Call(&vel_OLFieldTable_Build, t, 7u, 0u, regs, 4u, 1u);
  EXPECT_EQ(Table(t)->index, 7u);
  EXPECT_EQ(Table(t)->count, 4u);
  EXPECT_EQ(Table(t)->flags, 1u);
  EXPECT_EQ(Table(t)->dataSize, 4u + 4 + 8 + 4 + 5);  // BOOL, pad, INT64, FLOAT, text
  EXPECT_EQ(Table(t)->hasMode1, 1u);
  EXPECT_EQ(Load<uint32_t>(regs + 20), 1u);  // mode 3 stored as 1, in the caller's array too
  EXPECT_EQ(Load<uint32_t>(Table(t)->descs + 20), 1u);
  EXPECT_FLOAT_EQ(Load<float>(Table(t)->descs + 56 + 12), 10.0f / 127.0f);  // the copy is fitted
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Table(t)->baseFields[i].sendMode, 0u);  // no template: no base field

  // Modes 2 and 4 only: +188 stays 0; a template's mode 3 turns into 1 and sets it.
  uint32_t t2 = Alloc(192);
  Call(&vel_OLFieldTable_Build, t2, 8u, 0u, Descs({{1, 2}, {1, 4}}), 2u, 0u);
  EXPECT_EQ(Table(t2)->hasMode1, 0u);
  uint32_t templ = Descs({{11, 2}, {15, 3}, {11, 0}, {5, 0}, {5, 0}, {2, 0}});
  Call(&vel_OLFieldTable_Build, t2, 8u, templ, Descs({{1, 2}}), 1u, 0u);
  EXPECT_EQ(Table(t2)->baseFields[1].sendMode, 1u);
  EXPECT_EQ(Table(t2)->hasMode1, 1u);
  // Count 0: no registered data.
  Call(&vel_OLFieldTable_Build, t2, 9u, 0u, 0u, 0u, 0u);
  EXPECT_EQ(Table(t2)->dataSize, 0u);
}

TEST_F(ReplicaTable, ADescriptorArrayThatCannotBeAllocatedLeavesNoRegisteredFields) {
  uint32_t t = Alloc(192);
  uint32_t regs = Descs({{1, 1}, {2, 1}});
  // A heap that refuses: every block taken first.
  for (uint32_t h : {General(), Small()}) Heap(h)->flags = Heap(h)->flags & ~vel::memory::kHeapFatalWhenExhausted;
  for (uint32_t size = 1u << 20; size >= 16; size /= 2)
    while (vel::memory::Alloc(ctx(), base(), size) != 0) {
    }
  Call(&vel_OLFieldTable_Build, t, 3u, 0u, regs, 2u, 0u);
  EXPECT_EQ(Table(t)->descs, 0u);
  EXPECT_EQ(Table(t)->count, 0u);
  EXPECT_EQ(Table(t)->dataSize, 0u);
  EXPECT_EQ(Table(t)->index, 3u);
}

}  // namespace
}  // namespace tavel::test
