// Field tables (sizes, alignment, record layout, precision fitting) and the
// field writer and reader, against bit strings worked out by hand from the
// wire format.
#include <cmath>
#include <vector>

#include "online_fixture.h"

namespace tavel::test {
namespace {

using FieldTable = OnlineTest;
using FieldCodec = OnlineTest;

TEST_F(FieldTable, RecordsLayOutByAlignmentAndSize) {
  uint32_t off = Alloc(4), size = 0;
  EXPECT_EQ(LayOut(off, {{0, 0}, {3, 0}, {13, 6}}, size), (std::vector<uint32_t>{0, 8, 16}));
  EXPECT_EQ(size, 22u);
  EXPECT_EQ(LayOut(off, {{13, 5}, {1, 0}}, size), (std::vector<uint32_t>{0, 8}));
  EXPECT_EQ(LayOut(off, {{0, 0}, {3, 0}}, size), (std::vector<uint32_t>{0, 8}));
  EXPECT_EQ(LayOut(off, {{0, 0}, {0, 0}, {3, 0}}, size), (std::vector<uint32_t>{0, 4, 8}));
  EXPECT_EQ(LayOut(off, {{0, 0}, {0, 0}, {0, 0}, {4, 0}}, size), (std::vector<uint32_t>{0, 4, 8, 16}));
  EXPECT_EQ(LayOut(off, {{14, 3}, {19, 0}, {0xFFFFFFFF, 0}, {15, 0}}, size),
            (std::vector<uint32_t>{0, 3, 3, 4}));
  EXPECT_EQ(size, 40u);
  const uint32_t sizes[] = {4, 4, 4, 8, 8, 4, 4, 4, 4, 8, 8, 12, 12, 77, 77, 36, 36, 8, 4, 0};
  for (uint32_t type = 0; type < 20; ++type) EXPECT_EQ(Call<uint32_t>(&OLNetField_GetSize, Desc(type, 77)), sizes[type]);
}

TEST_F(FieldTable, PrecisionFitsTheSameBitCount) {
  EXPECT_FLOAT_EQ(Call<float>(&OLNetField_FitPrecisionToBits, 0.0f, 10.0f, 0.1f), 10.0f / 127.0f);
  EXPECT_FLOAT_EQ(Call<float>(&OLNetField_FitPrecisionToBits, 0.0f, 10.0f, -0.1f), 10.0f / 127.0f);
  // At the step limit it fits; one step over it keeps the precision.
  EXPECT_NE(Call<float>(&OLNetField_FitPrecisionToBits, 0.0f, kStepLimit, 1.0f), 1.0f);
  EXPECT_EQ(Call<float>(&OLNetField_FitPrecisionToBits, 0.0f, kStepLimit + 1.0f, 1.0f), 1.0f);
  // A span narrower than one step keeps its precision (no bits to fit).
  EXPECT_EQ(Call<float>(&OLNetField_FitPrecisionToBits, 0.0f, 0.5f, 1.0f), 1.0f);
  EXPECT_EQ(Call<float>(&OLNetField_FitPrecisionToBits, 0.0f, 1.0f, 1.0f), 1.0f);  // 1 bit, top 1
  // A zero precision has more steps than any limit.
  EXPECT_EQ(Call<float>(&OLNetField_FitPrecisionToBits, 0.0f, 1.0f, 0.0f), 0.0f);

  uint32_t off = Desc(8, F(0), F(10), 0.1f, 0, 0);
  Call(&OLNetField_FitPrecision, off);
  EXPECT_EQ(Load<float>(off + 12), 0.1f);  // mode 0
  uint32_t vec = Desc(9, F(0), F(10), 0.1f, 0, 2);
  Call(&OLNetField_FitPrecision, vec);
  EXPECT_EQ(Load<float>(vec + 12), 0.1f);
  uint32_t m = Desc(16, F(0), F(10), 0.1f, 0.01f, 2);
  Call(&OLNetField_FitPrecision, m);
  EXPECT_FLOAT_EQ(Load<float>(m + 12), 10.0f / 127.0f);
  float span = 2 * std::numbers::pi_v<float>;
  EXPECT_FLOAT_EQ(Load<float>(m + 16), span / 1023.0f);  // 628 steps in 10 bits
}

struct CodecCase {
  const char* name;
  uint32_t type, min, max;
  float precision;
  std::vector<uint8_t> value;  // the record bytes (big-endian)
  std::string bits;            // without type checking
  int tagged_bits;             // length with type checking
  std::vector<uint8_t> back;   // what reads back (empty: the value)
};

std::vector<uint8_t> Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
uint32_t Fw(float f) { return FloatWord(f); }

std::vector<CodecCase> CodecCases() {
  const std::string zero8 = LsbBits(0, 8);
  return {
      {"bool 2", 0, 0, 0, 0, Be32(2), "1", 6, Be32(1)},
      {"bool 0", 0, 0, 0, 0, Be32(0), "0", 6, {}},
      {"int32", 1, 0, 0, 0, Be32(0xFFFFFFFE), LsbBits(0xFFFFFFFE, 32), 37, {}},
      {"uint32", 2, 0, 0, 0, Be32(0x12345678), LsbBits(0x12345678, 32), 37, {}},
      {"int64", 3, 0, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}, LsbBits(0x0102030405060708ull, 64), 69, {}},
      {"uint64", 4, 0, 0, 0, {0x80, 0, 0, 0, 0, 0, 0, 1}, LsbBits(0x8000000000000001ull, 64), 69, {}},
      {"ranged int32", 5, uint32_t(-3), 12, 0, Be32(uint32_t(-1)), LsbBits(2, 4), 4 + 5 + 74, {}},
      {"ranged int32 min = max", 5, 7, 7, 0, Be32(9), "", 5 + 74, Be32(7)},
      {"ranged uint32", 6, 10, 20, 0, Be32(25), LsbBits(10, 4), 4 + 5 + 74, Be32(20)},
      {"float", 7, 0, 0, 0, Be32(Fw(1.5f)), LsbBits(Fw(1.5f), 32), 37, {}},
      {"ranged float", 8, Fw(0), Fw(10), 0.5f, Be32(Fw(3.2f)), LsbBits(6, 5), 5 + 5 + 111, Be32(Fw(3.0f))},
      {"ranged float over the step limit", 8, Fw(0), Fw(4e6f), 1.0f, Be32(Fw(7.25f)), LsbBits(Fw(7.25f), 32),
       32 + 5 + 111, {}},
      {"ranged float, span below one step", 8, Fw(2), Fw(2.5f), 1.0f, Be32(Fw(2.4f)), "", 5 + 111, Be32(Fw(2))},
      {"vec2", 9, 0, 0, 0, Cat({Be32(Fw(1)), Be32(Fw(-2))}), LsbBits(Fw(1), 32) + LsbBits(Fw(-2), 32), 74, {}},
      {"ranged vec2", 10, Fw(-1), Fw(1), 0.25f, Cat({Be32(Fw(-1)), Be32(Fw(0.5f))}), LsbBits(0, 4) + LsbBits(6, 4),
       8 + 2 * 116, {}},
      {"vec3", 11, 0, 0, 0, Cat({Be32(Fw(1)), Be32(Fw(2)), Be32(Fw(3))}),
       LsbBits(Fw(1), 32) + LsbBits(Fw(2), 32) + LsbBits(Fw(3), 32), 111, {}},
      {"ranged vec3", 12, Fw(0), Fw(3), 1.0f, Cat({Be32(Fw(0)), Be32(Fw(5)), Be32(Fw(1.4f))}),
       LsbBits(0, 2) + LsbBits(3, 2) + LsbBits(1, 2), 6 + 3 * 116, Cat({Be32(Fw(0)), Be32(Fw(3)), Be32(Fw(1))})},
      {"string abc", 13, 8, 0, 0, {'a', 'b', 'c', 0, 'x', 'x', 'x', 'x'},
       LsbBits('a', 8) + LsbBits('b', 8) + LsbBits('c', 8) + zero8, 37, {'a', 'b', 'c', 0, 'x', 'x', 'x', 0}},
      {"string of size 0", 13, 0, 0, 0, {}, "", 0, {}},
      {"blob", 14, 2, 0, 0, {0xA5, 0x01}, LsbBits(2, 32) + LsbBits(0xA5, 8) + LsbBits(1, 8), 48 + 10, {}},
      {"blob of size 0", 14, 0, 0, 0, {}, "", 0, {}},
      {"date time", 17, 0, 0, 0, {0x07, 0xD8, 13, 31, 0x42, 24, 61, 0},
       LsbBits(0, 6) + LsbBits(12, 4) + LsbBits(31, 5) + LsbBits(24, 5) + LsbBits(60, 6) + LsbBits(0, 6),
       32 + 6 * 79, {0x07, 0xD9, 12, 31, 0x77, 24, 60, 0}},
      {"duration", 18, 0, 0, 0, {0x03, 0x46, 59, 1}, LsbBits(838, 10) + LsbBits(59, 6) + LsbBits(1, 6), 22 + 3 * 79,
       {}},
      {"unknown type", 19, 0, 0, 0, {1, 2, 3, 4}, "", 0, {0x77, 0x77, 0x77, 0x77}},
  };
}

TEST_F(FieldCodec, EveryTypeOnTheWireAndBack) {
  for (const CodecCase& c : CodecCases()) {
    for (bool checking : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (checking ? " (type checking)" : ""));
      uint32_t d = Desc(c.type, c.min, c.max, c.precision);
      uint32_t v = Alloc(48);
      for (size_t i = 0; i < c.value.size(); ++i) Store<uint8_t>(v + uint32_t(i), c.value[i]);
      uint32_t w = NewBuffer(checking);
      Call(&OLNetField_Write, v, d, w);
      if (checking) {
        EXPECT_EQ(Bits(w).size(), size_t(c.tagged_bits));
      } else {
        EXPECT_EQ(Bits(w), c.bits);
      }
      // Read into a record of other bytes, with guard bytes after it.
      uint32_t out = Alloc(48);
      for (uint32_t i = 0; i < 48; ++i) Store<uint8_t>(out + i, 0x77);
      for (size_t i = 0; i < c.value.size(); ++i)
        if (c.type == 13) Store<uint8_t>(out + uint32_t(i), c.value[i]);
      uint32_t r = ReaderOf(w);
      Call(&OLNetField_Read, out, d, r);
      EXPECT_EQ(Buf(r)->failed, 0u);
      EXPECT_EQ(Buf(r)->readPos, Buf(r)->bitCount);
      const std::vector<uint8_t>& want = c.back.empty() ? c.value : c.back;
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Load<uint8_t>(out + uint32_t(i)), want[i]) << "byte " << i;
      EXPECT_EQ(Load<uint8_t>(out + uint32_t(want.size())), 0x77u);
    }
  }
}

