// The text tables and substitute texts of the image.
#include "text/string_table.h"

using namespace vel::text;

namespace {
// A UTF-16 big-endian string laid out as an image fact.
template <size_t N>
struct WideFact {
  uint8_t bytes[2 * N];
  constexpr explicit WideFact(const char (&text)[N]) : bytes{} {
    for (size_t i = 0; i < N; ++i) bytes[2 * i + 1] = uint8_t(text[i]);
  }
};
constexpr WideFact kEmptyFact("");
constexpr WideFact kNoArgsWideFact("");
constexpr WideFact kNullWideFact("null");
}  // namespace

KILN_IMAGE_FACT("text: shared empty string", kEmptyString, sizeof(kEmptyFact.bytes), ::kiln::ImageFactKind::kKnown, 0,
                kEmptyFact.bytes);
KILN_IMAGE_FACT("text: no-arguments substitute (wide)", kNoArgsWide, sizeof(kNoArgsWideFact.bytes),
                ::kiln::ImageFactKind::kKnown, 0, kNoArgsWideFact.bytes);
KILN_IMAGE_STRING("text: no-arguments substitute (narrow)", kNoArgsNarrow, "");
KILN_IMAGE_FACT("text: null substitute (wide)", kNullWide, sizeof(kNullWideFact.bytes), ::kiln::ImageFactKind::kKnown,
                0, kNullWideFact.bytes);
KILN_IMAGE_STRING("text: null substitute (narrow)", kNullNarrow, "(null)");
KILN_IMAGE_ZERO("text: slot line indexes", kSlotLineIndexes, kSlotCount * 4);
KILN_IMAGE_ZERO("text: slot texts", kSlotTexts, kSlotCount * 4);
KILN_IMAGE_ZERO("text: package table", kPackageTable, kPackageCount * 4);
KILN_IMAGE_ZERO("text: glyph tag count", kGlyphTagCount, 4);
KILN_IMAGE_ZERO("text: glyph tag names", kGlyphTagNames, kMaxGlyphTags * kGlyphTagStride);
KILN_IMAGE_ZERO("text: glyph tag strings", kGlyphTagGlyphs, kMaxGlyphTags * kGlyphTagStride);
KILN_IMAGE_ZERO("text: subtitle listener", kSubtitleListener, 4);
