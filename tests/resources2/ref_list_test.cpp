// Reference lists (reading, resolving, dropping their references), shared
// reference arrays, and the is-loaded query.
#include "files/resources/walk.h"
#include "protocol_fixture.h"
#include "resource_types/chunk.h"

namespace tavel::test {
namespace {

using namespace vel::resources;

// Object look-ups of subsystem 3: name CRC -> handle, handle -> object, and
// the calling thread's logic instance.
uint32_t g_instance = 0;
std::map<uint32_t, uint32_t> g_handles, g_objects;

class RefListTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    g_instance = 0;
    g_handles.clear();
    g_objects.clear();
    Double(kTextureFindHandleFromCRC, +[](PPCContext& c, uint8_t*) {
      EXPECT_EQ(c.r3.u32, 0x108u);
      auto it = g_handles.find(c.r4.u32);
      c.r3.u64 = it == g_handles.end() ? 0xFFFFFFFFu : it->second;
    });
    Double(kHandleResolve, +[](PPCContext& c, uint8_t*) {
      EXPECT_EQ(c.r6.u32, 0x108u);
      auto it = g_objects.find(c.r3.u32);
      c.r3.u64 = it == g_objects.end() ? 0 : it->second;
    });
    Double(kCurrentLogicInstance, +[](PPCContext& c, uint8_t*) { c.r3.u64 = g_instance; });
  }
  // The payload of a reference list chunk: big-endian {kind word, CRC} pairs.
  uint32_t ReadList(uint32_t record, std::vector<std::pair<uint32_t, uint32_t>> entries, uint32_t own_kind,
                    uint32_t own_crc) {
    std::vector<uint8_t> bytes;
    auto put = [&](uint32_t v) {
      for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(v >> s));
    };
    for (auto [k, c] : entries) {
      put(k);
      put(c);
    }
    uint32_t stream = MemStream(bytes);
    uint32_t reader = Alloc(sizeof(LDChunk));
    Store<uint32_t>(reader + 8, static_cast<uint32_t>(bytes.size()));
    Call(&vel_RZRefArray_Read, record, reader, stream, own_kind, own_crc);
    return stream;
  }
  uint32_t NewArray(uint32_t uses, uint32_t refs) {
    uint32_t a = MMAlloc(sizeof(RZRefArray));
    std::memset(vel::mem::at<uint8_t>(a), 0, sizeof(RZRefArray));
    Store<uint32_t>(a, uses);
    Store<uint32_t>(a + 4, refs);
    vel::mem::at<RZRefArray>(a)->state.walkSlot = 0xFF;
    vel::mem::at<RZRefArray>(a)->state.visitStamp = 0xFFFFFFFFu;
    return a;
  }
  uint32_t Entry(uint32_t i, uint32_t record) { return Load<uint32_t>(record + 16) + 8 * i; }
};

// Two entries stay in place; three go to a heap block, which the resource's
// destruction frees. The owner's own kind and CRC become 0xFFFFFFFF.
TEST_F(RefListTest, ReadKeepsTwoInPlaceAndThreeInABlock) {
  uint32_t r2 = Res(3, 0x77);
  uint32_t s2 = ReadList(Rec(r2), {{0xABCD0005u, 0x11}, {0x00000003u, 0x77}}, 3, 0x77);
  EXPECT_EQ(StreamPos(s2), 16u);
  EXPECT_EQ(Load<uint32_t>(Rec(r2) + 16), Rec(r2));
  EXPECT_EQ(Load<uint16_t>(Rec(r2) + 20), 2u);
  EXPECT_EQ(Load<uint16_t>(Rec(r2)), 5u);  // the high half of the kind word is dropped
  EXPECT_EQ(Load<uint16_t>(Rec(r2) + 2), 0u);
  EXPECT_EQ(Load<uint32_t>(Rec(r2) + 4), 0x11u);
  EXPECT_EQ(Load<uint32_t>(Rec(r2) + 12), 0xFFFFFFFFu);  // itself

  uint32_t r3 = Res(3, 0x78);
  uint32_t used = Heap(General())->used + Heap(Small())->used;
  ReadList(Rec(r3), {{5, 0x11}, {3, 0x77}, {0x108, 0x99}}, 3, 0x78);
  uint32_t block = Load<uint32_t>(Rec(r3) + 16);
  EXPECT_NE(block, Rec(r3));
  EXPECT_EQ(Load<uint32_t>(Rec(r3)), block);
  EXPECT_EQ(Load<uint16_t>(Rec(r3) + 20), 3u);
  EXPECT_EQ(Load<uint32_t>(block + 12), 0x77u);  // same CRC, other owner
  EXPECT_EQ(Load<uint16_t>(block + 16), 0x108u);
  EXPECT_GT(Heap(General())->used + Heap(Small())->used, used);
  Call(&RZResource_Destruct, r3);
  EXPECT_EQ(Heap(General())->used + Heap(Small())->used, used);
  EXPECT_EQ(Load<uint16_t>(Rec(r3) + 20), 0u);
}