TEST_F(FieldCodec, ALongTextIsCutShortWithAWarning) {
  uint32_t d = Desc(13, 8);
  uint32_t v = AllocString("abcdefgh");  // eight letters, the zero past the size
  uint32_t w = NewBuffer(false);
  Call(&OLNetField_Write, v, d, w);
  EXPECT_EQ(Bits(w).size(), 72u);
  uint32_t out = Alloc(12);
  Store<uint32_t>(out + 8, 0x5A5A5A5Au);
  Call(&OLNetField_Read, out, d, ReaderOf(w));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(base() + out)), "abcdefg");
  EXPECT_EQ(Load<uint32_t>(out + 8), 0x5A5A5A5Au);
  EXPECT_TRUE(logs_.Contains("text of 9 bytes does not fit a field of 8 bytes"));
}

TEST_F(FieldCodec, AShortMessageLeavesLongFieldsAndClearsABool) {
  uint32_t out = Alloc(8);
  Store<uint64_t>(out, 0x1122334455667788ull);
  Call(&OLNetField_Read, out, Desc(3), ReaderOver(LsbBits(5, 63), false));
  EXPECT_EQ(Load<uint64_t>(out), 0x1122334455667788ull);
  Store<uint32_t>(out, 7);
  uint32_t r = ReaderOver("", false);
  Call(&OLNetField_Read, out, Desc(0), r);
  EXPECT_EQ(Load<uint32_t>(out), 0u);
  EXPECT_EQ(Buf(r)->failed, 1u);
}

}  // namespace
}  // namespace tavel::test
