// libFuzzer target: string-table texts (format codes, glyph tags, handles)
// resolved from arbitrary UTF-16 text and arguments.
#include <cstring>

#include "fuzz_support.h"
#include "text/string_table.h"

namespace {

tavel::fuzz::Environment& Env() {
  static auto* env = [] {
    auto* e = new tavel::fuzz::Environment();
    // A mounted package whose lookup gives a short text or none.
    static uint32_t text = e->Alloc(16);
    e->Store<uint16_t>(text, u'p');
    uint32_t package = e->Alloc(512);
    for (uint32_t p = 1; p < 4096; p += 2) e->Store<uint32_t>(vel::text::kPackageTable + 4 * p, package);
    e->Double(vel::text::kPackageFindString, +[](PPCContext& c, uint8_t*) { c.r3.u64 = c.r5.u32 & 1 ? 0 : text; });
    // Two glyph tags.
    for (uint32_t i = 0; i < 2; ++i) {
      e->Store<uint16_t>(vel::text::kGlyphTagNames + 256 * i, uint16_t('a' + i));
      e->Store<uint16_t>(vel::text::kGlyphTagGlyphs + 256 * i, uint16_t('A' + i));
    }
    e->Store<uint32_t>(vel::text::kGlyphTagCount, 2);
    return e;
  }();
  return *env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& env = Env();
  static uint32_t source = env.Alloc(0x10004);
  static uint32_t args = env.Alloc(8 * 0x8001);  // one slot per character at most
  static uint32_t dest = env.Alloc(0x10000);
  static uint32_t narrow = env.Alloc(1028);
  if (size < 2) return 0;
  uint8_t flags = data[0], selector = data[1];
  data += 2, size -= 2;
  // Arguments are the caller's and trusted to match the codes, so each slot
  // must serve any code: the address of a long narrow string (also read as a
  // character, a number and a handle) or 0 (a null string).
  std::memset(kiln::memory::Translate(env.base(), narrow), 'n', 1024);
  env.Store<uint8_t>(narrow + 1024, 0);
  for (uint32_t i = 0; i < 0x8001; ++i) env.Store<uint64_t>(args + 8 * i, (selector >> (i % 8)) & 1 ? narrow : 0);
  // The text: the input as UTF-16, at most 0x8000 characters, terminated.
  size_t chars = std::min<size_t>(size / 2, 0x8000);
  for (size_t i = 0; i < chars; ++i) env.Store<uint16_t>(source + 2 * uint32_t(i), uint16_t(data[2 * i] << 8 | data[2 * i + 1]));
  env.Store<uint16_t>(source + 2 * uint32_t(chars), 0);
  // Through a slot, as ResolveHandle finds it.
  static uint32_t index = env.Alloc(16);
  env.Store<uint32_t>(index, 1);
  env.Store<uint32_t>(index + 4, 0);
  env.Store<uint32_t>(vel::text::kSlotLineIndexes, index);
  env.Store<uint32_t>(vel::text::kSlotTexts, source);
  uint32_t handle = (flags & 4) ? 0x00100000u : 0u;
  env.Run<uint32_t>(&vel_StringTable_ResolveHandle, dest, handle, uint32_t(flags >> 4), uint32_t(flags & 1),
                    uint32_t((flags >> 1) & 1), args, 0u);
  env.Run(&vel_StringTable_ExpandGlyphTags, dest, source, uint32_t(chars), 0u);
  return 0;
}
