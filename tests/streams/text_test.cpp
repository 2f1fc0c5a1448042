// String tables: handle ranges, the format codes (numbers checked against
// glibc's printf), the length limit, glyph tags, the narrow variant, the
// format-code listing, subtitle events and the font and text-run helpers.
#include <cstdio>

#include "text_fixture.h"

namespace tavel::test {
namespace {

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string Printf(const char* format, double v) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

TEST_F(TextTest, HandlesOutOfRangeGiveEmptyTexts) {
  SetSlot(3, {u"first", u"second"});
  uint32_t n = 99;
  EXPECT_EQ(Resolve(3, 1, 0, false, false, &n), u"second");
  EXPECT_EQ(n, 6u);
  struct Case { uint32_t handle, line; const char* what; } cases[] = {
      {36, 0, "slot 36"}, {0xFFFF, 0, "slot 65535"}, {3, 2, "line past the count"}, {4, 0, "slot without lines"},
      {0x00500000u, 0, "package not mounted"}, {0x00100007u, 0, "string past the package table"},
  };
  MountPackage(1, {u"p0"});
  for (auto& c : cases) {
    logs_.Clear();
    EXPECT_EQ(Resolve(c.handle, c.line, 0, false, false, &n), u"") << c.what;
    EXPECT_EQ(n, 0u) << c.what;
  }
  // Out-of-range slots and lines, and unmounted packages, are logged.
  logs_.Clear();
  Resolve(36, 0);
  EXPECT_TRUE(logs_.Contains("slot 36 out of range"));
  // The slot times: default float first, then the line's times.
  uint32_t a = Alloc(4), b = Alloc(4);
  EXPECT_EQ(Call<uint32_t>(&vel_StringTable_GetSlotLineTimes, 3u, 1u, a, b), 1u);
  EXPECT_EQ(Load<float>(a), 1.0f);
  EXPECT_EQ(Load<float>(b), 1.5f);
  EXPECT_EQ(Call<uint32_t>(&vel_StringTable_GetSlotLineTimes, 3u, 2u, a, b), 0u);
  EXPECT_EQ(Load<float>(a), 0.0f);
  EXPECT_EQ(Load<float>(b), 0.0f);
  // A package string by handle: package 1, table 0, string 0.
  EXPECT_EQ(Resolve(0x00100000u, 0), u"p0");
}

TEST_F(TextTest, FormatCodesInsertTheirArguments) {
  uint32_t pi = 0;
  const char16_t c0 = 0xE006, cs = 0xE007, cd = 0xE008, cf = 0xE009, cwp = 0xE00A, cn = 0xE00B, cz = 0xE00F,
                 csp = 0xE010, czf = 0xE011;
  struct Case { std::u16string text; std::vector<uint64_t> args; std::u16string want; } cases[] = {
      {{u'<', c0, u'>'}, {'A'}, u"<A>"},
      {{u'<', c0, u'>'}, {0}, u"< >"},
      {{u'<', c0, u'>'}, {0xE123}, u"< >"},
      {{u'<', c0, u'>'}, {0xF8FF}, u"< >"},
      {{csp, 0x0105}, {42}, u"   42"},
      {{cz, 0x0005}, {42}, u"00042"},
      {{cz, 0x0000}, {42}, u"42"},
      {{cd}, {uint64_t(uint32_t(-7))}, u"-7"},
      {{cwp, 0x0802}, {D(3.14159)}, Widen(Printf("%8.2f", double(3.14159f)))},
      {{cwp, 0x0002}, {D(3.14159)}, u"3.14"},
      {{cwp, 0x0800}, {D(2.5)}, Widen(Printf("%8f", 2.5))},
      {{czf, 0x0903}, {D(-1.25)}, Widen(Printf("%09.3f", -1.25))},
      {{cf}, {D(0.1)}, Widen(Printf("%f", double(0.1f)))},
      {{cd, u' ', cf}, {5, D(1e10)}, u"5 " + Widen(Printf("%f", double(1e10f)))},
      {{0xE00C, 0xE00D, 0xE00E}, {}, {0xE00C, 0xE00D, 0xE00E}},
      // A width code at the very end does not take the terminator as its width.
      {{u'x', csp}, {7}, u"x7"},
  };
  pi = 0;
  for (auto& c : cases) {
    uint32_t dest = Alloc(0x8000), flag = Alloc(4);
    uint32_t n = Call<uint32_t>(&vel_StringTable_ExpandCodes, dest, Wide(c.text), 0u, 0u, Args(c.args), flag);
    EXPECT_EQ(ReadWide(dest), c.want) << pi;
    EXPECT_EQ(n, c.want.size()) << pi;
    EXPECT_EQ(Load<uint8_t>(flag), c.text[0] == 0xE00C ? 0 : 1) << pi;
    ++pi;
  }
  // Strings: wide, null, narrow with the narrow flag, U+E00B always narrow.
  SetSlot(0, {{u'[', cs, u'|', cn, u']'}});
  uint32_t wide = Wide(u"wide"), narrow = AllocString("narrow");
  EXPECT_EQ(Resolve(0, 0, Args({wide, narrow})), u"[wide|narrow]");
  EXPECT_EQ(Resolve(0, 0, Args({0, 0})), u"[null|(null)]");
  EXPECT_EQ(Resolve(0, 0, Args({narrow, narrow}), true), u"[narrow|narrow]");
  // No-arguments flag: the substitutes, no argument taken by the string codes.
  StoreWide(vel::text::kNoArgsWide, u"");
  for (int i = 0; i < 3; ++i) Store<uint8_t>(vel::text::kNoArgsNarrow + i, "S\0"[std::min(i, 1)]);
  SetSlot(1, {{cs, cn, cd}});
  EXPECT_EQ(Resolve(1, 0, Args({9}), false, true), u"S9");
}

TEST_F(TextTest, OtherHandlesAndTheExpandedFlag) {
  MountPackage(2, {u"inner \\x\\"});
  const char16_t ch = 0xE012;
  SetSlot(0, {{u'a', ch, u'b'}, u"plain"});
  uint8_t expanded = 9;
  EXPECT_EQ(Resolve(0, 0, Args({0x00200000u}), false, false, nullptr, &expanded), u"ainner \\x\\b");
  EXPECT_EQ(expanded, 1);
  // A package that is not mounted inserts nothing, leaves no gap and does not
  // count as an expansion.
  EXPECT_EQ(Resolve(0, 0, Args({0x00300000u}), false, false, nullptr, &expanded), u"ab");
  EXPECT_EQ(expanded, 0);
  EXPECT_EQ(Resolve(0, 1, 0, false, false, nullptr, &expanded), u"plain");
  EXPECT_EQ(expanded, 0);
}

TEST_F(TextTest, ExpandedTextIsLimited) {
  const char16_t cs = 0xE007, cd = 0xE008;
  uint32_t n = 0;
  SetSlot(0, {std::u16string(16383, u'a'), std::u16string(16390, u'b')});
  EXPECT_EQ(Resolve(0, 0, 0, false, false, &n).size(), 16383u);
  EXPECT_EQ(Resolve(0, 1, 0, false, false, &n), std::u16string(16383, u'b'));
  // A three-digit number at 16381 takes the count to 16384: empty text.
  std::u16string near(16381, u'c');
  SetSlot(1, {near + cd + u"zz", near + cs + u"z"});
  EXPECT_EQ(Resolve(1, 0, Args({123}), false, false, &n), u"");
  EXPECT_EQ(n, 0u);
  // A three-character string there is left out and the text goes on.
  EXPECT_EQ(Resolve(1, 1, Args({Wide(u"xyz")}), false, false, &n), near + u"z");
  // One character earlier it brings the text to exactly 16383: inserted, and the walk ends.
  SetSlot(2, {std::u16string(16380, u'c') + cs + u"z"});
  EXPECT_EQ(Resolve(2, 0, Args({Wide(u"xyz")}), false, false, &n), std::u16string(16380, u'c') + u"xyz");
  EXPECT_EQ(n, 16383u);
}

TEST_F(TextTest, GlyphTags) {
  auto reg = [&](uint32_t i, const std::u16string& name, const std::u16string& glyph) {
    StoreWide(vel::text::kGlyphTagNames + 256 * i, name);
    StoreWide(vel::text::kGlyphTagGlyphs + 256 * i, glyph);
  };
  reg(0, u"BtnA", u"[A]");
  reg(1, u"btnb", u"[B]");
  Store<uint32_t>(vel::text::kGlyphTagCount, 2);
  struct Case { std::u16string in, out; bool expanded; } cases[] = {
      {u"press \\bTNa\\ now", u"press [A] now", true},
      {u"\\BTNB\\\\btna\\", u"[B][A]", true},
      {u"\\nope\\ stays", u"\\nope\\ stays", false},
      {u"ends \\BtnA", u"ends ", false},
      {u"lone \\", u"lone ", false},
      {u"a\\\\b", u"a\\\\b", false},
      {u"\\" + std::u16string(128, u'n') + u"\\x", u"\\" + std::u16string(128, u'n') + u"\\x", false},
      {u"\\" + std::u16string(129, u'n') + u"\\x", u"", false},
  };
  for (auto& c : cases) {
    uint32_t dest = Alloc(2048), flag = Alloc(4);
    uint32_t before = ScratchUsed();
    Call(&vel_StringTable_ExpandGlyphTags, dest, Wide(c.in), 0u, flag);
    EXPECT_EQ(ReadWide(dest), c.out);
    EXPECT_EQ(Load<uint8_t>(flag), c.expanded ? 1 : 0);
    EXPECT_EQ(ScratchUsed(), before);
  }
  // A length cuts the source.
  uint32_t dest = Alloc(256);
  Call(&vel_StringTable_ExpandGlyphTags, dest, Wide(u"ab\\btna\\"), 3u, 0u);
  EXPECT_EQ(ReadWide(dest), u"ab");
  EXPECT_EQ(Call<int32_t>(&vel_HUD_FindGlyphTag, Wide(u"BTNA")), 0);
  EXPECT_EQ(Call<int32_t>(&vel_HUD_FindGlyphTag, Wide(u"btn")), -1);
}

TEST_F(TextTest, NarrowFormattingAndFormatCodeListing) {
  Store<uint32_t>(vel::text::kGlyphTagCount, 1);
  StoreWide(vel::text::kGlyphTagNames, u"x");
  StoreWide(vel::text::kGlyphTagGlyphs, u"(X)");
  uint32_t dest = Alloc(0x10000);
  uint32_t before = ScratchUsed();
  Call(&vel_StringTable_FormatNarrow, dest, AllocString("%d-%s \\x\\"), Args({12, AllocString("ok")}));
  EXPECT_EQ(ReadWide(dest), u"12-ok (X)");
  EXPECT_EQ(ScratchUsed(), before);
  // A result cut at 0x3FFF bytes stays terminated.
  Call(&vel_StringTable_FormatNarrow, dest, AllocString("%s"), Args({AllocString(std::string(20000, 'w'))}));
  EXPECT_EQ(ReadWide(dest).size(), 0x3FFFu);

  uint32_t count = Alloc(4), codes = Alloc(64);
  Call(&vel_StringTable_ListFormatCodes, Wide(u"%c %s %d %f %z %x %%d 100%"), count, codes);
  std::vector<uint16_t> want = {0xE006, 0xE007, 0xE008, 0xE009, 0xE012, 0xE008};
  ASSERT_EQ(Load<uint32_t>(count), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Load<uint16_t>(codes + 2 * uint32_t(i)), want[i]) << i;
}

std::vector<uint32_t>* g_event = nullptr;

TEST_F(TextTest, SubtitleEvents) {
  std::vector<uint32_t> event;
  g_event = &event;
  Double(vel::text::kEngineDispatchEvent, +[](PPCContext& c, uint8_t* b) {
    g_event->assign({c.r3.u32, c.r4.u32});
    for (uint32_t i = 0; i < 10; ++i) g_event->push_back(kiln::memory::Load<uint32_t>(b, c.r5.u32 + 4 * i));
  });
  Double(vel::text::kPackageFindSubStringTime, +[](PPCContext& c, uint8_t* b) {
    kiln::memory::Store<uint32_t>(b, c.r7.u32, 0x11);
    kiln::memory::Store<float>(b, c.r8.u32, 2.5f);
    c.r3.u64 = 1;
  });
  Double(vel::text::kGameObjGetAudioValue, +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0x500 + c.r4.u32; });
  SetSlot(2, {u"l0", u"l1", u"l2"});
  MountPackage(1, {u"s0", u"s1"}, 4);
  uint32_t caller = Alloc(16), object = Alloc(512);
  Store<uint32_t>(caller + 8, 0xA8);
  Store<uint32_t>(caller + 12, 0xAC);
  Store<uint32_t>(object + 264, 0x264);
  Store<uint32_t>(object + 268, 0x268);

