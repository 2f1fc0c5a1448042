// Turning a string handle into displayable text: find the string, expand its
// format codes into a scratch block, then its glyph tags into the destination.
#include "base/thread_data.h"
#include "kiln/logging.h"
#include "text/text_support.h"

using kiln::memory::Store;
using vel::guest::Call;
using namespace vel::text;

KILN_GUEST_FUNCTION(vel_StringTable_ResolveHandle, 0x821813A8) {
  uint32_t dest = ctx.r3.u32, handle = ctx.r4.u32, line = ctx.r5.u32, narrow = ctx.r6.u32, no_args = ctx.r7.u32;
  uint32_t args = ctx.r8.u32, expanded = ctx.r9.u32;
  if (expanded != 0) Store<uint8_t>(base, expanded, 0);
  vel::base::ThreadData(ctx, base);

  uint32_t source = 0;
  if ((handle >> 20) == 0) {
    source = Call<uint32_t>(&vel_StringTable_FindSlotLine, ctx, base, handle & 0xFFFFu, line);
  } else if (uint32_t package = PackageOf(base, handle)) {
    source = vel::guest::CallAt<uint32_t>(kPackageFindString, ctx, base, package, (handle >> 16) & 0xFu,
                                          handle & 0xFFFFu, line);
    if (source == 0) KILN_LOG_WARN(vel, "[text] no string for handle {:08X} (variant {})", handle, line);
  } else {
    KILN_LOG_WARN(vel, "[text] handle {:08X}: package {} is not mounted", handle, handle >> 20);
  }
  if (source == 0) {
    PutChar(base, dest, 0, 0);
    ctx.r3.u64 = 0;
    return;
  }

  uint32_t length = 0;
  {
    ScratchBlock block(ctx, base, kBlockBytes);
    PutChar(base, block.address(), 0, 0);
    uint32_t n = Call<uint32_t>(&vel_StringTable_ExpandCodes, ctx, base, block.address(), source, narrow, no_args,
                                args, expanded);
    if (n > kTextLimit) {
      KILN_LOG_WARN(vel, "[text] handle {:08X} expands to {} characters or more: shown empty", handle, n);
      PutChar(base, dest, 0, 0);
    } else {
      Call(&vel_StringTable_ExpandGlyphTags, ctx, base, dest, block.address(), n, expanded);
      length = WideLength(base, dest);
    }
  }
  ctx.r3.u64 = length;
}