// Resolution: resources through the registry (one reference more), objects
// through subsystem 3 (their group's reference count raised), the owner and
// unknown names to 0; every entry is marked resolved. Dropping the
// references undoes it.
TEST_F(RefListTest, ResolveAndReleaseReferences) {
  uint32_t target = Res(5, 0x11);
  uint32_t group = NewArray(0, 1), own_group = NewArray(0, 1);
  uint32_t object = Alloc(0x100), own_object = Alloc(0x100), instance = Alloc(16);
  Store<uint32_t>(object + 0xD0, group);
  Store<uint32_t>(own_object + 0xD0, own_group);
  Store<uint32_t>(instance + 4, own_object);
  g_instance = instance;
  g_handles = {{0x21, 0x00050003u}, {0x22, 0x80000006u}, {0x23, 0x80000001u}, {0x24, 0x00070001u}};
  g_objects = {{0x00050003u, object}};
  uint32_t owner = Res(3, 0x77);
  ReadList(Rec(owner),
           {{5, 0x11}, {3, 0x77}, {5, 0x12}, {0x108, 0x21}, {0x80, 0x22}, {0x108, 0x23}, {0x108, 0x24}, {0x108, 0x25}},
           3, 0x77);
  Call(&vel_RZRefArray_Resolve, Rec(owner));
  uint32_t want[] = {target, 0, 0, group, 0, own_group, 0, 0};
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(Load<uint32_t>(Entry(i, Rec(owner)) + 4), want[i]) << i;
    EXPECT_EQ(Load<uint16_t>(Entry(i, Rec(owner)) + 2), ref::kResolved) << i;
  }
  EXPECT_EQ(Refs(target), 2u);
  EXPECT_EQ(Load<uint32_t>(group + 4), 2u);
  EXPECT_EQ(Load<uint32_t>(own_group + 4), 2u);

  Call(&vel_RZResource_ReleaseReferences, owner);
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(Load<uint32_t>(Entry(i, Rec(owner)) + 4), 0u) << i;
    EXPECT_EQ(Load<uint16_t>(Entry(i, Rec(owner)) + 2), 0u) << i;
  }
  EXPECT_EQ(Refs(target), 1u);
  EXPECT_EQ(Load<uint32_t>(group + 4), 1u);
  EXPECT_EQ(Load<uint32_t>(own_group + 4), 1u);
}

// A shared array goes back to the allocator (with its entry block) only
// when its last reference goes; its last use drops its entries' references.
TEST_F(RefListTest, SharedArrayCounts) {
  uint32_t t = Res(5, 0x11);
  uint32_t before = Heap(General())->used + Heap(Small())->used;
  uint32_t a = NewArray(2, 2);
  ReadList(a + 8, {{5, 0x11}, {5, 0x11}, {5, 0x11}}, 0, 0);
  Call(&vel_RZRefArray_Resolve, a + 8);
  EXPECT_EQ(Refs(t), 4u);
  Call(&vel_RZRefArray_Release, a);  // one use left: references stay
  EXPECT_EQ(Refs(t), 4u);
  EXPECT_EQ(Load<uint32_t>(a + 4), 1u);
  Call(&vel_RZRefArray_ReleaseStorage, a);  // reference 1 -> 0: freed...
  EXPECT_EQ(Heap(General())->used + Heap(Small())->used, before);
  // ...without the use count: the entries' references are dropped only by
  // the last use.
  EXPECT_EQ(Refs(t), 4u);
  uint32_t b = NewArray(1, 2);
  ReadList(b + 8, {{5, 0x11}}, 0, 0);
  Call(&vel_RZRefArray_Resolve, b + 8);
  Call(&vel_RZRefArray_Release, b);
  EXPECT_EQ(Refs(t), 4u);
  EXPECT_EQ(Load<uint32_t>(b + 4), 1u);
  EXPECT_EQ(Load<uint32_t>(b + 12), 0u);  // entry target cleared
}

