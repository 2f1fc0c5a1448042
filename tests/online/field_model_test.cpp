// The field writer against an independent model of the encoding written in
// Python (field_model.py: a list of bits), with and without type checking,
// over every type and an unknown one.
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "online_fixture.h"

namespace tavel::test {
namespace {

using FieldModel = OnlineTest;

std::string ModelHex(uint32_t w) {
  char s[16];
  std::snprintf(s, sizeof s, "%x", w);
  return s;
}

TEST_F(FieldModel, WriterMatchesTheModelOverEveryType) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-20.0f, 20.0f);
  std::ostringstream in;
  std::vector<std::string> got;
  for (uint32_t type = 0; type <= 19; ++type) {
    for (int n = 0; n < 40; ++n) {
      const bool checking = n % 2 == 1;
      uint32_t lo = 0, hi = 0;
      float prec = 0.0f, angle = 0.0f;
      std::vector<uint8_t> value(36);
      for (auto& b : value) b = uint8_t(rng());
      if (type == 5 || type == 6) {
        int32_t a = int32_t(rng() % 2000) - 1000, b = a + int32_t(rng() % (n < 4 ? 1 : 3000));
        lo = uint32_t(type == 6 ? std::abs(a) : a), hi = uint32_t(type == 6 ? std::abs(a) + (b - a) : b);
        uint32_t v = uint32_t(int32_t(lo) + int32_t(rng() % 4000) - 1000);
        for (int i = 0; i < 4; ++i) value[i] = uint8_t(v >> (24 - 8 * i));
      } else if (type == 8 || type == 10 || type == 12) {
        float a = u(rng), b = u(rng);
        if (a > b) std::swap(a, b);
        lo = FloatWord(a), hi = FloatWord(b);
        prec = n % 5 == 0 ? 1e-7f : std::uniform_real_distribution<float>(0.001f, 2.0f)(rng);
        for (int k = 0; k < 3; ++k) {
          uint32_t v = FloatWord(u(rng));
          for (int i = 0; i < 4; ++i) value[4 * k + i] = uint8_t(v >> (24 - 8 * i));
        }
      } else if (type == 7 || type == 9 || type == 11) {
        for (int k = 0; k < 3; ++k) {
          uint32_t v = FloatWord(u(rng));
          for (int i = 0; i < 4; ++i) value[4 * k + i] = uint8_t(v >> (24 - 8 * i));
        }
      } else if (type == 13 || type == 14) {
        lo = rng() % 20;
        for (auto& b : value) b = uint8_t(rng() % 5 == 0 ? 0 : 'a' + rng() % 26);
      } else if (type == 15 || type == 16) {
        std::fill(value.begin(), value.end(), 0);
        for (int k = 0; k < 3; ++k) value[16 * k] = 0x3F, value[16 * k + 1] = 0x80;  // identity
        lo = FloatWord(0.25f), hi = FloatWord(4.0f), prec = 0.01f, angle = 0.001f * float(1 + n);
      } else if (type == 17 || type == 18) {
        value[0] = uint8_t(rng() % 2 ? 0x07 : 0x03);
      }
      uint32_t d = Desc(type, lo, hi, prec, angle);
      uint32_t v = Alloc(36);
      std::ostringstream hex;
      for (int i = 0; i < 36; ++i) {
        Store<uint8_t>(v + i, value[i]);
        char s[3];
        std::snprintf(s, sizeof s, "%02x", value[i]);
        hex << s;
      }
      uint32_t w = NewBuffer(checking);
      Call(&OLNetField_Write, v, d, w);
      std::string bits = Bits(w);
      got.push_back(bits.empty() ? "-" : bits);
      in << ModelHex(type) << ' ' << ModelHex(lo) << ' ' << ModelHex(hi) << ' ' << ModelHex(FloatWord(prec)) << ' '
         << ModelHex(FloatWord(angle)) << ' ' << (checking ? 1 : 0) << ' ' << hex.str() << '\n';
    }
  }
  const std::string in_path = testing::TempDir() + "field_model_in.txt";
  const std::string out_path = testing::TempDir() + "field_model_out.txt";
  std::ofstream(in_path) << in.str();
  const std::string cmd = "python3 " TAVEL_SUPPORT_DIR "/../online/field_model.py < " + in_path + " > " + out_path;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream out(out_path);
  std::string line;
  size_t i = 0;
  std::istringstream cases(in.str());
  std::string case_line;
  while (std::getline(out, line) && std::getline(cases, case_line)) {
    ASSERT_LT(i, got.size());
    EXPECT_EQ(got[i], line) << case_line;
    ++i;
  }
  EXPECT_EQ(i, got.size());
}

}  // namespace
}  // namespace tavel::test
