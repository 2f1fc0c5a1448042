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
uint32_t EntryRead32(PPCContext& ctx, uint8_t* base, uint32_t stream) {
  return Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
}
}  // namespace

KILN_GUEST_FUNCTION(vel_PAK_ReadEntryHeader, 0x821727D0) {
  uint32_t record = ctx.r3.u32, chunk = ctx.r4.u32, stream = ctx.r5.u32, package = ctx.r6.u32;
  auto* h = Rec<PAKEntryHeader>(base, record);
  uint32_t name = record + static_cast<uint32_t>(offsetof(PAKEntryHeader, name));
  switch (Rec<LDChunkHeader>(base, chunk)->Version()) {
    case 3:
      h->nameCrc = EntryRead32(ctx, base, stream);
      h->second = EntryRead32(ctx, base, stream);
      h->extra = EntryRead32(ctx, base, stream);
      h->languageMask = EntryRead32(ctx, base, stream);
      h->fourth = EntryRead32(ctx, base, stream);
      h->fifth = EntryRead32(ctx, base, stream);
      Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, name, 64u);
      h->dataWord = 0xFFFFFFFFu;
      break;
    case 4:
      h->nameCrc = EntryRead32(ctx, base, stream);
      h->second = EntryRead32(ctx, base, stream);
      h->languageMask = EntryRead32(ctx, base, stream);
      h->fourth = EntryRead32(ctx, base, stream);
      h->fifth = EntryRead32(ctx, base, stream);
      Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, name, 64u);
      h->dataWord = 0xFFFFFFFFu;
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
