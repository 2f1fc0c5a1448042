// The SPIR-V stream codec: bit-exact round trips, frozen golden streams (the
// format must not drift: embedded caches depend on it), and rejection of
// malformed input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "gpu/g_blit_ps_spirv.h"
#include "gpu/g_copy_depth_ps_spirv.h"
#include "gpu/g_copy_vs_spirv.h"
#include "gpu/g_resolve_msaa_color_4x_ps_spirv.h"
#include "gpu/shaders/smolv.h"

namespace {

using vel::gpu::SmolvDecode;
using vel::gpu::SmolvDecodedSize;
using vel::gpu::SmolvEncode;

std::vector<uint32_t> SmolvTestDecode(const std::vector<uint8_t>& s, bool* ok) {
  uint32_t n = SmolvDecodedSize(s.data(), s.size());
  std::vector<uint32_t> words(n / 4);
  *ok = n != 0 && SmolvDecode(s.data(), s.size(), reinterpret_cast<uint8_t*>(words.data()), n);
  return words;
}

void SmolvExpectRoundTrip(const std::vector<uint32_t>& module) {
  std::vector<uint8_t> s = SmolvEncode(module);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(SmolvDecodedSize(s.data(), s.size()), module.size() * 4);
  bool ok = false;
  EXPECT_EQ(SmolvTestDecode(s, &ok), module);
  EXPECT_TRUE(ok);
}

template <size_t N>
std::vector<uint32_t> SmolvWords(const uint32_t (&a)[N]) {
  return std::vector<uint32_t>(a, a + N);
}

uint32_t SmolvOp(uint32_t count, uint32_t opcode) { return count << 16 | opcode; }

// A module with debug instructions, a long string, an unknown opcode and
// operands spanning every varint length.
std::vector<uint32_t> SmolvEdgeModule() {
  std::vector<uint32_t> m = {0x07230203, 0x00010000, 0, 100, 0};
  std::string text(3000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  std::vector<uint32_t> str((text.size() + 4) / 4, 0);
  std::memcpy(str.data(), text.data(), text.size());
  m.push_back(SmolvOp(uint32_t(2 + str.size()), 3));  // OpSource-like with a long literal
  m.push_back(2);
  m.insert(m.end(), str.begin(), str.end());
  m.push_back(SmolvOp(3, 5));  // OpName
  m.push_back(1);
  m.push_back(0x6E69616D);
  m.push_back(SmolvOp(6, 0xFFFF));  // unknown opcode
  for (uint32_t v : {0x7Fu, 0x80u, 0x3FFFu, 0xFFFFFFFFu, 0x10000000u}) m.push_back(v);
  m.push_back(SmolvOp(1, 0x1234));
  return m;
}

TEST(Smolv, RoundTripsHelperShadersAndEdgeModules) {
  SmolvExpectRoundTrip(SmolvWords(g_copy_vs_spirv));
  SmolvExpectRoundTrip(SmolvWords(g_blit_ps_spirv));
  SmolvExpectRoundTrip(SmolvWords(g_copy_depth_ps_spirv));
  SmolvExpectRoundTrip(SmolvWords(g_resolve_msaa_color_4x_ps_spirv));
  SmolvExpectRoundTrip(SmolvEdgeModule());
  // Header only; a zero word count and an instruction overrunning the end
  // stand alone and still round-trip.
  SmolvExpectRoundTrip({0x07230203, 0x00010500, 0, 1, 0});
  SmolvExpectRoundTrip({0x07230203, 0x00010500, 0, 1, 0, 0, SmolvOp(9, 17), 5});
}

TEST(Smolv, DecodedHelperShaderPassesSpirvVal) {
  std::vector<uint8_t> s = SmolvEncode(SmolvWords(g_blit_ps_spirv));
  bool ok = false;
  std::vector<uint32_t> words = SmolvTestDecode(s, &ok);
  ASSERT_TRUE(ok);
  char path[] = "/tmp/smolv_val_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, words.data(), words.size() * 4), ssize_t(words.size() * 4));
  close(fd);
  std::string cmd = std::string("spirv-val --target-env vulkan1.3 ") + path;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  unlink(path);
}

// Hand-written streams, frozen: a change to the encoder that alters them
// makes existing caches unreadable.
struct SmolvGolden {
  std::vector<uint8_t> stream;
  std::vector<uint32_t> words;
};

std::vector<uint8_t> SmolvHeaderBytes(uint32_t decoded) {
  std::vector<uint8_t> b = {'S', 'M', 'O', 'L', 1, 0, 0, 0};
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(decoded >> (8 * i)));
  const uint8_t spirvHeader[20] = {0x03, 0x02, 0x23, 0x07, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0,
                                   0x07, 0,    0,    0,    0,    0,    0,    0};
  b.insert(b.end(), spirvHeader, spirvHeader + 20);
  return b;
}

std::vector<SmolvGolden> SmolvGoldens() {
  std::vector<SmolvGolden> g;
  const std::vector<uint32_t> head = {0x07230203, 0x00010000, 0, 7, 0};
  {  // OpCapability Shader: opcode 17, count 2, operand 1
    SmolvGolden x{SmolvHeaderBytes(28), head};
    x.stream.insert(x.stream.end(), {0x11, 0x02, 0x01});
    x.words.insert(x.words.end(), {0x00020011, 1});
    g.push_back(x);
  }
  {  // opcode 300 (two-byte varint), count 3, operands 0x80 and 0xFFFFFFFF
    SmolvGolden x{SmolvHeaderBytes(32), head};
    x.stream.insert(x.stream.end(), {0xAC, 0x02, 0x03, 0x80, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
    x.words.insert(x.words.end(), {0x0003012C, 0x80, 0xFFFFFFFF});
    g.push_back(x);
  }
  {  // a zero-count word, then a word claiming 5 words with one left: both stand alone
    SmolvGolden x{SmolvHeaderBytes(28), head};
    x.stream.insert(x.stream.end(), {0x00, 0x00, 0x01, 0x05});
    x.words.insert(x.words.end(), {0, 0x00050001});
    g.push_back(x);
  }
  return g;
}

TEST(Smolv, GoldenStreamsAreFrozen) {
  for (const SmolvGolden& x : SmolvGoldens()) {
    EXPECT_EQ(SmolvEncode(x.words), x.stream);
    bool ok = false;
    EXPECT_EQ(SmolvTestDecode(x.stream, &ok), x.words);
    EXPECT_TRUE(ok);
  }
}

TEST(Smolv, RejectsMalformedStreams) {
  const std::vector<uint8_t> good = SmolvGoldens()[1].stream;
  auto rejects = [](std::vector<uint8_t> s) {
    uint32_t n = SmolvDecodedSize(s.data(), s.size());
    if (n == 0) return true;
    std::vector<uint8_t> out(n);
    return !SmolvDecode(s.data(), s.size(), out.data(), out.size());
  };
  ASSERT_FALSE(rejects(good));
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
  };
  std::vector<Case> cases;
  auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> s = good;
    s[at] = v;
    return s;
  };
  cases.push_back({"bad magic", with(0, 'X')});
  cases.push_back({"bad version", with(4, 2)});
  cases.push_back({"size not a multiple of 4", with(8, 33)});
  cases.push_back({"size under 20", with(8, 16)});
  cases.push_back({"size beyond what the bytes can give", with(8, 200)});
  cases.push_back({"size one word larger (stream ends early)", with(8, 36)});
  cases.push_back({"size one word smaller (bytes left over)", with(8, 28)});
  cases.push_back({"varint over 32 bits", with(41, 0x1F)});
  cases.push_back({"opcode over 16 bits", {}});
  {
    std::vector<uint8_t> s = SmolvHeaderBytes(24);
    s.insert(s.end(), {0x80, 0x80, 0x04, 0x01});
    cases.back().stream = s;
  }
  {
    std::vector<uint8_t> s = good;
    s.pop_back();
    cases.push_back({"truncated", s});
  }
  {
    std::vector<uint8_t> s = good;
    s.back() = 0x8F;  // continuation at the last byte
    cases.push_back({"varint running off the end", s});
  }
  {
    std::vector<uint8_t> s = SmolvHeaderBytes(uint32_t(65u << 20));
    s.resize(s.size() + (20u << 20), 0);
    cases.push_back({"over 64 MiB", s});
  }
  cases.push_back({"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 31)});
  for (const Case& c : cases) EXPECT_TRUE(rejects(c.stream)) << c.what;
  // The output buffer must be exactly the decoded size.
  std::vector<uint8_t> out(100);
  EXPECT_FALSE(SmolvDecode(good.data(), good.size(), out.data(), 36));
  EXPECT_TRUE(SmolvDecode(good.data(), good.size(), out.data(), 32));
}

}  // namespace
