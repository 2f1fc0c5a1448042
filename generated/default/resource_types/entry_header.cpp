// vel_PAK_ReadEntryHeader: reads a library entry's header in its stored
// version into the in-memory form and tells whether the entry is for the
// package's selected language. Any other version reads nothing and answers
// from the record as the caller prepared it.
#include "base/record.h"
#include "resource_types/chunk.h"
#include "resource_types/entry_header.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::Call;

namespace {
// The order in which versions 3 and 4 store their words (record offsets).
constexpr uint32_t kEntryWordsV3[] = {0, 4, 88, 8, 12, 16};
constexpr uint32_t kEntryWordsV4[] = {0, 4, 8, 12, 16};

template <size_t N>
void EntryReadWordsAndName(PPCContext& ctx, uint8_t* base, uint32_t record, uint32_t stream,
                           const uint32_t (&offsets)[N]) {
  for (uint32_t off : offsets) vel::base::Store32(base, record + off, Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream));
  Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, record + static_cast<uint32_t>(offsetof(PAKEntryHeader, name)), 64u);
  Rec<PAKEntryHeader>(base, record)->dataWord = 0xFFFFFFFFu;
}
}  // namespace

KILN_GUEST_FUNCTION(vel_PAK_ReadEntryHeader, 0x821727D0) {
  uint32_t record = ctx.r3.u32, chunk = ctx.r4.u32, stream = ctx.r5.u32, package = ctx.r6.u32;
  auto* h = Rec<PAKEntryHeader>(base, record);
  switch (Rec<LDChunkHeader>(base, chunk)->Version()) {
    case 3:
      EntryReadWordsAndName(ctx, base, record, stream, kEntryWordsV3);
      break;
    case 4:
      EntryReadWordsAndName(ctx, base, record, stream, kEntryWordsV4);
      h->extra = 0;
      break;
    case 5:
      Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, record, 88u);
      h->extra = 0;
      break;
    default:
      break;
  }
  uint32_t selected = vel::base::Load32(base, package + vel::resource_types::kPackageLanguageMask);
  ctx.r3.u64 = (static_cast<uint32_t>(h->languageMask) & selected) != 0 ? 1 : 0;
}