  Store<uint32_t>(caller + 4, 2);
  Call(&vel_StringTable_SendSubtitleEvent, caller, 0u, 7u, 3u);
  EXPECT_TRUE(event.empty()) << "no listener";
  uint32_t listener = Alloc(16);
  Store<uint32_t>(vel::text::kSubtitleListener, listener);
  Call(&vel_StringTable_SendSubtitleEvent, caller, 0u, 7u, 3u);
  uint32_t half = std::bit_cast<uint32_t>(0.5f);
  EXPECT_EQ(event, (std::vector<uint32_t>{listener, 59, ~0u, ~0u, 2, 3, 0xA8, 0, half, 0xAC, 7, 7}));
  Store<uint32_t>(caller + 4, 0x00100001u);
  Call(&vel_StringTable_SendSubtitleEvent, caller, object, 7u, 3u);
  uint32_t f25 = std::bit_cast<uint32_t>(2.5f);
  EXPECT_EQ(event, (std::vector<uint32_t>{listener, 59, 0x264, 0x268, 0x00100001u, 4, 0xA8, 0x11, f25, 0xAC, 7, 0x503}));
  event.clear();
  Store<uint32_t>(caller + 4, 0x00900001u);  // package not mounted
  Call(&vel_StringTable_SendSubtitleEvent, caller, object, 7u, 3u);
  EXPECT_TRUE(event.empty());

