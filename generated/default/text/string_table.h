// String tables and text formatting: string handles (bits 20-31 package,
// 16-19 table, 0-15 string; package 0 names the global slots), the format
// codes the tables carry as private-use characters, and glyph tags (a name
// between two backslashes) replaced by the glyph strings the HUD registered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

// A global slot's line index: a line count, then one entry per line.
struct StringSlotLine {
  vel::be<uint32_t> textOffset;  // UTF-16 units from the slot's text
  vel::be<float> timeA;
  vel::be<float> timeB;
};
static_assert(sizeof(StringSlotLine) == 12);

// A package's string table record (24 bytes) and one of its line entries.
struct PKStringTable {
  vel::be<uint32_t> lines;        // 12-byte PKStringLine entries, then the variants (one block)
  vel::be<uint32_t> variants;     // PKStringVariant records, inside the lines' block
  vel::be<uint32_t> characters;   // UTF-16 pool (big-endian units)
  vel::be<uint32_t> lineCount;
  vel::be<uint32_t> variantCount;
  vel::be<uint32_t> nameCrc;      // the library entry's first header word
};
static_assert(sizeof(PKStringTable) == 24);
static_assert(offsetof(PKStringTable, lineCount) == 12);

struct PKStringLine {
  vel::be<uint32_t> stringId;
  vel::be<uint32_t> subStringCount;  // its variants
  vel::be<uint32_t> firstVariant;
};
static_assert(sizeof(PKStringLine) == 12);

// One variant of a package string: its text's offset in the pool (UTF-16
// units) and the two time words the subtitle event reports.
struct PKStringVariant {
  vel::be<uint32_t> textOffset;
  vel::be<uint32_t> timeA;  // the bits as stored
  vel::be<uint32_t> timeB;  // an f32's bits
};
static_assert(sizeof(PKStringVariant) == 12);

// The subtitle event record sent with event 59.
struct SubtitleEvent {
  vel::be<uint32_t> objectWord264;
  vel::be<uint32_t> objectWord268;
  vel::be<uint32_t> handle;
  vel::be<uint32_t> subStringCount;
  vel::be<uint32_t> word4;
  vel::be<uint32_t> timeA;
  vel::be<uint32_t> timeB;
  vel::be<uint32_t> word7;
  vel::be<uint32_t> word8;
  vel::be<uint32_t> audioValue;
};
static_assert(sizeof(SubtitleEvent) == 40);

namespace vel::text {
inline constexpr uint32_t kSlotCount = 36;
inline constexpr uint32_t kSlotLineIndexes = 0x824C41A8u;  // 36 words
inline constexpr uint32_t kSlotTexts = 0x824C4238u;        // 36 words
inline constexpr uint32_t kEmptyString = 0x8206134Cu;      // UTF-16 ""
inline constexpr uint32_t kDefaultFloat = 0x82067AC0u;
inline constexpr uint32_t kPackageTable = 0x824C8DF0u;  // 4096 words
inline constexpr uint32_t kPackageCount = 4096;
inline constexpr uint32_t kPackageTableCount = 480;    // package offset: string tables
inline constexpr uint32_t kPackageTableRecords = 476;  // package offset: their records
// Substitute texts.
inline constexpr uint32_t kNoArgsWide = 0x825515F4u;
inline constexpr uint32_t kNoArgsNarrow = 0x825515F6u;
inline constexpr uint32_t kNullWide = 0x8239E390u;
inline constexpr uint32_t kNullNarrow = 0x8239E39Cu;
// Glyph tags.
inline constexpr uint32_t kGlyphTagCount = 0x824A18FCu;
inline constexpr uint32_t kGlyphTagNames = 0x824A1900u;
inline constexpr uint32_t kGlyphTagGlyphs = 0x824A5900u;
inline constexpr uint32_t kGlyphTagStride = 256;
inline constexpr uint32_t kMaxGlyphTags = 63;
inline constexpr uint32_t kMaxTagName = 128;
inline constexpr uint32_t kSubtitleListener = 0x824A9900u;
inline constexpr uint32_t kSubtitleEventId = 59;
// Limits of the expanded text.
inline constexpr uint32_t kBlockBytes = 0x8000;
inline constexpr uint32_t kTextLimit = 16383;  // characters; the walk stops here
inline constexpr uint32_t kNarrowArea = 1024, kWideArea = 2048, kArgArea = 2048;
inline constexpr uint32_t kNarrowFormatLimit = 0x3FFF;
// Format codes.
inline constexpr uint16_t kCodeChar = 0xE006, kCodeString = 0xE007, kCodeInt = 0xE008, kCodeFloat = 0xE009,
                          kCodeFloatWP = 0xE00A, kCodeNarrowString = 0xE00B, kCodeZeroInt = 0xE00F,
                          kCodeSpaceInt = 0xE010, kCodeZeroFloat = 0xE011, kCodeHandle = 0xE012;
// Neighbouring routines, reached by address.
inline constexpr uint32_t kPackageFindString = 0x821AADD0u;         // (package, table, string, variant) -> text
inline constexpr uint32_t kPackageFindSubStringTime = 0x821AAE50u;  // (package, table, line, sub, &word, &float)
inline constexpr uint32_t kEngineDispatchEvent = 0x820DAE70u;       // (receiver, event, record)
inline constexpr uint32_t kGameObjGetAudioValue = 0x820945F0u;      // (object, index) -> value
inline constexpr uint32_t kFontHasGlyph = 0x82126B38u;              // (font, page, index) -> 1/0
inline constexpr uint32_t kHudTextInitRenderState = 0x8217FBF8u;    // (value, state, text object)
inline constexpr uint32_t kHudTextLayout = 0x8217FD48u;             // (text, state, -, &width)
inline constexpr uint32_t kFontPages = 80;                          // font offset: a record array per page
inline constexpr uint32_t kGlyphRecordSize = 40;
}  // namespace vel::text

KILN_GUEST_DECLARE(vel_StringTable_ResolveHandle);    // (dest, handle, line, narrow, no-args, args, &expanded) -> length
KILN_GUEST_DECLARE(vel_StringTable_FindSlotLine);     // (slot, line) -> text
KILN_GUEST_DECLARE(vel_StringTable_GetSlotLineTimes); // (slot, line, &a, &b) -> 1/0
KILN_GUEST_DECLARE(vel_StringTable_ExpandCodes);      // (dest, src, narrow, no-args, args, &expanded) -> count
KILN_GUEST_DECLARE(vel_StringTable_ExpandGlyphTags);  // (dest, src, length or 0, &expanded)
KILN_GUEST_DECLARE(vel_HUD_FindGlyphTag);             // (name) -> index or -1
KILN_GUEST_DECLARE(vel_StringTable_FormatNarrow);     // (dest, format, args)
KILN_GUEST_DECLARE(vel_StringTable_ListFormatCodes);  // (text, &count, codes)
KILN_GUEST_DECLARE(vel_StringTable_SendSubtitleEvent);         // (caller, object, word, index)
KILN_GUEST_DECLARE(vel_StringTable_SendPackageSubtitleEvent);  // (handle, word, float)
KILN_GUEST_DECLARE(vel_Font_GetGlyph);                // (font, character) -> glyph record or 0
KILN_GUEST_DECLARE(vel_HUDText_MeasureRun);           // (value, text, &line, text object, &width) -> bytes