// A reference array acquired and released: its counts go up and down with
// the acquisition, its entries are acquired like dependencies.
TEST_F(RefListTest, ArrayAcquisitionTakesUseAndReference) {
  uint32_t t = Res(1, 0x11);
  uint32_t a = NewArray(1, 1);
  Deps(a + 8, {{1, t}});
  uint32_t e = Alloc(8);
  Store<uint32_t>(e, 0x01080000u);
  Store<uint32_t>(e + 4, a);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResource_LoadDiscardableData, a + 8, e, 1u), 1u);
  EXPECT_EQ(Load<uint32_t>(a), 2u);
  EXPECT_EQ(Load<uint32_t>(a + 4), 2u);
  EXPECT_EQ(Acq(t), 1);
  Call(&vel_RZResourceMgrBC_ReleaseDiscardableDataNow, a + 8, e);
  EXPECT_EQ(Load<uint32_t>(a), 1u);
  EXPECT_EQ(Load<uint32_t>(a + 4), 1u);
  EXPECT_EQ(Acq(t), 0);
  EXPECT_EQ(Refs(t), 1u);
}

// The loaded test: 0 acquisitions answer false without a query; a cycle is
// visited once per record; a query inside a residency test joins the
// running mark.
TEST_F(RefListTest, LoadedQuery) {
  uint32_t a = Res(1, 0xA), b = Res(1, 0xB);
  uint32_t e = Alloc(8);
  Store<uint32_t>(e, 0);
  Store<uint32_t>(e + 4, a);
  uint32_t mark = Load<uint32_t>(kQueryMark);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_IsDiscardableDataLoaded, Rec(a), e), 0u);
  EXPECT_EQ(Load<uint32_t>(kQueryMark), mark);
  EXPECT_TRUE(g_slot_calls.empty());

  DependsOn(a, {b});
  DependsOn(b, {a});
  AcquireNow(a);
  g_slot_calls.clear();
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_IsDiscardableDataLoaded, Rec(a), e), 1u);
  EXPECT_EQ(Load<uint32_t>(kQueryMark), mark + 1);
  EXPECT_EQ(SlotCount(5, a), 1u);
  EXPECT_EQ(SlotCount(5, b), 1u);
  EXPECT_EQ(g_slot_calls[0].arg, 1u);
  EXPECT_EQ(Load<uint8_t>(kQueryRunning), 0);

  // A dependency without its resident flag, or a residency test that says
  // no, makes the answer false.
  vel::resources::walk::ClearResourceFlags(base(), b, kFlagResident);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_IsDiscardableDataLoaded, Rec(a), e), 0u);
  vel::resources::SetFlags(base(), b, kFlagResident);
  g_resident_answer = 0;
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_IsDiscardableDataLoaded, Rec(a), e), 0u);
  g_resident_answer = 1;

  g_resident_hook = +[](PPCContext& c, uint8_t* bs, uint32_t r) {
    g_resident_hook = nullptr;
    uint32_t other = kiln::memory::Load<uint32_t>(bs, r + 16);  // the dependency's target
    vel::guest::StackFrame frame(c, bs, 8);
    uint32_t oe = frame.local(0);
    kiln::memory::Store<uint32_t>(bs, oe, 0);
    kiln::memory::Store<uint32_t>(bs, oe + 4, other);
    EXPECT_EQ(vel::guest::Call<uint32_t>(&vel_RZResourceMgrBC_IsDiscardableDataLoaded, c, bs, other + 12, oe), 1u);
    EXPECT_EQ(kiln::memory::Load<uint8_t>(bs, kQueryRunning), 1);
  };
  mark = Load<uint32_t>(kQueryMark);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_IsDiscardableDataLoaded, Rec(a), e), 1u);
  EXPECT_EQ(Load<uint32_t>(kQueryMark), mark + 1);
}

}  // namespace
}  // namespace tavel::test