  Call(&vel_StringTable_SendPackageSubtitleEvent, 0x00100005u, 9u, 1.25f);  // line out of range: count 0
  EXPECT_EQ(event, (std::vector<uint32_t>{listener, 59, ~0u, ~0u, 0x00100005u, 0, 9, 0x11, f25,
                                          std::bit_cast<uint32_t>(1.25f), 0, 0}));
  event.clear();
  for (uint32_t h : {0u, ~0u, 5u}) Call(&vel_StringTable_SendPackageSubtitleEvent, h, 9u, 1.0f);
  EXPECT_TRUE(event.empty());
}

TEST_F(TextTest, FontGlyphAndRunMeasurement) {
  Double(vel::text::kFontHasGlyph, +[](PPCContext& c, uint8_t*) { c.r3.u64 = c.r4.u32 == 1 && c.r5.u32 == 0x23; });
  uint32_t font = Alloc(256), page1 = Alloc(40 * 256);
  Store<uint32_t>(font + 80 + 4, page1);
  EXPECT_EQ(Call<uint32_t>(&vel_Font_GetGlyph, font, 0x123u), page1 + 40 * 0x23);
  EXPECT_EQ(Call<uint32_t>(&vel_Font_GetGlyph, font, 0x124u), 0u);

  static uint32_t runs;
  runs = Alloc(64);
  Double(vel::text::kHudTextInitRenderState, +[](PPCContext&, uint8_t*) {});
  Double(vel::text::kHudTextLayout, +[](PPCContext& c, uint8_t* b) {
    uint32_t state = c.r4.u32;
    kiln::memory::Store<uint32_t>(b, state + 132, runs);
    kiln::memory::Store<uint32_t>(b, state + 136, runs + 24);
    kiln::memory::Store<uint32_t>(b, state + 156, 3);
    kiln::memory::Store<float>(b, c.r6.u32, kiln::memory::Load<float>(b, c.r6.u32) + 10.5f);
  });
  uint32_t line = Alloc(4), width = Alloc(4);
  Store<float>(width, 1.0f);
  EXPECT_EQ(Call<uint32_t>(&vel_HUDText_MeasureRun, 0u, Wide(u"t"), line, 0u, width), 28u);
  EXPECT_EQ(Load<float>(width), 11.5f);
  EXPECT_EQ(Load<uint32_t>(line), 3u);
  EXPECT_EQ(Load<uint32_t>(runs + 24), ~0u);
}

}  // namespace
}  // namespace tavel::test
