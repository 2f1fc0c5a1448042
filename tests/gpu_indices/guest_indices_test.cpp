// Primitive expansion and guest index reading over index buffer objects in
// guest memory (headers as the engine's buffer code writes them).
#include <gtest/gtest.h>

#include <vector>

#include "gpu/draw/guest_indices.h"
#include "gpu/settings.h"
#include "guest_fixture.h"

namespace {

using namespace vel::gpu;
using Indices = std::vector<uint32_t>;

constexpr uint32_t R16 = 0xFFFF;
constexpr uint32_t R32 = 0xFFFFFFFFu;

struct ExpandCase {
  const char* name;
  uint32_t primitive;
  bool restart;
  Indices in;
  Indices out;
};

TEST(GpuExpandIndices, Table) {
  const ExpandCase cases[] = {
      {"strip", 6, false, {0, 1, 2, 3}, {0, 1, 2, 2, 1, 3}},
      {"strip restart", 6, true, {0, 1, 2, R16, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
      {"strip restart 32", 6, true, {0, 1, 2, R32, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
      {"strip no restart", 6, false, {0, 1, 2, R16, 3}, {0, 1, 2, 2, 1, R16, 2, R16, 3}},
      {"strip too short", 6, false, {0, 1}, {}},
      {"line strip restart", 3, true, {0, 1, R16, 2, 3}, {0, 1, 2, 3}},
      {"line strip restart 32", 3, true, {0, 1, R32, 2, 3}, {0, 1, 2, 3}},
      {"line strip no restart", 3, false, {0, 1, R16}, {0, 1, 1, R16}},
      {"line strip one", 3, false, {7}, {}},
      {"fan of 5", 5, false, {9, 1, 2, 3, 4}, {9, 1, 2, 9, 2, 3, 9, 3, 4}},
      {"fan of 2", 5, false, {9, 1}, {}},
      {"quads of 7", 13, false, {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 0, 2, 3}},
      {"quads of 3", 13, false, {0, 1, 2}, {}},
      {"triangle list kept", 4, true, {0, R16, 2}, {0, R16, 2}},
  };
  for (const ExpandCase& c : cases) {
    Indices list = c.in;
    ExpandIndices(c.primitive, list, c.restart);
    EXPECT_EQ(list, c.out) << c.name;
  }
}

class GpuGuestIndices : public tavel::test::GuestTest {
 protected:
  // An index buffer object: common word, data address at +0x18, size at +0x1C.
  uint32_t IndexBuffer(bool wide, const Indices& values, uint32_t size) {
    const uint32_t object = Alloc(0x20);
    Store<uint32_t>(object, wide ? 0x80100001u : 0x00100001u);
    const uint32_t data = Alloc(uint32_t(values.size()) * 4 + 16);
    for (size_t i = 0; i < values.size(); ++i) {
      if (wide) {
        Store<uint32_t>(data + uint32_t(4 * i), values[i]);
      } else {
        Store<uint16_t>(data + uint32_t(2 * i), uint16_t(values[i]));
      }
    }
    Store<uint32_t>(object + 0x18, data);
    Store<uint32_t>(object + 0x1C, size);
    return object;
  }
};

TEST_F(GpuGuestIndices, WidthFromTheCommonWord) {
  Indices list;
  ASSERT_TRUE(ReadGuestIndices(IndexBuffer(false, {1, 0xFFFF, 3, 4}, 8), 1, 3, list));
  EXPECT_EQ(list, (Indices{0xFFFF, 3, 4}));
  ASSERT_TRUE(ReadGuestIndices(IndexBuffer(true, {1, 0xFFFFFFFF, 0x12345}, 12), 0, 3, list));
  EXPECT_EQ(list, (Indices{1, 0xFFFFFFFF, 0x12345}));
}

TEST_F(GpuGuestIndices, RangeClampedToTheBufferSize) {
  vel::gpu::settings_store::vel_diag = 1;
  const uint32_t object = IndexBuffer(false, {0, 1, 2, 3, 4}, 10);  // five 16-bit indices
  Indices list;
  ASSERT_TRUE(ReadGuestIndices(object, 2, 10, list));
  EXPECT_EQ(list, (Indices{2, 3, 4}));
  EXPECT_TRUE(logs_.Contains("[draw] index range 2+10 exceeds buffer"));
  ASSERT_TRUE(ReadGuestIndices(object, 4, 2, list));  // start + count = 6: one left
  EXPECT_EQ(list, (Indices{4}));
  EXPECT_FALSE(ReadGuestIndices(object, 5, 1, list));  // start at the end
  // Size 0 means no bound check.
  ASSERT_TRUE(ReadGuestIndices(IndexBuffer(false, {5, 6, 7}, 0), 0, 3, list));
  EXPECT_EQ(list, (Indices{5, 6, 7}));
}

TEST_F(GpuGuestIndices, Failures) {
  Indices list;
  EXPECT_FALSE(ReadGuestIndices(0, 0, 3, list));
  const uint32_t noData = IndexBuffer(false, {1}, 2);
  Store<uint32_t>(noData + 0x18, 0);
  EXPECT_FALSE(ReadGuestIndices(noData, 0, 1, list));
  const uint32_t nullPage = IndexBuffer(false, {1}, 0);
  Store<uint32_t>(nullPage + 0x18, 0x100);
  EXPECT_FALSE(ReadGuestIndices(nullPage, 0, 1, list));
  EXPECT_TRUE(ReadGuestIndices(IndexBuffer(false, {1}, 2), 0, 0, list));
  EXPECT_TRUE(list.empty());
}

}  // namespace
